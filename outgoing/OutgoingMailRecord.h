// What one ordinary mail carries, recorded when the mail is handed over: the document, the
// sub-folder it lies in, the name it takes in the sent folder, what the sent line says of it and
// the document as it was read.
// The handler of the mail's outcome archives from this record alone, whatever the batch has moved
// on to since.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "MailMessage.h"
#include "app/FileVersion.h"
#include "app/FolderListing.h"

struct OutgoingMailRecord {
    FolderEntry file;  // the document in its emission sub-folder
    QString folder;    // the sub-folder's name
    QString newName;   // the name it takes in the sent folder
    QByteArray md5;    // digest of the data read (after the pre-header treatment), raw bytes
    qint32 size = 0;   // size of that data
    QByteArray extra;  // what the sent line adds after the folder name: empty or TAB + identifier
    FileVersion version;  // the document as it was read: what the mail carries
};

// The mail of one document, ready for the SMTP client, with what it carries.
struct OutgoingMail {
    MailMessage mail;
    OutgoingMailRecord record;
    QDateTime stepDate;  // when the document's age was tested: the time of the send
};
