// The record of a Nevora archive under way: from the moment the server has accepted a mail until
// its description and documents have all left the emission root, what the mail carried is kept
// in one small file of the Documents folder. A program stopped in the middle of the archive (its
// documents moved, its description not yet) finds the record at its next start and finishes the
// archive, instead of mailing the description again without its documents.
//
// The file is written whole and durably: a heading line, then one line for the description
// ("D") and one for each document ("F"), each "kind TAB size TAB modification time in ms since
// the epoch (UTC) TAB path percent-encoded". A file that does not read exactly so is damaged and
// nothing in it is acted on.
#pragma once

#include <QString>

#include "nevora/NevoraMailRecord.h"

class PendingArchive {
public:
    static constexpr const char* kFileName = "ZoreviMV-ArchivageNevora.txt";

    explicit PendingArchive(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // Records the files of a mail the server accepted, as they stand, before the first moves.
    bool begin(const NevoraMailRecord& record, QString* why) const;
    // The archive is over (done, or its failures handled): the record goes.
    bool end(QString* why) const;

    struct Reading {
        enum class State { None, Pending, Damaged };
        State state = State::None;
        // Pending: the recorded files still in the emission root as they were recorded, the
        // description last to go; its description is empty when the description has gone (the
        // archive had ended) or was replaced by another file of the same name.
        NevoraMailRecord remaining;
        // Damaged: what is wrong with the file.
        QString why;
    };
    Reading read() const;

private:
    QString path_;
};
