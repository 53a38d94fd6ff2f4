#include "app/ReceptionPlace.h"

#include <QDir>
#include <QFile>

#include "app/DurableFile.h"
#include "app/MountPlaces.h"
#include "app/WholeFile.h"

namespace ReceptionPlace {

namespace {

using FolderPlaces::MountPlaces;

constexpr qsizetype kMaxBytes = 65536;

QString pathIn(const QString& documents) {
    return QDir(documents).filePath(QString::fromLatin1(kFileName));
}

// An older record names the file system by its type and source alone: a share is still known by
// them, a disk only by the name its device had.
QByteArray identityOfOlder(const QByteArray& fileSystem) {
    const QByteArray source = fileSystem.mid(fileSystem.indexOf(' ') + 1);
    return MountPlaces::shareIdOf(source).value_or("source:" + source);
}

}  // namespace

std::optional<Place> read(const QString& documents) {
    const QString path = pathIn(documents);
    if (!QFile::exists(path)) return std::nullopt;
    const std::optional<QByteArray> text = WholeFile::head(path, kMaxBytes);
    if (!text) return std::nullopt;
    const QList<QByteArray> fields = text->split('\t');
    if (fields.size() < 2) return std::nullopt;
    Place place{QFile::decodeName(fields[0]), fields[1], {}, false};
    if (fields.size() >= 4) {
        place.identity = fields[2];
        place.system = fields[3] == "/";
    }
    return place;
}

bool write(const QString& documents, const Place& place, QString* why) {
    return DurableFile::write(pathIn(documents),
                              QFile::encodeName(place.folder) + '\t' + place.fileSystem + '\t' +
                                  place.identity + '\t' + (place.system ? "/" : "-"),
                              0600, DurableFile::Existing::Replace, why);
}

void forget(const QString& documents) {
    (void)DurableFile::removeTree(pathIn(documents));
}

Change changeFrom(const Place& last, const Place& now) {
    const bool older = last.identity.isEmpty();
    const QByteArray lastId = older ? identityOfOlder(last.fileSystem) : last.identity;
    if (lastId == now.identity) return Change::None;
    if (older && !MountPlaces::lasting(lastId)) {
        // An older record of a disk says only the name its device had. The folder now on the
        // system's own disk under another name may be the empty folder of a disk that is away:
        // that is not guessed. Anywhere else, nothing tells them apart.
        return now.system && lastId != identityOfOlder(now.fileSystem) ? Change::OnSystemDisk
                                                                       : Change::Unknown;
    }
    if (now.system && !last.system) return Change::OnSystemDisk;
    if (MountPlaces::lasting(lastId) && MountPlaces::lasting(now.identity)) return Change::Other;
    return Change::Unknown;
}

}  // namespace ReceptionPlace
