#include "nevora/CopiedDocuments.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app/DurableFile.h"
#include "app/LogField.h"
#include "app/WholeFile.h"

namespace {

const QByteArray kHeading = "RerOzaviv copies Nevora 1";
constexpr int kFileMode = 0600;
constexpr qsizetype kFields = 7;  // an eighth, the digest, since versions are kept

QByteArray encoded(const QByteArray& path) {
    return path.toPercentEncoding("/");
}

QByteArray nameOf(const QByteArray& path) {
    return FolderEntry::named(path).name;
}

QByteArray shown(const QByteArray& path) {
    return logField(FolderEntry::named(path).shownName());
}

// One document's line: its path and version, and its copy's path.
struct Line {
    QByteArray path;
    FileVersion version;
    QByteArray copy;
};

std::optional<Line> parse(const QByteArray& text) {
    const QList<QByteArray> fields = text.split('\t');
    if (fields.size() != kFields && fields.size() != kFields + 1) return std::nullopt;
    // A line written before versions were kept has no digest: it is told by its stamp alone.
    const std::optional<FileVersion> version =
        FileVersion::fromField(fields.mid(0, 5).join(',') + ',' + fields.value(kFields));
    if (!version || (fields.size() > kFields && version->digest.isEmpty())) return std::nullopt;
    const Line line{QByteArray::fromPercentEncoding(fields[5]), *version,
                    QByteArray::fromPercentEncoding(fields[6])};
    if (!line.path.startsWith('/') || !line.copy.startsWith('/')) return std::nullopt;
    return line;
}

// The copy in the sent folder, the document as it was carried.
bool copyStands(const QString& copy, const FileVersion& version) {
    const QFileInfo info(copy);
    if (!info.isFile() || info.isSymLink() || info.size() != version.stamp.size) return false;
    return version.digest.isEmpty() ||
           FileVersion::digestOfFile(QFile::encodeName(copy)) == version.digest;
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
        read.insert(line->path, {line->version, QFile::decodeName(line->copy)});
    }
    entries_ = std::move(read);
    return true;
}

bool CopiedDocuments::recordUnclaimed(const NevoraArchive::Plan& plan,
                                      const ListedDocuments& listed, QString* why) {
    bool changed = false;
    for (const NevoraArchive::Copy& c : plan.copies) {
        if (listed.listedByAnother(nameOf(c.document), plan.moves.description)) continue;
        const std::optional<FileVersion> version = carriedVersion(plan, c.document);
        if (!version) continue;
        entries_.insert(c.document, {*version, c.target});
        changed = true;
    }
    return !changed || save(why);
}

bool CopiedDocuments::forget(const QList<QByteArray>& paths, QString* why) {
    bool changed = false;
    for (const QByteArray& path : paths) changed = entries_.remove(path) > 0 || changed;
    return !changed || save(why);
}

// As the mail carried it, when the mail recorded it; one no longer so is not copied (see
// NevoraArchive) and not recorded. A plan without versions (an archive resumed from an earlier
// record) records the document as it stands.
std::optional<FileVersion> CopiedDocuments::carriedVersion(const NevoraArchive::Plan& plan,
                                                           const QByteArray& path) {
    const auto it = plan.carried.constFind(path);
    if (it == plan.carried.cend()) return FileVersion::read(path);
    if (!it->standsAt(path)) return std::nullopt;
    return *it;
}

bool CopiedDocuments::holds(const QByteArray& path) const {
    const auto it = entries_.constFind(path);
    return it != entries_.cend() && it->version.standsAt(path);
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
    if (!entry.version.standsAs(path, now)) {
        log("ATTENTION\tDocument modifié depuis sa copie archivée, laissé dans le dossier "
            "d'émission\t" +
            shown(path));
        return false;
    }
    // Still some description's document, or maybe one's: it stays for that one's mail.
    if (listed.listedByAnother(nameOf(path), path) || listed.anotherCannotTellYet(path))
        return true;
    if (!copyStands(entry.copy, entry.version)) {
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
    if (entries_.isEmpty()) return DurableFile::removeFile(path_, why);
    QByteArray text = kHeading + '\n';
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        const FileStamp& s = it->version.stamp;
        text += QByteArray::number(s.size) + '\t' + QByteArray::number(s.modifiedNs) + '\t' +
                QByteArray::number(s.changedNs) + '\t' + QByteArray::number(s.inode) + '\t' +
                QByteArray::number(s.device) + '\t' + encoded(it.key()) + '\t' +
                encoded(QFile::encodeName(it->copy));
        if (!it->version.digest.isEmpty()) text += '\t' + it->version.digest.toHex();
        text += '\n';
    }
    return DurableFile::write(path_, text, kFileMode, DurableFile::Existing::Replace, why);
}
