#include "outgoing/SizeRefusals.h"

#include <QFileInfo>
#include <algorithm>

#include "app/DurableFile.h"
#include "app/FileVersion.h"
#include "app/WholeFile.h"

namespace {

// Equal stamps spare the read; any other answer comes from the content.
bool allStand(const QHash<QByteArray, FileStamp>& stamps) {
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it) {
        if (FileStamp::of(it.key()) != it.value()) return false;
    }
    return true;
}

}  // namespace

SizeRefusals::SizeRefusals(QString recordPath) : path_(std::move(recordPath)) {}

bool SizeRefusals::load(QString* why) {
    if (loaded_ || path_.isEmpty()) return true;
    loaded_ = true;
    if (!QFileInfo::exists(path_)) return true;
    const std::optional<QByteArray> text = WholeFile::read(path_, why);
    if (!text) return false;
    for (const QByteArray& line : text->split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 3 || fields.size() > 4 || fields[0].isEmpty() || fields[1].isEmpty())
            continue;
        Entry entry{fields[0], {}, {}, {}};
        for (const QByteArray& other : fields[2].split(' ')) {
            if (!other.isEmpty()) entry.alongWith << QByteArray::fromPercentEncoding(other);
        }
        bool ok = false;
        const qint64 limit = fields.size() == 4 ? fields[3].toLongLong(&ok) : 0;
        if (ok && limit > 0) entry.refusedUnder = limit;
        entries_.insert(QByteArray::fromPercentEncoding(fields[1]), entry);
    }
    return true;
}

std::optional<QByteArray> SizeRefusals::digestOf(const QList<QByteArray>& paths) {
    QByteArray digests;
    for (const QByteArray& path : paths) {
        const std::optional<QByteArray> digest = FileVersion::digestOfFile(path);
        if (!digest) return std::nullopt;
        digests += digest->toHex() + '\n';
    }
    return FileVersion::digestOf(digests).toHex();
}

bool SizeRefusals::remember(const QByteArray& path, const QList<QByteArray>& alongWith,
                            const QByteArray& digest, std::optional<qint64> refusedUnder,
                            QString* why) {
    entries_.insert(path, {digest, alongWith, refusedUnder, {}});
    return save(why);
}

bool SizeRefusals::holdsBack(const QByteArray& path, const ServerLimit& server) {
    const auto it = entries_.constFind(path);
    if (it == entries_.cend()) return false;
    // Once a run a session is opened for it, to learn what the server takes now; after that a
    // batch opens none for it alone, and one opened for other files tells.
    const bool askedBefore = asked_.contains(path);
    if (!server.known) return askedBefore && refusedStill(path);
    asked_.insert(path);
    const bool larger = server.limit && (!it->refusedUnder || *server.limit > *it->refusedUnder);
    // A server that no longer names the limit it refused under (lifted, or a relay that
    // advertises none) may take it: tried once a run.
    const bool limitDropped = !server.limit && it->refusedUnder && !tried_.contains(path);
    // The content is read only when it decides.
    if (larger || limitDropped) return false;
    return refusedStill(path);
}

void SizeRefusals::tried(const QByteArray& path) {
    if (entries_.contains(path)) tried_.insert(path);
}

void SizeRefusals::forget(const QByteArray& path) {
    if (entries_.remove(path) == 0) return;
    QString ignored;
    save(&ignored);  // a record left behind only costs a read at the next start
}

QList<QByteArray> SizeRefusals::paths() const {
    QList<QByteArray> paths = entries_.keys();
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool SizeRefusals::refusedStill(const QByteArray& path) {
    const auto it = entries_.find(path);
    if (it == entries_.end()) return false;
    if (!it->confirmed.isEmpty() && allStand(it->confirmed)) return true;
    const QList<QByteArray> files = QList<QByteArray>{path} + it->alongWith;
    // Stamped before the read: a write during it leaves another stamp.
    Stamps stamps;
    for (const QByteArray& file : files) {
        if (const std::optional<FileStamp> stamp = FileStamp::of(file)) stamps.insert(file, *stamp);
    }
    const std::optional<QByteArray> now = digestOf(files);
    if (now && *now == it->digest) {
        it->confirmed = stamps;
        return true;
    }
    forget(path);
    return false;
}

bool SizeRefusals::save(QString* why) const {
    if (path_.isEmpty()) return true;
    QByteArray text;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        QList<QByteArray> others;
        for (const QByteArray& other : it->alongWith) others << other.toPercentEncoding("/");
        text += it->digest + '\t' + it.key().toPercentEncoding("/") + '\t' + others.join(' ');
        if (it->refusedUnder) text += '\t' + QByteArray::number(*it->refusedUnder);
        text += '\n';
    }
    return DurableFile::write(path_, text, 0600, DurableFile::Existing::Replace, why);
}
