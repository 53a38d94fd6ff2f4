#include "KeyUseMarks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "KeyNotices.h"
#include "ResultCodes.h"
#include "SafeName.h"
#include "TypFileRef.h"
#include "TypUtils.h"

using MorvResult::kOk;

namespace KeyUseMarks {
namespace {

// A record is decimal numbers on one line: "offset nummessage lenkey crc given", given being the
// key bytes handed out in all, every pass over the key counted; one written before the bytes
// were counted holds the first four alone, one written before keys were told apart "offset
// nummessage".
constexpr std::size_t kMaxRecordBytes = 96;

struct Mark {
    std::int32_t offset = 0;
    std::int32_t nummessage = 0;
    // The key the record belongs to; unknown in a record written before keys were told apart.
    std::optional<std::pair<std::int32_t, std::uint32_t>> key;
    // Key bytes given in all; unknown (taken as offset, the first pass) in older records.
    std::optional<std::uint64_t> given;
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

template <typename Number>
bool ParseNumber(std::string_view& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool ParseSpace(std::string_view& text) {
    if (text.empty() || text.front() != ' ') return false;
    text.remove_prefix(1);
    return true;
}

std::optional<Mark> Parse(std::string_view text) {
    Mark mark;
    if (!ParseNumber(text, mark.offset) || !ParseSpace(text) ||
        !ParseNumber(text, mark.nummessage)) {
        return std::nullopt;
    }
    if (text == "\n") return mark;
    std::int32_t lenkey = 0;
    std::uint32_t crc = 0;
    if (!ParseSpace(text) || !ParseNumber(text, lenkey) || !ParseSpace(text) ||
        !ParseNumber(text, crc)) {
        return std::nullopt;
    }
    mark.key = std::pair(lenkey, crc);
    if (text == "\n") return mark;
    std::uint64_t given = 0;
    if (!ParseSpace(text) || !ParseNumber(text, given) || text != "\n") return std::nullopt;
    mark.given = given;
    return mark;
}

std::uint64_t GivenOf(const Mark& mark) {
    return mark.given.value_or(static_cast<std::uint64_t>(mark.offset));
}

// Whether a record's count of bytes given agrees with its offset.
bool GivenFits(const Mark& mark, std::int32_t lenkey) {
    if (!mark.given) return true;
    if (lenkey <= 0) return *mark.given == 0 && mark.offset == 0;
    const auto length = static_cast<std::uint64_t>(lenkey);
    return *mark.given % length == static_cast<std::uint64_t>(mark.offset) % length;
}

// The name shared by a key's record and the records written before keys were told apart:
// owner, year and ID ("" when no record can be kept for the key).
std::string OwnerYearId(const TypKeyHeader& header) {
    const std::string owner = header.OwnerName();
    if (owner.empty() || !SafeName::check(owner, SafeName::Origin::Identifier)) return {};
    const std::int32_t lenid = std::clamp<std::int32_t>(
        header.lenid, 0, static_cast<std::int32_t>(TypKeyHeader::kIdBytes));
    std::string name = owner + "." + TypUtils::YearText(header.Year);
    if (lenid > 0) {
        name += "." + TypUtilsUnix::Hexadecimalise(
                          std::span(header.ID).first(static_cast<std::size_t>(lenid)));
    }
    return name;
}

std::string CrcText(std::uint32_t crc) {
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(crc >> 24),
                                            static_cast<std::uint8_t>(crc >> 16),
                                            static_cast<std::uint8_t>(crc >> 8),
                                            static_cast<std::uint8_t>(crc)};
    return TypUtilsUnix::Hexadecimalise(bytes);
}

// The record of header's key inside records (nothing when no record can be kept for it).
std::string RecordPathIn(const std::string& records, const TypKeyHeader& header) {
    const std::string name = OwnerYearId(header);
    if (records.empty() || name.empty()) return {};
    return MarksFolder(records) + "/" + name + "." + TypUtils::MyNumToString(header.lenkey) + "." +
           CrcText(header.crc);
}

// A record written before keys were told apart, for the same owner, year and ID.
std::string EarlierRecordPathIn(const std::string& records, const TypKeyHeader& header) {
    const std::string name = OwnerYearId(header);
    if (records.empty() || name.empty()) return {};
    return MarksFolder(records) + "/" + name;
}

enum class Found { None, Mark, Unreadable };

// Reads a record: None when there is none at path (nor a folder to hold it), Unreadable when it
// cannot be read or is not a record.
Found ReadMark(const std::string& path, Mark& mark) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? Found::None : Found::Unreadable;
    }
    Bytes contents;
    if (ReadWholeFile(path, contents, kMaxRecordBytes) != kOk) return Found::Unreadable;
    const auto parsed = Parse(std::string_view(reinterpret_cast<const char*>(contents.data()),
                                               contents.size()));
    if (!parsed) return Found::Unreadable;
    mark = *parsed;
    return Found::Mark;
}

std::int32_t Refuse(const TypKeyHeader& header, KeyNotices::RecordFault fault,
                    const std::string& path) {
    KeyNotices::KeyUseRefused(header, fault, path);
    return MorvResult::kKeyUseUnrecorded;
}

// The key's own record: Mark only when it is this key's and makes sense for it.
std::int32_t OwnMark(const std::string& path, const TypKeyHeader& header, Found& found,
                     Mark& mark) {
    found = ReadMark(path, mark);
    if (found == Found::None) return kOk;
    if (found == Found::Unreadable) {
        return Refuse(header, KeyNotices::RecordFault::Unreadable, path);
    }
    if (!mark.key || *mark.key != std::pair(header.lenkey, header.crc)) {
        return Refuse(header, KeyNotices::RecordFault::AnotherKey, path);
    }
    if (mark.offset < 0 || mark.offset > header.lenkey || !GivenFits(mark, header.lenkey)) {
        return Refuse(header, KeyNotices::RecordFault::Unreadable, path);
    }
    return kOk;
}

// Whether a key of this owner, year and ID other than header's has a record of its own: the
// record written before keys were told apart was then that key's, and read by it.
// "<lenkey>.<CRC-32 in hexadecimal>": what follows owner, year and ID in a key's own record
// (another ID's records hold more).
bool NamesLengthAndCrc(std::string_view rest) {
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || rest.size() - dot - 1 != 8) return false;
    std::string_view length = rest.substr(0, dot);
    std::int32_t lenkey = 0;
    if (!ParseNumber(length, lenkey) || !length.empty()) return false;
    const std::string_view crc = rest.substr(dot + 1);
    return std::all_of(crc.begin(), crc.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Whether a key of this owner, year and ID other than header's has a record of its own: the
// record written before keys were told apart was then that key's, and read by it.
bool AdoptedByAnother(const std::string& records, const TypKeyHeader& header) {
    const std::string prefix = OwnerYearId(header) + ".";
    const std::string own = RecordPathIn(records, header);
    const std::string ownName = own.substr(own.find_last_of('/') + 1);
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(MarksFolder(records).c_str()),
                                                     ::closedir);
    if (!folder) return false;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name(entry->d_name);
        if (name.starts_with(prefix) && name != ownName &&
            NamesLengthAndCrc(name.substr(prefix.size()))) {
            return true;
        }
    }
    return false;
}

