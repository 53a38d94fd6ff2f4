// A document's text in the form the library's text encryption takes: Windows-1252 with LF line
// ends, limited to what the library's filter carries unchanged (app/LibraryCharacters: other
// characters in plain form, or the document refused). A Mac text comes from Mac OS Roman with CR
// breaks; a Windows text has its CR LF made LF, and is read as UTF-8 when it is valid UTF-8 with
// characters beyond ASCII (a UTF-8 document given to the Windows setting), else as
// Windows-1252; an HPRIM result of the library has its labels and its decoded text (Mac OS Roman)
// brought into the same form.
#pragma once

#include <QByteArray>

#include "app/LibraryCharacters.h"

namespace LibraryText {

using Conversion = LibraryCharacters::Conversion;

// accents: 1 for Mac texts, any other value for Windows texts.
Conversion fromDocument(const QByteArray& data, int accents);

// The result text of the library's HPRIM decoding: UTF-8 labels, header fields as the laboratory
// wrote them (taken as Windows-1252), then the decoded text in Mac OS Roman.
Conversion fromHprimResult(const QByteArray& result);

}  // namespace LibraryText
