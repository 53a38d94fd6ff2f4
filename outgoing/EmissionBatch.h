// Where the emission batch stands and what it knows of the mail in flight: written by the send
// step that hands a mail over, read by the handlers of its outcome, which archive the file.
#pragma once

#include <QByteArray>
#include <QString>

#include "MailMessage.h"
#include "app/FolderListing.h"

struct EmissionBatch {
    // The cursor: the sub-folder (counted down from the last) and the file within it.
    qint32 fcurrentfoldernum = 0;
    qint32 fcurrentfilenum = 0;
    FolderEntry fcurrentfolder;
    FolderEntry fcurrentfile;
    // The serial of the next transfer name, and the name the current file takes when archived.
    qint32 fserial = 0;
    QString fnewname;
    // The mail in flight, and the digest and size of the document it carries.
    MailMessage fmessage;
    QByteArray fmd5;
    qint32 fcurrentdataUtilsize = 0;
    // What the sent line adds after the folder name.
    QByteArray fextra;
    // The server refused the mail in flight.
    bool fsenterror = false;
    // The outcome of the last hand-over is known: the send-step timer may take the next step.
    bool fmailsent = false;
    // The time of the last hand-over (seconds since the epoch), 0 before the first.
    double flastsendmailtime = 0.0;
};
