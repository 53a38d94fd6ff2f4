/*
 * Keeps a set of paths in memory and mirrors it to one text file. load fills the set from that
 * file; add and prune check paths against the disk and have save rewrite the whole file only when
 * the set changed. With an empty path_ the set lives in memory alone.
 */
#include "nevora/MailedDocuments.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "app/DurableFile.h"
#include "app/FileStamp.h"
#include "app/WholeFile.h"

namespace {

const QByteArray kHeading = "RerOzaviv documents Nevora 1";
constexpr int kFileMode = 0600;

bool there(const QByteArray& path) {
    return FileStamp::of(path).has_value();
}

}  // namespace

bool MailedDocuments::load(QString* why) {
    paths_.clear();
    if (path_.isEmpty() || !QFileInfo::exists(path_)) return true;
    const std::optional<QByteArray> text = WholeFile::read(path_, why);
    if (!text) return false;
    // "heading LF /a LF" splits into three pieces, the last empty; a text cut inside its last line
    // lacks that empty piece and is refused.
    QList<QByteArray> lines = text->split('\n');
    // Every line ends with LF: the text ends with an empty piece, and nothing else is empty.
    if (lines.size() < 2 || lines.takeLast() != QByteArray() || lines.takeFirst() != kHeading) {
        *why = QStringLiteral("not a record of mailed Nevora documents");
        return false;
    }
    QSet<QByteArray> read;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray path = QByteArray::fromPercentEncoding(lines[i]);
        if (!path.startsWith('/')) {
            *why = QStringLiteral("damaged line %1").arg(i + 2);
            return false;
        }
        read.insert(path);
    }
    // Assigned only once every line has passed, so a damaged record leaves the set empty.
    paths_ = std::move(read);
    return true;
}

bool MailedDocuments::add(const QList<QByteArray>& paths, QString* why) {
    bool changed = false;
    for (const QByteArray& path : paths) {
        if (paths_.contains(path) || !there(path)) continue;
        paths_.insert(path);
        changed = true;
    }
    return !changed || save(why);
}

bool MailedDocuments::prune(QString* why) {
    const qsizetype before = paths_.size();
    paths_.removeIf([](const QByteArray& path) { return !there(path); });
    return paths_.size() == before || save(why);
}

bool MailedDocuments::save(QString* why) const {
    if (path_.isEmpty()) return true;
    if (paths_.isEmpty()) return DurableFile::removeFile(path_, why);
    QList<QByteArray> sorted(paths_.cbegin(), paths_.cend());
    std::sort(sorted.begin(), sorted.end());
    QByteArray text = kHeading + '\n';
    // A LF inside a name becomes %0A and a % becomes %25, so each path stays on one line and load
    // gets the same bytes back.
    for (const QByteArray& path : sorted) text += path.toPercentEncoding("/") + '\n';
    return DurableFile::write(path_, text, kFileMode, DurableFile::Existing::Replace, why);
}
