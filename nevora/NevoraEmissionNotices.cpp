/*
 * Remembers what was last reported, so that a repeated state answers false and a new one true. The
 * routes calls, waits and holdsBack record as they answer: a true comes once, and its line must be
 * logged then. saidToWait and waitsForKeyStill only look. over ends a wait together with its key
 * record, but keeps the hold-back stamp.
 */
#include "nevora/NevoraEmissionNotices.h"

#include <QDateTime>
#include <utility>

bool NevoraEmissionNotices::routesMissing() {
    // exchange yields the former flag: the first call gives !false, true, and the next !true,
    // false, until routesFound clears it.
    return !std::exchange(routesMissing_, true);
}

bool NevoraEmissionNotices::routesFound() {
    return std::exchange(routesMissing_, false);
}

NevoraEmissionNotices::Wait NevoraEmissionNotices::waitOf(const FolderEntry& description,
                                                          const QByteArray& reason) {
    return {description.size, description.modified.toMSecsSinceEpoch(), reason};
}

bool NevoraEmissionNotices::waits(const FolderEntry& description, const QByteArray& reason) {
    const Wait wait = waitOf(description, reason);
    const auto known = waiting_.constFind(description.path);
    if (known != waiting_.cend() && *known == wait) return false;
    // A description removed while it waited leaves its entry; it goes with the next one's.
    waiting_.removeIf([](const auto& entry) { return !FolderEntry::at(entry.key()); });
    waiting_.insert(description.path, wait);
    return true;
}

bool NevoraEmissionNotices::saidToWait(const FolderEntry& description) const {
    const auto known = waiting_.constFind(description.path);
    // The empty reason plays no part, since sameFile compares size and modification time alone.
    return known != waiting_.cend() && known->sameFile(waitOf(description, {}));
}

void NevoraEmissionNotices::over(const FolderEntry& description) {
    waiting_.remove(description.path);
    keys_.remove(description.path);
}

void NevoraEmissionNotices::waitsOnKeys(const FolderEntry& description, const QByteArray& keys) {
    keys_.insert(description.path, keys);
}

bool NevoraEmissionNotices::waitsForKeyStill(const FolderEntry& description,
                                             const QByteArray& keys) const {
    const auto waited = keys_.constFind(description.path);
    // keys_ says nothing of the description's own state, so saidToWait must confirm it is
    // unchanged since waits recorded it.
    return waited != keys_.cend() && *waited == keys && saidToWait(description);
}

bool NevoraEmissionNotices::holdsBack(const FolderEntry& description) {
    const auto known = holding_.constFind(description.path);
    if (known != holding_.cend() && *known == description.stamp) return false;
    // One removed since leaves its entry; it goes with the next one's.
    holding_.removeIf([](const auto& entry) { return !FileStamp::of(entry.key()); });
    holding_.insert(description.path, description.stamp);
    return true;
}
