// Text transformations of received documents: the library's text in the program's working form,
// the write rule of the two document settings, quoted-printable and XML escaping.
#pragma once

#include <QByteArray>

namespace DocumentText {

inline constexpr const char* kMacRoman = "MACINTOSH";
inline constexpr const char* kLatin1 = "ISO-8859-1";

// Decrypted text (Windows-1252, LF) in the given set (Mac Roman or Latin-1) with CR line ends.
QByteArray workingForm(const QByteArray& windows1252, const char* charset);

// The document's bytes: fCR 0 removes every LF, otherwise CR LF (Mac Roman) or CR kept
// (Latin-1); faccents 1 keeps or makes Mac Roman, any other value Latin-1. from is the character
// set the text is in. A character the target set lacks is approximated, never dropped silently.
QByteArray applyWriteRule(QByteArray text, const char* from, qint32 fCR, qint32 faccents);

// Quoted-printable decoding by the library's decoder (QuotedPrintable::decode): "=XX" escapes,
// soft line breaks and the blanks at line ends taken out.
QByteArray decodeQuotedPrintable(const QByteArray& text);

// The five XML special characters as entities.
QByteArray xmlEscaped(const QByteArray& value);

}  // namespace DocumentText
