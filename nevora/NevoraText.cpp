/*
 * Fixes Nevora's choices for the shared character code: Windows-1252 as the byte set on reading, a
 * question mark for what cannot be written.
 */
#include "nevora/NevoraText.h"

#include "app/LibraryCharacters.h"

QString NevoraText::decode(const QByteArray& bytes) {
    return OutsideText::read(bytes, OutsideText::ByteSet::Windows1252).text;
}

QString NevoraText::decode(const QByteArray& part, const OutsideText::Evidence& whole) {
    return OutsideText::read(part, whole).text;
}

OutsideText::Evidence NevoraText::evidenceOf(const QByteArray& whole) {
    return OutsideText::Evidence::of(whole, OutsideText::ByteSet::Windows1252);
}

QByteArray NevoraText::toLibrary(const QString& text, QByteArray* spelledOut) {
    LibraryCharacters::Conversion conversion =
        LibraryCharacters::fromText(text, LibraryCharacters::Missing::QuestionMark);
    // Adds to what the caller's array holds, so one array can gather the characters of several
    // texts.
    if (spelledOut) LibraryCharacters::addSpelledOut(*spelledOut, conversion.spelledOut);
    return conversion.text.value_or(QByteArray());
}

QString NevoraText::oneLine(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        // Replaced one for one, so the length stays the same and CR LF gives two blanks.
        if (u == u'\r' || u == u'\n' || u == 0x85 || u == 0x2028 || u == 0x2029) c = u' ';
    }
    return text;
}
