// Text that comes from outside the program (documents to send, inline Nevora texts, description
// values, the routes file, the monitoring configuration): one reading, whatever tool wrote it,
// decided by the evidence of the whole text as a character-set detector does, never by one byte
// pair. A byte order mark decides (UTF-8, UTF-16 LE or BE). Otherwise UTF-8 valid from end to end
// is UTF-8, unless all it holds beyond ASCII is what no running text writes alone (IPA and
// modifier letters, a letter of a script that writes no word in the text): the setting's
// single-byte set spells such sequences with ordinary letters, spaces and signs ("ANDRÉ" and a
// no-break space are the IPA letter ɠ, a Mac OS Roman "l’état" one Armenian letter). High bytes
// that mostly form no sequence are the set's throughout; where most form sequences and a few are
// stray (a UTF-8 body with a footer from a Windows template), a sequence is UTF-8 where that
// reading is running text, and every other byte is the set's. A byte order mark further on (two
// files joined) is no text and goes. The text is then composed (NFC): an accent written apart
// from its letter is one character with it. Line ends are kept as they were written
// (app/LineEnds reads them).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace OutsideText {

// The setting's single-byte set.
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
