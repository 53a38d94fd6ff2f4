// Character-set conversion of the program (glibc iconv): Mac OS Roman, Windows-1252, ISO-8859-1.
#pragma once

#include <QByteArray>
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

}  // namespace Charset
