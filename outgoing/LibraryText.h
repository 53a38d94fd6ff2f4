// A document's text in the form the library's text encryption takes: Windows-1252 with LF line
// ends, limited to what the library's filter carries unchanged (app/LibraryCharacters: other
// characters in plain form, or the document refused). The document is read as app/OutsideText
// reads every text from outside (its byte order mark, else each part in the set it was written
// in: UTF-8 or the setting's set) and its line ends as app/LineEnds counts them; an HPRIM result
// of the library has its labels and its decoded text (Mac OS Roman) brought into the same form.
#pragma once

#include <QByteArray>

#include "app/LibraryCharacters.h"

namespace LibraryText {

using Conversion = LibraryCharacters::Conversion;

// accents: 1 for Mac texts, any other value for Windows texts.
Conversion fromDocument(const QByteArray& data, int accents);

// A document mailed in clear (to an establishment's proxy), with the set its bytes are in: as it
// stands when it holds nothing but the setting's set, else its text in UTF-8.
struct ClearText {
    QByteArray bytes;
    QByteArray charset;
};
ClearText clearText(const QByteArray& data, int accents);

// The result text of the library's HPRIM decoding: UTF-8 labels, header fields as the laboratory
// wrote them (taken as Windows-1252), then the decoded text in Mac OS Roman.
Conversion fromHprimResult(const QByteArray& result);

}  // namespace LibraryText
