#include "nevora/CopiedDocuments.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app/DurableFile.h"
#include "app/LogField.h"
#include "app/WholeFile.h"

namespace {

const QByteArray kHeading = "RerOzaviv copies Nevora 1";
constexpr int kFileMode = 0600;
constexpr qsizetype kFields = 7;

QByteArray encoded(const QByteArray& path) {
    return path.toPercentEncoding("/");
}

QByteArray nameOf(const QByteArray& path) {
    return FolderEntry::named(path).name;
}

QByteArray shown(const QByteArray& path) {
    return logField(FolderEntry::named(path).shownName());
}

// One document's line: its path and stamp, and its copy's path.
struct Line {
    QByteArray path;
    FileStamp stamp;
    QByteArray copy;
};

std::optional<Line> parse(const QByteArray& text) {
    const QList<QByteArray> fields = text.split('\t');
    if (fields.size() != kFields) return std::nullopt;
    bool ok[5] = {};
    Line line{
        QByteArray::fromPercentEncoding(fields[5]),
        {fields[0].toLongLong(&ok[0]), fields[1].toLongLong(&ok[1]), fields[2].toLongLong(&ok[2]),
         fields[3].toULongLong(&ok[3]), fields[4].toULongLong(&ok[4])},
        QByteArray::fromPercentEncoding(fields[6])};
    const bool numbers = std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; });
    if (!numbers || !line.path.startsWith('/') || !line.copy.startsWith('/')) return std::nullopt;
    return line;
}

// The copy in the sent folder, as large as the document it was made of.
bool copyStands(const QString& copy, qint64 size) {
    const QFileInfo info(copy);
    return info.isFile() && !info.isSymLink() && info.size() == size;
}

// Removes the file at path, a folder never, and flushes its folder.
bool removeFile(const QByteArray& path, QString* why) {
    if (::unlink(path.constData()) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (DurableFile::syncFolder(QFile::decodeName(path.left(path.lastIndexOf('/'))))) return true;
    *why = QStringLiteral("folder sync failed");
    return false;
}

}  // namespace

bool CopiedDocuments::load(QString* why) {
    entries_.clear();
    if (!QFileInfo::exists(path_)) return true;
    const std::optional<QByteArray> text = WholeFile::read(path_, why);
    if (!text) return false;
    QList<QByteArray> lines = text->split('\n');
    // Every line ends with LF: the text ends with an empty piece, and nothing else is empty.
    if (lines.size() < 2 || lines.takeLast() != QByteArray() || lines.takeFirst() != kHeading) {
        *why = QStringLiteral("not a record of Nevora copies");
        return false;
    }
    QMap<QByteArray, Entry> read;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<Line> line = parse(lines[i]);
        if (!line) {
            *why = QStringLiteral("damaged line %1").arg(i + 2);
            return false;
        }
        read.insert(line->path, {line->stamp, QFile::decodeName(line->copy)});
    }
    entries_ = std::move(read);
    return true;
}

bool CopiedDocuments::recordUnclaimed(const NevoraArchive::Plan& plan,
                                      const ListedDocuments& listed, QString* why) {
    bool changed = false;
    for (const NevoraArchive::Copy& c : plan.copies) {
        if (listed.listedByAnother(nameOf(c.document), plan.moves.description)) continue;
        const std::optional<FileStamp> stamp = FileStamp::of(c.document);
        if (!stamp) continue;
        entries_.insert(c.document, {*stamp, c.target});
        changed = true;
    }
    return !changed || save(why);
}

bool CopiedDocuments::forget(const QList<QByteArray>& paths, QString* why) {
    bool changed = false;
    for (const QByteArray& path : paths) changed = entries_.remove(path) > 0 || changed;
    return !changed || save(why);
}

bool CopiedDocuments::holds(const QByteArray& path) const {
    const auto it = entries_.constFind(path);
    return it != entries_.cend() && FileStamp::of(path) == it->stamp;
}

bool CopiedDocuments::settle(const QList<FolderEntry>& entries, const ListedDocuments& listed,
                             const Lines& log, QString* why) {
    QSet<QByteArray> inFolder;
    for (const FolderEntry& entry : entries) inFolder.insert(entry.path);
    bool changed = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // One of another folder than the one settled is left as it is.
        const bool elsewhere = !inFolder.contains(it.key()) && FileStamp::of(it.key());
        if (elsewhere || keep(it.key(), *it, listed, log)) {
            ++it;
            continue;
        }
        it = entries_.erase(it);
        changed = true;
    }
    return !changed || save(why);
}

bool CopiedDocuments::keep(const QByteArray& path, const Entry& entry,
                           const ListedDocuments& listed, const Lines& log) const {
    const std::optional<FileStamp> now = FileStamp::of(path);
    // Gone with a mail, or taken away: nothing is left to settle.
    if (!now) return false;
    if (*now != entry.stamp) {
        log("ATTENTION\tDocument modifié depuis sa copie archivée, laissé dans le dossier "
            "d'émission\t" +
            shown(path));
        return false;
    }
    // Still some description's document, or maybe one's: it stays for that one's mail.
    if (listed.listedByAnother(nameOf(path), path) || listed.anotherCannotTellYet(path))
        return true;
    if (!copyStands(entry.copy, entry.stamp.size)) {
        log("ATTENTION\tCopie archivée introuvable, document laissé dans le dossier "
            "d'émission\t" +
            shown(path) + '\t' + logField(entry.copy));
        return false;
    }
    QString why;
    if (!removeFile(path, &why)) {
        log("ARCHIVAGE ERR\t" + shown(path) + '\t' + logField(why));
        return FileStamp::of(path).has_value();
    }
    log("ARCHIVAGE\tCopie déjà archivée, document retiré du dossier d'émission\t" + shown(path));
    return false;
}

bool CopiedDocuments::save(QString* why) const {
    if (entries_.isEmpty()) {
        QFile file(path_);
        if (file.exists() && !file.remove()) {
            *why = file.errorString();
            return false;
        }
        if (DurableFile::syncFolder(QFileInfo(path_).absolutePath())) return true;
        *why = QStringLiteral("folder sync failed");
        return false;
    }
    QByteArray text = kHeading + '\n';
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        const FileStamp& s = it->stamp;
        text += QByteArray::number(s.size) + '\t' + QByteArray::number(s.modifiedNs) + '\t' +
                QByteArray::number(s.changedNs) + '\t' + QByteArray::number(s.inode) + '\t' +
                QByteArray::number(s.device) + '\t' + encoded(it.key()) + '\t' +
                encoded(QFile::encodeName(it->copy)) + '\n';
    }
    return DurableFile::write(path_, text, kFileMode, DurableFile::Existing::Replace, why);
}
