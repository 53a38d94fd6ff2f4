#include "outgoing/HprimPreHeader.h"

#include <QList>

#include "app/LineEnds.h"

namespace {

constexpr qsizetype kFieldBytes = 40;
constexpr qsizetype kSecondFieldAt = 80;
constexpr qsizetype kPrefixBytes = sizeof(HprimPreHeader::kLinePrefix) - 1;
// Folding needs lines 11 and 12 and a piece after them.
constexpr qsizetype kFoldPieces = 13;
// The key needs line 11 and more than 13 pieces around it.
constexpr qsizetype kKeyPieces = 14;

}  // namespace

QByteArray HprimPreHeader::fold(const QByteArray& text, bool macText, QByteArray& first,
                                QByteArray& second) {
    first.clear();
    second.clear();
    if (text.size() <= kPreHeaderBytes) return text;
    first = text.left(kFieldBytes).trimmed();
    second = text.mid(kSecondFieldAt, kFieldBytes).trimmed();
    QList<QByteArray> pieces = LineEnds::split(text.mid(kPreHeaderBytes));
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
    const QList<QByteArray> pieces = LineEnds::split(text);
    if (pieces.size() < kKeyPieces) return {};
    return pieces[10].mid(kPrefixBytes).trimmed();
}
