#include "nevora/DescriptionScan.h"

#include "app/FolderListing.h"
#include "app/LogField.h"

bool DescriptionScan::isDescription(const QFileInfo& entry) {
    const QString name = entry.fileName();
    // A link could make the step read a file outside the emission folder.
    return !entry.isDir() && !entry.isSymLink() && !name.startsWith(u'.') &&
           name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive);
}

bool DescriptionScan::isReady(const QFileInfo& entry, const QDateTime& now) {
    if (!isDescription(entry)) return false;
    const double age =
        (now.toMSecsSinceEpoch() - entry.lastModified().toMSecsSinceEpoch()) / 1000.0;
    return age > kMinimumAgeSeconds;
}

std::optional<QFileInfo> DescriptionScan::next(
    const QString& root, qsizetype& position, const QDateTime& now,
    const std::function<void(const QByteArray&)>& debug) {
    const QFileInfoList entries = FolderListing::sorted(root);
    for (; position >= 1 && position <= entries.size(); ++position) {
        const QFileInfo& entry = entries[position - 1];
        if (isReady(entry, now)) return entry;
        if (debug) debug("fichier pas exploitable (pas .xml)" + logField(entry.fileName()));
    }
    return std::nullopt;
}
