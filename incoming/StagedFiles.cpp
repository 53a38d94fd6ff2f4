#include "incoming/StagedFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>
#include <utility>

#include <sys/stat.h>

#include <cerrno>

#include "PosixFile.h"
#include "app/DurableFile.h"
#include "app/LogField.h"
#include "incoming/ReceivedMessage.h"

namespace {

constexpr int kFileMode = 0644;

[[noreturn]] void fail(const char* what, const QString& path, const QString& why, int error) {
    throw WriteFailure(
        QByteArray(what) + '\t' + logField(QFileInfo(path).fileName()) + '\t' + logField(why),
        error);
}

}  // namespace

StagedFiles::~StagedFiles() {
    // What stays is taken by the clean-up at the start of the next run, which says so.
    discard();
}

void StagedFiles::write(const QString& folder, const QString& name, const QByteArray& data) {
    const QString finalPath = QDir(folder).filePath(name);
    if (QFileInfo(finalPath).isDir()) fail("Un dossier porte déjà ce nom", finalPath, {}, EISDIR);
    stage(finalPath, "Fichier impossible à écrire", [&](QString* hidden, QString* why) {
        return DurableFile::writeHidden(folder, name, data, kFileMode, hidden, why, mark_);
    });
}

void StagedFiles::copy(const QString& source, const QString& folder, const QString& name) {
    copy(QFile::encodeName(source), folder, name);
}

void StagedFiles::copy(const QByteArray& nativeSource, const QString& folder, const QString& name) {
    const QString finalPath = QDir(folder).filePath(name);
    stage(finalPath, "Copie impossible", [&](QString* hidden, QString* why) {
        return DurableFile::copyHidden(nativeSource, finalPath, hidden, why, mark_);
    });
}

QString StagedFiles::makeFolder(const QString& folder, const QString& name) {
    return stage(QDir(folder).filePath(name), "Dossier impossible à créer",
                 [&](QString* hidden, QString* why) {
                     return DurableFile::makeHiddenFolder(folder, name, hidden, why, mark_);
                 });
}

QString StagedFiles::stage(const QString& finalPath, const char* failure,
                           const std::function<bool(QString*, QString*)>& make) {
    QString hidden;
    QString why;
    if (!make(&hidden, &why)) fail(failure, finalPath, why, errno);
    items_.append({hidden, finalPath});
    return hidden;
}

void StagedFiles::finishFolder(const QString& hidden) {
    QString why;
    if (!DurableFile::syncTree(hidden, &why))
        fail("Dossier impossible à écrire", hidden, why, errno);
}

bool StagedFiles::drop(const QString& hidden) {
    items_.removeIf([&hidden](const Item& item) { return item.hidden == hidden; });
    return DurableFile::removeTree(hidden);
}

QString StagedFiles::hiddenFor(const QString& finalPath) const {
    for (const Item& item : items_)
        if (item.finalPath == finalPath) return item.hidden;
    return {};
}

QStringList StagedFiles::discard() {
    QStringList left;
    for (const Item& item : items_) {
        if (!removeReservation(item)) left << item.finalPath;
        if (!DurableFile::removeTree(item.hidden)) left << item.hidden;
    }
    items_.clear();
    return left;
}

bool StagedFiles::removeReservation(const Item& item) {
    if (item.hidden.isEmpty() || !DurableFile::isReservation(item.finalPath, item.hidden))
        return true;
    return DurableFile::removeTree(item.finalPath);
}

namespace {

bool exists(const QString& path) {
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

// What looking at a staged name tells: it stands (with its device and inode), it is gone (no
// such file, and only that), or nothing (errno tells why).
struct Presence {
    enum { Stands, Gone, Unknown } state;
    std::pair<dev_t, ino_t> identity{};
};

Presence presenceOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return {Presence::Stands, {info.st_dev, info.st_ino}};
    return {errno == ENOENT ? Presence::Gone : Presence::Unknown};
}

std::optional<std::pair<dev_t, ino_t>> identityOf(const QString& path) {
    const Presence presence = presenceOf(path);
    if (presence.state != Presence::Stands) return std::nullopt;
    return presence.identity;
}

QString unseen(const QString& path) {
    return QFileInfo(path).fileName() + ": " + PosixFile::errnoText("stat");
}

}  // namespace

