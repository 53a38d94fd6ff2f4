// The connector XML that describes one received Nevora message in the network's vocabulary: the
// message header with the sender, one recipient block, one block per delivered text file. One
// element (or pair of tags) a line, each line indented by TABs to its depth and ended by LF, in
// UTF-8. Values are text: characters XML forbids (and line breaks, which would split a line)
// become blanks, and "&", "<", ">" are escaped, so the file is well-formed whatever a sender puts
// in a subject.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

struct ConnectorDocument {
    QString id;        // the delivered file's name before its first "."
    bool text = true;  // the part between its first and second "." is "txt"
    QString fullPath;  // the delivered file in the reception folder

    // The block of a file name delivered into folder.
    static ConnectorDocument of(const QString& fileName, const QString& folder);
};

struct ConnectorXmlValues {
    QString messageId;
    QString idEmetteur;  // route id of the sender; empty without a route
    QString stamp;       // YYYYMMDDhhmmss
    QString title;       // the Subject, decoded
    QString replyTo;     // the sender from the Reply-To parameter
    QString idDestinataire;
    QString tg;  // the recipient mailbox, suffix cut
    QList<ConnectorDocument> documents;
};

namespace ConnectorXml {

QByteArray render(const ConnectorXmlValues& values);

// The date stamp: year, then month, day, hour, minute, second on two digits each.
QString stamp(const QDateTime& at);

// value in decimal, "0" put in front until it is width characters long.
QString strndigits(int value, int width);

// A value ready to stand between two tags.
QString escaped(const QString& value);

}  // namespace ConnectorXml
