#include "nevora/WatchedRoot.h"

#include <algorithm>
#include <optional>

namespace {

// The entry of listing (sorted by name) named name; nothing when it holds none.
FolderEntry* entryNamed(QList<FolderEntry>& listing, const QByteArray& name) {
    const auto at = std::lower_bound(
        listing.begin(), listing.end(), name,
        [](const FolderEntry& entry, const QByteArray& n) { return entry.name < n; });
    return at != listing.end() && at->name == name ? &*at : nullptr;
}

QByteArray folderOf(const QByteArray& path) {
    return path.left(path.lastIndexOf('/'));
}

}  // namespace

FolderChanges& WatchedRoot::watchOf(const QByteArray& root) {
    if (changes_ && changes_->folder() == root) return *changes_;
    // Nothing is known of what changed before the watch.
    changes_ = std::make_unique<FolderChanges>(root);
    changesLost_ = true;
    return *changes_;
}

QList<FolderEntry> WatchedRoot::list(const QByteArray& root, const QDateTime& now) {
    // What changed since the last look, taken before the listing: a file rewritten at its size
    // and time within the stamp's tick is read again all the same.
    const std::optional<QSet<QByteArray>> changed = watchOf(root).take();
    QList<FolderEntry> entries = FolderListing::entries(root);
    changesLost_ = false;
    if (changed && !changed->isEmpty()) noteChanged(root, *changed, nullptr, now);
    seen_.look(entries);
    listed_.update(entries, now, &seen_);
    return entries;
}

void WatchedRoot::lookAgain(const QByteArray& root, QList<FolderEntry>& listing,
                            const QDateTime& now, Unwatched unwatched) {
    const std::optional<QSet<QByteArray>> changed = watchOf(root).take();
    // What changed while the kernel could not tell stays unknown until the whole root is looked
    // at: a watch set up again tells only what changes after it.
    if (!changed) changesLost_ = true;
    if (changesLost_ && unwatched == Unwatched::LookAtAll) return lookAtAll(root, listing, now);
    if (changed) return noteChanged(root, *changed, &listing, now);
    // How long a description has been unable to tell still counts.
    listed_.updateChanged({}, {}, now, &seen_);
}

bool WatchedRoot::standsAsListed(const FolderEntry& entry, QList<FolderEntry>& listing,
                                 const QDateTime& now) {
    const std::optional<FolderEntry> there = FolderEntry::at(entry.path);
    if (there && there->stamp == entry.stamp && there->isDir == entry.isDir &&
        there->isSymLink == entry.isSymLink)
        return true;
    noteChanged(folderOf(entry.path), {entry.name}, &listing, now);
    return false;
}

void WatchedRoot::noteChanged(const QByteArray& root, const QSet<QByteArray>& names,
                              QList<FolderEntry>* listing, const QDateTime& now) {
    QList<FolderEntry> there;
    QList<QByteArray> gone;
    for (const QByteArray& name : names) {
        const QByteArray path = root + '/' + name;
        std::optional<FolderEntry> entry = FolderEntry::at(path);
        if (!entry) {
            seen_.gone(path);
            gone << path;
            continue;
        }
        seen_.lookAt(*entry, true);
        if (listing) {
            if (FolderEntry* listed = entryNamed(*listing, name)) *listed = *entry;
        }
        there << std::move(*entry);
    }
    listed_.updateChanged(there, gone, now, &seen_);
}

void WatchedRoot::lookAtAll(const QByteArray& root, QList<FolderEntry>& listing,
                            const QDateTime& now) {
    const QList<FolderEntry> entries = FolderListing::entries(root);
    // The batch's entries as they stand now, both lists sorted by name; one gone stays, for the
    // look at its path when it is used.
    auto at = entries.cbegin();
    for (FolderEntry& listed : listing) {
        while (at != entries.cend() && at->name < listed.name) ++at;
        if (at != entries.cend() && at->name == listed.name) listed = *at;
    }
    seen_.look(entries);
    listed_.update(entries, now, &seen_);
    changesLost_ = false;
}