StagedFiles::Publish StagedFiles::stand(const QList<Item>& items, QString* why) {
    for (const Item& item : items) {
        if (item.hidden.isEmpty()) continue;
        const Presence presence = presenceOf(item.hidden);
        if (presence.state == Presence::Stands) continue;
        if (presence.state == Presence::Gone) {
            *why = item.hidden;
            return Publish::Missing;
        }
        *why = unseen(item.hidden);
        return Publish::Failed;
    }
    return Publish::Done;
}

bool StagedFiles::linkedInPlace(const QList<Item>& items) {
    for (const Item& item : items) {
        if (item.hidden.isEmpty()) continue;
        const std::optional<std::pair<dev_t, ino_t>> staged = identityOf(item.hidden);
        if (staged && identityOf(item.finalPath) == staged) return true;
    }
    return false;
}

StagedFiles::Publish StagedFiles::publish(const QList<Item>& items, Gone gone, QString* why,
                                          QList<Item>* published) {
    for (const Item& item : items) {
        if (item.hidden.isEmpty()) continue;
        const Presence staged = presenceOf(item.hidden);
        if (staged.state == Presence::Unknown) {
            *why = unseen(item.hidden);
            return Publish::Failed;
        }
        if (staged.state == Presence::Gone) {
            // A final name still held by its reservation was never given the file: a tool took
            // the staged file away after the name was reserved.
            if (gone == Gone::InPlace && !DurableFile::isReservation(item.finalPath, item.hidden))
                continue;
            *why = item.hidden;
            return Publish::Missing;
        }
        const bool done =
            DurableFile::publish(item.hidden, item.finalPath, DurableFile::Existing::Keep, why);
        // A folder flush that failed after the rename leaves the item in place all the same.
        const bool gotThere = done || (presenceOf(item.hidden).state == Presence::Gone &&
                                       identityOf(item.finalPath) == staged.identity);
        if (published && gotThere) published->append(item);
        if (done && identityOf(item.finalPath) != staged.identity) {
            *why = QStringLiteral("not in place after the rename");
            return Publish::Failed;
        }
        if (done) continue;
        // The rename failed because the staged file went meanwhile.
        if (!gotThere && gone == Gone::Missing && presenceOf(item.hidden).state == Presence::Gone) {
            *why = item.hidden;
            return Publish::Missing;
        }
        *why = QFileInfo(item.finalPath).fileName() + ": " + *why;
        return Publish::Failed;
    }
    return Publish::Done;
}

QStringList StagedFiles::withdraw(const QList<Item>& published) {
    QStringList left;
    for (auto item = published.crbegin(); item != published.crend(); ++item) {
        QString why;
        if (!exists(item->finalPath)) continue;  // taken by the application that polls it
        if (!DurableFile::publish(item->finalPath, item->hidden, DurableFile::Existing::Keep, &why))
            left << item->finalPath;
    }
    return left;
}

