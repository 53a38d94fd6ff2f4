// How far each key has been used, remembered outside the key folder, with the program's own
// records: the only other record is the offset in the key's own header, which a key folder
// restored from an older copy (a disk replaced, a share rolled back, a copy from another
// workstation) brings back to where it once was, so that the next encryption would take key
// bytes that have already carried a message.
//
// A record belongs to one key: the key its header describes to every layer it makes (owner,
// year, ID, key length and CRC-32). Each key has one small file in the folder
// "ZoreviMV-Clefs-Usage" of the records folder, named "<owner>.<year - 1900>[.<ID in
// hexadecimal>].<key length>.<CRC-32 in hexadecimal>" and holding the key's next offset, its
// message count, its length, its CRC-32 and the key bytes it has given in all (every pass over
// the key counted). It is written durably once the key's header has been, and only then are the
// bytes it covers used: an attempt that fails before leaves both as they were. The header and
// the record both say where the key stood, and the furthest wins: a record ahead is a key folder
// brought back from an older copy, a header ahead another workstation's use of a shared key
// folder (or a record that could not follow its header). A key reissued under the same owner,
// year and ID is another key with a record of its own: it starts from its own header, and the
// old key, put back, from its own record. A record written before keys were told apart
// ("<owner>.<year - 1900>[.<ID>]", offset and count) is read by one key only, the first of that
// name to keep a record of its own (where it fits: an offset past the key's last byte belongs to
// another key), and is removed once that key's own record is written.
// Every operation runs under the key's exclusive lock, which guards its header too.
//
// The program tells the library where its records live (the host table's records folder);
// without a records folder nothing is remembered and a key is used from its header alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "KeyFile.h"

namespace KeyUseMarks {

inline constexpr char kFolderName[] = "ZoreviMV-Clefs-Usage";

// The program's records folder (the user's Documents folder), or "" when there is none.
using FolderSource = std::function<std::string()>;
// Installs a source; an empty one keeps no record.
void Install(FolderSource source);

// Where the key stands: the furthest of its header and its record. A header behind its record
// takes the recorded offset (a notice gives both offsets); the count is the larger of the two;
// given is the key bytes given in all up to that offset. 0; kKeyUseUnrecorded when the key's
// record cannot be read or is another key's (a notice says which, naming the record).
std::int32_t CatchUp(TypKeyHeader& header, std::uint64_t& given);

// Records the header's offset and count, and given, as how far the key is used, durably (the
// folder flushed too). 0 (also when no records folder is known); kKeyUseUnrecorded when it
// cannot be written (a notice says so; the record may then hold these values or its former ones).
std::int32_t Record(const TypKeyHeader& header, std::uint64_t given);

// The path of a key's record ("" without a records folder or for a header naming no owner).
std::string RecordPath(const TypKeyHeader& header);

// Installs a records folder for the lifetime of a scope (tests).
class ScopedFolder {
public:
    explicit ScopedFolder(std::string folder) {
        Install([folder = std::move(folder)] { return folder; });
    }
    ~ScopedFolder() { Install({}); }
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;
};

}  // namespace KeyUseMarks
