#include "KeyUseMarks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "KeyNotices.h"
#include "ResultCodes.h"
#include "SafeName.h"
#include "TypFileRef.h"
#include "TypUtils.h"

using MorvResult::kOk;

namespace KeyUseMarks {
namespace {

// A record is two decimal numbers on one line: "offset nummessage".
constexpr std::size_t kMaxRecordBytes = 64;

struct Mark {
    std::int32_t offset = 0;
    std::int32_t nummessage = 0;
};

std::mutex& SourceMutex() {
    static std::mutex mutex;
    return mutex;
}

FolderSource& Installed() {
    static FolderSource source;
    return source;
}

std::string RecordsFolder() {
    FolderSource source;
    {
        std::lock_guard lock(SourceMutex());
        source = Installed();
    }
    return source ? source() : std::string();
}

std::string MarksFolder(const std::string& records) {
    std::string folder = records;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + kFolderName;
}

bool ParseNumber(std::string_view& text, std::int32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

std::optional<Mark> Parse(std::string_view text) {
    Mark mark;
    if (!ParseNumber(text, mark.offset) || text.empty() || text.front() != ' ') return {};
    text.remove_prefix(1);
    if (!ParseNumber(text, mark.nummessage) || text != "\n") return {};
    return mark;
}

// Whether the key's header stands behind its record: fewer messages, or as many with an
// earlier offset.
bool Behind(const TypKeyHeader& header, const Mark& mark) {
    if (header.nummessage != mark.nummessage) return header.nummessage < mark.nummessage;
    return header.offset < mark.offset;
}

}  // namespace

void Install(FolderSource source) {
    std::lock_guard lock(SourceMutex());
    Installed() = std::move(source);
}

// The record of header's key inside records (nothing when no record can be kept for it).
std::string RecordPathIn(const std::string& records, const TypKeyHeader& header) {
    const std::string owner = header.OwnerName();
    if (records.empty() || owner.empty()) return {};
    if (!SafeName::check(owner, SafeName::Origin::Identifier)) return {};
    const std::int32_t lenid = std::clamp<std::int32_t>(
        header.lenid, 0, static_cast<std::int32_t>(TypKeyHeader::kIdBytes));
    std::string name = owner + "." + TypUtils::YearText(header.Year);
    if (lenid > 0) {
        name += "." + TypUtilsUnix::Hexadecimalise(
                          std::span(header.ID).first(static_cast<std::size_t>(lenid)));
    }
    return MarksFolder(records) + "/" + name;
}

std::string RecordPath(const TypKeyHeader& header) {
    return RecordPathIn(RecordsFolder(), header);
}

std::int32_t CatchUp(TypKeyHeader& header) {
    const std::string path = RecordPath(header);
    if (path.empty()) return kOk;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // No record yet: the key has not been used since records are kept.
        return errno == ENOENT ? kOk : MorvResult::kKeyUseUnrecorded;
    }
    Bytes contents;
    if (ReadWholeFile(path, contents, kMaxRecordBytes) != kOk) return MorvResult::kKeyUseUnrecorded;
    const auto mark = Parse(std::string_view(reinterpret_cast<const char*>(contents.data()),
                                             contents.size()));
    if (!mark || mark->offset < 0 || mark->offset > header.lenkey) {
        return MorvResult::kKeyUseUnrecorded;
    }
    if (!Behind(header, *mark)) return kOk;
    KeyNotices::KeyCaughtUp(header, header.offset, mark->offset);
    header.offset = mark->offset;
    header.nummessage = mark->nummessage;
    return kOk;
}

std::int32_t Record(const TypKeyHeader& header) {
    // Asked once: the host may name another folder, or none, while this record is written.
    const std::string records = RecordsFolder();
    const std::string path = RecordPathIn(records, header);
    if (path.empty()) return kOk;
    const std::string folder = MarksFolder(records);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        SyncFolder(records);
    } else if (errno != EEXIST) {
        return MorvResult::kKeyUseUnrecorded;
    }
    const std::string text = TypUtils::MyNumToString(header.offset) + " " +
                             TypUtils::MyNumToString(header.nummessage) + "\n";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return WriteFileAtomically(path, bytes) == kOk ? kOk : MorvResult::kKeyUseUnrecorded;
}

}  // namespace KeyUseMarks