namespace {

// Whether the entry is one the reception stages under a hidden name: a file named by a
// message's stamp, or a Nevora text or connector XML named by its id; a folder only as a
// container's folder (stamp + ".f", + index). A hidden folder of any other name was never
// staged here: a sender's folder that an earlier version named after a hidden Reply-To, say,
// holds documents that were delivered.
bool isStaged(const QString& name, const QFileInfo& entry) {
    static const QRegularExpression file(
        QStringLiteral("^\\.(\\d{8}-\\d{6}-\\d+|(C_)?\\d+\\.(txt|xml)\\.)"));
    static const QRegularExpression folder(QStringLiteral(
        "^\\.\\d{8}-\\d{6}-\\d+\\.f\\d*\\.([A-Za-z0-9]{10}-)?[A-Za-z0-9]{6}\\.tmp$"));
    if (!DurableFile::isHiddenName(name)) return false;
    const bool isFolder = entry.isDir() && !entry.isSymLink();
    return (isFolder ? folder : file).match(name).hasMatch();
}

// A claim that publishing a container's folder on a share writes beside it (see
// DurableFile::claimOf), or beside a published one that is taken back.
bool isClaim(const QString& name) {
    static const QRegularExpression claim(QStringLiteral(
        "^\\.\\d{8}-\\d{6}-\\d+\\.f\\d*(\\.([A-Za-z0-9]{10}-)?[A-Za-z0-9]{6}\\.tmp)?\\.claim$"));
    return claim.match(name).hasMatch();
}

// The mark of the hidden folder whose claim this is; "" for a claim beside a final name.
QString claimMark(const QString& claimName) {
    return DurableFile::markOf(claimName.chopped(QStringLiteral(".claim").size()));
}

void removeOrTell(const QString& path, QStringList& left, QStringList* removed) {
    if (!DurableFile::removeTree(path))
        left << path;
    else if (removed)
        *removed << path;
}

// Before the hidden folders go: a claim tells the empty folder a stop left under a final name
// only while its hidden folder stands.
void dropClaims(const QDir& dir, const QStringList& names, const QString& mark,
                const QSet<QString>& keep, QStringList& left, QStringList* removed,
                QStringList* ignored) {
    QSet<QString> kept;
    for (const QString& path : keep) kept.insert(DurableFile::claimOf(path));
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (!isClaim(name) || kept.contains(path)) continue;
        // Another gateway's, by its name: none of this one's business, nor of its log.
        if (const QString own = claimMark(name); !own.isEmpty() && own != mark) continue;
        QString made;
        const DurableFile::ClaimDrop dropped = DurableFile::dropClaim(path, &made, mark);
        if (dropped == DurableFile::ClaimDrop::Foreign) {
            if (ignored) *ignored << path;
            continue;
        }
        if (dropped == DurableFile::ClaimDrop::Left) {
            left << path;
            continue;
        }
        if (!removed) continue;
        if (!made.isEmpty()) *removed << made;
        *removed << path;
    }
}

}  // namespace

namespace {

// Whether nothing in the tree at path changed (its content, its names, its links) since then.
bool unchangedSince(const QString& path, const QDateTime& since) {
    const auto changedAfter = [&since](const QFileInfo& info) {
        return info.lastModified() >= since || info.metadataChangeTime() >= since;
    };
    const QFileInfo top(path);
    if (changedAfter(top)) return false;
    if (!top.isDir() || top.isSymLink()) return true;
    QDirIterator inner(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (inner.hasNext()) {
        inner.next();
        if (changedAfter(inner.fileInfo())) return false;
    }
    return true;
}

}  // namespace

QStringList StagedFiles::removeLeftovers(const QString& folder, const QString& mark,
                                         const QSet<QString>& keep, const QDateTime& staleBefore,
                                         QStringList* removed, QStringList* ignored) {
    QStringList left;
    if (folder.isEmpty()) return left;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    dropClaims(dir, names, mark, keep, left, removed, ignored);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QFileInfo entry(path);
        // A final name held for a hidden file that is gone: nothing will take it any more.
        if (entry.isSymLink() && DurableFile::isStrayReservation(path)) {
            removeOrTell(path, left, removed);
            continue;
        }
        if (!isStaged(name, entry) || keep.contains(path)) continue;
        if (DurableFile::markOf(name) != mark && !unchangedSince(path, staleBefore)) continue;
        // A document a stop left linked under its final name as well: nobody recorded its
        // message, which comes again whole, so it is taken back like any unrecorded publish.
        // Only that name goes, and only while it is that file: any other link is someone else's.
        QString twin;
        if (entry.isFile() && !entry.isSymLink()) {
            if (!DurableFile::removeLinkedFinal(path, &twin))
                left << twin;
            else if (!twin.isEmpty() && removed)
                *removed << twin;
        }
        removeOrTell(path, left, removed);
    }
    return left;
}
