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

    // What tells the file system that shows a path apart, whatever name its device comes back
    // under and whichever protocol version mounts it: a disk by the UUID the system lists for it
    // (a link named after the UUID in diskIds, /dev/disk/by-uuid, to its device), a share by its
    // server and export. Anything else, or a disk the system lists no UUID for, only by its
    // source, which says little.
    struct Identity {
        QByteArray description;  // type and source, for the log: "nfs4 srv:/rx"
        QByteArray id;           // "uuid:…" or "share:…" (both lasting), else "source:…"
        bool system = false;     // it is the file system that holds "/"
    };
    std::optional<Identity> identityOf(const QString& path, const QString& diskIds) const;
    // The identity a share's mount source gives ("share:srv:/rx" for "srv:/rx/"); nothing for a
    // source that names no share.
    static std::optional<QByteArray> shareIdOf(const QByteArray& source);
    static bool lasting(const QByteArray& id);
    // Enters a folder (opens it), as a program that uses it would: an automount point that holds
    // it mounts its file system then, where a look at it does not.
    static void enter(const QString& folder);
    // Whether an absolute path with links resolved lies where the system expects a file system
    // that is not there: at or under a mount point of the file-system table (fstab, given as its
    // text) on which nothing is mounted, or under an automount point whose file system is not
    // mounted. The point is returned.
    std::optional<QByteArray> unmountedPointOver(const QString& path,
                                                 const QByteArray& fileSystemTable) const;

private:
    struct Mount {
        QByteArray device;
        QByteArray root;
        QByteArray point;
        QByteArray type = {};
        QByteArray source = {};  // what is mounted: a disk, or a share's "server:/export"
    };
    const Mount* holderOf(const QByteArray& path) const;
    QList<Mount> mounts_;
    // The mount that shows each mount point (the last listed hides the others on it): a path's
    // mount is found by its own prefixes, whatever the number of mounts.
    QHash<QByteArray, qsizetype> byPoint_;
    bool showsInnerFolders_ = false;
};

}  // namespace FolderPlaces
