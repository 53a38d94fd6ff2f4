// Text that comes from outside the program (documents to send, inline Nevora texts, description
// values, the routes file, the monitoring configuration): one reading, whatever tool wrote it.
// A byte order mark decides (UTF-8, UTF-16 LE or BE); otherwise a valid UTF-8 sequence beyond
// ASCII is UTF-8 in either setting, and a byte that is no part of one is read in the setting's
// single-byte set, one byte at a time, so that a stray footer line garbles nothing around it. A
// lone letter of the scripts from Cyrillic to NKo is the one exception: it is what a quote or dash
// before an accented letter spells in either single-byte set, so it is read as those two bytes.
// A byte order mark further on (two files joined) is no text and goes. The text is then composed
// (NFC): an accent written apart from its letter is one character with it. Line ends are kept as
// they were written (app/LineEnds reads them).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace OutsideText {

// The set a byte that is no part of a UTF-8 sequence is read in.
enum class ByteSet { Windows1252, MacRoman };

// The documents' setting: 1 is Mac OS Roman, any other value Windows-1252.
ByteSet byteSetOf(int accents);

// What the bytes turned out to hold.
enum class Form {
    Ascii,    // nothing beyond ASCII
    ByteSet,  // bytes of the single-byte set only
    Utf8,     // UTF-8 throughout, with or without its byte order mark
    Mixed,    // UTF-8 with bytes of the single-byte set among it
    Utf16,    // UTF-16 (LE or BE) told by its byte order mark
};

struct Text {
    QString text;
    Form form = Form::Ascii;
};

Text read(QByteArrayView bytes, ByteSet set);

// Whether the text starts with a byte order mark (UTF-8, UTF-16 LE or BE).
bool hasByteOrderMark(QByteArrayView bytes);

// The set's name as the log gives it.
QByteArray nameOf(ByteSet set);

// The log line for a UTF-8 text with stray bytes, before nameOf the set and the file's name.
inline constexpr char kStrayBytesLine[] = "ATTENTION\tTexte UTF-8 avec des octets lus en ";

}  // namespace OutsideText
