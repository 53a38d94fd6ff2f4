#include "nevora/NevoraEmissionNotices.h"

#include <QDateTime>
#include <utility>

bool NevoraEmissionNotices::routesMissing() {
    return !std::exchange(routesMissing_, true);
}

bool NevoraEmissionNotices::routesFound() {
    return std::exchange(routesMissing_, false);
}

bool NevoraEmissionNotices::waits(const QFileInfo& description, const QByteArray& reason) {
    const Wait wait{description.size(), description.lastModified().toMSecsSinceEpoch(), reason};
    const QString path = description.absoluteFilePath();
    const auto known = waiting_.constFind(path);
    if (known != waiting_.cend() && *known == wait) return false;
    // A description removed while it waited leaves its entry; it goes with the next one's.
    waiting_.removeIf([](const auto& entry) { return !QFileInfo::exists(entry.key()); });
    waiting_.insert(path, wait);
    return true;
}

void NevoraEmissionNotices::read(const QFileInfo& description) {
    waiting_.remove(description.absoluteFilePath());
}
