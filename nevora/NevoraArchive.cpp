#include "nevora/NevoraArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "nevora/DescriptionScan.h"
#include "nevora/MessageDescription.h"
#include "app/WholeFile.h"
#include "app/LogField.h"

namespace {

bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The documents that the descriptions of the emission root, other than the one archived, list.
QSet<QString> listedByOthers(const QString& archived) {
    const QFileInfo description(archived);
    QSet<QString> names;
    for (const QFileInfo& entry : FolderListing::sorted(description.absolutePath())) {
        if (entry.absoluteFilePath() == description.absoluteFilePath() ||
            !DescriptionScan::isDescription(entry))
            continue;
        const std::optional<QByteArray> other = WholeFile::read(entry.absoluteFilePath());
        if (!other) continue;
        for (const QString& name : MessageDescription::documentNames(*other)) names.insert(name);
    }
    return names;
}

bool copy(const QString& from, const QString& to, QString* why) {
    QString hidden;
    if (!DurableFile::copyHidden(from, to, &hidden, why)) return false;
    if (DurableFile::publish(hidden, to, DurableFile::Existing::Keep, why)) return true;
    if (QFileInfo::exists(hidden)) QFile::remove(hidden);
    return false;
}

enum class Way { Move, Copy };

bool archiveOne(const QString& source, Way way, const QString& sentFolder,
                const NevoraArchive::Lines& log, const NevoraArchive::Lines& debug) {
    const QString name = QFileInfo(source).fileName();
    const QString target = NevoraArchive::freeName(sentFolder, name);
    if (target != name) log("Doublon archive fichier\t" + logField(name));
    const QString path = QDir(sentFolder).filePath(target);
    QString why;
    if (!(way == Way::Move ? DurableFile::move(source, path, &why) : copy(source, path, &why))) {
        log("ARCHIVAGE ERR\t" + logField(name) + '\t' + logField(why));
        return false;
    }
    if (debug) debug((way == Way::Move ? "Archivage\t" : "Archivage copie\t") + logField(name));
    return true;
}

}  // namespace

int NevoraArchive::goneBefore(const NevoraMailRecord& record) {
    const QByteArray description = QFile::encodeName(QFileInfo(record.description).fileName());
    int gone = 0;
    for (const QString& document : record.documents) {
        const QFileInfo info(document);
        if (!taken(document) && QFile::encodeName(info.fileName()) < description) ++gone;
    }
    return gone;
}

QString NevoraArchive::freeName(const QString& folder, const QString& name) {
    const QDir dir(folder);
    if (!taken(dir.filePath(name))) return name;
    const QFileInfo parts(name);
    const QString base = parts.completeBaseName();
    const QString suffix = parts.suffix().isEmpty() ? QString() : u'.' + parts.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = base + u'-' + QString::number(n) + suffix;
        if (!taken(dir.filePath(candidate))) return candidate;
    }
}

int NevoraArchive::archive(const NevoraMailRecord& record, const QString& sentFolder,
                           const Lines& log, const Lines& debug) {
    if (sentFolder.isEmpty() || !QFileInfo(sentFolder).isDir()) {
        log("ARCHIVAGE ERR\tDossier d'archive introuvable\t" + logField(sentFolder));
        return static_cast<int>(record.documents.size()) + 1;
    }
    const QSet<QString> stillListed = listedByOthers(record.description);
    int failed = 0;
    for (const QString& document : record.documents) {
        const Way way =
            stillListed.contains(QFileInfo(document).fileName()) ? Way::Copy : Way::Move;
        if (!archiveOne(document, way, sentFolder, log, debug)) ++failed;
    }
    if (!archiveOne(record.description, Way::Move, sentFolder, log, debug)) ++failed;
    return failed;
}
