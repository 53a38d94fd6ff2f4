/*
 * Works out which folders belong to the program and tests the emission folder against them, once
 * per settings check or folder by folder during a scan. programPlaces builds the list that
 * emissionClash walks, and OwnFolders turns such a list into device and inode pairs. Both routes
 * rest on identityOf and resolved, then climb from parent to parent. emissionClash asks the file
 * system again at each call, while OwnFolders keeps what it found when made, so a place created
 * afterwards is unknown to it.
 */
#include "app/FolderPlaces.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/GatewaySettings.h"

using namespace Qt::StringLiterals;

namespace {

// Both halves are needed, since an inode number is unique only within one device.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// stat follows links, so a link to a folder gives the identity of its target. A regular file gives
// nothing, like a missing path.
std::optional<Identity> identityOf(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// The absolute path with links resolved as far as the folders exist.
QString resolved(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = absolute;
    QString rest;
    // Moves missing names from the end of the path into rest until something exists. With only
    // /data/out present, /data/out/new/x leaves rest as "new/x"; if /data/out links to /srv/out,
    // the result is /srv/out/new/x.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + u'/' + rest;
        const QString parent = info.path();
        if (parent == existing) break;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty()) return absolute;
    return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + rest);
}

// The root is its own parent; giving an empty string there is what ends the climbing loops.
QString parentOf(const QString& path) {
    const QString parent = QFileInfo(path).path();
    return parent == path ? QString() : parent;
}

// Without a key folder of its own, the settings' program folder stands in for it. Trailing slashes
// go, but a lone "/" stays.
QString keyFolderOf(const GatewaySettings& settings) {
    QString key = QFile::decodeName(settings.fKeyFolderPath);
    while (key.size() > 1 && key.endsWith(u'/')) key.chop(1);
    return key.isEmpty() ? settings.fmorvellafolder : key;
}

}  // namespace

