#include "nevora/DescriptionScan.h"

#include <utility>

#include "app/LogField.h"
#include "app/TextCompare.h"

namespace {

// A file that another description lists goes with that description's mail, whatever its name.
// While another may still be being written and cannot tell yet what it lists, any file may be
// one of its documents: none is taken for a description until it can tell.
bool isADocument(const FolderEntry& entry, const ListedDocuments& listed) {
    return listed.listedByAnother(entry.name, entry.path) ||
           listed.anotherCannotTellYet(entry.path);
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
    const std::function<void(const QByteArray&)>& debug, ListedDocuments* listed) {
    const QList<FolderEntry> entries = FolderListing::entries(root);
    ListedDocuments own;
    if (!listed) listed = &own;
    // Brought up to date once a ready entry is found, and once for the whole scan.
    bool upToDate = false;
    for (; position >= 1 && position <= entries.size(); ++position) {
        const FolderEntry& entry = entries[position - 1];
        if (isReady(entry, now)) {
            if (!std::exchange(upToDate, true)) listed->update(entries, now);
            if (!isADocument(entry, *listed)) return entry;
        }
        if (debug) debug("fichier pas exploitable (pas .xml)" + logField(entry.shownName()));
    }
    return std::nullopt;
}
