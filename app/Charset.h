// Character-set conversion of the program (glibc iconv): Mac OS Roman, Windows-1252, ISO-8859-1.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace Charset {

inline constexpr const char* kMacRoman = "MACINTOSH";
inline constexpr const char* kWindows1252 = "CP1252";
inline constexpr const char* kLatin1 = "ISO-8859-1";
inline constexpr const char* kUtf8 = "UTF-8";

// The text in the target character set, or nothing when a character has no equivalent there or
// the input is not valid in its own set.
std::optional<QByteArray> convert(const QByteArray& text, const char* from, const char* to);

// What a text that may not be what it says becomes in the target set: every character the target
// holds converted, one it lacks approximated ("€" as "EUR" in ISO-8859-1), and a byte that is not
// valid in its own set, or a character with no approximation, marked kUnreadable and counted.
struct Readable {
    QByteArray text;
    qsizetype unreadable = 0;
};
inline constexpr char kUnreadable = '?';

// Nothing only when either set is unknown.
std::optional<Readable> convertReadable(const QByteArray& text, const char* from, const char* to);

// Windows-1252 bytes as text; the five bytes that set leaves undefined read as the C1 controls of
// the same code (0x81 as U+0081), so that every byte reads as one character.
QString fromWindows1252(const QByteArray& bytes);

// The Windows-1252 byte of a character, or nothing when the set lacks it (the five C1 controls
// that stand for undefined bytes give those bytes back).
std::optional<char> windows1252Byte(char32_t character);

// Mac OS Roman bytes as text (every byte is a character of that set).
QString fromMacRoman(const QByteArray& bytes);

// The character of one byte, as the two readings above give it.
char16_t windows1252Character(unsigned char byte);
char16_t macRomanCharacter(unsigned char byte);

}  // namespace Charset
