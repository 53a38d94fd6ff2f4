// What a mail weighs on the wire, known before a key byte is spent on it: the armoured text of an
// encryption and the attachment container of one document are worked out from the library's
// layout, and added to the mail's frame (its headers and MIME parts with empty contents), so that
// nothing as large as the document is made to learn it. The result is the real mail's size, to
// within what the two key comment lines and the mail's identifier leave unused.
//
// The library's text encryption returns two key comment lines ("$MORVELLA initial, clef v" +
// version + " " + owner + "." + year - 1900 + " MID " + message number, each with LF), an empty
// line, then the armour of the two 224-byte layer headers followed by the text, the recipients
// frame "#DESTBEGIN#" + to + ",," + "#DESTEND#", the caller's parameters and the identifier frame
// "#IDBEGIN#" + 40 digits + "#IDEND#". The armour is "#BINASCII1#" LF, 8 length symbols, 4
// symbols for every 3 bytes (a last group counted whole), 8 checksum symbols, a LF after every
// 60th symbol followed by another, then LF "#ENDBINASCII1#" LF. It travels 7bit, each LF as
// CR LF.
// A container of one document is its two layer headers and its fields: "MORV-200", the format, a
// 64-byte sender field, the recipients' length and bytes, the count of files, a 48-byte entry
// record, the stored name's length and bytes, the document's bytes and a closing 0: the document,
// its name and the recipients plus 588 bytes. The library stores the document as it is whatever
// the compression setting, so a container's size is known before it is packed. It travels
// base64, 76 symbols a line, each line ended by CR LF.
#pragma once

#include <QByteArray>
#include <QList>

class MailMessage;

namespace MailSize {

// The key comment lines at their longest: each number of 11 characters, a 40-byte owner.
inline constexpr qint64 kLongestKeyComment = 106;

// The armoured text of an encryption, its key comment lines at their longest.
struct Armoured {
    qint64 bytes = 0;     // LF line ends
    qint64 lineEnds = 0;  // each a CR LF on the wire
};

// The armoured text that encrypting clearBytes for recipient (the cipher's "to") with paramBytes
// of parameters gives at most.
Armoured encryptedText(qint64 clearBytes, qint64 recipientBytes, qint64 paramBytes = 0);

// The bytes of the container of one document of documentBytes stored under a name of nameBytes
// for recipient.
qint64 containerBytes(qint64 documentBytes, qint64 nameBytes, qint64 recipientBytes);

// The bytes on the wire (as SMTP SIZE counts them) of the mail whose frame is given: composed
// with an empty plain-text body and its attachments, by their names, each empty; text is its
// body (nothing for none), attachmentBytes the attachments' sizes.
qint64 mailBytes(const MailMessage& frame, const Armoured& text,
                 const QList<qint64>& attachmentBytes = {});

}  // namespace MailSize
