// Key files: a 224-byte header (TypKeyHeader, big-endian) followed by lenkey key bytes. Every
// cipher layer starts with a copy of such a header. KeyFile gives locked access to one key file
// through a TypFileRef. Key bytes are read in fixed chunks, never through a mapping of the file:
// a key file cut short or rewritten while it is in use then gives a read error, where a mapping
// would kill the whole program with SIGBUS. The memory of the process never grows with the size
// of the key.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ByteStream.h"

class TypFileRef;
struct FileRefStamp;

// The header, in host order. Reserve is carried as raw bytes, never converted.
struct TypKeyHeader {
    static constexpr std::size_t kSize = 224;
    static constexpr std::size_t kIdBytes = 32;
    static constexpr std::size_t kNameBytes = 40;
    static constexpr std::size_t kReserveBytes = 120;
    static constexpr std::size_t kCrcOffset = 100;

    std::int32_t KeyVersion = 0;
    std::int32_t Year = 0;
    std::int32_t lenid = 0;
    std::array<std::uint8_t, kIdBytes> ID{};
    std::int32_t lenname = 0;
    std::array<std::uint8_t, kNameBytes> Name{};
    std::int32_t lenkey = 0;
    std::int32_t offset = 0;
    std::int32_t nummessage = 0;
    std::uint32_t crc = 0;
    std::array<std::uint8_t, kReserveBytes> Reserve{};

    // Reads the first 224 bytes of a key file or layer (file order is big-endian).
    static TypKeyHeader FromBytes(std::span<const std::uint8_t, kSize> bytes);
    void ToBytes(std::span<std::uint8_t, kSize> bytes) const;

    // The first lenname bytes of Name, clamped to 0..limit (limit at most 40).
    std::string OwnerName(std::size_t limit = kNameBytes) const;
};

// One key file, opened and locked for the lifetime of the object (or until Close). The
// reference given must be closed; KeyFile closes it again.
class KeyFile {
public:
    static constexpr std::size_t kChunkBytes = 256 * 1024;

    explicit KeyFile(TypFileRef& ref) : ref_(ref) {}
    ~KeyFile();
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    // Read and write, exclusive lock: held by an encryption from the reservation of its key
    // bytes until they are used and its result delivered (or the bytes given back), so that no
    // two encryptions with one key (in any process or thread) take the same key bytes, and
    // bytes given back are the next ones.
    std::int32_t OpenForUpdate();
    // The same only when no other open file holds a lock on the key: otherwise busy, -1 and
    // closed.
    std::int32_t TryOpenForUpdate(bool& busy);
    // Read only, shared lock.
    std::int32_t OpenForReading();
    void Close();

    // The header at position 0, in host order; -1 when it cannot be read whole.
    std::int32_t ReadHeader(TypKeyHeader& header);
    // Rewrites the 224 header bytes at position 0 and flushes them to disk before returning.
    std::int32_t WriteHeader(const TypKeyHeader& header);

    // XORs data with the key stream that starts at key byte `start` (key byte j is file byte
    // 224 + j; the stream goes back to key byte 0 after the last). -8 when data is not empty and
    // lenkey is 0 or less, or when start is outside 0..lenkey; -1 when a key byte cannot be read.
    std::int32_t XorKeyStream(const TypKeyHeader& header, std::int64_t start,
                              std::span<std::uint8_t> data) {
        return XorKeyStream(header, start, data, data);
    }
    // The same from source into destination (same size; either the same bytes or apart).
    std::int32_t XorKeyStream(const TypKeyHeader& header, std::int64_t start,
                              std::span<const std::uint8_t> source,
                              std::span<std::uint8_t> destination);

    // Calls sink with the lenkey key bytes in order, one chunk at a time; -1 on a read failure.
    template <typename Sink>
    std::int32_t ForEachKeyChunk(std::int64_t lenkey, Sink&& sink);

