/*
 * Keeps a table of held files by path and decides, from the disk at the moment of asking, whether
 * each is still the file that was held. load fills the table, hold adds to it and prune drops what
 * no longer stands; hold and prune write it back through save. A file is judged by its version
 * when it has one, otherwise by size and times. Even the const isHeld may refresh a stamp in the
 * table, and unsaved_ carries that to the next save.
 */
#include "outgoing/HeldFiles.h"

#include <QFile>
#include <QFileInfo>

#include "app/DurableFile.h"
#include "app/FileStamp.h"
#include "app/FolderListing.h"
#include "app/LogField.h"
#include "app/WholeFile.h"

namespace {

// save writes this line and load demands it unchanged, so altering it makes existing records
// unreadable.
constexpr QByteArrayView kHeading = "ZoreviMV fichiers retenus 1";

qint64 msOf(const QDateTime& modified) {
    return modified.toMSecsSinceEpoch();
}

// Gives 0 when no stamp can be had, the same value that standsByEarlierStamp takes as a change
// time not kept.
qint64 changedNsOf(const QByteArray& path) {
    const std::optional<FileStamp> stamp = FileStamp::of(path);
    return stamp ? stamp->changedNs : 0;
}

}  // namespace

HeldFiles::HeldFiles(QString recordPath) : path_(std::move(recordPath)) {}

bool HeldFiles::load(QString* why) {
    if (path_.isEmpty() || !QFileInfo::exists(path_)) return true;
    const std::optional<QByteArray> text = WholeFile::read(path_, why);
    if (!text) return false;
    const QList<QByteArray> lines = text->split('\n');
    if (lines.value(0) != kHeading) {
        *why = QStringLiteral("not a record of held files");
        return false;
    }
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> fields = line.split('\t');
        // Also skips the empty piece that split leaves after the final line break.
        if (fields.size() < 3) continue;
        bool sizeOk = false;
        bool timeOk = false;
        const QByteArray path = QByteArray::fromPercentEncoding(fields[2]);
        // value() gives an empty field where an older line is shorter. A line with 120, a time,
        // /a/b%20c and a reason yields the path "/a/b c", a change time of 0 and no companions.
        Entry entry{{path, fields[0].toLongLong(&sizeOk), fields[1].toLongLong(&timeOk),
                     fields.value(5).toLongLong(), FileVersion::fromField(fields.value(6))},
                    fields.value(3),
                    othersOf(fields.value(4), fields.value(7))};
        if (sizeOk && timeOk && !path.isEmpty()) entries_.insert(path, entry);
    }
    return true;
}

bool HeldFiles::isHeld(const QByteArray& path) const {
    const auto it = entries_.find(path);
    // An entry that no longer stands is just answered false here; it stays in the table until
    // prune removes it.
    return it != entries_.end() && entryStands(*it);
}

bool HeldFiles::isHeld(const QString& path) const {
    return isHeld(QFile::encodeName(path));
}

bool HeldFiles::hold(const QByteArray& path, const QByteArray& reason, QString* why,
                     const QList<QByteArray>& alongWith,
                     const std::optional<FileVersion>& version) {
    // save writes the reason without encoding it, so the text stored here must hold no tab or line
    // break, or the later fields would shift when read.
    Entry entry{stampOf(path, version), logField(reason), {}};
    for (const QByteArray& other : alongWith) entry.alongWith << stampOf(other);
    // Replaces an earlier hold of the same path together with its companions.
    entries_.insert(path, entry);
    return save(why);
}

bool HeldFiles::hold(const QString& path, const QByteArray& reason, QString* why) {
    return hold(QFile::encodeName(path), reason, why);
}

bool HeldFiles::prune(QString* why) {
    // Starting from unsaved_ gets stamps refreshed by isHeld written even if this pass drops
    // nothing.
    bool changed = unsaved_;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!entryStands(*it)) {
            it = entries_.erase(it);
            changed = true;
            continue;
        }
        // Must follow entryStands: the content read now is recorded as the held content, which is
        // true only of a file that still matches its old stamp.
        takeVersion(it->file, changed);
        for (Stamp& other : it->alongWith) takeVersion(other, changed);
        ++it;
    }
    return !changed || save(why);
}

bool HeldFiles::save(QString* why) const {
    unsaved_ = false;
    if (path_.isEmpty()) return true;
    QByteArray text = kHeading.toByteArray() + '\n';
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        const Stamp& file = it->file;
        // The order of the fields is fixed by the indexes load uses, 0 to 7. Percent-encoding the
        // path keeps tabs and line breaks in a name from splitting the line.
        text += QByteArray::number(file.size) + '\t' + QByteArray::number(file.modifiedMs) + '\t' +
                it.key().toPercentEncoding("/") + '\t' + it->reason + '\t' +
                othersField(it->alongWith) + '\t' + QByteArray::number(file.changedNs) + '\t' +
                (file.version ? file.version->toField() : QByteArray()) + '\t' +
                versionsField(it->alongWith) + '\n';
    }
    return DurableFile::write(path_, text, 0600, DurableFile::Existing::Replace, why);
}

