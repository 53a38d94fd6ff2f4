#include "nevora/NevoraArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/DurableFile.h"
#include "app/LogField.h"

namespace {

bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool moveOne(const QString& source, const QString& sentFolder, const NevoraArchive::Lines& log,
             const NevoraArchive::Lines& debug) {
    const QString name = QFileInfo(source).fileName();
    const QString target = NevoraArchive::freeName(sentFolder, name);
    if (QFileInfo(target).fileName() != name) log("Doublon archive fichier\t" + logField(name));
    QString why;
    if (!DurableFile::move(source, QDir(sentFolder).filePath(target), &why)) {
        log("ARCHIVAGE ERR\t" + logField(name) + '\t' + logField(why));
        return false;
    }
    if (debug) debug("Archivage\t" + logField(name));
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
    int failed = 0;
    for (const QString& document : record.documents) {
        if (!moveOne(document, sentFolder, log, debug)) ++failed;
    }
    if (!moveOne(record.description, sentFolder, log, debug)) ++failed;
    return failed;
}
