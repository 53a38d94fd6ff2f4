// Text in the form the library's text encryption carries unchanged. The library takes
// Windows-1252, and its text filter (which fixes the bytes every peer decrypts) does not give
// every byte of that set back: a no-break space arrives as a dagger, "•" as "ï", "Š" as "ä".
// A character that has no byte the filter gives back is written in a plain Latin form: a
// compatibility equivalent the filter carries ("ﬁ" as "fi", a narrow no-break space as a blank,
// Greek "μ" as the micro sign), else ICU's transliteration to Latin and then to ASCII ("Š" as
// "S", "−" as "-", "Ł" as "L"), with a few signs it leaves as they are given their usual ASCII
// form ("≥" as ">="). A character with no Latin form at all is refused (or, where the caller asks
// for it, written "?"), so that what a document says never changes on its way without a word.
#pragma once

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace LibraryCharacters {

// The Windows-1252 byte that carries the character through the library's filters unchanged
// (ASCII included), or nothing.
std::optional<char> wireByte(char32_t character);

struct PlainForm {
    QByteArray text;  // bytes that wireByte gives; empty for a mark or format character that goes
    // Said in the log. The typographic single quotes are not: the library's own filter has always
    // made them apostrophes.
    bool said = true;
};

// The plain form of a character without a wire byte, or nothing when it has no Latin form.
std::optional<PlainForm> plainFormOf(char32_t character);

// As the log shows a character: itself, or its code ("U+202F") when it shows nothing of its own.
QByteArray shown(char32_t character);

struct Conversion {
    // Windows-1252, every byte one the library's filter gives back unchanged. Nothing when a
    // character has no plain form.
    std::optional<QByteArray> text;
    // Without text: the first such character, as the log shows it.
    QByteArray unconvertible;
    // The characters written in plain form, each once in the order met, separated by blanks, as
    // the log shows them.
    QByteArray spelledOut;
    // Set by the reading of a text from outside: a UTF-8 text held bytes read one by one in the
    // setting's set (app/OutsideText), worth a word in the log.
    bool strayBytes = false;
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
