#include "outgoing/HprimPreHeader.h"

#include <QList>
#include <optional>

#include "app/LineEnds.h"
#include "app/OutsideText.h"

namespace {

constexpr qsizetype kFieldBytes = 40;
constexpr qsizetype kSecondFieldAt = 80;
constexpr qsizetype kPrefixBytes = sizeof(HprimPreHeader::kLinePrefix) - 1;
// Folding needs lines 11 and 12 and a piece after them.
constexpr qsizetype kFoldPieces = 13;
// The key needs line 11 and more than 13 pieces around it.
constexpr qsizetype kKeyPieces = 14;
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// The lines after the pre-header with lines 11 and 12 made the two fields, or nothing when there
// are too few lines.
std::optional<QByteArray> foldedLines(const QByteArray& rest, bool macText, const QByteArray& first,
                                      const QByteArray& second) {
    QList<QByteArray> pieces = LineEnds::split(rest);
    if (pieces.size() < kFoldPieces) return std::nullopt;
    pieces[10] = HprimPreHeader::kLinePrefix + first;
    pieces[11] = HprimPreHeader::kLinePrefix + second;
    const QByteArray lineEnd = macText ? "\r" : "\r\n";
    QByteArray result;
    result.reserve(rest.size() + pieces.size() * lineEnd.size());
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) result += pieces[i] + lineEnd;
    // A last line without a final break is kept as it stands.
    result += pieces.last();
    return result;
}

// A document with a byte order mark (UTF-16 as Notepad or PowerShell save it, or UTF-8) holds its
// pre-header as 256 characters, whatever bytes they take: it is folded as the text it reads as,
// and written back in UTF-8 behind a UTF-8 mark, which every later reading takes as it is.
QByteArray foldMarked(const QByteArray& text, bool macText, QByteArray& first, QByteArray& second) {
    const QString read = OutsideText::read(text, OutsideText::byteSetOf(macText ? 1 : 0)).text;
    if (read.size() <= HprimPreHeader::kPreHeaderBytes) return text;
    first = read.left(kFieldBytes).trimmed().toUtf8();
    second = read.mid(kSecondFieldAt, kFieldBytes).trimmed().toUtf8();
    const std::optional<QByteArray> folded =
        foldedLines(read.mid(HprimPreHeader::kPreHeaderBytes).toUtf8(), macText, first, second);
    return folded ? kUtf8Mark + *folded : text;
}

}  // namespace

QByteArray HprimPreHeader::fold(const QByteArray& text, bool macText, QByteArray& first,
                                QByteArray& second) {
    first.clear();
    second.clear();
    if (OutsideText::hasByteOrderMark(text)) return foldMarked(text, macText, first, second);
    if (text.size() <= kPreHeaderBytes) return text;
    first = text.left(kFieldBytes).trimmed();
    second = text.mid(kSecondFieldAt, kFieldBytes).trimmed();
    return foldedLines(text.mid(kPreHeaderBytes), macText, first, second).value_or(text);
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
