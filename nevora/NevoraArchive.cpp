#include "nevora/NevoraArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "Clock.h"
#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "app/LogField.h"
#include "nevora/ListedDocuments.h"

namespace {

bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The name of a file of the emission root as the file system spells it.
QByteArray nameOf(const QByteArray& path) {
    return FolderEntry::named(path).name;
}

// The name a file of the emission root is archived under: its name read as text.
QString archivedName(const QByteArray& path) {
    return FolderEntry::named(path).anyName();
}

// What the descriptions of the emission root, the one archived among them, list now.
ListedDocuments listedInRootOf(const QByteArray& archived) {
    return ListedDocuments::of(FolderListing::entries(archived.left(archived.lastIndexOf('/'))),
                               Clock::current().now());
}

bool copy(const QByteArray& from, const QString& to, QString* why) {
    QString hidden;
    if (!DurableFile::copyHidden(from, to, &hidden, why)) return false;
    if (DurableFile::publish(hidden, to, DurableFile::Existing::Keep, why)) return true;
    if (QFileInfo::exists(hidden)) QFile::remove(hidden);
    return false;
}

bool sentFolderIsThere(const QString& sentFolder) {
    return !sentFolder.isEmpty() && QFileInfo(sentFolder).isDir();
}

// A name neither taken in folder nor in reserved.
QString freeNameBeside(const QString& folder, const QString& name, const QSet<QString>& reserved) {
    const QDir dir(folder);
    const auto free = [&](const QString& candidate) {
        return !reserved.contains(candidate) && !taken(dir.filePath(candidate));
    };
    if (free(name)) return name;
    const QFileInfo parts(name);
    const QString base = parts.completeBaseName();
    const QString suffix = parts.suffix().isEmpty() ? QString() : u'.' + parts.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = base + u'-' + QString::number(n) + suffix;
        if (free(candidate)) return candidate;
    }
}

void sayDuplicate(const QString& name, const QString& target, const NevoraArchive::Lines& log) {
    if (target != name) log("Doublon archive fichier\t" + logField(name));
}

bool copyOne(const NevoraArchive::Copy& c, const NevoraArchive::Lines& log,
             const NevoraArchive::Lines& debug) {
    const QString name = archivedName(c.document);
    sayDuplicate(name, QFileInfo(c.target).fileName(), log);
    QString why;
    if (!copy(c.document, c.target, &why)) {
        log("ARCHIVAGE ERR\t" + logField(name) + '\t' + logField(why));
        return false;
    }
    if (debug) debug("Archivage copie\t" + logField(name));
    return true;
}

bool moveOne(const QByteArray& source, const QString& sentFolder, const NevoraArchive::Lines& log,
             const NevoraArchive::Lines& debug) {
    const QString name = archivedName(source);
    const QString target = NevoraArchive::freeName(sentFolder, name);
    sayDuplicate(name, target, log);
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
    const QByteArray description = nameOf(record.description);
    int gone = 0;
    for (const QByteArray& document : record.documents)
        if (!FolderEntry::at(document) && nameOf(document) < description) ++gone;
    return gone;
}

bool NevoraArchive::liesDirectlyIn(const QByteArray& path, const QByteArray& folder) {
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    const QByteArray name = path.mid(prefix.size());
    return path.startsWith(prefix) && !name.isEmpty() && !name.contains('/') && name != "." &&
           name != "..";
}

QString NevoraArchive::freeName(const QString& folder, const QString& name) {
    return freeNameBeside(folder, name, {});
}

NevoraArchive::Plan NevoraArchive::plan(const NevoraMailRecord& record, const QString& sentFolder,
                                        const QList<Copy>& planned) {
    Plan plan{{record.description, {}}, {}};
    // Without a sent folder nothing is archived, and there is no name to give a copy.
    if (!sentFolderIsThere(sentFolder)) return {record, planned};
    QList<QByteArray> documents = record.documents;
    QSet<QString> reserved;
    const QByteArray sent = QFile::encodeName(QDir(sentFolder).path());
    for (const Copy& c : planned) {
        if (!liesDirectlyIn(QFile::encodeName(c.target), sent)) {
            documents << c.document;
            continue;
        }
        plan.copies << c;
        reserved.insert(QFileInfo(c.target).fileName());
    }
    const ListedDocuments listed = listedInRootOf(record.description);
    // One that cannot tell yet may list any of them: they all stay for it.
    const bool anyMayBeListed = listed.anotherCannotTellYet(record.description);
    for (const QByteArray& document : documents) {
        if (!anyMayBeListed && !listed.listedByAnother(nameOf(document), record.description)) {
            plan.moves.documents << document;
            continue;
        }
        const QString target = freeNameBeside(sentFolder, archivedName(document), reserved);
        reserved.insert(target);
        plan.copies << Copy{document, QDir(sentFolder).filePath(target)};
    }
    return plan;
}

int NevoraArchive::archive(const Plan& plan, const QString& sentFolder, const Lines& log,
                           const Lines& debug) {
    if (!sentFolderIsThere(sentFolder)) {
        log("ARCHIVAGE ERR\tDossier d'archive introuvable\t" + logField(sentFolder));
        return static_cast<int>(plan.copies.size() + plan.moves.documents.size()) + 1;
    }
    int failed = 0;
    for (const Copy& c : plan.copies)
        if (!copyOne(c, log, debug)) ++failed;
    for (const QByteArray& document : plan.moves.documents)
        if (!moveOne(document, sentFolder, log, debug)) ++failed;
    if (!moveOne(plan.moves.description, sentFolder, log, debug)) ++failed;
    return failed;
}
