#include "nevora/NevoraArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <optional>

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

// Whether path is still the file as the mail carried it; one the mail did not record stands.
bool asCarried(const NevoraArchive::Plan& plan, const QByteArray& path) {
    const auto it = plan.carried.constFind(path);
    return it == plan.carried.cend() || it->standsAt(path);
}

enum class Copied { Done, Failed, NotAsCarried };

// The copy is checked before it is published: a document rewritten between the question and the
// copy gives a copy of other bytes, which is taken back.
Copied copy(const QByteArray& from, const QString& to, const FileVersion* carried, QString* why) {
    QString hidden;
    if (!DurableFile::copyHidden(from, to, &hidden, why)) return Copied::Failed;
    const bool same = !carried || carried->digest.isEmpty() ||
                      FileVersion::digestOfFile(QFile::encodeName(hidden)) == carried->digest;
    if (same && DurableFile::publish(hidden, to, DurableFile::Existing::Keep, why))
        return Copied::Done;
    if (QFileInfo::exists(hidden)) QFile::remove(hidden);
    return same ? Copied::Failed : Copied::NotAsCarried;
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

// Leaves a file that is no longer as the mail carried it, said through changed.
bool leftChanged(const QByteArray& path, const NevoraArchive::Lines& changed) {
    if (changed) changed(path);
    return true;
}

bool copyOne(const NevoraArchive::Copy& c, const NevoraArchive::Plan& plan,
             const NevoraArchive::Lines& log, const NevoraArchive::Lines& debug,
             const NevoraArchive::Lines& changed) {
    if (!asCarried(plan, c.document)) return leftChanged(c.document, changed);
    const QString name = archivedName(c.document);
    sayDuplicate(name, QFileInfo(c.target).fileName(), log);
    QString why;
    const auto carried = plan.carried.constFind(c.document);
    switch (
        copy(c.document, c.target, carried == plan.carried.cend() ? nullptr : &*carried, &why)) {
        case Copied::Done:
            break;
        case Copied::NotAsCarried:
            return leftChanged(c.document, changed);
        case Copied::Failed:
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
                                        const QList<Copy>& planned, const FileVersions& carried,
                                        const ListedDocuments* known) {
    Plan plan{{record.description, {}}, {}, carried};
    // Without a sent folder nothing is archived, and there is no name to give a copy.
    if (!sentFolderIsThere(sentFolder)) return {record, planned, carried};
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
    std::optional<ListedDocuments> own;
    if (!known) own = listedInRootOf(record.description);
    const ListedDocuments& listed = known ? *known : *own;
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
                           const Lines& debug, const Lines& changed) {
    if (!sentFolderIsThere(sentFolder)) {
        log("ARCHIVAGE ERR\tDossier d'archive introuvable\t" + logField(sentFolder));
        return static_cast<int>(plan.copies.size() + plan.moves.documents.size()) + 1;
    }
    int failed = 0;
    for (const Copy& c : plan.copies)
        if (!copyOne(c, plan, log, debug, changed)) ++failed;
    // A description or a document rewritten since the mail read it: the description goes again
    // with every document it lists, so none of them leaves.
    QList<QByteArray> rewritten;
    for (const QByteArray& file : plan.moves.documents + QList<QByteArray>{plan.moves.description})
        if (!asCarried(plan, file)) rewritten << file;
    if (!rewritten.isEmpty()) {
        for (const QByteArray& file : rewritten) leftChanged(file, changed);
        return failed;
    }
    for (const QByteArray& document : plan.moves.documents)
        if (!moveOne(document, sentFolder, log, debug)) ++failed;
    if (!moveOne(plan.moves.description, sentFolder, log, debug)) ++failed;
    return failed;
}
