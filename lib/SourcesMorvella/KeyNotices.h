// Notices about how far a key file has been used: an encryption that runs past the key's last
// byte (the key bytes are used again from the first), and a key of which less than a tenth is
// left; and about the file system its records lie on. The library keeps no log of its own: the
// notices go to a sink that the host installs (the plug-in glue forwards them to the program's
// log); without one they are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "KeyFile.h"

namespace KeyNotices {

// A line for the program's log; oncePerDay: the program writes it at most once a day (the same
// line again the same day is dropped), otherwise every time.
using Sink = std::function<void(const std::string& line, bool oncePerDay)>;

// Installs a sink; an empty one drops the notices again.
void Install(Sink sink);

// The notices of an encryption that has used count key bytes from key offset onwards (the
// header of the key before the encryption, or of the layer made): "ATTENTION" lines naming the
// key's owner and year. Sent once the encryption is done, never for key bytes given back. A
// notice that cannot be sent (no memory) is dropped: it never fails the encryption.
void KeyBytesTaken(const TypKeyHeader& key, std::size_t count) noexcept;

// A key refused to encrypt or decrypt with because it is not the key a layer names
// (kKeyNotTheLayers) or its key bytes no longer match its CRC-32 (kCrcMismatch): an "ATTENTION"
// line naming the key's owner and year. Other codes send nothing. A refused decryption is told every time, beside the
// message it leaves undelivered; a refused encryption once a day, since its document waits and
// is tried again at every batch.
enum class Use { Encrypt, Decrypt };
void KeyRefused(const TypKeyHeader& key, std::int32_t code, Use use) noexcept;

// A key refused to encrypt with because of its use record (kKeyUseUnrecorded): the record
// cannot be read (or is not a record), cannot be written, or is another key's under this key's
// name. An "ATTENTION" line of its own for each, naming the key and the record, once a day.
enum class RecordFault { Unreadable, Unwritable, AnotherKey };
void KeyUseRefused(const TypKeyHeader& key, RecordFault fault, const std::string& record) noexcept;

// A key whose header stood behind the recorded use of its bytes (a key folder restored from an
// older copy) and now starts from the record: both offsets, every time it happens.
void KeyCaughtUp(const TypKeyHeader& key, std::int32_t headerOffset,
                 std::int32_t recordedOffset) noexcept;

// A folder of a file system that has no flush for folders: the library goes on without it (a
// file's own flush and its rename are still required). An "ATTENTION" line naming the folder,
// once per file system (device) for the sink installed.
void FoldersNotFlushed(std::uint64_t device, const std::string& folder) noexcept;

// Installs a sink for the lifetime of a scope (tests).
class ScopedSink {
public:
    explicit ScopedSink(Sink sink) { Install(std::move(sink)); }
    ~ScopedSink() { Install({}); }
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;
};

}  // namespace KeyNotices