HeldFiles::Stamp HeldFiles::statOf(const QByteArray& path) {
    const std::optional<FolderEntry> file = FolderEntry::at(path);
    // A folder at this path counts as no file, so a companion stamped as absent still stands if a
    // folder appears there.
    if (!file || file->isDir) return Stamp{path, -1, 0, 0, std::nullopt};
    return Stamp{path, file->size, msOf(file->modified), changedNsOf(path), std::nullopt};
}

HeldFiles::Stamp HeldFiles::stampOf(const QByteArray& path,
                                    const std::optional<FileVersion>& version) {
    Stamp stamp = statOf(path);
    // Size and times come from the disk now even when a version is given, but stands judges by the
    // version, so a file rewritten since its mail was built is not taken for the one sent.
    if (stamp.size >= 0) stamp.version = version ? version : FileVersion::read(path);
    return stamp;
}

// Held by the stamp an earlier record kept, and standing so: its content is the one held.
void HeldFiles::takeVersion(Stamp& stamp, bool& changed) {
    if (stamp.size < 0 || stamp.version) return;
    stamp.version = FileVersion::read(stamp.path);
    changed = true;
}

bool HeldFiles::entryStands(Entry& entry) const {
    bool changed = false;
    bool stood = stands(entry.file, changed);
    // Once one file fails, the rest are not examined: one changed companion is enough to end the
    // hold.
    for (Stamp& other : entry.alongWith) stood = stood && stands(other, changed);
    if (changed) unsaved_ = true;
    return stood;
}

bool HeldFiles::stands(Stamp& stamp, bool& changed) {
    // One that was not there stands while it is still not there.
    if (stamp.size < 0) return statOf(stamp.path).size < 0;
    if (!stamp.version) return standsByEarlierStamp(stamp);
    const std::optional<FolderEntry> file = FolderEntry::at(stamp.path);
    if (!file || file->isDir) return false;
    // Copied first because refreshAt may replace the stamp inside the version, and the comparison
    // below needs the old one.
    const FileStamp before = stamp.version->stamp;
    if (!stamp.version->refreshAt(stamp.path)) return false;
    // After a chmod the content is the same but the change time moves, say from 100 to 200: the
    // entry takes 200 and the hold goes on.
    if (stamp.version->stamp != before) {
        stamp.modifiedMs = msOf(file->modified);
        stamp.changedNs = stamp.version->stamp.changedNs;
        changed = true;
    }
    return true;
}

// A change time of 0 is one an earlier record did not keep: the file is judged without it.
bool HeldFiles::standsByEarlierStamp(const Stamp& stamp) {
    // For a file of 120 bytes stamped with change time 0, a chmod goes unnoticed; with a change
    // time kept, the same chmod ends the hold.
    const Stamp now = statOf(stamp.path);
    return now.size == stamp.size && now.modifiedMs == stamp.modifiedMs &&
           (stamp.changedNs == 0 || now.changedNs == stamp.changedNs);
}

QByteArray HeldFiles::othersField(const QList<Stamp>& stamps) {
    QList<QByteArray> items;
    for (const Stamp& stamp : stamps) {
        // Blanks separate items and commas their parts, so the path is encoded to hide both.
        items << QByteArray::number(stamp.size) + ',' + QByteArray::number(stamp.modifiedMs) + ',' +
                     stamp.path.toPercentEncoding("/") + ',' + QByteArray::number(stamp.changedNs);
    }
    return items.join(' ');
}

QByteArray HeldFiles::versionsField(const QList<Stamp>& stamps) {
    QList<QByteArray> items;
    // The dash keeps the place of a companion without a version, since othersOf pairs the two
    // lists by position.
    for (const Stamp& stamp : stamps)
        items << (stamp.version ? stamp.version->toField() : QByteArray("-"));
    return items.join(' ');
}

// An item that cannot be read is left out: the file stays held by its own stamp.
QList<HeldFiles::Stamp> HeldFiles::othersOf(const QByteArray& field, const QByteArray& versions) {
    QList<Stamp> stamps;
    const QList<QByteArray> versionItems = versions.split(' ');
    const QList<QByteArray> items = field.split(' ');
    // The index advances over unreadable items too, so those after them keep their own versions.
    // An empty field splits into one empty item, which fails the count of parts and leaves the
    // file held alone.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QList<QByteArray> parts = items[i].split(',');
        // Three parts are an item without a change time, which then reads as 0.
        if (parts.size() != 3 && parts.size() != 4) continue;
        bool sizeOk = false;
        bool timeOk = false;
        Stamp stamp{QByteArray::fromPercentEncoding(parts[2]), parts[0].toLongLong(&sizeOk),
                    parts[1].toLongLong(&timeOk), parts.value(3).toLongLong(),
                    FileVersion::fromField(versionItems.value(i))};
        if (sizeOk && timeOk && !stamp.path.isEmpty()) stamps << stamp;
    }
    return stamps;
}
