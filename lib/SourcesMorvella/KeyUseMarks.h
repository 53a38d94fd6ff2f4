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
// message count, its length and its CRC-32; it is written durably before the key's header, and
// so before any of the bytes it covers is used. A key reissued under the same owner, year and ID
// is another key with a record of its own: it starts from its own header, and the old key, put
// back, from its own record. Records written before keys were told apart
// ("<owner>.<year - 1900>[.<ID>]", offset and count) are still read for a key without a record
// of its own, where they fit it: an offset past the key's last byte belongs to another key.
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

// A key whose header (offset, nummessage) stands behind its record starts from the record:
// header's offset and count become the recorded ones, and a notice gives both offsets. 0;
// kKeyUseUnrecorded when the key's record cannot be read or is another key's (a notice says
// which, naming the record).
std::int32_t CatchUp(TypKeyHeader& header);

// Records the header's offset and count as how far the key is used, durably. 0 (also when no
// records folder is known); kKeyUseUnrecorded when it cannot be written (a notice says so).
std::int32_t Record(const TypKeyHeader& header);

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
