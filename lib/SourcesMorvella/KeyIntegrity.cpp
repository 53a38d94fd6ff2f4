#include "KeyIntegrity.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include "KeyNotices.h"
#include "ResultCodes.h"
#include "TypUtils.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace KeyIntegrity {
namespace {

// A file changed within this time before its bytes were read may change again within the same
// tick of the file system's clock without its stamp moving: its check is not kept.
constexpr std::int64_t kSettleNanos = 2'000'000'000;
// More key files than this in one process is not expected; the oldest checks are then dropped.
constexpr std::size_t kMaxEntries = 256;

struct Checked {
    FileRefStamp stamp;
    std::int32_t lenkey = 0;
    std::uint32_t computed = 0;
};

using Identity = std::pair<std::uint64_t, std::uint64_t>;

std::mutex& CacheMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<Identity, Checked>& Cache() {
    static std::map<Identity, Checked> cache;
    return cache;
}

Identity IdentityOf(const FileRefStamp& stamp) {
    return {stamp.device, stamp.inode};
}

std::int64_t NowNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool Known(const FileRefStamp& stamp, std::int32_t lenkey, std::uint32_t& computed) {
    std::lock_guard lock(CacheMutex());
    const auto found = Cache().find(IdentityOf(stamp));
    if (found == Cache().end() || !(found->second.stamp == stamp) ||
        found->second.lenkey != lenkey) {
        return false;
    }
    computed = found->second.computed;
    return true;
}

void Remember(const FileRefStamp& stamp, std::int32_t lenkey, std::uint32_t computed) {
    std::lock_guard lock(CacheMutex());
    if (Cache().size() >= kMaxEntries) Cache().clear();
    Cache()[IdentityOf(stamp)] = Checked{stamp, lenkey, computed};
}

std::int32_t ComputeCrc(KeyFile& file, std::int32_t lenkey, std::uint32_t& computed) {
    static const TypUtils crcTable;
    return crcTable.KeyBytesCrc(file, lenkey, computed);
}

}  // namespace

std::int32_t CheckKeyBytes(KeyFile& file, const TypKeyHeader& header) {
    if (header.lenkey < 0) return MorvResult::kKeyOffsetOutside;
    FileRefStamp before;
    const bool stamped = file.Stamp(before) == kOk;
    std::uint32_t computed = 0;
    if (stamped && Known(before, header.lenkey, computed)) {
        return computed == header.crc ? kOk : MorvResult::kCrcMismatch;
    }
    if (stamped && before.size < TypKeyHeader::kSize + static_cast<std::uint64_t>(header.lenkey)) {
        return kFailed;
    }
    const std::int64_t readFrom = NowNanos();
    if (ComputeCrc(file, header.lenkey, computed) != kOk) return kFailed;
    FileRefStamp after;
    const bool settled = stamped && file.Stamp(after) == kOk && after == before &&
                         std::max(before.modified, before.changed) + kSettleNanos < readFrom;
    if (settled) Remember(before, header.lenkey, computed);
    return computed == header.crc ? kOk : MorvResult::kCrcMismatch;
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

void HeaderRewritten(const FileRefStamp& before, const FileRefStamp& after) {
    std::lock_guard lock(CacheMutex());
    const auto found = Cache().find(IdentityOf(before));
    if (found == Cache().end() || !(found->second.stamp == before)) return;
    if (IdentityOf(after) != IdentityOf(before)) {
        Cache().erase(found);
        return;
    }
    found->second.stamp = after;
}

void ForgetAll() {
    std::lock_guard lock(CacheMutex());
    Cache().clear();
}

}  // namespace KeyIntegrity
