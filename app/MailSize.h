// What the library's output weighs, known before a key byte is spent on it: the armoured text of
// an encryption and the attachment container of one document. A mail made with these stand-ins
// in place of the real text and container has the real mail's MIME framing, so its size on the
// wire is the real mail's, to within what the two key comment lines leave unused.
//
// The library's text encryption returns two key comment lines ("$MORVELLA initial, clef v" +
// version + " " + owner + "." + year - 1900 + " MID " + message number, each with LF), an empty
// line, then the armour of the two 224-byte layer headers followed by the text, the recipients
// frame "#DESTBEGIN#" + to + ",," + "#DESTEND#", the caller's parameters and the identifier frame
// "#IDBEGIN#" + 40 digits + "#IDEND#". The armour is "#BINASCII1#" LF, 8 length symbols, 4
// symbols for every 3 bytes (a last group counted whole), 8 checksum symbols, a LF after every
// 60th symbol followed by another, then LF "#ENDBINASCII1#" LF.
// A container of one document without compression is its two layer headers and its fields:
// "MORV-200", the format, a 64-byte sender field, the recipients' length and bytes, the count
// of files, a 48-byte entry record, the stored name's length and bytes, the document's bytes and
// a closing 0: the document, its name and the recipients plus 588 bytes.
#pragma once

#include <QByteArray>

namespace MailSize {

// The key comment lines at their longest: each number of 11 characters, a 40-byte owner.
inline constexpr qint64 kLongestKeyComment = 106;

// A text as long as the armoured text that encrypting clearBytes for recipient (the cipher's
// "to") with paramBytes of parameters gives at most, laid out in the same lines.
QByteArray encryptedTextStandIn(qint64 clearBytes, qint64 recipientBytes, qint64 paramBytes = 0);

// The bytes of the container of one document of documentBytes stored under a name of nameBytes
// for recipient, without compression.
qint64 containerBytes(qint64 documentBytes, qint64 nameBytes, qint64 recipientBytes);

}  // namespace MailSize
