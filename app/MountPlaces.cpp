#include "app/MountPlaces.h"

#include <QFile>
#include <algorithm>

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

QByteArray MountPlaces::fileSystemOf(const QString& path) const {
    const Mount* holder = holderOf(QFile::encodeName(path));
    return holder ? holder->type + ' ' + holder->source : QByteArray();
}

namespace {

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

std::optional<QByteArray> MountPlaces::unmountedPointOver(const QString& path,
                                                          const QByteArray& fileSystemTable) const {
    constexpr QByteArrayView kAutomount = "autofs";
    // Without the mounts nothing can be told: nothing is held back for it.
    if (mounts_.isEmpty()) return std::nullopt;
    const QByteArray bytes = QFile::encodeName(path);
    // Looked at, an automount point has mounted its file system when it could: one that still
    // holds the path is a share that is away.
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
