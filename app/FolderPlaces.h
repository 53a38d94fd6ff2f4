// Where the emission folder may lie. The emission road takes every sub-folder of the emission
// folder for a correspondent's (and, in the Nevora mode, every description in it), so the
// emission folder is never a folder the program writes or keeps its own files in (the reception
// folder, the working folders in Documents, Documents itself, the key folder and its "Clefs",
// the program's folder), none of those lies inside it, and it lies inside none of those the
// program writes into (the reception folder and the working folders). It may lie inside
// Documents, the program's folder or the key folder, which the program writes only at their top.
//
// Folders are compared as the file system sees them: an existing folder by its device and inode,
// so that a link, a second spelling of the same path or a share that folds letter case still
// names the same folder; a folder not made yet by its absolute path with links resolved as far
// as they exist.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "app/MountPlaces.h"

struct GatewaySettings;

namespace FolderPlaces {

struct Place {
    QString path;
    QString role;  // how a message names it: "le dossier de réception"
    // Whether the emission folder may lie inside it.
    bool mayHoldEmission = false;
};

struct Clash {
    enum class Kind { Same, OtherInsideEmission, EmissionInsideOther };
    Kind kind = Kind::Same;
    QString emission;
    Place other;

    // The message the settings window shows and the log line holds; it names both folders.
    QString text() const;
    bool operator==(const Clash& o) const {
        return kind == o.kind && emission == o.emission && other.path == o.other.path;
    }
};

// The folders the program writes or keeps its files in, for these settings; documents: the
// Documents folder. Unset ones are left out.
QList<Place> programPlaces(const GatewaySettings& settings, const QString& documents);

// The first clash of the emission folder of settings with a program place; nothing when the
// emission folder is unset or lies where it may.
std::optional<Clash> emissionClash(const GatewaySettings& settings, const QString& documents);

// Whether a and b are the same folder; whether inner lies inside outer (at any depth, not the
// same folder).
bool sameFolder(const QString& a, const QString& b);
bool inside(const QString& inner, const QString& outer);

// The places that exist, by device and inode, for a scan that meets many folders. The mount
// table is read once, when made, or given as it was read for a whole batch.
class OwnFolders {
public:
    static constexpr char kMountTable[] = "/proc/self/mountinfo";
    explicit OwnFolders(const QList<Place>& places,
                        const QString& mountTable = QString::fromLatin1(kMountTable));
    OwnFolders(const QList<Place>& places, const MountPlaces& mounts);
    bool holds(quint64 device, quint64 inode) const;
    // Whether the folder at path (of that device and inode) is one of the places, or lies, as
    // the file system sees it (links followed, bind mounts traced to the folder they show),
    // inside one that the program writes throughout.
    bool holdsOrContains(const QString& path, quint64 device, quint64 inode) const;

private:
    bool mountedFromWritten(const QString& resolvedPath) const;

    QList<QPair<quint64, quint64>> identities_;
    // Those of the places the program writes throughout (no emission folder may lie in them).
    QList<QPair<quint64, quint64>> written_;
    // Only when some mount shows an inner folder: the mounts, and where the written places lie
    // in their file systems.
    MountPlaces mounts_;
    QList<MountPlaces::Place> writtenInFileSystems_;
};

}  // namespace FolderPlaces
