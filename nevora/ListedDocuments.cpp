#include "nevora/ListedDocuments.h"

#include <algorithm>
#include <optional>

#include "app/WholeFile.h"
#include "nevora/DescriptionScan.h"
#include "nevora/MessageDescription.h"
#include "nevora/SeenUnchanged.h"
#include "nevora/XmlElementReader.h"

ListedDocuments::Reading ListedDocuments::reading(const FolderEntry& entry) {
    Reading r;
    r.stamp = entry.stamp;
    const std::optional<QByteArray> text = WholeFile::read(entry.path);
    if (!text) return r;
    r.read = true;
    r.message = MessageDescription::isMessage(*text);
    using Block = MessageDescription::DocumentList::Block;
    MessageDescription::DocumentList list = MessageDescription::documentList(*text);
    r.names = std::move(list.names);
    r.hasBlock = list.block != Block::Absent;
    r.cut = list.block == Block::Cut;
    // A text being written stops before its end, which a whole XML document marks with the close
    // of its first element.
    r.mayGetABlock = list.block == Block::Absent && !XmlElementReader::closesItsFirstElement(*text);
    return r;
}

// The reading of entry kept up to date: the earlier one while the file stands as it was read,
// else a new one in its place, the names it lists with it.
ListedDocuments::Reading& ListedDocuments::readingOf(const FolderEntry& entry) {
    const auto earlier = readings_.find(entry.path);
    if (earlier != readings_.end() && earlier->stamp == entry.stamp && earlier->read)
        return *earlier;
    Reading fresh = reading(entry);
    if (earlier != readings_.end()) {
        // Unchanged but unreadable: the count of how long it cannot tell goes on.
        if (earlier->stamp == entry.stamp) fresh.cannotTellSinceMs = earlier->cannotTellSinceMs;
        forgetNames(entry.path, earlier->names);
    }
    for (const QByteArray& name : fresh.names) listers_[name].insert(entry.path);
    return *readings_.insert(entry.path, std::move(fresh));
}

void ListedDocuments::forgetNames(const QByteArray& path, const QList<QByteArray>& names) {
    for (const QByteArray& name : names) {
        const auto listers = listers_.find(name);
        if (listers == listers_.end()) continue;
        listers->remove(path);
        if (listers->isEmpty()) listers_.erase(listers);
    }
}

ListedDocuments ListedDocuments::of(const QList<FolderEntry>& entries, const QDateTime& now) {
    ListedDocuments listed;
    listed.update(entries, now);
    return listed;
}

void ListedDocuments::update(const QList<FolderEntry>& entries, const QDateTime& now,
                             const SeenUnchanged* seen) {
    const qint64 nowMs = now.toMSecsSinceEpoch();
    ++generation_;
    QList<const FolderEntry*> unsure;
    for (const FolderEntry& entry : entries) {
        if (!DescriptionScan::isDescription(entry)) continue;
        Reading& r = readingOf(entry);
        r.generation = generation_;
        if (!r.cannotTell()) {
            r.cannotTellSinceMs.reset();
            continue;
        }
        // A clock set back starts the count again: it never lasts longer than 300 seconds from
        // now.
        if (!r.cannotTellSinceMs || *r.cannotTellSinceMs > nowMs) r.cannotTellSinceMs = nowMs;
        const bool changedLately =
            seen ? !seen->rested(entry)
                 : !DescriptionScan::isOldEnough(entry.modified.toMSecsSinceEpoch(), nowMs);
        if (changedLately && !DescriptionScan::isOldEnough(*r.cannotTellSinceMs, nowMs))
            unsure << &entry;
    }
    // The descriptions no longer among the entries list nothing any more.
    for (auto it = readings_.begin(); it != readings_.end();) {
        if (it->generation == generation_) {
            ++it;
            continue;
        }
        forgetNames(it.key(), it->names);
        it = readings_.erase(it);
    }
    cannotTellYet_.clear();
    for (const FolderEntry* entry : unsure) {
        // Another description's document is no description: what it holds lists nothing.
        if (!listedByAnother(entry->name, entry->path)) cannotTellYet_.insert(entry->path);
    }
}

bool ListedDocuments::othersThan(const QSet<QByteArray>& paths, const QByteArray& path) {
    return paths.size() > 1 || (paths.size() == 1 && !paths.contains(path));
}

QList<QByteArray> ListedDocuments::sortedOthers(const QSet<QByteArray>& paths,
                                                const QByteArray& path) {
    QList<QByteArray> others;
    for (const QByteArray& other : paths)
        if (other != path) others << other;
    std::sort(others.begin(), others.end());
    return others;
}

bool ListedDocuments::listedByAnother(const QByteArray& name, const QByteArray& path) const {
    return othersThan(listers_.value(name), path);
}

bool ListedDocuments::anotherCannotTellYet(const QByteArray& path) const {
    return othersThan(cannotTellYet_, path);
}

QList<QByteArray> ListedDocuments::listersOf(const QByteArray& name, const QByteArray& path) const {
    return sortedOthers(listers_.value(name), path);
}

QList<QByteArray> ListedDocuments::othersThatCannotTellYet(const QByteArray& path) const {
    return sortedOthers(cannotTellYet_, path);
}

bool ListedDocuments::isNotAMessage(const QByteArray& path) const {
    const auto r = readings_.constFind(path);
    return r != readings_.cend() && r->read && !r->message && !r->cannotTell();
}

bool ListedDocuments::hasADocumentBlock(const QByteArray& path) const {
    const auto r = readings_.constFind(path);
    return r != readings_.cend() && r->hasBlock;
}
