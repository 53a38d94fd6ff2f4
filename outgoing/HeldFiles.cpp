#include "outgoing/HeldFiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "app/DurableFile.h"
#include "app/FileStamp.h"
#include "app/FolderListing.h"
#include "app/LogField.h"
#include "app/WholeFile.h"

namespace {

constexpr QByteArrayView kHeading = "ZoreviMV fichiers retenus 1";

qint64 msOf(const QDateTime& modified) {
    return modified.toMSecsSinceEpoch();
}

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
        if (fields.size() < 3) continue;
        bool sizeOk = false;
        bool timeOk = false;
        Entry entry{fields[0].toLongLong(&sizeOk), fields[1].toLongLong(&timeOk), fields.value(3),
                    othersOf(fields.value(4)), fields.value(5).toLongLong()};
        const QByteArray path = QByteArray::fromPercentEncoding(fields[2]);
        if (sizeOk && timeOk && !path.isEmpty()) entries_.insert(path, entry);
    }
    return true;
}

bool HeldFiles::isHeld(const QByteArray& path, qint64 size, const QDateTime& modified) const {
    const auto it = entries_.constFind(path);
    return it != entries_.cend() && it->size == size && it->modifiedMs == msOf(modified) &&
           !changedSince(path, it->changedNs) && othersUnchanged(*it);
}

bool HeldFiles::isHeld(const QString& path, qint64 size, const QDateTime& modified) const {
    return isHeld(QFile::encodeName(path), size, modified);
}

bool HeldFiles::hold(const QByteArray& path, qint64 size, const QDateTime& modified,
                     const QByteArray& reason, QString* why, const QList<QByteArray>& alongWith) {
    Entry entry{size, msOf(modified), logField(reason), {}, changedNsOf(path)};
    for (const QByteArray& other : alongWith) entry.alongWith << stampOf(other);
    entries_.insert(path, entry);
    return save(why);
}

bool HeldFiles::hold(const QString& path, qint64 size, const QDateTime& modified,
                     const QByteArray& reason, QString* why) {
    return hold(QFile::encodeName(path), size, modified, reason, why);
}

bool HeldFiles::prune(QString* why) {
    bool changed = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const std::optional<FolderEntry> file = FolderEntry::at(it.key());
        const bool same = file && !file->isDir && file->size == it->size &&
                          msOf(file->modified) == it->modifiedMs &&
                          !changedSince(it.key(), it->changedNs) && othersUnchanged(*it);
        if (same) {
            ++it;
            continue;
        }
        it = entries_.erase(it);
        changed = true;
    }
    return !changed || save(why);
}

bool HeldFiles::save(QString* why) const {
    if (path_.isEmpty()) return true;
    QByteArray text = kHeading.toByteArray() + '\n';
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        text += QByteArray::number(it->size) + '\t' + QByteArray::number(it->modifiedMs) + '\t' +
                it.key().toPercentEncoding("/") + '\t' + it->reason + '\t' +
                othersField(it->alongWith) + '\t' + QByteArray::number(it->changedNs) + '\n';
    }
    return DurableFile::write(path_, text, 0600, DurableFile::Existing::Replace, why);
}

HeldFiles::Stamp HeldFiles::stampOf(const QByteArray& path) {
    const std::optional<FolderEntry> file = FolderEntry::at(path);
    if (!file || file->isDir) return Stamp{path, -1, 0, 0};
    return Stamp{path, file->size, msOf(file->modified), changedNsOf(path)};
}

bool HeldFiles::stands(const Stamp& stamp) {
    const Stamp now = stampOf(stamp.path);
    return now.size == stamp.size && now.modifiedMs == stamp.modifiedMs &&
           (stamp.size < 0 || !changedSince(stamp.path, stamp.changedNs));
}

// A change time of 0 is one an earlier record did not keep: the file is judged without it.
bool HeldFiles::changedSince(const QByteArray& path, qint64 changedNs) {
    return changedNs != 0 && changedNsOf(path) != changedNs;
}

bool HeldFiles::othersUnchanged(const Entry& entry) {
    return std::all_of(entry.alongWith.cbegin(), entry.alongWith.cend(), stands);
}

QByteArray HeldFiles::othersField(const QList<Stamp>& stamps) {
    QList<QByteArray> items;
    for (const Stamp& stamp : stamps) {
        items << QByteArray::number(stamp.size) + ',' + QByteArray::number(stamp.modifiedMs) + ',' +
                     stamp.path.toPercentEncoding("/") + ',' + QByteArray::number(stamp.changedNs);
    }
    return items.join(' ');
}

// An item that cannot be read is left out: the file stays held by its own stamp.
QList<HeldFiles::Stamp> HeldFiles::othersOf(const QByteArray& field) {
    QList<Stamp> stamps;
    for (const QByteArray& item : field.split(' ')) {
        const QList<QByteArray> parts = item.split(',');
        if (parts.size() != 3 && parts.size() != 4) continue;
        bool sizeOk = false;
        bool timeOk = false;
        Stamp stamp{QByteArray::fromPercentEncoding(parts[2]), parts[0].toLongLong(&sizeOk),
                    parts[1].toLongLong(&timeOk), parts.value(3).toLongLong()};
        if (sizeOk && timeOk && !stamp.path.isEmpty()) stamps << stamp;
    }
    return stamps;
}
