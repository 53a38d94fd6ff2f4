#include "nevora/ListedDocuments.h"

#include <optional>

#include "app/WholeFile.h"
#include "nevora/DescriptionScan.h"
#include "nevora/MessageDescription.h"
#include "nevora/XmlElementReader.h"

ListedDocuments::Reading ListedDocuments::reading(const FolderEntry& entry) {
    Reading r;
    r.stamp = entry.stamp;
    const std::optional<QByteArray> text = WholeFile::read(entry.path);
    if (!text) return r;
    using Block = MessageDescription::DocumentList::Block;
    MessageDescription::DocumentList list = MessageDescription::documentList(*text);
    r.read = true;
    r.names = std::move(list.names);
    r.cut = list.block == Block::Cut;
    // A text being written stops before its end, which a whole XML document marks with the close
    // of its first element.
    r.mayGetABlock = list.block == Block::Absent && !XmlElementReader::closesItsFirstElement(*text);
    return r;
}

ListedDocuments ListedDocuments::of(const QList<FolderEntry>& entries, const QDateTime& now) {
    ListedDocuments listed;
    listed.update(entries, now);
    return listed;
}

void ListedDocuments::update(const QList<FolderEntry>& entries, const QDateTime& now) {
    QHash<QByteArray, Reading> readings;
    listers_.clear();
    cannotTellYet_.clear();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    QList<const FolderEntry*> unsure;
    for (const FolderEntry& entry : entries) {
        if (!DescriptionScan::isDescription(entry)) continue;
        const auto earlier = readings_.constFind(entry.path);
        const bool unchanged =
            earlier != readings_.cend() && earlier->read && earlier->stamp == entry.stamp;
        const Reading& r = *readings.insert(entry.path, unchanged ? *earlier : reading(entry));
        for (const QByteArray& name : r.names) listers_[name].insert(entry.path);
        const bool young = !DescriptionScan::isOldEnough(entry.modified.toMSecsSinceEpoch(), nowMs);
        if (young && (!r.read || r.cut || r.mayGetABlock)) unsure << &entry;
    }
    for (const FolderEntry* entry : unsure) {
        // Another description's document is no description: what it holds lists nothing.
        if (!listedByAnother(entry->name, entry->path)) cannotTellYet_.insert(entry->path);
    }
    readings_ = std::move(readings);
}

bool ListedDocuments::othersThan(const QSet<QByteArray>& paths, const QByteArray& path) {
    return paths.size() > 1 || (paths.size() == 1 && !paths.contains(path));
}

bool ListedDocuments::listedByAnother(const QByteArray& name, const QByteArray& path) const {
    return othersThan(listers_.value(name), path);
}

bool ListedDocuments::anotherCannotTellYet(const QByteArray& path) const {
    return othersThan(cannotTellYet_, path);
}
