/*
 * Keeps for each path the last stamp seen and the monotonic moment its count began. look and
 * lookAt write these records through firstSeen, and rested only compares an entry with its record.
 * A file must therefore have been looked at before it can be ready.
 */
#include "nevora/SeenUnchanged.h"

#include <algorithm>

#include "Clock.h"

namespace {

SeenUnchanged::Watched& watched_() {
    static SeenUnchanged::Watched watched;
    return watched;
}

}  // namespace

void SeenUnchanged::look(const QList<FolderEntry>& entries) {
    const qint64 nowMs = Clock::current().monotonicMs();
    // Files long gone are forgotten once they outnumber those there.
    if (seen_.size() > 2 * entries.size() + 64) {
        // With 10 entries listed, this copy is made from 85 records on (2 * 10 + 64 is 84).
        QHash<QByteArray, Seen> there;
        for (const FolderEntry& entry : entries) {
            const auto it = seen_.constFind(entry.path);
            if (it != seen_.cend()) there.insert(entry.path, *it);
        }
        seen_ = std::move(there);
    }
    for (const FolderEntry& entry : entries) {
        const auto it = seen_.find(entry.path);
        if (it == seen_.end())
            seen_.insert(entry.path, firstSeen(entry, nowMs));
        else if (it->stamp != entry.stamp)
            *it = firstSeen(entry, nowMs);
    }
}

void SeenUnchanged::lookAt(const FolderEntry& entry, bool changed) {
    const auto it = seen_.find(entry.path);
    if (it != seen_.end() && !changed && it->stamp == entry.stamp) return;
    seen_.insert(entry.path, firstSeen(entry, Clock::current().monotonicMs()));
}

SeenUnchanged::Seen SeenUnchanged::firstSeen(const FolderEntry& entry, qint64 nowMs) {
    const Watched& watched = watched_();
    // The installed function's answer serves as the start moment, capped at nowMs so that no count
    // starts in the future.
    return Seen{entry.stamp, watched ? std::min(nowMs, watched(entry, nowMs)) : nowMs};
}

bool SeenUnchanged::rested(const FolderEntry& entry) const {
    const auto it = seen_.constFind(entry.path);
    if (it == seen_.cend() || it->stamp != entry.stamp) return false;
    // The wait must be exceeded: 300000 ms is not enough, 300001 is.
    return Clock::current().monotonicMs() - it->sinceMs > kWaitMs;
}

void SeenUnchanged::installWatched(Watched watched) {
    watched_() = std::move(watched);
}
