#include "nevora/ListedDocuments.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/WholeFile.h"
#include "nevora/DescriptionScan.h"
#include "nevora/MessageDescription.h"
#include "nevora/SeenUnchanged.h"
#include "nevora/XmlElementReader.h"

ListedDocuments::Reading ListedDocuments::reading(const FolderEntry& entry) {
    Reading r;
    r.entry = entry;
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

// The reading of entry kept up to date: the earlier one while the file stands as it was read and
// no change of it was seen, else a new one in its place, the names it lists with it.
ListedDocuments::Reading& ListedDocuments::readingOf(const FolderEntry& entry, bool changed) {
    const auto earlier = readings_.find(entry.path);
    if (earlier != readings_.end() && !changed && earlier->entry.stamp == entry.stamp &&
        earlier->read)
        return *earlier;
    Reading fresh = reading(entry);
    if (earlier != readings_.end()) {
        // Unchanged but unreadable: the count of how long it cannot tell goes on.
        if (!changed && earlier->entry.stamp == entry.stamp)
            fresh.cannotTellSinceMs = earlier->cannotTellSinceMs;
        forgetNames(entry.path, earlier->names);
    }
    for (const QByteArray& name : fresh.names) listers_[name].insert(entry.path);
    if (fresh.cannotTell())
        unsure_.insert(entry.path);
    else
        unsure_.remove(entry.path);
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

void ListedDocuments::forget(const QByteArray& path) {
    const auto r = readings_.find(path);
    if (r == readings_.end()) return;
    forgetNames(path, r->names);
    unsure_.remove(path);
    readings_.erase(r);
}

ListedDocuments ListedDocuments::of(const QList<FolderEntry>& entries, const QDateTime& now) {
    ListedDocuments listed;
    listed.update(entries, now);
    return listed;
}

void ListedDocuments::update(const QList<FolderEntry>& entries, const QDateTime& now,
                             const SeenUnchanged* seen) {
    ++generation_;
    for (const FolderEntry& entry : entries) {
        if (!DescriptionScan::isDescription(entry)) continue;
        readingOf(entry).generation = generation_;
    }
    // The descriptions no longer among the entries list nothing any more.
    QList<QByteArray> gone;
    for (auto it = readings_.cbegin(); it != readings_.cend(); ++it)
        if (it->generation != generation_) gone << it.key();
    for (const QByteArray& path : gone) forget(path);
    judgeUnsure(now.toMSecsSinceEpoch(), seen);
}

void ListedDocuments::updateChanged(const QList<FolderEntry>& changed,
                                    const QList<QByteArray>& gone, const QDateTime& now,
                                    const SeenUnchanged* seen) {
    for (const QByteArray& path : gone) forget(path);
    for (const FolderEntry& entry : changed) {
        // One that is no description any more (a folder now, say) lists nothing.
        if (!DescriptionScan::isDescription(entry)) {
            forget(entry.path);
            continue;
        }
        readingOf(entry, true).generation = generation_;
    }
    judgeUnsure(now.toMSecsSinceEpoch(), seen);
}

void ListedDocuments::judgeUnsure(qint64 nowMs, const SeenUnchanged* seen) {
    cannotTellYet_.clear();
    for (const QByteArray& path : std::as_const(unsure_)) {
        Reading& r = readings_[path];
        // A clock set back starts the count again: it never lasts longer than 300 seconds from
        // now.
        if (!r.cannotTellSinceMs || *r.cannotTellSinceMs > nowMs) r.cannotTellSinceMs = nowMs;
        const bool changedLately =
            seen ? !seen->rested(r.entry)
                 : !DescriptionScan::isOldEnough(r.entry.modified.toMSecsSinceEpoch(), nowMs);
        if (!changedLately || DescriptionScan::isOldEnough(*r.cannotTellSinceMs, nowMs)) continue;
        // Another description's document is no description: what it holds lists nothing.
        if (!listedByAnother(r.entry.name, path)) cannotTellYet_.insert(path);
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
