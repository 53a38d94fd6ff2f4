// Documents and HPRIM results in the form the library's text encryption takes: Windows-1252 with
// LF line ends.
#include "outgoing/LibraryText.h"

#include <gtest/gtest.h>

#include "app/Charset.h"

namespace {

// The conversion result is dereferenced unchecked, so a literal must hold only characters that Mac
// Roman has.
QByteArray mac(const char* utf8) {
    return *Charset::convert(utf8, "UTF-8", "MACINTOSH");
}
QByteArray cp1252(const char* utf8) {
    return *Charset::convert(utf8, "UTF-8", "CP1252");
}

TEST(LibraryTextTest, Documents) {
    struct Case {
        const char* name;
        QByteArray data;
        int accents;
        // No value means the document has no faithful form, which differs from an empty text.
        std::optional<QByteArray> text;
        // Each character replaced by plain letters, listed once in order of first appearance: ≥
        // occurs twice in the "spelled out" row but is reported once.
        QByteArray spelledOut;
        // Holds only the first character that stops the conversion: "a ≥ b ∞ π" gives ∞, without
        // π, and leaves spelledOut empty although ≥ came earlier.
        QByteArray unconvertible;
    };
    const Case cases[] = {
        {"Mac text", mac("été\rà bientôt\r\n"), 1, cp1252("été\nà bientôt\n"), "", ""},
        {"Windows text keeps its bytes, an undefined one as ?", "a\x80\r\nb\x81\r", 2,
         "a\x80\nb?\n", "U+0081", ""},
        {"a UTF-8 document in the Windows setting", "\xC3\xA9t\xC3\xA9\r\n\xE2\x80\xA2", 2,
         "\xE9t\xE9\n-", "\xE2\x80\xA2", ""},
        {"a UTF-8 document with a character no form fits", "\xC3\xA9 \xE2\x88\x9E", 2, std::nullopt,
         "", "\xE2\x88\x9E"},
        {"bytes that are not UTF-8 are Windows-1252", "\xE9t\xE9 \xC3", 2, "\xE9t\xE9 \xC3", "",
         ""},
        {"spelled out", mac("≤ 3, ≥ 4, ﬁn ﬂeur 1⁄2 ≥"), 1,
         "<= 3, >= 4, fin fleur 1/2 >=", "≤ ≥ ﬁ ﬂ ⁄", ""},
        {"no faithful form", mac("a ≥ b ∞ π"), 1, std::nullopt, "", "∞"},
        {"not equal is no plain-letter sign", mac("≠"), 1, std::nullopt, "", "≠"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryText::Conversion result = LibraryText::fromDocument(c.data, c.accents);
        // Compares optionals, so a missing text matches only std::nullopt and never an empty
        // string.
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.spelledOut, c.spelledOut);
        EXPECT_EQ(result.unconvertible, c.unconvertible);
    }
}

// The result text as the library builds it: UTF-8 labels, raw header fields, Mac text.
QByteArray hprimResult(const QByteArray& emetteur, const QByteArray& medecin,
                       const QByteArray& decoded) {
    // The literal is split after \xA9 because a hex escape takes every hex digit that follows, and
    // "dec" would become part of it.
    return "[En-t\xC3\xAAte]\nEmetteur = " + emetteur +
           "\nCabinet = \nM\xC3\xA9"
           "decin = " +
           medecin + "\nASCII = 0\nDate = 03/02/2014\nHeure = 09:05:07\n\n[Texte]" + decoded;
}

TEST(LibraryTextTest, HprimResults) {
    const QByteArray header1252 = cp1252(
        "[En-tête]\nEmetteur = LABO\nCabinet = \nMédecin = Dr A?B\n"
        "ASCII = 0\nDate = 03/02/2014\nHeure = 09:05:07\n\n[Texte]");
    const LibraryText::Conversion plain =
        LibraryText::fromHprimResult(hprimResult("LABO", "Dr A?B", mac("à jeun â î ô\rfin\r")));
    EXPECT_EQ(plain.text, header1252 + cp1252("à jeun â î ô\nfin\n"));

    // A laboratory field that imitates the labels changes nothing of the layout.
    const QByteArray tricky =
        "X\nM\xC3\xA9"
        "decin = Z\n\n[Texte]\x88";
    // The imitated [Texte] must not start the Mac text: byte 0x88 would then become à (0xE9 is é,
    // 0xE0 is à), yet it is expected back as 0x88.
    const LibraryText::Conversion imitated =
        LibraryText::fromHprimResult(hprimResult(tricky, "Dr", mac("é")));
    // Stops the test here when there is no text, since the next checks dereference it.
    ASSERT_TRUE(imitated.text);
    EXPECT_TRUE(imitated.text->startsWith(cp1252("[En-tête]\nEmetteur = ") + tricky));
    EXPECT_TRUE(
        imitated.text->endsWith(cp1252("\nMédecin = Dr\nASCII = 0\nDate = 03/02/2014\n"
                                       "Heure = 09:05:07\n\n[Texte]é")));

    const LibraryText::Conversion infinite =
        LibraryText::fromHprimResult(hprimResult("LABO", "Dr", mac("∞")));
    EXPECT_FALSE(infinite.text);
    // The character is reported in UTF-8, as Windows-1252 cannot hold it.
    EXPECT_EQ(infinite.unconvertible, "∞");
}

}  // namespace
