#include "nevora/DescriptionScan.h"

#include <algorithm>
#include <utility>

#include "app/FolderListing.h"
#include "app/LogField.h"
#include "app/TextCompare.h"

namespace {

using DescriptionScan::KeptBack;

// The entries at paths, among entries sorted by name.
QList<FolderEntry> entriesAt(const QList<FolderEntry>& entries, const QList<QByteArray>& paths) {
    QList<FolderEntry> found;
    for (const QByteArray& path : paths) {
        const QByteArray name = FolderEntry::named(path).name;
        const auto at = std::lower_bound(
            entries.cbegin(), entries.cend(), name,
            [](const FolderEntry& entry, const QByteArray& n) { return entry.name < n; });
        if (at != entries.cend() && at->path == path) found << *at;
    }
    return found;
}

// What keeps a ready file from being taken for a description; nothing when it is one.
std::optional<KeptBack> keptBackBy(const FolderEntry& entry, const ListedDocuments& listed,
                                   const QList<FolderEntry>& entries) {
    // A file that another description lists goes with that description's mail, whatever its
    // name.
    if (listed.listedByAnother(entry.name, entry.path))
        return KeptBack{KeptBack::By::Listers,
                        entriesAt(entries, listed.listersOf(entry.name, entry.path))};
    // While another may still be being written and cannot tell yet what it lists, any file may
    // be one of its documents: none is taken for a description until it can tell.
    if (listed.anotherCannotTellYet(entry.path))
        return KeptBack{KeptBack::By::Unsure,
                        entriesAt(entries, listed.othersThatCannotTellYet(entry.path))};
    if (listed.isNotAMessage(entry.path)) return KeptBack{KeptBack::By::NotAMessage, {}};
    return std::nullopt;
}

}  // namespace

bool DescriptionScan::isDescription(const FolderEntry& entry) {
    // A link could make the step read a file outside the emission folder.
    return !entry.isDir && !entry.isSymLink && !entry.name.startsWith('.') &&
           TextCompare::equalsIgnoringAsciiCase(entry.name.right(4), QByteArray(".xml"));
}

bool DescriptionScan::isReady(const FolderEntry& entry, const QDateTime& now) {
    return isDescription(entry) &&
           isOldEnough(entry.modified.toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
}

bool DescriptionScan::isOldEnough(qint64 modifiedMs, qint64 nowMs) {
    return (nowMs - modifiedMs) / 1000.0 > kMinimumAgeSeconds;
}

std::optional<FolderEntry> DescriptionScan::next(
    const QString& root, qsizetype& position, const QDateTime& now,
    const std::function<void(const QByteArray&)>& debug, ListedDocuments* listed,
    const KeptBackNotice& keptBack, SeenUnchanged* seen) {
    const QList<FolderEntry> entries = FolderListing::entries(root);
    ListedDocuments own;
    if (seen) seen->look(entries);
    bool upToDate = false;
    return next(entries, position, now, debug, listed ? *listed : own, keptBack, seen, upToDate);
}

std::optional<FolderEntry> DescriptionScan::next(
    const QList<FolderEntry>& entries, qsizetype& position, const QDateTime& now,
    const std::function<void(const QByteArray&)>& debug, ListedDocuments& listed,
    const KeptBackNotice& keptBack, const SeenUnchanged* seen, bool& listedUpToDate) {
    const auto ready = [&](const FolderEntry& entry) {
        return seen ? isDescription(entry) && seen->rested(entry) : isReady(entry, now);
    };
    for (; position >= 1 && position <= entries.size(); ++position) {
        const FolderEntry& entry = entries[position - 1];
        if (ready(entry)) {
            // Brought up to date once a ready entry is found.
            if (!std::exchange(listedUpToDate, true)) listed.update(entries, now, seen);
            const std::optional<KeptBack> why = keptBackBy(entry, listed, entries);
            if (!why) return entry;
            if (keptBack &&
                (why->by != KeptBack::By::Listers || listed.hasADocumentBlock(entry.path)))
                keptBack(entry, *why);
        }
        if (debug) debug("fichier pas exploitable (pas .xml)" + logField(entry.shownName()));
    }
    return std::nullopt;
}
