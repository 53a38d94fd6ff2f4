// Text in the form the library's text encryption carries unchanged. The library takes
// Windows-1252, and its text filter (which fixes the bytes every peer decrypts) does not give
// every byte of that set back: a no-break space arrives as a dagger, "•" as "ï", "Š" as "ä".
// Every character the filter would change, and every character of a document that Windows-1252
// lacks but plain letters say faithfully, is written in the plain form of one table; a character
// with no form at all is refused (or, where the caller asks for it, written "?"), so that what a
// document says never changes on its way without a word.
#pragma once

#include <QByteArray>
#include <QStringView>
#include <optional>
#include <span>

namespace LibraryCharacters {

struct Approximation {
    char32_t character;
    const char* plain;  // ASCII
    // A blank goes before it after a digit: "1¾" is "1 3/4", never "13/4".
    bool apartFromDigits = false;
    // Said in the log. The typographic single quotes are not: the library's own filter has always
    // made them apostrophes.
    bool said = true;
};

// The one table, ordered by character.
std::span<const Approximation> approximations();

// The plain form of a character, or nothing when it goes as it is or has none.
const Approximation* approximationOf(char32_t character);

struct Conversion {
    // Windows-1252, every byte one the library's filter gives back unchanged. Nothing when a
    // character has neither a Windows-1252 byte nor a plain form.
    std::optional<QByteArray> text;
    // Without text: the first such character (UTF-8).
    QByteArray unconvertible;
    // The characters written in plain form, each once in the order met, separated by blanks
    // (UTF-8; a blank or control character as its code, "U+00A0").
    QByteArray spelledOut;
};

enum class Missing {
    Refuse,        // a character without any form leaves the conversion without text
    QuestionMark,  // it is written "?" and named with the others
};

Conversion fromText(QStringView text, Missing missing = Missing::Refuse);

// The log line that names the characters a document's text carries in plain form, before the
// list and the document's name.
inline constexpr char kSpelledOutLine[] = "ATTENTION\tCaractères écrits en toutes lettres\t";

// Adds the characters of more that list does not name yet (both as in Conversion::spelledOut).
void addSpelledOut(QByteArray& list, const QByteArray& more);

}  // namespace LibraryCharacters
