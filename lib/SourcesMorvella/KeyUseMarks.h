// How far each key has been used, remembered outside the key folder, with the program's own
// records: the only other record is the offset in the key's own header, which a key folder
// restored from an older copy (a disk replaced, a share rolled back, a copy from another
// workstation) brings back to where it once was, so that the next encryption would take key
// bytes that have already carried a message. Each key (owner, year and ID) has one small file
// "<owner>.<year - 1900>.<ID in hexadecimal>" in the folder "ZoreviMV-Clefs-Usage" of the
// records folder, holding the key's next offset and message count; it is written durably before
// the key's header, and so before any of the bytes it covers is used. Every operation runs under
// the key's exclusive lock, which guards its header too.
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
// kKeyUseUnrecorded when the record cannot be read or makes no sense for the key.
std::int32_t CatchUp(TypKeyHeader& header);

// Records the header's offset and count as how far the key is used, durably. 0 (also when no
// records folder is known); kKeyUseUnrecorded when it cannot be written.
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
