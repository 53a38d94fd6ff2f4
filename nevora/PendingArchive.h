// The record of a Nevora archive under way: from the moment the server has accepted a mail until
// its description and documents have all left the emission root, what the mail carried is kept
// in one small file of the Documents folder. A program stopped in the middle of the archive (its
// documents moved, its description not yet) finds the record at its next start and finishes the
// archive, instead of mailing the description again without its documents.
//
// The file is written whole and durably: a heading line, then one line for the description
// ("D"), one for each document that moves ("F") and one for each document that is copied ("C"),
// each "kind TAB size TAB modification time in ms since the epoch (UTC) TAB path percent-encoded",
// a copy's line followed by TAB and the path its copy is given, percent-encoded, and each line
// then by TAB and the file as the mail carried it (FileVersion's text). A copy whose target
// exists is done. A file that is no longer as the mail carried it is not archived: it stays in
// the emission root, a new version. (A record written before copies were planned has "F" lines
// alone: the archive decides again whether each of them moves or is copied. One written before
// versions were kept tells its files by their size and time.) A file that does not read
// exactly so, or names a document that does not lie beside the description, is damaged and
// nothing in it is acted on.
#pragma once

#include <QList>
#include <QString>

#include "nevora/NevoraArchive.h"

class PendingArchive {
public:
    static constexpr const char* kFileName = "ZoreviMV-ArchivageNevora.txt";

    explicit PendingArchive(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // Records what the archive of a mail the server accepted will do, with the files as they
    // stand, before the first copy or move.
    bool begin(const NevoraArchive::Plan& plan, QString* why) const;
    // The archive is over (done, or its failures handled): the record goes.
    bool end(QString* why) const;

    struct Reading {
        enum class State { None, Pending, Damaged };
        State state = State::None;
        // Pending: what is left to do. The recorded files still in the emission root as they
        // were recorded, the description last to go (empty when the description has gone, the
        // archive having ended, or was replaced by another file of the same name), and the
        // copies not made yet.
        NevoraArchive::Plan remaining;
        // Damaged: what is wrong with the file.
        QString why;
        // Pending: the recorded files still in the emission root but no longer as the mail
        // carried them; they stay.
        QList<QByteArray> changed = {};
        // Pending: the description, when a document that was to move with it is among changed:
        // it stays with every document still to move, to go again with the correction (as the
        // archive does when it is not cut short). Empty otherwise.
        QByteArray keptBack = {};
    };
    Reading read() const;

private:
    QString path_;
};
