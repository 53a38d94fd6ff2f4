// The two text operations that prepare an HPRIM document for the mail: folding a 256-byte
// transport pre-header into lines 11 and 12, and reading the key name from line 11. Byte strings,
// one character per byte, but for a document with a byte order mark (see fold).
#pragma once

#include <QByteArray>

namespace HprimPreHeader {

inline constexpr qsizetype kPreHeaderBytes = 256;
// "x", nine dots and a blank: the prefix of the rewritten lines 11 and 12, skipped by the key.
inline constexpr char kLinePrefix[] = "x......... ";

// The text with its pre-header folded in (or unchanged when it has too few lines after it); first
// and second receive the two trimmed 40-byte fields (empty when the text is not longer than 256).
// macText chooses CR as the written line end, else CR LF. A document with a byte order mark has a
// pre-header of 256 characters: it is folded as app/OutsideText reads it and comes back as UTF-8
// behind a UTF-8 mark (its fields in UTF-8).
QByteArray fold(const QByteArray& text, bool macText, QByteArray& first, QByteArray& second);

// The trimmed text of line 11 after its 11-byte prefix; empty when the text has fewer than 14
// lines. Lines end at CR LF, LF, CR or CR CR LF (app/LineEnds), here and in fold, however they
// mix.
QByteArray keyOnLine11(const QByteArray& text);

// The key a document is encrypted with: the one its line 11 names when keyFromLine11 is set,
// else the default key.
QByteArray keyFor(const QByteArray& text, bool keyFromLine11, const QByteArray& defaultKey);

}  // namespace HprimPreHeader
