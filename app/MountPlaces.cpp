#include "app/MountPlaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// The table writes a space, a tab, a line end and a backslash in a path as \ and three octal
// digits.
QByteArray unescaped(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            out += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                        (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Whether path is point or lies under it.
bool under(const QByteArray& path, const QByteArray& point) {
    if (point == "/") return path.startsWith('/');
    return path == point || (path.startsWith(point) && path.at(point.size()) == '/');
}

}  // namespace

namespace FolderPlaces {

MountPlaces MountPlaces::read(const QString& table) {
    QFile file(table);
    // The table's size shows as 0, so it is read to its end rather than by its size.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return parse(file.readAll());
}

// A line: mount id, parent id, major:minor, root, mount point, options, optional fields up to
// a "-", then the file-system type, the mount source and the super-block options.
MountPlaces MountPlaces::parse(const QByteArray& text) {
    MountPlaces places;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) continue;
        const QByteArray root = unescaped(fields[3]);
        const QByteArray point = unescaped(fields[4]);
        if (!root.startsWith('/') || !point.startsWith('/')) continue;
        const qsizetype dash = fields.indexOf("-", 6);
        places.mounts_ << Mount{fields[2], root, point,
                                dash < 0 ? QByteArray() : unescaped(fields.value(dash + 1)),
                                dash < 0 ? QByteArray() : unescaped(fields.value(dash + 2))};
        places.byPoint_.insert(point, places.mounts_.size() - 1);
        places.showsInnerFolders_ = places.showsInnerFolders_ || root != "/";
    }
    return places;
}

bool MountPlaces::showsInnerFolders() const {
    return showsInnerFolders_;
}

// The mount with the longest mount point holding the path: the path itself, then each folder
// above it up to "/".
const MountPlaces::Mount* MountPlaces::holderOf(const QByteArray& path) const {
    if (!path.startsWith('/')) return nullptr;
    for (QByteArray prefix = path;;) {
        if (const auto it = byPoint_.constFind(prefix); it != byPoint_.cend()) return &mounts_[*it];
        if (prefix == "/") return nullptr;
        prefix = prefix.left(std::max<qsizetype>(1, prefix.lastIndexOf('/')));
    }
}

std::optional<MountPlaces::Place> MountPlaces::placeOf(const QString& path) const {
    const QByteArray bytes = QFile::encodeName(path);
    const Mount* holder = holderOf(bytes);
    if (!holder) return std::nullopt;
    const QByteArray rest = holder->point == "/" ? bytes : bytes.mid(holder->point.size());
    if (holder->root == "/")
        return Place{holder->device, holder->source, rest.isEmpty() ? "/" : rest};
    return Place{holder->device, holder->source, holder->root + rest};
}

bool MountPlaces::within(const Place& inner, const Place& outer) {
    return inner.device == outer.device && inner.source == outer.source &&
           under(inner.path, outer.path);
}

namespace {

// The "major:minor" of the device node a path names, or "".
QByteArray deviceNumberOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISBLK(info.st_mode))
        return {};
    return QByteArray::number(major(info.st_rdev)) + ':' + QByteArray::number(minor(info.st_rdev));
}

// Whether a link of the UUID folder leads to the device of a mount: by its path as written, by
// the paths both resolve to (a source such as /dev/mapper/x is itself a link), or by the device
// number the node carries.
bool leadsTo(const QFileInfo& link, const QByteArray& source, const QByteArray& device) {
    const QString target = QDir::cleanPath(link.symLinkTarget());
    const QString named = QDir::cleanPath(QFile::decodeName(source));
    if (target.isEmpty()) return false;
    if (target == named) return true;
    const QString resolved = QFileInfo(target).canonicalFilePath();
    if (!resolved.isEmpty() && resolved == QFileInfo(named).canonicalFilePath()) return true;
    return !device.isEmpty() && deviceNumberOf(target) == device;
}

QByteArray diskIdOf(const QByteArray& source, const QByteArray& device, const QString& diskIds) {
    const QFileInfoList links =
        QDir(diskIds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links) {
        if (link.isSymLink() && leadsTo(link, source, device))
            return "uuid:" + QFile::encodeName(link.fileName());
    }
    return {};
}

// The mount points of a file-system table: the second field of each line that is no comment,
// but for swap areas.
QList<QByteArray> tablePoints(const QByteArray& table) {
    QList<QByteArray> points;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3 || fields[0].startsWith('#')) continue;
        const QByteArray point = unescaped(fields[1]);
        if (point.startsWith('/') && fields[2] != "swap") points << point;
    }
    return points;
}

}  // namespace

std::optional<QByteArray> MountPlaces::shareIdOf(const QByteArray& source) {
    QByteArray share = source;
    // An SMB share, "//server/share": names that ignore case.
    if (share.startsWith("//")) {
        share = share.toLower();
    } else {
        // An NFS export, "server:/export" (nfs and nfs4 alike), the server maybe "[ipv6]".
        const qsizetype colon = share.indexOf(":/");
        if (colon <= 0 || share.startsWith('/')) return std::nullopt;
    }
    while (share.size() > 1 && share.endsWith('/') && !share.endsWith(":/")) share.chop(1);
    return "share:" + share;
}

bool MountPlaces::lasting(const QByteArray& id) {
    return id.startsWith("uuid:") || id.startsWith("share:");
}

std::optional<MountPlaces::Identity> MountPlaces::identityOf(const QString& path,
                                                             const QString& diskIds) const {
    const Mount* holder = holderOf(QFile::encodeName(path));
    if (!holder) return std::nullopt;
    Identity identity{holder->type + ' ' + holder->source, {}, false};
    if (const std::optional<QByteArray> share = shareIdOf(holder->source)) {
        identity.id = *share;
    } else if (holder->source.startsWith('/')) {
        identity.id = diskIdOf(holder->source, holder->device, diskIds);
    }
    if (identity.id.isEmpty()) identity.id = "source:" + holder->source;
    const Mount* root = holderOf("/");
    identity.system = root && root->device == holder->device && root->source == holder->source;
    return identity;
}

void MountPlaces::enter(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

std::optional<QByteArray> MountPlaces::unmountedPointOver(const QString& path,
                                                          const QByteArray& fileSystemTable) const {
    constexpr QByteArrayView kAutomount = "autofs";
    // Without the mounts nothing can be told: nothing is held back for it.
    if (mounts_.isEmpty()) return std::nullopt;
    const QByteArray bytes = QFile::encodeName(path);
    // Entered (enter), an automount point has mounted its file system when it could: one that
    // still holds the path is a share that is away.
    if (const Mount* holder = holderOf(bytes); holder && holder->type == kAutomount)
        return holder->point;
    for (const QByteArray& point : tablePoints(fileSystemTable)) {
        if (!under(bytes, point)) continue;
        const bool mounted = std::any_of(
            mounts_.cbegin(), mounts_.cend(),
            [&point](const Mount& m) { return m.point == point && m.type != kAutomount; });
        if (!mounted) return point;
    }
    return std::nullopt;
}

}  // namespace FolderPlaces
