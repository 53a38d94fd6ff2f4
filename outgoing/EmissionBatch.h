// Where the emission batch stands and the flags of the hand-over: the cursor and the names are
// written by the send steps, the flags by the hand-over and the handlers of its outcome. What a
// mail carries is recorded apart, by the road (OutgoingMailRecord, NevoraMailRecord).
#pragma once

#include <QString>

struct EmissionBatch {
    // The cursor: the sub-folder (counted down from the last) and the file within it.
    qint32 fcurrentfoldernum = 0;
    qint32 fcurrentfilenum = 0;
    // The serial of the next transfer name, and the last name given.
    qint32 fserial = 0;
    QString fnewname;
    // The server refused the mail in flight.
    bool fsenterror = false;
    // The outcome of the last hand-over is known: the send-step timer may take the next step.
    bool fmailsent = false;
    // The time of the last hand-over (seconds since the epoch), 0 before the first.
    double flastsendmailtime = 0.0;
};
