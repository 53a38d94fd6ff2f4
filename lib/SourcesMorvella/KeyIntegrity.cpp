#include "KeyIntegrity.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "KeyNotices.h"
#include "ResultCodes.h"
#include "TypUtils.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace KeyIntegrity {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// A file system that keeps whole seconds (two, for some) tells two changes apart only seconds
// later; one that keeps finer times stamps each change with the kernel's clock, whose tick is at
// most 10 ms.
constexpr std::int64_t kCoarseSettleNanos = 2 * kSecond;
constexpr std::int64_t kFineSettleNanos = 50'000'000;
// Checks kept in this library's own memory; beyond this many key files they are all dropped.
constexpr std::size_t kMaxLocalChecks = 256;

using HeaderBytes = std::array<std::uint8_t, TypKeyHeader::kSize>;

// What the key's bytes were found to be, and the file as it then was.
struct Check {
    FileRefStamp stamp;  // the file as the last change known to the system left it
    HeaderBytes header{};  // its header bytes then
    std::int32_t lenkey = 0;
    std::uint32_t computed = 0;
    // The change made by someone else before the bytes were read (its time), and how long after
    // it a change stamps the file differently.
    std::int64_t foreignChange = 0;
    std::int64_t settleNanos = 0;
    std::int64_t readAt = 0;  // when the bytes were read

    // Read after any change made within the same tick as the last change by someone else.
    bool Settled() const { return foreignChange + settleNanos < readAt; }
};

HeaderBytes BytesOf(const TypKeyHeader& header) {
    HeaderBytes bytes{};
    header.ToBytes(bytes);
    return bytes;
}

std::int64_t NowNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
}

std::int64_t SettleNanosFor(const FileRefStamp& stamp) {
    const bool wholeSeconds = stamp.modified % kSecond == 0 && stamp.changed % kSecond == 0;
    return wholeSeconds ? kCoarseSettleNanos : kFineSettleNanos;
}

// ---- Notes: a check as bytes, kept by name ----

constexpr char kFormat[] = "KeyCheck1";

template <typename Value>
void Put(std::string& out, const Value& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename Value>
bool Take(std::string_view& in, Value& value) {
    if (in.size() < sizeof value) return false;
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return true;
}

std::string Encode(const Check& check) {
    std::string out(kFormat);
    const FileRefStamp& s = check.stamp;
    for (const std::uint64_t field : {s.device, s.inode, s.size}) Put(out, field);
    for (const std::int64_t field : {s.modified, s.changed}) Put(out, field);
    out.append(reinterpret_cast<const char*>(check.header.data()), check.header.size());
    Put(out, check.lenkey);
    Put(out, check.computed);
    for (const std::int64_t field : {check.foreignChange, check.settleNanos, check.readAt}) {
        Put(out, field);
    }
    return out;
}

std::optional<Check> Decode(std::string_view in) {
    if (!in.starts_with(kFormat)) return std::nullopt;
    in.remove_prefix(sizeof kFormat - 1);
    Check check;
    FileRefStamp& s = check.stamp;
    bool whole = Take(in, s.device) && Take(in, s.inode) && Take(in, s.size) &&
                 Take(in, s.modified) && Take(in, s.changed) && Take(in, check.header) &&
                 Take(in, check.lenkey) && Take(in, check.computed) &&
                 Take(in, check.foreignChange) && Take(in, check.settleNanos) &&
                 Take(in, check.readAt);
    if (!whole || !in.empty()) return std::nullopt;
    return check;
}

std::string NoteName(const FileRefStamp& stamp) {
    return "KeyCheck:" + std::to_string(stamp.device) + ":" + std::to_string(stamp.inode);
}

std::mutex& NotesMutex() {
    static std::mutex mutex;
    return mutex;
}

SharedNotes& Shared() {
    static SharedNotes notes;
    return notes;
}

std::map<std::string, std::string>& LocalNotes() {
    static std::map<std::string, std::string> notes;
    return notes;
}

std::optional<Check> Load(const FileRefStamp& identity) {
    const std::string name = NoteName(identity);
    std::string bytes;
    {
        std::lock_guard lock(NotesMutex());
        if (Shared().read) {
            if (!Shared().read(name, bytes)) return std::nullopt;
        } else {
            const auto found = LocalNotes().find(name);
            if (found == LocalNotes().end()) return std::nullopt;
            bytes = found->second;
        }
    }
    return Decode(bytes);
}

void Save(const Check& check) {
    const std::string name = NoteName(check.stamp);
    std::string bytes = Encode(check);
    std::lock_guard lock(NotesMutex());
    if (Shared().write) {
        Shared().write(name, bytes);
        return;
    }
    if (LocalNotes().size() >= kMaxLocalChecks && !LocalNotes().contains(name)) {
        LocalNotes().clear();
    }
    LocalNotes()[name] = std::move(bytes);
}

// ---- The check ----

std::int32_t ComputeCrc(KeyFile& file, std::int32_t lenkey, std::uint32_t& computed) {
    static const TypUtils crcTable;
    return crcTable.KeyBytesCrc(file, lenkey, computed);
}

std::int32_t Compare(std::uint32_t computed, const TypKeyHeader& header) {
    return computed == header.crc ? kOk : MorvResult::kCrcMismatch;
}

}  // namespace

