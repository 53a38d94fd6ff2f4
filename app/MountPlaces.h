// Where a folder lies within its file system, whichever mount shows it. A folder bind-mounted
// elsewhere keeps its place in its file system, so it can be matched with a folder it lies in
// even though no folder above its mount point is that folder.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace FolderPlaces {

class MountPlaces {
public:
    struct Place {
        QByteArray device;  // "major:minor" of the file system
        QByteArray source;  // what is mounted: a disk, or a share's "server:/export"
        QByteArray path;    // the folder's path from that mount source's root
    };

    // The mounts listed in a table laid out as /proc/self/mountinfo; none when it cannot be
    // read.
    static MountPlaces read(const QString& table);
    static MountPlaces parse(const QByteArray& text);

    // Whether some mount shows a folder other than its file system's root, as a bind mount of a
    // folder does. Without one, the folders above a path are the file system's own.
    bool showsInnerFolders() const;
    // Where an absolute path with links resolved lies in its file system; nothing when no
    // mount holds it.
    std::optional<Place> placeOf(const QString& path) const;
    // Whether inner is outer or lies inside it, on the same file system and by its path within
    // the same mount source: two exports of one server file system share a device number and
    // both show their root as "/", and neither lies in the other.
    static bool within(const Place& inner, const Place& outer);

private:
    struct Mount {
        QByteArray device;
        QByteArray source;
        QByteArray root;
        QByteArray point;
    };
    QList<Mount> mounts_;
    // The mount that shows each mount point (the last listed hides the others on it): a path's
    // mount is found by its own prefixes, whatever the number of mounts.
    QHash<QByteArray, qsizetype> byPoint_;
    bool showsInnerFolders_ = false;
};

}  // namespace FolderPlaces
