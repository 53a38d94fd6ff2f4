#include "nevora/NevoraEmissionNotices.h"

#include <QDateTime>
#include <utility>

bool NevoraEmissionNotices::routesMissing() {
    return !std::exchange(routesMissing_, true);
}

bool NevoraEmissionNotices::routesFound() {
    return std::exchange(routesMissing_, false);
}

bool NevoraEmissionNotices::waits(const FolderEntry& description, const QByteArray& reason) {
    const Wait wait{description.size, description.modified.toMSecsSinceEpoch(), reason};
    const auto known = waiting_.constFind(description.path);
    if (known != waiting_.cend() && *known == wait) return false;
    // A description removed while it waited leaves its entry; it goes with the next one's.
    waiting_.removeIf([](const auto& entry) { return !FolderEntry::at(entry.key()); });
    waiting_.insert(description.path, wait);
    return true;
}

void NevoraEmissionNotices::read(const FolderEntry& description) {
    waiting_.remove(description.path);
}