namespace FolderPlaces {

bool sameFolder(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    const std::optional<Identity> x = identityOf(a);
    const std::optional<Identity> y = identityOf(b);
    // Identities decide only when both folders exist; otherwise the resolved paths are compared.
    if (x && y) return x->device == y->device && x->inode == y->inode;
    return resolved(a) == resolved(b);
}

bool inside(const QString& inner, const QString& outer) {
    if (inner.isEmpty() || outer.isEmpty()) return false;
    // The climb starts at the parent, so a folder is not inside itself. It follows the resolved
    // path: a link that stands in outer but points elsewhere is not inside outer.
    for (QString up = parentOf(resolved(inner)); !up.isEmpty(); up = parentOf(up)) {
        if (sameFolder(up, outer)) return true;
    }
    return false;
}

// In the order a clash names them: the reception folder, then Documents before the working
// folders it holds, the program's folder, the key folder before its "Clefs".
QList<Place> programPlaces(const GatewaySettings& settings, const QString& documents) {
    QList<Place> places;
    const auto add = [&places](const QString& path, const QString& role, bool mayHold) {
        if (!path.isEmpty()) places << Place{path, role, mayHold};
    };
    add(settings.fRxFolderItems, u"le dossier de réception"_s, false);
    add(documents, u"le dossier Documents, qui tient les fichiers du programme"_s, true);
    const std::pair<const QString GatewaySettings::*, const char*> working[] = {
        {&GatewaySettings::fsentfolder, "l'archive des envois"},
        {&GatewaySettings::fPepinTXFolder, "le dossier des erreurs d'émission"},
        {&GatewaySettings::fPepinFolder, "le dossier des erreurs de réception"},
        {&GatewaySettings::ftempfolder, "un dossier de travail du programme"},
        {&GatewaySettings::fWaitAckfolder, "un dossier de travail du programme"},
        {&GatewaySettings::fAckfolder, "un dossier de travail du programme"},
    };
    for (const auto& [member, role] : working) add(settings.*member, QString::fromUtf8(role), false);
    add(settings.fmorvellafolder, u"le dossier du programme"_s, true);
    // When this falls back to the program's folder, that folder is listed twice, and a clash with
    // it carries the role of the earlier entry.
    const QString keys = keyFolderOf(settings);
    if (!keys.isEmpty()) {
        add(keys, u"le dossier des clefs"_s, true);
        // "Clefs" is a place of its own because its parent may hold the emission folder and it may
        // not.
        add(QDir(keys).filePath(u"Clefs"_s), u"le dossier des clefs"_s, false);
    }
    return places;
}

// The same folder first, so that a clash names the folder chosen rather than one it holds.
std::optional<Clash> emissionClash(const GatewaySettings& settings, const QString& documents) {
    const QString emission = settings.fTxFolderItems;
    if (emission.isEmpty()) return std::nullopt;
    const QList<Place> places = programPlaces(settings, documents);
    // With Documents chosen as emission folder and the reception folder inside it, a single pass
    // would stop at the reception folder; this one names Documents.
    for (const Place& place : places) {
        if (sameFolder(emission, place.path)) return Clash{Clash::Kind::Same, emission, place};
    }
    for (const Place& place : places) {
        // mayHoldEmission lifts only this direction. An emission folder that contains a place is
        // refused whatever the flag says.
        if (!place.mayHoldEmission && inside(emission, place.path))
            return Clash{Clash::Kind::EmissionInsideOther, emission, place};
        if (inside(place.path, emission))
            return Clash{Clash::Kind::OtherInsideEmission, emission, place};
    }
    return std::nullopt;
}

// Without a mount that shows an inner folder, the folders above a path are all there is to
// look at, and the table is dropped. A table that cannot be read leaves the same.
OwnFolders::OwnFolders(const QList<Place>& places, const QString& mountTable)
    : OwnFolders(places, MountPlaces::read(mountTable)) {}

OwnFolders::OwnFolders(const QList<Place>& places, const MountPlaces& mounts) {
    const bool binds = mounts.showsInnerFolders();
    for (const Place& place : places) {
        const std::optional<Identity> id = identityOf(place.path);
        if (!id) continue;
        identities_ << qMakePair(quint64(id->device), quint64(id->inode));
        // Places that may hold the emission folder are recognised themselves, but what lies below
        // them is not counted as the program's.
        if (place.mayHoldEmission) continue;
        written_ << identities_.last();
        if (!binds) continue;
        if (const auto where = mounts.placeOf(resolved(place.path)))
            writtenInFileSystems_ << *where;
    }
    // mounts_ stays empty otherwise, which is harmless because mountedFromWritten returns before
    // using it when no written place was located.
    if (!writtenInFileSystems_.isEmpty()) mounts_ = mounts;
}

bool OwnFolders::holds(quint64 device, quint64 inode) const {
    return identities_.contains(qMakePair(device, inode));
}

// A sub-folder of the reception folder is found at its first ancestor, while one directly in
// Documents matches nothing unless it is a place itself. An ancestor that cannot be examined is
// passed over and the climb goes on.
bool OwnFolders::holdsOrContains(const QString& path, quint64 device, quint64 inode) const {
    if (holds(device, inode)) return true;
    const QString real = resolved(path);
    for (QString up = parentOf(real); !up.isEmpty(); up = parentOf(up)) {
        const std::optional<Identity> id = identityOf(up);
        if (id && written_.contains(qMakePair(quint64(id->device), quint64(id->inode))))
            return true;
    }
    return mountedFromWritten(real);
}

// A folder bind-mounted from inside a written place has none of that place's folders above its
// mount point; its place in the file system still lies inside the written place's.
bool OwnFolders::mountedFromWritten(const QString& resolvedPath) const {
    if (writtenInFileSystems_.isEmpty()) return false;
    const std::optional<MountPlaces::Place> where = mounts_.placeOf(resolvedPath);
    if (!where) return false;
    for (const MountPlaces::Place& written : writtenInFileSystems_) {
        if (MountPlaces::within(*where, written)) return true;
    }
    return false;
}

QString Clash::text() const {
    switch (kind) {
        case Kind::Same:
            // The three values go into one arg call, which replaces them in a single pass, so a
            // folder name containing "%2" is left as it is.
            return u"Le dossier d'émission « %1 » ne peut pas être %2 (« %3 »)."_s.arg(
                emission, other.role, other.path);
        case Kind::OtherInsideEmission:
            return u"Le dossier d'émission « %1 » contient %2 (« %3 ») : ses fichiers seraient "
                   u"envoyés à un correspondant de ce nom."_s.arg(emission, other.role,
                                                                   other.path);
        case Kind::EmissionInsideOther:
            return u"Le dossier d'émission « %1 » se trouve dans %2 (« %3 »), où le programme "
                   u"écrit."_s.arg(emission, other.role, other.path);
    }
    return {};
}

}  // namespace FolderPlaces
