// Text that comes from outside the program (documents to send, inline Nevora texts, description
// values, the routes file, the monitoring configuration): one reading, whatever tool wrote it,
// each part of the text in the set it was written in, whichever part holds more.
//
// A byte order mark decides (UTF-8, UTF-16 LE or BE). Otherwise every well-formed UTF-8 sequence
// has two readings: one character in UTF-8, or two to four characters of the setting's
// single-byte set ("ANDRÉ" and a no-break space are the IPA letter ɠ; UTF-8 "é" reads "Ã©" in
// Windows-1252). A sequence is UTF-8 unless its single-byte reading is the likelier running text
// where it stands: the two readings are weighed with what stands around them (a letter beside
// letters of its script and case, a sign beside a number, an ordinal's superscript letters after
// a digit...), the neighbouring sequences weighed together. The whole text gives its evidence:
// the scripts that write words in it (Cyrillic initials beside a Cyrillic name), whether it holds
// bytes no sequence takes (the set's for sure: then the likelier reading wins; without them the
// single-byte reading must be clearly likelier), and, where it holds none, whether a sequence of
// it reads only as UTF-8 (then every sequence is UTF-8). A byte that forms no sequence is the
// set's. A byte order mark further on (two files joined) is no text and goes. The text is then
// composed (NFC): an accent written apart from its letter is one character with it. Line ends are
// kept as they were written (app/LineEnds reads them).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <bitset>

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

// What a whole text tells of the reading of each of its parts: a Nevora description's values are
// read with the whole description's evidence, never each with its own few bytes.
class Evidence {
public:
    static Evidence of(QByteArrayView whole, ByteSet set);

    // Scripts by ICU's number; those beyond are never said to write a word.
    static constexpr int kScripts = 256;

private:
    friend class Reader;
    explicit Evidence(ByteSet set) : set_(set) {}

    ByteSet set_;
    bool marked_ = false;          // the text starts with a UTF-8 byte order mark
    bool strays_ = false;          // it holds bytes that no UTF-8 sequence takes
    bool utf8Throughout_ = false;  // none such, and a sequence of it reads only as UTF-8
    std::bitset<kScripts> scripts_;  // scripts that write a word (two letters in a row) in it
};

Text read(QByteArrayView bytes, ByteSet set);

// A part of a text (a value between its markup), read with the evidence of the whole text.
Text read(QByteArrayView part, const Evidence& whole);

// Whether the text starts with a byte order mark (UTF-8, UTF-16 LE or BE).
bool hasByteOrderMark(QByteArrayView bytes);

// The set's name as the log gives it.
QByteArray nameOf(ByteSet set);

// The log line for a UTF-8 text with stray bytes, before nameOf the set and the file's name.
inline constexpr char kStrayBytesLine[] = "ATTENTION\tTexte UTF-8 avec des octets lus en ";

}  // namespace OutsideText
