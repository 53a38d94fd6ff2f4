#include "app/DurableFile.h"

#include "PosixFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using PosixFile::Descriptor;
using PosixFile::errnoText;
using PosixFile::writeAll;

namespace {

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

DurableFile::NoReplaceRename noReplaceRename = DurableFile::systemRenameNoReplace;
DurableFile::BetweenSteps betweenSteps = nullptr;

void stepDone() {
    if (betweenSteps) betweenSteps();
}

// "." + stem + "." + six random characters + ".tmp" within the file system's 255 bytes; a
// marked name has the mark and "-" before the random characters.
constexpr qsizetype kMaxNameBytes = 255;
constexpr qsizetype kHiddenExtraBytes = 12;
constexpr qsizetype kMarkBytes = 11;  // ten characters and "-"

qsizetype extraBytes(const QString& mark) {
    return kHiddenExtraBytes + (mark.isEmpty() ? 0 : kMarkBytes);
}

// The name cut (never inside a character) so that its hidden form fits.
QString hiddenStem(QString name, const QString& mark) {
    while (QFile::encodeName(name).size() > kMaxNameBytes - extraBytes(mark)) name.chop(1);
    if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    return name;
}

// "." + the stem + "." and the mark with its "-", before the random characters.
QString hiddenStart(const QString& folder, const QString& name, const QString& mark) {
    return QDir(folder).filePath("." + hiddenStem(name, mark) + "." +
                                 (mark.isEmpty() ? QString() : mark + '-'));
}

// Creates the hidden temporary file beside name in folder; hidden receives its path.
Descriptor createHidden(const QString& folder, const QString& name, int mode, QString* hidden,
                        QString* why, const QString& mark) {
    QByteArray temp = QFile::encodeName(hiddenStart(folder, name, mark) + "XXXXXX.tmp");
    Descriptor fd(::mkstemps(temp.data(), 4));
    if (fd.get() < 0) {
        *why = errnoText("create");
        return fd;
    }
    *hidden = QFile::decodeName(temp);
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        *why = errnoText("chmod");
        ::unlink(temp.constData());
        errno = error;
        return Descriptor(-1);
    }
    return fd;
}

// Flushes and closes a freshly written file; on failure the file is removed, and errno tells the
// call that failed.
bool finishHidden(Descriptor& fd, bool written, const QString& hidden, QString* why) {
    int error = written ? 0 : errno;
    if (!written) *why = errnoText("write");
    const bool synced = written && ::fsync(fd.get()) == 0;
    if (written && !synced) {
        error = errno;
        *why = errnoText("fsync");
    }
    const bool closed = fd.close();
    if (synced && !closed) {
        error = errno;
        *why = errnoText("close");
    }
    if (synced && closed) return true;
    ::unlink(QFile::encodeName(hidden).constData());
    errno = error;
    return false;
}

DurableFile::FoldersNotFlushed foldersNotFlushed;
// The file systems already told to have no flush for folders.
std::set<dev_t> unflushedDevices;

void tellUnflushed(dev_t device, const QByteArray& folder) {
    if (unflushedDevices.insert(device).second && foldersNotFlushed)
        foldersNotFlushed(QFile::decodeName(folder));
}

// Flushes an open folder. EINVAL or EBADF is the file system saying that it has no flush for
// folders (CIFS before Linux 4.17, some Ceph volumes, 9p, a virtual machine's shared folder), as
// databases take it: there is nothing more to wait for, the entries are as safe as it makes them.
bool flushFolder(int fd, const QByteArray& path) {
    if (::fsync(fd) == 0) return true;
    const int error = errno;
    if (error != EINVAL && error != EBADF) return false;
    struct stat info {};
    tellUnflushed(::fstat(fd, &info) == 0 ? info.st_dev : 0, path);
    return true;
}

bool flushFolderAt(const QByteArray& path) {
    const Descriptor fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && flushFolder(fd.get(), path);
}

// The folder of a path as the file system spells it.
QByteArray nativeFolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

bool syncFolderOf(const QByteArray& path) {
    return flushFolderAt(nativeFolderOf(path));
}

