#include "app/Removability.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace {

bool writableFolder(const QByteArray& folder) {
    struct stat info {};
    return ::stat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(folder.constData(), W_OK | X_OK) == 0;
}

// A sticky folder (a shared folder such as /tmp) lets only the owner of a file, or of the
// folder, remove it.
bool stickyForbids(const QByteArray& folder, const QByteArray& path) {
    const uid_t self = ::geteuid();
    struct stat dir {};
    struct stat file {};
    if (self == 0 || ::stat(folder.constData(), &dir) != 0 || !(dir.st_mode & S_ISVTX))
        return false;
    return ::lstat(path.constData(), &file) == 0 && file.st_uid != self && dir.st_uid != self;
}

}  // namespace

namespace Removability {

std::optional<QByteArray> obstacle(const QByteArray& path, const QString& archive) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    if (!writableFolder(folder) || stickyForbids(folder, path))
        return QByteArray("Dossier non modifiable pour cet utilisateur, envoi impossible");
    if (!archive.isEmpty() && !writableFolder(QFile::encodeName(archive)))
        return QByteArray("Archive des envois non modifiable, envoi impossible");
    return std::nullopt;
}

}  // namespace Removability
