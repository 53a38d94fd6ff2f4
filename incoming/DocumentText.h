// Text transformations of received documents: the library's text in the program's working form,
// the write rule of the two document settings, quoted-printable and XML escaping.
#pragma once

#include <QByteArray>

namespace DocumentText {

inline constexpr const char* kMacRoman = "MACINTOSH";
inline constexpr const char* kLatin1 = "ISO-8859-1";

// What the conversions of one document could not read: bytes not valid in the set the text says
// it is in and characters the target set cannot even approximate, each written "?", or a set
// that is not known at all, whose bytes are then written as they came.
struct Unreadable {
    qsizetype count = 0;
    bool unknownSet = false;
    // The set the text was read in when its declared one could not read it as a whole.
    const char* readAs = nullptr;
    bool any() const { return count > 0 || unknownSet || readAs; }
};

// Decrypted text (Windows-1252, LF) in the given set (Mac Roman or Latin-1) with CR line ends.
QByteArray workingForm(const QByteArray& windows1252, const char* charset, Unreadable& unreadable);

// The document's bytes: fCR 0 removes every LF, otherwise CR LF (Mac Roman) or CR kept
// (Latin-1); faccents 1 makes Mac Roman, any other value Latin-1, whatever the line ends. from is
// the character set the text says it is in; a text that set cannot read as a whole is read in the
// one it is valid in (UTF-8, else Windows-1252), and one declared UTF-8 that holds Windows-1252
// beside its UTF-8 part by part, each part in its set; said in readAs. A character the target set
// lacks is approximated, never dropped silently; what cannot be read is marked and counted, and
// the rest still converted.
QByteArray applyWriteRule(QByteArray text, const char* from, qint32 fCR, qint32 faccents,
                          Unreadable& unreadable);

// Quoted-printable decoding by the library's decoder (QuotedPrintable::decode): "=XX" escapes,
// soft line breaks and the blanks at line ends taken out.
QByteArray decodeQuotedPrintable(const QByteArray& text);

// The five XML special characters as entities.
QByteArray xmlEscaped(const QByteArray& value);

}  // namespace DocumentText
