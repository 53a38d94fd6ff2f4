// Where the reception folder lay when a message was last delivered into it: its path and the file
// system that showed it, known by what survives a remount (a disk's UUID, a share's server and
// export). A folder that now lies on the system's own file system where another was (the share
// it was on is away, and the empty folder under its mount point shows) is not written into until
// that one is back or the settings are saved again, which forgets the place. One line in the
// Documents folder: path, TAB, type and source, TAB, identity, TAB, "/" when it held "/" (an older
// version wrote the first two fields alone).
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ReceptionPlace {

inline constexpr const char* kFileName = "ZoreviMV-Reception.txt";

struct Place {
    QString folder;
    QByteArray fileSystem;  // type and source, as the mount table shows them
    QByteArray identity;    // FolderPlaces::MountPlaces::Identity::id; "" in an older record
    bool system = false;    // the file system that holds "/"
    bool operator==(const Place&) const = default;
};

// The place recorded in documents; nothing when none is (or it cannot be read).
std::optional<Place> read(const QString& documents);
bool write(const QString& documents, const Place& place, QString* why);
// The settings were saved: the next delivery records the place anew.
void forget(const QString& documents);

// How the file system the folder lies on now stands to the one of its last delivery.
enum class Change {
    None,          // the same
    Unknown,       // nothing lasting tells them apart (an older record of a disk, a disk the
                   // system lists no UUID for): taken as the same
    OnSystemDisk,  // the system's own file system, where another was: that one is away
    Other,         // another disk or share
};
Change changeFrom(const Place& last, const Place& now);

}  // namespace ReceptionPlace