// A record written before keys were told apart: Mark only where it fits the key (an offset past
// the key's last byte was another key's, and this key starts from its own header).
std::int32_t EarlierMark(const std::string& path, const TypKeyHeader& header, Found& found,
                         Mark& mark) {
    found = ReadMark(path, mark);
    if (found == Found::Unreadable || (found == Found::Mark && mark.key)) {
        return Refuse(header, KeyNotices::RecordFault::Unreadable, path);
    }
    if (found == Found::Mark && (mark.offset < 0 || mark.offset > header.lenkey)) {
        found = Found::None;
    }
    return kOk;
}

struct Position {
    std::uint64_t given = 0;
    std::int32_t offset = 0;
    bool recordAhead = false;
};

// The furthest of where the header and the record say the key stands. The record counts every
// byte given; the header knows its offset in the key only, taken in the record's pass over the
// key: ahead of the record there (another workstation sharing the key folder used the key
// since), or behind it (a key folder brought back from an older copy).
Position Furthest(const TypKeyHeader& header, const Mark& mark) {
    const std::uint64_t recorded = GivenOf(mark);
    if (header.lenkey <= 0) return {recorded, 0, false};
    const auto length = static_cast<std::uint64_t>(header.lenkey);
    const std::uint64_t pass = recorded - recorded % length;
    // An offset equal to the length is the end of this pass, not the start of the next one.
    const std::uint64_t stands = pass + static_cast<std::uint64_t>(header.offset);
    if (stands >= recorded) return {stands, header.offset, false};
    return {recorded, static_cast<std::int32_t>(recorded % length), true};
}

}  // namespace

void Install(FolderSource source) {
    std::lock_guard lock(SourceMutex());
    Installed() = std::move(source);
}

std::string RecordPath(const TypKeyHeader& header) {
    return RecordPathIn(RecordsFolder(), header);
}

std::int32_t CatchUp(TypKeyHeader& header, std::uint64_t& given) {
    given = static_cast<std::uint64_t>(std::max(header.offset, 0));
    const std::string records = RecordsFolder();
    const std::string path = RecordPathIn(records, header);
    if (path.empty()) return kOk;
    Found found = Found::None;
    Mark mark;
    std::int32_t result = OwnMark(path, header, found, mark);
    if (result == kOk && found == Found::None && !AdoptedByAnother(records, header)) {
        result = EarlierMark(EarlierRecordPathIn(records, header), header, found, mark);
    }
    if (result != kOk || found != Found::Mark) return result;
    const Position furthest = Furthest(header, mark);
    given = furthest.given;
    header.nummessage = std::max(header.nummessage, mark.nummessage);
    if (!furthest.recordAhead) return kOk;
    KeyNotices::KeyCaughtUp(header, header.offset, furthest.offset);
    header.offset = furthest.offset;
    return kOk;
}

std::int32_t Record(const TypKeyHeader& header, std::uint64_t given) {
    // Asked once: the host may name another folder, or none, while this record is written.
    const std::string records = RecordsFolder();
    const std::string path = RecordPathIn(records, header);
    if (path.empty()) return kOk;
    const std::string folder = MarksFolder(records);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        if (SyncFolder(records) != kOk) {
            return Refuse(header, KeyNotices::RecordFault::Unwritable, path);
        }
    } else if (errno != EEXIST) {
        return Refuse(header, KeyNotices::RecordFault::Unwritable, path);
    }
    const std::string text = TypUtils::MyNumToString(header.offset) + " " +
                             TypUtils::MyNumToString(header.nummessage) + " " +
                             TypUtils::MyNumToString(header.lenkey) + " " +
                             std::to_string(header.crc) + " " + std::to_string(given) + "\n";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (WriteFileAtomically(path, bytes, true) != kOk) {
        return Refuse(header, KeyNotices::RecordFault::Unwritable, path);
    }
    // The record written before keys were told apart has been read by the one key it may be,
    // and is read by no key again: one reissued later under the same name starts from its own
    // header.
    const std::string earlier = EarlierRecordPathIn(records, header);
    if (::unlink(earlier.c_str()) == 0) SyncFolder(folder);
    return kOk;
}

}  // namespace KeyUseMarks