std::int32_t CheckKeyBytes(KeyFile& file, const TypKeyHeader& header) {
    if (header.lenkey < 0) return MorvResult::kKeyOffsetOutside;
    FileRefStamp stamp;
    const bool stamped = file.Stamp(stamp) == kOk;
    const HeaderBytes headerBytes = BytesOf(header);
    const std::optional<Check> known = stamped ? Load(stamp) : std::nullopt;
    // Only the system's own header writes since the check: the file is as the check left it.
    const bool standing = known && known->stamp == stamp && known->header == headerBytes &&
                          known->lenkey == header.lenkey;
    if (standing && known->Settled()) return Compare(known->computed, header);
    if (stamped && stamp.size < TypKeyHeader::kSize + static_cast<std::uint64_t>(header.lenkey)) {
        return kFailed;
    }
    Check check;
    check.readAt = NowNanos();
    if (ComputeCrc(file, header.lenkey, check.computed) != kOk) return kFailed;
    FileRefStamp after;
    if (stamped && file.Stamp(after) == kOk && after == stamp) {
        check.stamp = stamp;
        check.header = headerBytes;
        check.lenkey = header.lenkey;
        if (standing) {
            check.foreignChange = known->foreignChange;
            check.settleNanos = known->settleNanos;
        } else {
            check.foreignChange = std::max(stamp.modified, stamp.changed);
            check.settleNanos = SettleNanosFor(stamp);
        }
        Save(check);
    }
    return Compare(check.computed, header);
}

std::int32_t MatchesLayer(const TypKeyHeader& key, const TypKeyHeader& layer) {
    const auto idBytes = [](const TypKeyHeader& header) {
        return std::clamp<std::int32_t>(header.lenid, 0,
                                        static_cast<std::int32_t>(TypKeyHeader::kIdBytes));
    };
    const std::int32_t lenid = idBytes(key);
    const bool sameId = lenid == idBytes(layer) &&
                        std::equal(key.ID.begin(), key.ID.begin() + lenid, layer.ID.begin());
    if (!sameId || key.lenkey != layer.lenkey || key.crc != layer.crc) {
        return MorvResult::kKeyNotTheLayers;
    }
    return kOk;
}

std::int32_t CheckLayerKey(KeyFile& file, const TypKeyHeader& key, const TypKeyHeader& layer) {
    std::int32_t result = MatchesLayer(key, layer);
    if (result == kOk) result = CheckKeyBytes(file, key);
    KeyNotices::KeyRefused(key, result, KeyNotices::Use::Decrypt);
    return result;
}

void HeaderRewritten(const FileRefStamp& before, const TypKeyHeader& was,
                     const FileRefStamp& after, const TypKeyHeader& now) {
    std::optional<Check> check = Load(before);
    if (!check || !(check->stamp == before) || check->header != BytesOf(was)) return;
    if (after.device != before.device || after.inode != before.inode ||
        now.lenkey != check->lenkey) {
        return;
    }
    check->stamp = after;
    check->header = BytesOf(now);
    Save(*check);
}

void ShareThrough(SharedNotes notes) {
    std::lock_guard lock(NotesMutex());
    if (!notes.read || !notes.write) notes = {};
    Shared() = std::move(notes);
}

void ForgetAll() {
    std::lock_guard lock(NotesMutex());
    LocalNotes().clear();
}

}  // namespace KeyIntegrity
