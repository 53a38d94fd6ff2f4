#include "nevora/PendingArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <optional>

#include "app/DurableFile.h"
#include "app/WholeFile.h"

namespace {

const QByteArray kHeading = "RerOzaviv archivage Nevora 1";
constexpr int kFileMode = 0600;

// A recorded file: its path with the size and time it had when the mail was accepted.
struct Recorded {
    QString path;
    qint64 size = 0;
    qint64 modifiedMs = 0;

    static Recorded of(const QString& path) {
        const QFileInfo info(path);
        return {path, info.size(), info.lastModified().toMSecsSinceEpoch()};
    }
    // Still in place as recorded: not moved away, not replaced by another file.
    bool unchanged() const {
        const QFileInfo info(path);
        return info.isFile() && !info.isSymLink() && info.size() == size &&
               info.lastModified().toMSecsSinceEpoch() == modifiedMs;
    }
};

QByteArray lineOf(char kind, const Recorded& file) {
    return kind +
           ('\t' + QByteArray::number(file.size) + '\t' + QByteArray::number(file.modifiedMs) +
            '\t' + QFile::encodeName(file.path).toPercentEncoding("/"));
}

// The file of one line of the given kind; nothing when the line is not exactly one.
std::optional<Recorded> parse(const QByteArray& line, char kind) {
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != 4 || fields[0] != QByteArray(1, kind)) return std::nullopt;
    bool sizeOk = false;
    bool timeOk = false;
    Recorded file{QFile::decodeName(QByteArray::fromPercentEncoding(fields[3])),
                  fields[1].toLongLong(&sizeOk), fields[2].toLongLong(&timeOk)};
    if (!sizeOk || !timeOk || file.size < 0 || !QFileInfo(file.path).isAbsolute())
        return std::nullopt;
    return file;
}

PendingArchive::Reading damaged(const QString& why) {
    return {PendingArchive::Reading::State::Damaged, {}, why};
}

}  // namespace

bool PendingArchive::begin(const NevoraMailRecord& record, QString* why) const {
    QByteArray text = kHeading + '\n' + lineOf('D', Recorded::of(record.description)) + '\n';
    for (const QString& document : record.documents)
        text += lineOf('F', Recorded::of(document)) + '\n';
    return DurableFile::write(path_, text, kFileMode, DurableFile::Existing::Replace, why);
}

bool PendingArchive::end(QString* why) const {
    QFile file(path_);
    if (file.exists() && !file.remove()) {
        *why = file.errorString();
        return false;
    }
    if (DurableFile::syncFolder(QFileInfo(path_).absolutePath())) return true;
    *why = QStringLiteral("folder sync failed");
    return false;
}

PendingArchive::Reading PendingArchive::read() const {
    if (!QFileInfo::exists(path_)) return {};
    const std::optional<QByteArray> text = WholeFile::read(path_);
    if (!text) return damaged(QStringLiteral("unreadable"));
    QList<QByteArray> lines = text->split('\n');
    // Every line ends with LF: the text ends with an empty piece, and nothing else is empty.
    if (lines.size() < 3 || lines.takeLast() != QByteArray() || lines.takeFirst() != kHeading)
        return damaged(QStringLiteral("not a record of a Nevora archive"));
    const std::optional<Recorded> description = parse(lines.takeFirst(), 'D');
    if (!description) return damaged(QStringLiteral("damaged line 2"));
    Reading reading{Reading::State::Pending, {}, {}};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<Recorded> document = parse(lines[i], 'F');
        if (!document) return damaged(QStringLiteral("damaged line %1").arg(i + 3));
        if (document->unchanged()) reading.remaining.documents << document->path;
    }
    if (description->unchanged()) reading.remaining.description = description->path;
    return reading;
}
