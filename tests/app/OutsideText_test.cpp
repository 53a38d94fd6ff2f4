// One reading for every text from outside: the byte order mark decides, UTF-8 is read by
// sequence, a stray byte in the setting's set, the text composed; line ends of every tool.
#include "app/OutsideText.h"

#include <gtest/gtest.h>

#include <span>

#include "app/Charset.h"
#include "app/LineEnds.h"

namespace {

using OutsideText::ByteSet;
using OutsideText::Form;

// Bytes from outside, read in the setting's byte set: the text they must give, and its form.
struct Reading {
    const char* what;
    QByteArray bytes;
    ByteSet set;
    const char* text;  // UTF-8
    Form form;
};

void ExpectEachReads(std::span<const Reading> cases) {
    for (const Reading& c : cases) {
        SCOPED_TRACE(c.what);
        const OutsideText::Text read = OutsideText::read(c.bytes, c.set);
        EXPECT_EQ(read.text.toUtf8(), QByteArray(c.text));
        EXPECT_EQ(read.form, c.form);
    }
}

TEST(OutsideText, ReadsWhatEachToolWrites) {
    const Reading cases[] = {
        {"ASCII", "abc\r\n", ByteSet::MacRoman, "abc\r\n", Form::Ascii},
        {"Windows-1252", "H\xE9l\xE8ne \x80", ByteSet::Windows1252, "Hélène €", Form::ByteSet},
        {"Mac OS Roman", "H\x8El\x8Fne \xDB", ByteSet::MacRoman, "Hélène €", Form::ByteSet},
        {"UTF-8 in the Mac setting", "H\xC3\xA9l\xC3\xA8ne", ByteSet::MacRoman, "Hélène",
         Form::Utf8},
        {"UTF-8 with its mark", "\xEF\xBB\xBF\xC3\xA9", ByteSet::Windows1252, "é", Form::Utf8},
        {"only the mark", "\xEF\xBB\xBF", ByteSet::Windows1252, "", Form::Utf8},
        {"a Windows-1252 line in UTF-8", "\xC3\xA9t\xC3\xA9\n\xE9t\xE9", ByteSet::Windows1252,
         "été\nété", Form::Mixed},
        {"a Mac OS Roman byte in UTF-8", "\xC2\xB5 \x8E", ByteSet::MacRoman, "µ é", Form::Mixed},
        {"a sequence cut short", "\xC3\xA9\xE2\x89", ByteSet::Windows1252, "é\xC3\xA2\xE2\x80\xB0",
         Form::Mixed},
        {"overlong and surrogate forms are bytes", "\xC0\xAF\xED\xA0\x80", ByteSet::Windows1252,
         "\xC3\x80\xC2\xAF\xC3\xAD\xC2\xA0\xE2\x82\xAC", Form::ByteSet},
        {"a mark further on goes",
         "a\xEF\xBB\xBF"
         "b",
         ByteSet::Windows1252, "ab", Form::Utf8},
        {"an accent written apart is composed", "Le\xCC\x81on", ByteSet::Windows1252, "Léon",
         Form::Utf8},
        {"UTF-16 LE", QByteArray("\xFF\xFEH\0\xE9\0\x65\x22", 8), ByteSet::MacRoman, "Hé≥",
         Form::Utf16},
        {"UTF-16 BE, a mark further on, a character beyond the plane",
         QByteArray("\xFE\xFF\0a\xFE\xFF\xD8\x3D\xDE\x00", 10), ByteSet::Windows1252,
         "a\xF0\x9F\x98\x80", Form::Utf16},
        {"UTF-16 with an odd last byte",
         QByteArray("\xFF\xFE"
                    "a\0b",
                    5),
         ByteSet::Windows1252, "a\xEF\xBF\xBD", Form::Utf16},
        // A quote or dash before an accented letter spells a lone Armenian or Cyrillic letter.
        {"Mac OS Roman l’état, d’écrire",
         "l\xD5\x8Etat, d\xD5\x8E"
         "crire",
         ByteSet::MacRoman, "l’état, d’écrire", Form::ByteSet},
        {"Windows-1252 ÝŠ", "\xDD\x8A", ByteSet::Windows1252, "ÝŠ", Form::ByteSet},
        // A letter beside words of its own script is that script's.
        {"Cyrillic words and an initial", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F",
         ByteSet::MacRoman, "Иван П", Form::Utf8},
    };
    ExpectEachReads(cases);
}

QByteArray in(const char* utf8, ByteSet set) {
    return *Charset::convert(utf8, Charset::kUtf8,
                             set == ByteSet::MacRoman ? Charset::kMacRoman : Charset::kWindows1252);
}

// The reading is decided by the whole text, never by one byte pair: a single-byte text whose
// typography spells a UTF-8 sequence here and there reads in its set; UTF-8 reads as UTF-8
// unless all it holds beyond ASCII is what no running text writes alone.
TEST(OutsideText, TheWholeTextDecidesItsReading) {
    const Reading cases[] = {
        // é, a no-break space and » spell U+983B; É and a no-break space the IPA letter ɠ.
        {"Windows, a word's last accent, a no-break space and a sign",
         in("Aspect du sérum\u00A0: «\u00A0hémolysé\u00A0»", ByteSet::Windows1252),
         ByteSet::Windows1252, "Aspect du sérum\u00A0: «\u00A0hémolysé\u00A0»", Form::ByteSet},
        {"Windows, ANDRÉ and a no-break space, nothing else beyond ASCII",
         in("ANDR\u00C9\u00A0: X", ByteSet::Windows1252), ByteSet::Windows1252, "ANDRÉ\u00A0: X",
         Form::ByteSet},
        {"Windows, more bytes of sequences than stray ones",
         in("CÔTÉ\u00A0: GAUCHE", ByteSet::Windows1252), ByteSet::Windows1252, "CÔTÉ\u00A0: GAUCHE",
         Form::ByteSet},
        {"Windows, à, a no-break space and »",
         in("Tube «\u00A0déjà\u00A0» centrifugé", ByteSet::Windows1252), ByteSet::Windows1252,
         "Tube «\u00A0déjà\u00A0» centrifugé", Form::ByteSet},
        {"Mac, no-break spaces around ≥", in("DFG\u00A0≥\u00A060 mL/min", ByteSet::MacRoman),
         ByteSet::MacRoman, "DFG\u00A0≥\u00A060 mL/min", Form::ByteSet},
        {"Mac, a no-break space before É",
         in("Patiente\u00A0: Mme\u00A0Émilie DUPONT", ByteSet::MacRoman), ByteSet::MacRoman,
         "Patiente\u00A0: Mme\u00A0Émilie DUPONT", Form::ByteSet},
        {"Mac, a no-break space before µ", in("80\u00A0µmol/L", ByteSet::MacRoman),
         ByteSet::MacRoman, "80\u00A0µmol/L", Form::ByteSet},
        {"Mac, « before é spells a Latin letter no language writes",
         in("«état»", ByteSet::MacRoman), ByteSet::MacRoman, "«état»", Form::ByteSet},
        // UTF-8.
        {"UTF-8 Cyrillic initials beside a Cyrillic name",
         "Petrov \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2 \xD0\x98. \xD0\x90.",
         ByteSet::Windows1252, "Petrov Петров И. А.", Form::Utf8},
        {"UTF-8 behind its mark: the mark decides, even for an IPA letter alone",
         "\xEF\xBB\xBF\xC9\xA0 \xD0\x98.", ByteSet::Windows1252, "ɠ И.", Form::Utf8},
        {"UTF-8, a Greek letter of the sciences alone", "\xCE\xB2-HCG", ByteSet::Windows1252,
         "β-HCG", Form::Utf8},
        {"UTF-8, a power of ten", "10\xE2\x81\xB9/L", ByteSet::MacRoman, "10⁹/L", Form::Utf8},
        {"UTF-8, a sign beside an IPA letter: UTF-8 throughout", "\xC9\xA0 \xE2\x89\xA5",
         ByteSet::Windows1252, "ɠ ≥", Form::Utf8},
        {"UTF-8, a lone letter whose second byte Windows-1252 leaves undefined", "\xD0\x90.",
         ByteSet::Windows1252, "А.", Form::Utf8},
        // Both: most high bytes form UTF-8, a few stray.
        {"a UTF-8 body whose Windows-1252 footer spells an IPA letter",
         "r\xC3\xA9sultat \xC3\xA9lev\xC3\xA9 \xE2\x89\xA5 5\n" +
             in("Validé par ANDRÉ\u00A0: vu", ByteSet::Windows1252),
         ByteSet::Windows1252, "résultat élevé ≥ 5\nValidé par ANDRÉ\u00A0: vu", Form::Mixed},
    };
    ExpectEachReads(cases);
}

QByteArray utf8(const char* text) {
    return QByteArray(text);
}

// Each part in the set it was written in, whichever part holds more: a sequence is UTF-8 unless
// its single-byte reading is the likelier running text where it stands.
TEST(OutsideText, EachPartIsReadInTheSetItWasWrittenIn) {
    const char* results = "Créatinine : 80 µmol/L\nHémoglobine : 13,5 g/dL\n";
    const char* footer = "Société d’exercice libéral – siège : 4, rue de l’Église – Orléans\n";
    const std::string typed = std::string(results) + footer;
    const std::string headed = std::string(footer) + results;
    const Reading cases[] = {
        {"UTF-8 results, a Windows-1252 footer holding more accents",
         utf8(results) + in(footer, ByteSet::Windows1252), ByteSet::Windows1252, typed.c_str(),
         Form::Mixed},
        {"a Windows-1252 letterhead, then UTF-8 results",
         in(footer, ByteSet::Windows1252) + utf8(results), ByteSet::Windows1252, headed.c_str(),
         Form::Mixed},
        {"UTF-8 results, a Mac OS Roman footer", utf8(results) + in(footer, ByteSet::MacRoman),
         ByteSet::MacRoman, typed.c_str(), Form::Mixed},
        {"a Windows-1252 letter with a UTF-8 name merged in",
         in("Je vous adresse ", ByteSet::Windows1252) + utf8("Mme Hélène Müller") +
             in(", âgée de 72 ans, évoluant depuis février.", ByteSet::Windows1252),
         ByteSet::Windows1252,
         "Je vous adresse Mme Hélène Müller, âgée de 72 ans, évoluant depuis février.",
         Form::Mixed},
        {"a Windows-1252 word's É and a no-break space beside UTF-8 results",
         utf8(results) + in("Validé par ANDRÉ\u00A0: vu", ByteSet::Windows1252),
         ByteSet::Windows1252, "Créatinine : 80 µmol/L\nHémoglobine : 13,5 g/dL\nValidé par "
                               "ANDRÉ\u00A0: vu",
         Form::Mixed},
        // What UTF-8 holds beyond ASCII that no word of the text backs is UTF-8 all the same.
        {"a Greek capital as a sign, Windows", "\xCE\x94 INR : 0,4", ByteSet::Windows1252,
         "Δ INR : 0,4", Form::Utf8},
        {"a Greek capital before a hyphen, Mac", "\xCE\x93-GT", ByteSet::MacRoman, "Γ-GT",
         Form::Utf8},
        {"a unit's Greek capital, Mac", "R = 120 \xCE\xA9", ByteSet::MacRoman, "R = 120 Ω",
         Form::Utf8},
        {"a Vietnamese name, Windows", "TR\xC6\xAF\xC6\xA0NG Th\xE1\xBB\x8B Hoa",
         ByteSet::Windows1252, "TRƯƠNG Thị Hoa", Form::Utf8},
        {"a Vietnamese name, Mac", "M. Ph\xC6\xB0\xC6\xA1ng", ByteSet::MacRoman, "M. Phương",
         Form::Utf8},
        {"an ordinal's superscript letters, Mac", "Le 1\xE1\xB5\x89\xCA\xB3 janvier",
         ByteSet::MacRoman, "Le 1ᵉʳ janvier", Form::Utf8},
        {"an abbreviation's superscript letters, Mac", "M\xE1\xB5\x90\xE1\xB5\x89 Martin",
         ByteSet::MacRoman, "Mᵐᵉ Martin", Form::Utf8},
        {"a Vietnamese name and an ordinal beside a Windows-1252 footer",
         utf8("Mme Trương\nFracture du 5ᵉ métatarsien\n") +
             in("Validé par Dr Lefèvre", ByteSet::Windows1252),
         ByteSet::Windows1252, "Mme Trương\nFracture du 5ᵉ métatarsien\nValidé par Dr Lefèvre",
         Form::Mixed},
        // And the single-byte reading where it is the likelier text.
        {"Mac, a no-break space before ≥ and a number", in("80\u00A0≥mol", ByteSet::MacRoman),
         ByteSet::MacRoman, "80\u00A0≥mol", Form::ByteSet},
        // ʳ beside a no-break space that only the set reads: a word is written in one set.
        {"Mac, a capital, no-break spaces around ≥", in("K\u00A0≥\u00A05", ByteSet::MacRoman),
         ByteSet::MacRoman, "K\u00A0≥\u00A05", Form::ByteSet},
    };
    ExpectEachReads(cases);
}

// A part of a text (a description's value) is read with the whole text's evidence, not with its
// own few bytes alone.
TEST(OutsideText, APartIsReadWithTheWholeTextsEvidence) {
    // Alone, the Hausa ɗ spells "É—" in Windows-1252; beside "Zoé" the text is UTF-8.
    const QByteArray value = "A\xC9\x97" "ama";
    const QByteArray utf8Whole = "<NOM>" + value + "</NOM><PRENOM>Zo\xC3\xA9</PRENOM>";
    EXPECT_EQ(OutsideText::read(value, ByteSet::Windows1252).text, QString::fromUtf8("AÉ—ama"));
    const OutsideText::Evidence whole = OutsideText::Evidence::of(utf8Whole, ByteSet::Windows1252);
    const OutsideText::Text read = OutsideText::read(value, whole);
    EXPECT_EQ(read.text, QString::fromUtf8("Aɗama"));
    EXPECT_EQ(read.form, Form::Utf8);
    // Behind a byte order mark, every part is UTF-8.
    const OutsideText::Evidence marked =
        OutsideText::Evidence::of("\xEF\xBB\xBF<NOM>" + value + "</NOM>", ByteSet::Windows1252);
    EXPECT_EQ(OutsideText::read(value, marked).text, QString::fromUtf8("Aɗama"));
    // A Windows-1252 whole reads a Windows-1252 part in its set.
    const QByteArray windows = in("Validé par ANDRÉ\u00A0: vu", ByteSet::Windows1252);
    const OutsideText::Evidence set = OutsideText::Evidence::of(windows, ByteSet::Windows1252);
    EXPECT_EQ(OutsideText::read(windows.mid(11), set).text, QString::fromUtf8("ANDRÉ\u00A0: vu"));
}

TEST(LineEnds, EveryToolsLineEndIsOne) {
    const struct {
        QByteArray text;
        QByteArray lf;
    } cases[] = {
        {"a\r\nb\nc\rd", "a\nb\nc\nd"},
        {"a\r\r\nb\r\r\n", "a\nb\n"},
        {"a\r\rb", "a\n\nb"},
        {"a\n\rb", "a\n\nb"},
        {"a\r\r\r\nb", "a\n\nb"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(LineEnds::toLf(c.text), c.lf);
        EXPECT_EQ(LineEnds::toLf(QString::fromLatin1(c.text)), QString::fromLatin1(c.lf));
        EXPECT_EQ(LineEnds::split(c.text), c.lf.split('\n'));
    }
}

}  // namespace
