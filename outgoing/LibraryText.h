// A document's text in the form the library's text encryption takes: Windows-1252 with LF line
// ends. A Mac text comes from Mac OS Roman with CR breaks; a Windows text keeps its bytes and has
// its CR LF made LF; an HPRIM result of the library has its labels and its decoded text (Mac OS
// Roman) brought into the same form.
#pragma once

#include <QByteArray>
#include <optional>

namespace LibraryText {

struct Conversion {
    // Nothing when a character has no Windows-1252 form and no faithful spelled-out one.
    std::optional<QByteArray> text;
    // Without text: the first such character (UTF-8).
    QByteArray unconvertible;
    // The characters written out in plain letters (UTF-8, each once, separated by blanks), such
    // as "≥" sent as ">=".
    QByteArray spelledOut;
};

// accents: 1 for Mac texts, any other value for Windows texts.
Conversion fromDocument(const QByteArray& data, int accents);

// The result text of the library's HPRIM decoding: UTF-8 labels, header fields as the laboratory
// wrote them (taken as Windows-1252), then the decoded text in Mac OS Roman.
Conversion fromHprimResult(const QByteArray& result);

}  // namespace LibraryText
