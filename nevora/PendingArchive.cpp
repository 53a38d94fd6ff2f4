#include "nevora/PendingArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <optional>

#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "app/WholeFile.h"

namespace {

const QByteArray kHeading = "RerOzaviv archivage Nevora 1";
constexpr int kFileMode = 0600;

// A recorded file: its path, as the file system spells it, with the size and time it had when
// the mail was accepted, and its version as the mail carried it (none in a record written before
// versions were kept, or for a file the mail did not record).
struct Recorded {
    QByteArray path;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    std::optional<FileVersion> version;

    static Recorded of(const QByteArray& path, const FileVersions& carried) {
        const std::optional<FolderEntry> entry = FolderEntry::at(path);
        const auto it = carried.constFind(path);
        const std::optional<FileVersion> version =
            it == carried.cend() ? std::nullopt : std::optional<FileVersion>(*it);
        if (!entry) return {path, 0, 0, version};
        return {path, entry->size, entry->modified.toMSecsSinceEpoch(), version};
    }
    bool there() const {
        const std::optional<FolderEntry> entry = FolderEntry::at(path);
        return entry && !entry->isDir && !entry->isSymLink;
    }
    // Still in place as the mail carried it: not moved away, not replaced by another file, not
    // rewritten. Without a version, by the size and time alone.
    bool unchanged() const {
        if (!there()) return false;
        if (version) return version->standsAt(path);
        const std::optional<FolderEntry> entry = FolderEntry::at(path);
        return entry->size == size && entry->modified.toMSecsSinceEpoch() == modifiedMs;
    }
};

constexpr char kDescription = 'D';
constexpr char kMove = 'F';
constexpr char kCopy = 'C';

QByteArray encoded(const QByteArray& path) {
    return path.toPercentEncoding("/");
}

std::optional<QByteArray> absolutePath(const QByteArray& field) {
    const QByteArray path = QByteArray::fromPercentEncoding(field);
    if (!path.startsWith('/')) return std::nullopt;
    return path;
}

// target: a copy's, empty for any other line.
QByteArray lineOf(char kind, const Recorded& file, const QString& target = {}) {
    QByteArray line = kind + ('\t' + QByteArray::number(file.size) + '\t' +
                              QByteArray::number(file.modifiedMs) + '\t' + encoded(file.path));
    if (kind == kCopy) line += '\t' + encoded(QFile::encodeName(target));
    if (file.version) line += '\t' + file.version->toField();
    return line;
}

// The file of one line of the given kind; nothing when the line is not exactly one. A copy's line
// has one field more, its target, which goes into target; a line may end with the file's version.
std::optional<Recorded> parse(const QByteArray& line, char kind, QString* target = nullptr) {
    const QList<QByteArray> fields = line.split('\t');
    const qsizetype bare = kind == kCopy ? 5 : 4;
    if ((fields.size() != bare && fields.size() != bare + 1) || fields[0] != QByteArray(1, kind))
        return std::nullopt;
    bool sizeOk = false;
    bool timeOk = false;
    const std::optional<QByteArray> path = absolutePath(fields[3]);
    Recorded file{path.value_or(QByteArray()), fields[1].toLongLong(&sizeOk),
                  fields[2].toLongLong(&timeOk), std::nullopt};
    if (!sizeOk || !timeOk || file.size < 0 || !path) return std::nullopt;
    if (fields.size() > bare) {
        file.version = FileVersion::fromField(fields[bare]);
        if (!file.version) return std::nullopt;
    }
    if (kind == kCopy) {
        const std::optional<QByteArray> copy = absolutePath(fields[4]);
        if (!copy) return std::nullopt;
        *target = QFile::decodeName(*copy);
    }
    return file;
}

// A recorded file still to archive: as the mail carried it, it is; rewritten since, it stays,
// said in changed.
bool stillToArchive(const Recorded& file, PendingArchive::Reading& reading) {
    if (file.version) reading.remaining.carried.insert(file.path, *file.version);
    if (file.unchanged()) return true;
    if (file.there()) reading.changed << file.path;
    return false;
}

// A document's line, a move or a copy, into what is left of the archive. A mail's documents lie
// beside its description, in the emission root: a line naming a file elsewhere is damaged.
bool addRemaining(const QByteArray& line, const QByteArray& root, PendingArchive::Reading& reading,
                  bool& movedChanged) {
    QString target;
    if (const std::optional<Recorded> move = parse(line, kMove)) {
        if (!NevoraArchive::liesDirectlyIn(move->path, root)) return false;
        if (stillToArchive(*move, reading))
            reading.remaining.moves.documents << move->path;
        else if (move->there())
            movedChanged = true;
        return true;
    }
    const std::optional<Recorded> copy = parse(line, kCopy, &target);
    if (!copy || !NevoraArchive::liesDirectlyIn(copy->path, root)) return false;
    // A copy that was made is done; one whose document is no longer the one the mail carried
    // is not made.
    const QFileInfo made(target);
    if (!made.exists() && !made.isSymLink() && stillToArchive(*copy, reading))
        reading.remaining.copies << NevoraArchive::Copy{copy->path, target};
    return true;
}

PendingArchive::Reading damaged(const QString& why) {
    return {PendingArchive::Reading::State::Damaged, {}, why, {}};
}

}  // namespace

bool PendingArchive::begin(const NevoraArchive::Plan& plan, QString* why) const {
    QByteArray text = kHeading + '\n' +
                      lineOf(kDescription, Recorded::of(plan.moves.description, plan.carried)) +
                      '\n';
    for (const QByteArray& document : plan.moves.documents)
        text += lineOf(kMove, Recorded::of(document, plan.carried)) + '\n';
    for (const NevoraArchive::Copy& c : plan.copies)
        text += lineOf(kCopy, Recorded::of(c.document, plan.carried), c.target) + '\n';
    return DurableFile::write(path_, text, kFileMode, DurableFile::Existing::Replace, why);
}

bool PendingArchive::end(QString* why) const {
    return DurableFile::removeFile(path_, why);
}

PendingArchive::Reading PendingArchive::read() const {
    if (!QFileInfo::exists(path_)) return {};
    const std::optional<QByteArray> text = WholeFile::read(path_);
    if (!text) return damaged(QStringLiteral("unreadable"));
    QList<QByteArray> lines = text->split('\n');
    // Every line ends with LF: the text ends with an empty piece, and nothing else is empty.
    if (lines.size() < 3 || lines.takeLast() != QByteArray() || lines.takeFirst() != kHeading)
        return damaged(QStringLiteral("not a record of a Nevora archive"));
    const std::optional<Recorded> description = parse(lines.takeFirst(), kDescription);
    if (!description) return damaged(QStringLiteral("damaged line 2"));
    Reading reading{Reading::State::Pending, {}, {}, {}};
    const QByteArray root = description->path.left(description->path.lastIndexOf('/'));
    bool movedChanged = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!addRemaining(lines[i], root, reading, movedChanged))
            return damaged(QStringLiteral("damaged line %1").arg(i + 3));
    }
    if (!stillToArchive(*description, reading)) return reading;
    if (!movedChanged) {
        reading.remaining.moves.description = description->path;
        return reading;
    }
    // Nothing that was to move with it leaves: the description goes again with the correction.
    reading.keptBack = description->path;
    reading.remaining.moves.documents.clear();
    return reading;
}
