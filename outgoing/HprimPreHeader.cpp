#include "outgoing/HprimPreHeader.h"

#include <QList>

namespace {

constexpr qsizetype kFieldBytes = 40;
constexpr qsizetype kSecondFieldAt = 80;
constexpr qsizetype kPrefixBytes = sizeof(HprimPreHeader::kLinePrefix) - 1;
// Folding needs lines 11 and 12 and a piece after them.
constexpr qsizetype kFoldPieces = 13;
// The key needs line 11 and more than 13 pieces around it.
constexpr qsizetype kKeyPieces = 14;
constexpr qsizetype kKeySeparators = 12;

QByteArray separatorOf(const QByteArray& text) {
    if (text.contains("\r\n")) return "\r\n";
    if (text.contains('\n')) return "\n";
    return "\r";
}

// n separators give n + 1 pieces; an empty piece follows a final separator.
QList<QByteArray> splitAt(const QByteArray& text, const QByteArray& separator) {
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(separator); at >= 0; at = text.indexOf(separator, from)) {
        pieces << text.mid(from, at - from);
        from = at + separator.size();
    }
    pieces << text.mid(from);
    return pieces;
}

}  // namespace

QByteArray HprimPreHeader::fold(const QByteArray& text, bool macText, QByteArray& first,
                                QByteArray& second) {
    first.clear();
    second.clear();
    if (text.size() <= kPreHeaderBytes) return text;
    first = text.left(kFieldBytes).trimmed();
    second = text.mid(kSecondFieldAt, kFieldBytes).trimmed();
    QList<QByteArray> pieces = splitAt(text.mid(kPreHeaderBytes), separatorOf(text));
    if (pieces.size() < kFoldPieces) return text;
    pieces[10] = kLinePrefix + first;
    pieces[11] = kLinePrefix + second;
    const QByteArray lineEnd = macText ? "\r" : "\r\n";
    QByteArray result;
    result.reserve(text.size() + pieces.size() * lineEnd.size());
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) result += pieces[i] + lineEnd;
    // A last line without a final break is kept as it stands.
    result += pieces.last();
    return result;
}

QByteArray HprimPreHeader::keyFor(const QByteArray& text, bool keyFromLine11,
                                  const QByteArray& defaultKey) {
    return keyFromLine11 ? keyOnLine11(text) : defaultKey;
}

QByteArray HprimPreHeader::keyOnLine11(const QByteArray& text) {
    QByteArray separator = "\n";
    if (text.count("\r\n") >= kKeySeparators)
        separator = "\r\n";
    else if (text.count('\r') >= kKeySeparators)
        separator = "\r";
    const QList<QByteArray> pieces = splitAt(text, separator);
    if (pieces.size() < kKeyPieces) return {};
    return pieces[10].mid(kPrefixBytes).trimmed();
}