// The names in an open folder, by their bytes, read whole before anything in it changes.
// False when the folder cannot be read.
bool namesIn(int folder, std::vector<QByteArray>& names) {
    // fdopendir takes over the descriptor it is given: a copy, so that folder stays open.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), ::closedir);
    if (!listing) {
        ::close(copy);
        return false;
    }
    for (;;) {
        // readdir tells the end from a failure only by errno, which anything else may set.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry) return errno == 0;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
}

// Whether both names are links to one plain file.
bool sameFile(const QByteArray& a, const QByteArray& b) {
    struct stat first {};
    struct stat second {};
    return ::lstat(a.constData(), &first) == 0 && ::lstat(b.constData(), &second) == 0 &&
           S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QByteArray nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// What the reservation of a final name points at: a path that never exists (so that a program
// polling the folder finds nothing to read there), naming the hidden file it holds the name for.
QByteArray reservationTargetOf(const QByteArray& hidden) {
    return ".reserved-for/" + nameOf(hidden);
}

// Whether path is the reservation that holds its name for the hidden file.
bool isReservationFor(const QByteArray& path, const QByteArray& hidden) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    const QByteArray expected = reservationTargetOf(hidden);
    QByteArray target(expected.size() + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
    return length == expected.size() && target.left(length) == expected;
}

// Whether two paths name one folder (spelled alike or not).
bool sameFolder(const QByteArray& a, const QByteArray& b) {
    struct stat first {};
    struct stat second {};
    return a == b || (::stat(a.constData(), &first) == 0 && ::stat(b.constData(), &second) == 0 &&
                      S_ISDIR(first.st_mode) && first.st_dev == second.st_dev &&
                      first.st_ino == second.st_ino);
}

// The claim of a folder: "." + its name (without a leading ".") + ".claim", beside it, cut at its
// start where the name is long (its random end stays).
QByteArray claimPathOf(const QByteArray& folder) {
    constexpr qsizetype kRoom = 255 - 7;  // "." and ".claim"
    const qsizetype slash = folder.lastIndexOf('/');
    QByteArray name = folder.mid(slash + 1);
    if (name.startsWith('.')) name.remove(0, 1);
    if (name.size() > kRoom) name = name.right(kRoom);
    return folder.left(slash + 1) + '.' + name + ".claim";
}

QByteArray claimText(const QByteArray& from, const QByteArray& to) {
    return from + '\0' + to;
}

// What a claim holds, and its owner; false when it is no plain file that can be read.
bool readClaim(const QByteArray& claim, QByteArray& text, uid_t& owner) {
    constexpr off_t kMaxClaimBytes = 16384;
    const Descriptor fd(::open(claim.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxClaimBytes)
        return false;
    text = QByteArray(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    for (qsizetype got = 0; got < text.size();) {
        const ssize_t n =
            ::read(fd.get(), text.data() + got, static_cast<size_t>(text.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += n;
    }
    owner = info.st_uid;
    return true;
}

// Whether the claim's two paths lie in its own folder and are the hidden name and the final name
// its own name stands for: a claim made when a hidden folder was published (from the hidden name
// to its final name), or when a published one was taken back (the other way round).
bool isOwnClaim(const QByteArray& claim, const QByteArray& from, const QByteArray& to) {
    const QByteArray folder = nativeFolderOf(claim);
    if (!sameFolder(nativeFolderOf(from), folder) || !sameFolder(nativeFolderOf(to), folder))
        return false;
    if (nameOf(claimPathOf(from)) != nameOf(claim)) return false;
    const QString fromName = QFile::decodeName(nameOf(from));
    const QString toName = QFile::decodeName(nameOf(to));
    // A long name may have been shortened to make its hidden form: then the final name only
    // starts with what the hidden name keeps.
    const auto standsFor = [](const QString& hiddenName, const QString& finalName) {
        bool cut = false;
        const QString stem = DurableFile::finalNameOf(hiddenName, &cut);
        return !stem.isEmpty() && (cut ? finalName.startsWith(stem) : finalName == stem);
    };
    if (DurableFile::isHiddenName(fromName)) return standsFor(fromName, toName);
    return DurableFile::isHiddenName(toName) && standsFor(toName, fromName);
}

// The other names of the folder that start with prefix and are links to the plain file at path.
QList<QByteArray> linksStartingWith(const QByteArray& path, const QByteArray& folder,
                                    const QByteArray& prefix) {
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<QByteArray> names;
    if (fd.get() < 0 || !namesIn(fd.get(), names)) return {};
    QList<QByteArray> links;
    for (const QByteArray& name : names) {
        const QByteArray other = folder + '/' + name;
        if (name.startsWith(prefix) && other != path &&
            (sameFile(path, other) || isReservationFor(other, path)))
            links << other;
    }
    return links;
}

// Whether to is the empty folder that the claim beside from made for it: the claim names both,
// and to is an empty folder (not a link) of the claim's owner. Only a stop between the two steps
// leaves one: the claim goes as soon as the rename is done or undone.
bool ownEmptyFolder(const QByteArray& from, const QByteArray& to) {
    QByteArray text;
    uid_t owner = 0;
    if (!readClaim(claimPathOf(from), text, owner) || text != claimText(from, to)) return false;
    const Descriptor folder(
        ::open(to.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 || info.st_uid != owner) return false;
    std::vector<QByteArray> names;
    return namesIn(folder.get(), names) && names.empty();
}

// The claim, flushed to disk with its folder before the empty folder is made; only then the
// empty folder, which fails when the name is taken (the claim goes again).
bool claimNewFolder(const QByteArray& from, const QByteArray& to, QString* why) {
    struct stat taken {};
    if (::lstat(to.constData(), &taken) == 0) {
        errno = EEXIST;
        *why = errnoText("mkdir");
        return false;
    }
    const QByteArray claim = claimPathOf(from);
    const Descriptor fd(
        ::open(claim.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool claimed = fd.get() >= 0 && writeAll(fd.get(), claimText(from, to)) &&
                         ::fsync(fd.get()) == 0 && syncFolderOf(claim);
    if (claimed && ::mkdir(to.constData(), 0700) == 0) return true;
    const int error = errno;
    *why = errnoText(claimed ? "mkdir" : "claim");
    if (fd.get() >= 0 && ::unlink(claim.constData()) == 0) syncFolderOf(claim);
    errno = error;
    return false;
}

// The claim goes once the empty folder is replaced or removed for good, never before. A share
// that blinks is given a second try; a claim that stays all the same is the start's clean-up's.
void dropOwnClaim(const QByteArray& from, const QByteArray& to) {
    syncFolderOf(to);
    const QByteArray claim = claimPathOf(from);
    if (::unlink(claim.constData()) != 0 && errno != ENOENT) ::unlink(claim.constData());
}

// A folder cannot be linked: where the file system has no rename that refuses to replace, the
// target is made as an empty folder (which fails when the name is taken) and the folder renamed
// onto it, which a rename does only while it is still empty: one filled meanwhile makes the
// rename fail (ENOTEMPTY) and nothing is replaced. The empty folder goes again on failure. A
// claim beside the folder tells the empty folder as its own, so that a stop between the two
// steps is finished by the next publish instead of finding the name taken for good.
bool renameFolderOntoNew(const QByteArray& from, const QByteArray& to, QString* why) {
    if (!ownEmptyFolder(from, to)) {
        if (!claimNewFolder(from, to, why)) return false;
        stepDone();
    }
    if (::rename(from.constData(), to.constData()) == 0) {
        dropOwnClaim(from, to);
        return true;
    }
    const int error = errno;
    *why = errnoText("rename");
    ::rmdir(to.constData());
    dropOwnClaim(from, to);
    errno = error;
    return false;
}

// The very file under both names is what an older program's stop between its link and its unlink
// left: only the old name is still to go.
bool finishOlderLink(const QByteArray& from, QString* why) {
    if (::unlink(from.constData()) == 0) return true;
    const int error = errno;
    *why = errnoText("remove source");
    errno = error;
    return false;
}

// A file moved without replacing where the file system has no rename that refuses to: the final
// name is first held by a reservation (a link that points nowhere, made only where the name is
// free), then the file is renamed onto it. The rename puts the file in place and takes its hidden
// name away at once, so that after a stop its hidden name standing means "not in place" whatever
// became of the final name since, as on any other file system. A reservation of its own found
// at the final name (a stop, or a share that blinked, after it was made) is renamed onto. Where
// the file system has no such links, a hard link and an unlink stand for the rename.
bool reserveThenRename(const QByteArray& from, const QByteArray& to, QString* why) {
    if (!isReservationFor(to, from)) {
        if (::symlink(reservationTargetOf(from).constData(), to.constData()) != 0) {
            const int error = errno;
            if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS)
                return DurableFile::linkThenUnlink(from, to, why);
            if (error == EEXIST && sameFile(from, to)) return finishOlderLink(from, why);
            *why = errnoText("reserve");
            errno = error;
            return false;
        }
        stepDone();
    }
    if (::rename(from.constData(), to.constData()) == 0) return true;
    const int error = errno;
    *why = errnoText("rename");
    // Only the reservation goes: a rename that was done all the same left the file there.
    if (isReservationFor(to, from)) ::unlink(to.constData());
    errno = error;
    return false;
}

// rename() that fails with EEXIST instead of replacing; where the file system has no such
// rename (a network share answers EINVAL), a reserved name renamed onto for a file, an exclusive
// folder replaced while empty for a folder. False with why and errno set on failure.
bool renameNoReplace(const QByteArray& from, const QByteArray& to, QString* why) {
    if (noReplaceRename(from.constData(), to.constData()) == 0) return true;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        *why = errnoText("rename");
        errno = error;
        return false;
    }
    struct stat source {};
    if (::lstat(from.constData(), &source) == 0 && S_ISDIR(source.st_mode))
        return renameFolderOntoNew(from, to, why);
    return reserveThenRename(from, to, why);
}

// Removes the entry name of the open folder, with everything in it; a link goes, its target
// stays. False when something of it is left.
bool removeEntry(int folder, const QByteArray& name) {
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT;
    const Descriptor inner(
        ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<QByteArray> names;
    if (inner.get() < 0 || !namesIn(inner.get(), names)) return false;
    bool emptied = true;
    for (const QByteArray& entry : names) emptied = removeEntry(inner.get(), entry) && emptied;
    return emptied && (::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Flushes every plain file and folder in the open folder (at path), then the folder itself.
bool syncOpenTree(int folder, const QByteArray& path, QString* why) {
    std::vector<QByteArray> names;
    if (!namesIn(folder, names)) {
        *why = errnoText("list");
        return false;
    }
    for (const QByteArray& name : names) {
        struct stat info {};
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            *why = errnoText("stat") + ": " + QFile::decodeName(name);
            return false;
        }
        const bool isFolder = S_ISDIR(info.st_mode);
        if (!isFolder && !S_ISREG(info.st_mode)) continue;  // links and the like hold no data
        const Descriptor entry(
            ::openat(folder, name.constData(),
                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0)));
        if (isFolder && entry.get() >= 0) {
            if (!syncOpenTree(entry.get(), path + '/' + name, why)) return false;
            continue;
        }
        if (entry.get() < 0 || ::fsync(entry.get()) != 0) {
            *why = errnoText("fsync") + ": " + QFile::decodeName(name);
            return false;
        }
    }
    if (flushFolder(folder, path)) return true;
    *why = errnoText("folder sync");
    return false;
}

}  // namespace

namespace DurableFile {

bool linkThenUnlink(const QByteArray& from, const QByteArray& to, QString* why) {
    if (::link(from.constData(), to.constData()) == 0) {
        stepDone();
    } else if (const int error = errno; error != EEXIST || !sameFile(from, to)) {
        // Taken by another file. The very file under both names is what a stop between the
        // two steps leaves: only the old name is still to go.
        errno = error;
        *why = errnoText("link");
        return false;
    }
    if (::unlink(from.constData()) == 0) return true;
    *why = errnoText("remove source");
    // Never in both places: the new name goes again, and the old one stays the only one.
    const int error = errno;
    ::unlink(to.constData());
    errno = error;
    return false;
}

// Copies the source's bytes into a new hidden file of the target's folder, in chunks, so that
// memory does not grow with the file.
bool copyHidden(const QString& from, const QString& to, QString* hidden, QString* why,
                const QString& mark) {
    return copyHidden(QFile::encodeName(from), to, hidden, why, mark);
}

bool copyHidden(const QByteArray& from, const QString& to, QString* hidden, QString* why,
                const QString& mark) {
    struct stat info {};
    const Descriptor source = PosixFile::openToRead(from, info);
    if (source.get() < 0) {
        *why = errnoText("open");
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = QStringLiteral("open: not a regular file");
        return false;
    }
    const QFileInfo target(to);
    Descriptor fd = createHidden(target.absolutePath(), target.fileName(),
                                 static_cast<int>(info.st_mode & 07777), hidden, why, mark);
    if (fd.get() < 0) return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    bool written = true;
    for (;;) {
        const ssize_t n = ::read(source.get(), chunk.data(), static_cast<size_t>(chunk.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !writeAll(fd.get(), QByteArray::fromRawData(chunk.constData(), n))) {
            written = false;
            break;
        }
    }
    return finishHidden(fd, written, *hidden, why);
}

bool writeHidden(const QString& folder, const QString& name, const QByteArray& data, int mode,
                 QString* hidden, QString* why, const QString& mark) {
    Descriptor fd = createHidden(folder, name, mode, hidden, why, mark);
    if (fd.get() < 0) return false;
    return finishHidden(fd, writeAll(fd.get(), data), *hidden, why);
}

bool publish(const QString& from, const QString& to, Existing existing, QString* why) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (existing == Existing::Replace && ::rename(source.constData(), target.constData()) != 0) {
        *why = errnoText("rename");
        return false;
    }
    if (existing == Existing::Keep && !renameNoReplace(source, target, why)) return false;
    if (syncFolder(folderOf(to))) return true;
    *why = errnoText("folder sync");
    return false;
}

bool write(const QString& path, const QByteArray& data, int mode, Existing existing, QString* why) {
    const QFileInfo target(path);
    if (target.isDir()) {
        *why = QStringLiteral("a folder stands in place of the file");
        return false;
    }
    QString hidden;
    if (!writeHidden(target.absolutePath(), target.fileName(), data, mode, &hidden, why))
        return false;
    if (publish(hidden, path, existing, why)) return true;
    const int error = errno;
    // A failed folder flush after the rename leaves the file in place: only undo a failed rename.
    if (QFileInfo::exists(hidden)) ::unlink(QFile::encodeName(hidden).constData());
    errno = error;
    return false;
}

bool append(const QString& path, const QByteArray& data, QString* why) {
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0) {
        *why = errnoText("open");
        return false;
    }
    if (!writeAll(fd.get(), data)) {
        *why = errnoText("write");
        return false;
    }
    if (::fdatasync(fd.get()) != 0) {
        *why = errnoText("fdatasync");
        return false;
    }
    if (fd.close()) return true;
    *why = errnoText("close");
    return false;
}

bool move(const QString& from, const QString& to, QString* why) {
    return move(QFile::encodeName(from), to, why);
}

bool move(const QByteArray& source, const QString& to, QString* why) {
    if (renameNoReplace(source, QFile::encodeName(to), why)) {
        const bool synced = syncFolder(folderOf(to)) && syncFolderOf(source);
        if (!synced) *why = errnoText("folder sync");
        return synced;
    }
    if (errno != EXDEV) return false;
    QString hidden;
    if (!copyHidden(source, to, &hidden, why)) return false;
    if (!publish(hidden, to, Existing::Keep, why)) {
        ::unlink(QFile::encodeName(hidden).constData());
        return false;
    }
    if (::unlink(source.constData()) != 0) {
        *why = errnoText("remove source");
        // Never in both places: the copy goes again, and the source stays the only one.
        ::unlink(QFile::encodeName(to).constData());
        syncFolder(folderOf(to));
        return false;
    }
    if (syncFolderOf(source)) return true;
    *why = errnoText("folder sync");
    return false;
}

bool syncFolder(const QString& folder) {
    return flushFolderAt(QFile::encodeName(folder));
}

void setFoldersNotFlushedNotice(FoldersNotFlushed notice) {
    foldersNotFlushed = std::move(notice);
    unflushedDevices.clear();
}

void tellFoldersNotFlushed(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    tellUnflushed(::stat(native.constData(), &info) == 0 ? info.st_dev : 0, native);
}

bool removeFile(const QString& path, QString* why) {
    QFile file(path);
    if (file.exists() && !file.remove()) {
        *why = file.errorString();
        return false;
    }
    if (syncFolder(QFileInfo(path).absolutePath())) return true;
    *why = QStringLiteral("folder sync failed");
    return false;
}

bool removeTree(const QString& path) {
    return removeTree(QFile::encodeName(path));
}

bool removeTree(const QByteArray& path) {
    QByteArray target = path;
    while (target.size() > 1 && target.endsWith('/')) target.chop(1);
    if (target.isEmpty()) return true;
    const Descriptor parent(
        ::open(nativeFolderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return errno == ENOENT;
    return removeEntry(parent.get(), target.mid(target.lastIndexOf('/') + 1));
}

bool makeHiddenFolder(const QString& folder, const QString& name, QString* hidden, QString* why,
                      const QString& mark) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QString stem = hiddenStart(folder, name, mark);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString suffix;
        for (int i = 0; i < 6; ++i)
            suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
        const QString path = stem + suffix + ".tmp";
        if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0) {
            *hidden = path;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *why = errnoText("mkdir");
    return false;
}

bool syncTree(const QString& path, QString* why) {
    const QByteArray native = QFile::encodeName(path);
    const Descriptor folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) return syncOpenTree(folder.get(), native, why);
    *why = errnoText("folder sync");
    return false;
}

QString claimOf(const QString& folder) {
    return QFile::decodeName(claimPathOf(QFile::encodeName(folder)));
}

ClaimDrop dropClaim(const QString& claim, QString* made, const QString& mark) {
    const QByteArray path = QFile::encodeName(claim);
    QByteArray text;
    uid_t owner = 0;
    const qsizetype end = readClaim(path, text, owner) ? text.indexOf('\0') : -1;
    const QByteArray from = text.left(end);
    const QByteArray to = text.mid(end + 1);
    if (end > 0 && !isOwnClaim(path, from, to)) return ClaimDrop::Foreign;
    if (!mark.isEmpty()) {
        const QString fromName = QFile::decodeName(nameOf(from));
        const QString hidden = isHiddenName(fromName) ? fromName : QFile::decodeName(nameOf(to));
        if (end <= 0 || markOf(hidden) != mark) return ClaimDrop::Foreign;
    }
    struct stat standing {};
    // While the folder stands it was not renamed: an empty folder the claim names is its own.
    if (end > 0 && ::lstat(from.constData(), &standing) == 0 && ownEmptyFolder(from, to)) {
        if (::rmdir(to.constData()) != 0 && errno != ENOENT) return ClaimDrop::Left;
        if (made) *made = QFile::decodeName(to);
        syncFolderOf(to);
    }
    return ::unlink(path.constData()) == 0 || errno == ENOENT ? ClaimDrop::Dropped
                                                              : ClaimDrop::Left;
}

QString finalNameOf(const QString& hiddenName, bool* prefixOnly) {
    if (prefixOnly) *prefixOnly = false;
    if (!isHiddenName(hiddenName)) return {};
    // The end of a hidden name: its extra bytes but the leading ".".
    const qsizetype extra = extraBytes(markOf(hiddenName));
    const QString stem = hiddenName.mid(1, hiddenName.size() - extra);
    if (prefixOnly) *prefixOnly = QFile::encodeName(stem).size() >= kMaxNameBytes - extra - 3;
    return stem;
}

bool removeLinkedFinal(const QString& hidden, QString* twin) {
    twin->clear();
    const QFileInfo info(hidden);
    bool prefixOnly = false;
    const QString stem = finalNameOf(info.fileName(), &prefixOnly);
    if (stem.isEmpty()) return true;
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    QByteArray final = folder + '/' + QFile::encodeName(stem);
    if (prefixOnly) {
        // Shortened: the one name of the folder that starts so and is this file, if only one is.
        const QList<QByteArray> found = linksStartingWith(native, folder, QFile::encodeName(stem));
        if (found.size() != 1) return true;
        final = found.first();
    }
    if (!sameFile(native, final) && !isReservationFor(final, native)) return true;
    *twin = QFile::decodeName(final);
    if (::unlink(final.constData()) != 0 && errno != ENOENT) return false;
    syncFolderOf(final);
    return true;
}

bool isReservation(const QString& path, const QString& hidden) {
    return isReservationFor(QFile::encodeName(path), QFile::encodeName(hidden));
}

bool isStrayReservation(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const QByteArray prefix = reservationTargetOf({});
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(native.constData(), target.data(), target.size());
    if (length <= prefix.size() || !target.startsWith(prefix)) return false;
    const QByteArray hiddenName = target.mid(prefix.size(), length - prefix.size());
    if (hiddenName.contains('/') || !isHiddenName(QFile::decodeName(hiddenName))) return false;
    struct stat info {};
    return ::lstat((nativeFolderOf(native) + '/' + hiddenName).constData(), &info) != 0 &&
           errno == ENOENT;
}

int systemRenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

void setNoReplaceRename(NoReplaceRename rename) {
    noReplaceRename = rename ? rename : systemRenameNoReplace;
}

void setBetweenSteps(BetweenSteps step) {
    betweenSteps = step;
}

bool refusedForGood(int error) {
    switch (error) {
        case EINVAL:        // a character the file system refuses in a name (":" on FAT, exFAT)
        case ENAMETOOLONG:  // a name over its length
        case EILSEQ:        // bytes its character set cannot hold
        case EFBIG:         // a file over its largest size (4 GiB on FAT)
        case EEXIST:        // a name taken already (in another case, where case is ignored)
            return true;
        default:
            return false;
    }
}

bool isHiddenName(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+\\.([A-Za-z0-9]{10}-)?[A-Za-z0-9]{6}\\.tmp$"));
    return pattern.match(name).hasMatch();
}

QString markOf(const QString& hiddenName) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+\\.([A-Za-z0-9]{10})-[A-Za-z0-9]{6}\\.tmp$"));
    return pattern.match(hiddenName).captured(1);
}

}  // namespace DurableFile
