#include "outgoing/HeldFiles.h"

#include <QFile>
#include <QFileInfo>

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
        Entry entry{fields[0].toLongLong(&sizeOk), fields[1].toLongLong(&timeOk), fields.value(3)};
        const QByteArray path = QByteArray::fromPercentEncoding(fields[2]);
        if (sizeOk && timeOk && !path.isEmpty()) entries_.insert(path, entry);
    }
    return true;
}

bool HeldFiles::isHeld(const QByteArray& path, qint64 size, const QDateTime& modified) const {
    const auto it = entries_.constFind(path);
    return it != entries_.cend() && it->size == size && it->modifiedMs == msOf(modified);
}

bool HeldFiles::isHeld(const QString& path, qint64 size, const QDateTime& modified) const {
    return isHeld(QFile::encodeName(path), size, modified);
}

bool HeldFiles::hold(const QByteArray& path, qint64 size, const QDateTime& modified,
                     const QByteArray& reason, QString* why) {
    entries_.insert(path, Entry{size, msOf(modified), logField(reason)});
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
                          msOf(file->modified) == it->modifiedMs;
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
                it.key().toPercentEncoding("/") + '\t' + it->reason + '\n';
    }
    return DurableFile::write(path_, text, 0600, DurableFile::Existing::Replace, why);
}
