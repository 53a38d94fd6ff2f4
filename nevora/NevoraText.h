// Texts that the Nevora exchange takes from its own files (message descriptions, routes, received
// parameters) and gives to the library or to a file other programs read.
#pragma once

#include <QByteArray>
#include <QString>

#include "app/OutsideText.h"

namespace NevoraText {

// Bytes from outside read as text (app/OutsideText), a byte that is no part of a UTF-8 sequence
// as Windows-1252 (the five bytes that set leaves undefined as the C1 controls of their code).
QString decode(const QByteArray& bytes);

// A part of a text (a description's value) read with the evidence of the whole text.
QString decode(const QByteArray& part, const OutsideText::Evidence& whole);

// The evidence of a whole text from outside, to read its parts with.
OutsideText::Evidence evidenceOf(const QByteArray& whole);

// Text as the library's text encryption takes it: Windows-1252 that its filter carries unchanged.
// A character the filter would change is written in its plain form, and one without any form
// becomes "?", so the rest of the text still reaches the other side; spelledOut, when given, has
// both added (app/LibraryCharacters).
QByteArray toLibrary(const QString& text, QByteArray* spelledOut = nullptr);

// The text on one line: every line break (CR, LF, NEL, LS, PS) becomes a blank.
QString oneLine(QString text);

}  // namespace NevoraText
