#include "outgoing/HeldFiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "app/LogField.h"
#include "app/WholeFile.h"

namespace {

constexpr QByteArrayView kHeading = "ZoreviMV fichiers retenus 1";

qint64 msOf(const QDateTime& modified) {
    return modified.toMSecsSinceEpoch();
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
                    othersOf(fields.value(4))};
        const QByteArray path = QByteArray::fromPercentEncoding(fields[2]);
        if (sizeOk && timeOk && !path.isEmpty()) entries_.insert(path, entry);
    }
    return true;
}

bool HeldFiles::isHeld(const QByteArray& path, qint64 size, const QDateTime& modified) const {
    const auto it = entries_.constFind(path);
    return it != entries_.cend() && it->size == size && it->modifiedMs == msOf(modified) &&
           othersUnchanged(*it);
}

bool HeldFiles::isHeld(const QString& path, qint64 size, const QDateTime& modified) const {
    return isHeld(QFile::encodeName(path), size, modified);
}

bool HeldFiles::hold(const QByteArray& path, qint64 size, const QDateTime& modified,
                     const QByteArray& reason, QString* why, const QList<QByteArray>& alongWith) {
    Entry entry{size, msOf(modified), logField(reason), {}};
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
                          msOf(file->modified) == it->modifiedMs && othersUnchanged(*it);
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
                it.key().toPercentEncoding("/") + '\t' + it->reason;
        if (!it->alongWith.isEmpty()) text += '\t' + othersField(it->alongWith);
        text += '\n';
    }
    return DurableFile::write(path_, text, 0600, DurableFile::Existing::Replace, why);
}

HeldFiles::Stamp HeldFiles::stampOf(const QByteArray& path) {
    const std::optional<FolderEntry> file = FolderEntry::at(path);
    if (!file || file->isDir) return Stamp{path, -1, 0};
    return Stamp{path, file->size, msOf(file->modified)};
}

bool HeldFiles::othersUnchanged(const Entry& entry) {
    return std::all_of(entry.alongWith.cbegin(), entry.alongWith.cend(),
                       [](const Stamp& stamp) { return stampOf(stamp.path) == stamp; });
}

QByteArray HeldFiles::othersField(const QList<Stamp>& stamps) {
    QList<QByteArray> items;
    for (const Stamp& stamp : stamps) {
        items << QByteArray::number(stamp.size) + ',' + QByteArray::number(stamp.modifiedMs) + ',' +
                     stamp.path.toPercentEncoding("/");
    }
    return items.join(' ');
}

// An item that cannot be read is left out: the file stays held by its own stamp.
QList<HeldFiles::Stamp> HeldFiles::othersOf(const QByteArray& field) {
    QList<Stamp> stamps;
    for (const QByteArray& item : field.split(' ')) {
        const QList<QByteArray> parts = item.split(',');
        if (parts.size() != 3) continue;
        bool sizeOk = false;
        bool timeOk = false;
        Stamp stamp{QByteArray::fromPercentEncoding(parts[2]), parts[0].toLongLong(&sizeOk),
                    parts[1].toLongLong(&timeOk)};
        if (sizeOk && timeOk && !stamp.path.isEmpty()) stamps << stamp;
    }
    return stamps;
}
