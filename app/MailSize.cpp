#include "app/MailSize.h"

#include "MailMessage.h"
#include "SmtpClient.h"

#include <algorithm>

namespace {

constexpr qint64 kLayerHeaders = 2 * 224;
constexpr qint64 kSymbolsPerLine = 60;
constexpr qint64 kFieldSymbols = 8;
constexpr qint64 kStartMarkerBytes = 11;  // "#BINASCII1#"
constexpr qint64 kEndMarkerBytes = 14;    // "#ENDBINASCII1#"
// "#DESTBEGIN#" + to + "," + cc + "," + bcc + "#DESTEND#", cc and bcc empty.
constexpr qint64 kRecipientsFrame = 11 + 2 + 9;
// "#IDBEGIN#" + 40 digits + "#IDEND#".
constexpr qint64 kIdentifierFrame = 9 + 40 + 7;
// "MORV-200", format, sender field, recipients' length, count, entry record, name's length, tail.
constexpr qint64 kContainerFields = 8 + 4 + 64 + 4 + 4 + 48 + 4 + 4;
// A new mail's identifier is "<" + the time + "." + a random number + "@" + host + ">", the number
// written in base 36: at most 13 characters, fewer for a small one.
constexpr qint64 kLongestIdentifierNumber = 13;
// Base64 on the wire: 76 symbols a line, each line (the last one too) ended by CR LF.
constexpr qint64 kBase64LineSymbols = 76;

qint64 linesOf(qint64 symbols, qint64 perLine) {
    return (symbols + perLine - 1) / perLine;
}

qint64 base64WireBytes(qint64 bytes) {
    const qint64 symbols = 4 * ((bytes + 2) / 3);
    return symbols + 2 * linesOf(symbols, kBase64LineSymbols);
}

}  // namespace

namespace MailSize {

Armoured encryptedText(qint64 clearBytes, qint64 recipientBytes, qint64 paramBytes) {
    const qint64 layers = kLayerHeaders + clearBytes + kRecipientsFrame + recipientBytes +
                          paramBytes + kIdentifierFrame;
    const qint64 symbols = 4 * ((layers + 2) / 3) + 2 * kFieldSymbols;
    const qint64 symbolLines = linesOf(symbols, kSymbolsPerLine);
    // Two comment lines, the empty line, the start marker's line, the symbol lines and the end
    // marker's line.
    const qint64 lineEnds = 2 + 1 + 1 + symbolLines + 1;
    return {2 * (kLongestKeyComment - 1) + kStartMarkerBytes + symbols + kEndMarkerBytes +
                lineEnds,
            lineEnds};
}

qint64 containerBytes(qint64 documentBytes, qint64 nameBytes, qint64 recipientBytes) {
    return kLayerHeaders + kContainerFields + recipientBytes + nameBytes + documentBytes;
}

qint64 mailBytes(const MailMessage& frame, const Armoured& text,
                 const QList<qint64>& attachmentBytes) {
    // The frame's identifier is not the mail's: counted at its longest.
    const QString id = frame.messageId();
    const qint64 number = id.section(u'@', 0, 0).section(u'.', 1).size();
    qint64 bytes = SmtpClient::wireSize(frame) + std::max<qint64>(0, kLongestIdentifierNumber - number) +
                   text.bytes + text.lineEnds;
    for (const qint64 attachment : attachmentBytes) bytes += base64WireBytes(attachment);
    return bytes;
}

}  // namespace MailSize
