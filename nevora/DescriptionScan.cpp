#include "nevora/DescriptionScan.h"

#include "app/LogField.h"
#include "app/TextCompare.h"

bool DescriptionScan::isDescription(const FolderEntry& entry) {
    // A link could make the step read a file outside the emission folder.
    return !entry.isDir && !entry.isSymLink && !entry.name.startsWith('.') &&
           TextCompare::equalsIgnoringAsciiCase(entry.name.right(4), QByteArray(".xml"));
}

bool DescriptionScan::isReady(const FolderEntry& entry, const QDateTime& now) {
    if (!isDescription(entry)) return false;
    const double age = (now.toMSecsSinceEpoch() - entry.modified.toMSecsSinceEpoch()) / 1000.0;
    return age > kMinimumAgeSeconds;
}

std::optional<FolderEntry> DescriptionScan::next(
    const QString& root, qsizetype& position, const QDateTime& now,
    const std::function<void(const QByteArray&)>& debug) {
    const QList<FolderEntry> entries = FolderListing::entries(root);
    for (; position >= 1 && position <= entries.size(); ++position) {
        const FolderEntry& entry = entries[position - 1];
        if (isReady(entry, now)) return entry;
        if (debug) debug("fichier pas exploitable (pas .xml)" + logField(entry.shownName()));
    }
    return std::nullopt;
}