    // The file's length; -1 when it cannot be taken.
    std::int32_t Length(std::uint64_t& length);
    // The open file's stamp; -1 when it cannot be had.
    std::int32_t Stamp(FileRefStamp& stamp);

private:
    friend class KeyStream;

    // Waits for the lock unless busy is given.
    std::int32_t Open(std::int16_t mode, bool exclusive, bool* busy = nullptr);
    std::int32_t ReadChunk(std::uint64_t position, std::span<std::uint8_t> chunk);

    TypFileRef& ref_;
    bool open_ = false;
};

// Opens two key files (two different files) for update, holding both locks at the end, without
// ever waiting for one lock while holding the other: a decryption holds one key's shared lock
// while it waits for the other's, in the order its layers name them, so waiting while holding
// could make the two wait on each other for ever. first is waited for first. 0, or the code of
// the file that could not be opened (atFault: that file); both closed on failure.
std::int32_t OpenBothForUpdate(KeyFile& first, KeyFile& second, KeyFile*& atFault);

// The key stream of an open key file from a start index: key byte (start + i) modulo lenkey.
class KeyStream {
public:
    KeyStream(KeyFile& file, const TypKeyHeader& header, std::int64_t start)
        : file_(file), lenkey_(header.lenkey), position_(start) {}

    // Fills out with the next key bytes. -8 when the start lies outside 0..lenkey, or when bytes
    // are wanted from a key of lenkey 0 or less; -1 when a key byte cannot be read.
    std::int32_t Next(std::span<std::uint8_t> out);

    // The next key bytes, read into scratch: at most `want` of them, at most one chunk, and never
    // past the key's last byte (the following call goes on from key byte 0). The stream does
    // not move: Skip moves it by the bytes used. Codes as Next; key is empty for want 0.
    std::int32_t Peek(std::size_t want, Bytes& scratch, std::span<const std::uint8_t>& key);
    void Skip(std::size_t count);
    // Moves the stream on by count key bytes, going back to key byte 0 after the last.
    void Advance(std::uint64_t count);

private:
    std::int32_t Check(std::size_t want) const;

    KeyFile& file_;
    std::int64_t lenkey_;
    std::int64_t position_;
};

// out = in ^ the next key bytes of stream (which moves by in.size()); in is out itself or apart
// from it. Codes as KeyStream::Next.
std::int32_t XorStream(KeyStream& stream, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out);

// out = in ^ the next key bytes of first ^ those of second (both streams move by in.size()).
// in is out itself or apart from it. aroundCache as XorBlocks. Codes as KeyStream::Next. Large
// blocks are shared among a few threads, each with its own part of the streams: reading key
// bytes costs a copy, which then runs beside the others instead of after them.
std::int32_t XorTwoStreams(KeyStream& first, KeyStream& second, std::span<const std::uint8_t> in,
                           std::span<std::uint8_t> out, bool aroundCache);

// destination = source ^ key, or source ^ key ^ second when second is given (every span the
// size of destination; source is destination itself or apart from it). aroundCache: the
// destination is part of a result too large to stay in the cache, written without reading it in.
void XorBlocks(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
               std::span<const std::uint8_t> key, std::span<const std::uint8_t> second = {},
               bool aroundCache = false);

template <typename Sink>
std::int32_t KeyFile::ForEachKeyChunk(std::int64_t lenkey, Sink&& sink) {
    Bytes chunk(kChunkBytes);
    for (std::int64_t done = 0; done < lenkey;) {
        const auto take = static_cast<std::size_t>(
            std::min<std::int64_t>(lenkey - done, static_cast<std::int64_t>(kChunkBytes)));
        const auto part = std::span(chunk).first(take);
        if (ReadChunk(TypKeyHeader::kSize + static_cast<std::uint64_t>(done), part) != 0) {
            return -1;
        }
        sink(std::span<const std::uint8_t>(part));
        done += static_cast<std::int64_t>(take);
    }
    return 0;
}
