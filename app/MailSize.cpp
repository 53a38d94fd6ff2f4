#include "app/MailSize.h"

namespace {

constexpr qint64 kLayerHeaders = 2 * 224;
constexpr qint64 kSymbolsPerLine = 60;
constexpr qint64 kFieldSymbols = 8;
constexpr QByteArrayView kStartMarker = "#BINASCII1#";
constexpr QByteArrayView kEndMarker = "#ENDBINASCII1#";
// "#DESTBEGIN#" + to + "," + cc + "," + bcc + "#DESTEND#", cc and bcc empty.
constexpr qint64 kRecipientsFrame = 11 + 2 + 9;
// "#IDBEGIN#" + 40 digits + "#IDEND#".
constexpr qint64 kIdentifierFrame = 9 + 40 + 7;
// "MORV-200", format, sender field, recipients' length, count, entry record, name's length, tail.
constexpr qint64 kContainerFields = 8 + 4 + 64 + 4 + 4 + 48 + 4 + 4;

}  // namespace

namespace MailSize {

QByteArray encryptedTextStandIn(qint64 clearBytes, qint64 recipientBytes, qint64 paramBytes) {
    const qint64 layers = kLayerHeaders + clearBytes + kRecipientsFrame + recipientBytes +
                          paramBytes + kIdentifierFrame;
    const qint64 symbols = 4 * ((layers + 2) / 3) + 2 * kFieldSymbols;
    QByteArray text;
    text.reserve(2 * kLongestKeyComment + 1 + symbols + symbols / kSymbolsPerLine + 32);
    for (int comment = 0; comment < 2; ++comment)
        text.append(QByteArray(kLongestKeyComment - 1, 'x')).append('\n');
    text.append('\n').append(kStartMarker).append('\n');
    for (qint64 done = 0; done < symbols; done += kSymbolsPerLine) {
        if (done > 0) text.append('\n');
        text.append(QByteArray(std::min(kSymbolsPerLine, symbols - done), 'A'));
    }
    text.append('\n').append(kEndMarker).append('\n');
    return text;
}

qint64 containerBytes(qint64 documentBytes, qint64 nameBytes, qint64 recipientBytes) {
    return kLayerHeaders + kContainerFields + recipientBytes + nameBytes + documentBytes;
}

}  // namespace MailSize
