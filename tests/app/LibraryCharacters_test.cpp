// The one table of plain forms against the library's two filter tables: every byte value goes
// out and back, and either comes back as it was or has a plain form that does.
#include "app/LibraryCharacters.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "TextFilter.h"
#include "app/Charset.h"

namespace {

// What the recipient's library gives back of bytes the sender's library took.
std::string roundTrip(std::string bytes) {
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    TextFilter::toInner(data, bytes.size());
    TextFilter::toOuter(data, bytes.size());
    return bytes;
}

bool survives(const std::string& bytes) {
    return roundTrip(bytes) == bytes;
}

std::string hex(int byte) {
    return QByteArray::number(byte, 16).toStdString();
}

// Every Windows-1252 byte (the five undefined ones read as C1 controls): it survives both filters
// and goes as it is, or it does not and its plain form, which does, goes instead. CR is a line
// end either way (it comes back as LF).
TEST(LibraryCharacters, EveryWindowsByteSurvivesTheFiltersOrHasAPlainFormThatDoes) {
    int approximated = 0;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("byte 0x" + hex(b));
        if (b == '\r') {
            EXPECT_EQ(roundTrip("\r"), "\n");
            continue;
        }
        const std::string byte(1, static_cast<char>(b));
        const QString character = Charset::fromWindows1252(QByteArray(byte.data(), 1));
        ASSERT_EQ(character.size(), 1);
        const char32_t c = character.front().unicode();
        const LibraryCharacters::Conversion sent = LibraryCharacters::fromText(character);
        ASSERT_TRUE(sent.text);
        if (survives(byte)) {
            EXPECT_EQ(LibraryCharacters::wireByte(c), byte[0]) << "carried, so it goes as it is";
            EXPECT_EQ(sent.text->toStdString(), byte);
            continue;
        }
        EXPECT_FALSE(LibraryCharacters::wireByte(c));
        const std::optional<LibraryCharacters::PlainForm> form = LibraryCharacters::plainFormOf(c);
        ASSERT_TRUE(form) << "changed by the filters without a plain form";
        ++approximated;
        EXPECT_FALSE(form->text.isEmpty());
        // A form that stands apart takes no blank at the start of a text.
        EXPECT_EQ(*sent.text, form->text.startsWith(' ') ? form->text.mid(1) : form->text);
        EXPECT_TRUE(survives(form->text.toStdString()));
    }
    // 22 bytes the filters changed in silence, and the two single quotes.
    EXPECT_EQ(approximated, 24);
}

// Every character of the Basic Multilingual Plane that the filters do not carry: the plain form
// the transliteration gives it, when it has one, goes through both filter tables unchanged.
TEST(LibraryCharacters, EveryPlainFormSurvivesTheFilters) {
    int forms = 0;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (LibraryCharacters::wireByte(c)) continue;
        const std::optional<LibraryCharacters::PlainForm> form = LibraryCharacters::plainFormOf(c);
        if (!form) continue;
        ++forms;
        SCOPED_TRACE("U+" + QByteArray::number(static_cast<uint>(c), 16).toStdString() + " as " +
                     form->text.toStdString());
        ASSERT_TRUE(survives(form->text.toStdString()));
        ASSERT_FALSE(form->text.contains('\r'));
        ASSERT_FALSE(form->text.contains('\n'));
    }
    // Latin letters with their marks, Greek, Cyrillic, the CJK ideographs and the rest.
    EXPECT_GT(forms, 20000);
}

// The plain forms of the characters today's documents carry.
TEST(LibraryCharacters, PlainForms) {
    const struct {
        char32_t character;
        QByteArray plain;  // Windows-1252
    } cases[] = {
        {U'\u202F', " "},    {U'\u2009', " "},    {U'\u00A0', " "},   {U'\u2212', "-"},
        {U'\u2011', "-"},    {U'\u03BC', "\xB5"}, {U'\u2265', ">="},  {U'\u2264', "<="},
        {U'\u2022', "-"},    {U'\u0160', "S"},    {U'\u0141', "L"},    {U'\u00BE', " 3/4"},
        {U'\uFB01', "fi"},   {U'\u2044', "/"},    {U'\u0301', ""},     {U'\u200B', ""},
        {U'\u0419', "J"},    {U'\u2019', "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(LibraryCharacters::shown(c.character).toStdString());
        const std::optional<LibraryCharacters::PlainForm> form =
            LibraryCharacters::plainFormOf(c.character);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->text, c.plain);
    }
    for (const char32_t none : {U'\u221E', U'\u221A', U'\u2260', U'\U0001F600', U'\u2206'})
        EXPECT_FALSE(LibraryCharacters::plainFormOf(none)) << LibraryCharacters::shown(none).constData();
}

// Every Mac OS Roman character: it goes as a Windows-1252 byte or a plain form, either of which
// survives the filters, or the document is refused; the refused ones are exactly those that have
// no Latin form at all.
TEST(LibraryCharacters, EveryMacCharacterGoesSafelyOrIsRefused) {
    QString refused;
    for (int b = 0x80; b < 256; ++b) {
        SCOPED_TRACE("Mac byte 0x" + hex(b));
        const QString character = Charset::fromMacRoman(QByteArray(1, static_cast<char>(b)));
        const LibraryCharacters::Conversion sent = LibraryCharacters::fromText(character);
        if (!sent.text) {
            EXPECT_EQ(sent.unconvertible, character.toUtf8());
            refused += character;
            continue;
        }
        EXPECT_TRUE(survives(sent.text->toStdString()));
    }
    // ≠ ∞ ∂ ∑ ∏ ∫ √ ≈ ◊, the Apple logo and six spacing accents.
    EXPECT_EQ(refused, Charset::fromMacRoman("\xAD\xB0\xB6\xB7\xB8\xBA\xC3\xC5\xD7\xF0\xF9\xFA\xFB"
                                             "\xFD\xFE\xFF"))
        << refused.toStdString();
}

TEST(LibraryCharacters, ConversionsNameWhatTheyWroteInPlainForm) {
    const struct {
        const char* what;
        QString text;
        LibraryCharacters::Missing missing;
        std::optional<QByteArray> sent;
        QByteArray spelledOut;
        QByteArray unconvertible;
    } cases[] = {
        {"each once, in the order met, blanks by their code",
         QString::fromUtf8("a\u00A0b • c\u00A0• ≥"), LibraryCharacters::Missing::Refuse,
         "a b - c - >=", "U+00A0 • ≥", ""},
        {"three quarters apart from a number", QString::fromUtf8("1¾ et ¾ et x¾"),
         LibraryCharacters::Missing::Refuse, "1 3/4 et 3/4 et x 3/4", "¾", ""},
        {"the single quotes go unsaid", QString::fromUtf8("l’été ‘a’"),
         LibraryCharacters::Missing::Refuse, "l'\xE9t\xE9 'a'", "", ""},
        {"no form: refused", QString::fromUtf8("a ≥ ∞"), LibraryCharacters::Missing::Refuse,
         std::nullopt, "", "∞"},
        {"no form: a question mark, named", QString::fromUtf8("Ł\u00A0😀"),
         LibraryCharacters::Missing::QuestionMark, "L ?", "Ł U+00A0 😀", ""},
        {"an invisible character held is said by its code", QString::fromUtf8("a\u2028b"),
         LibraryCharacters::Missing::Refuse, std::nullopt, "", "U+2028"},
        {"NUL and controls go as they are", QString::fromLatin1("a\0\x01", 3),
         LibraryCharacters::Missing::Refuse, QByteArray("a\0\x01", 3), "", ""},
        // Beside its base a plain digit would read as another number: an explicit exponent or
        // index.
        {"raised and lowered runs", QString::fromUtf8("10⁹ 10⁻³ Cl⁻ x⁽ⁿ⁾ pCO₂ H₂O"),
         LibraryCharacters::Missing::Refuse, "10^9 10^-3 Cl^- x^(n) pCO_2 H_2O", "⁹ ⁻ ⁽ ⁿ ⁾ ₂", ""},
        // Raised letters alone are an abbreviation's or an ordinal's: letters.
        {"raised letters", QString::fromUtf8("Mᵐᵉ Martin, le 1ᵉʳ, le 5ᵉ, Dʳ"),
         LibraryCharacters::Missing::Refuse, "Mme Martin, le 1er, le 5e, Dr", "ᵐ ᵉ ʳ", ""},
        // The mathematical letters alone are still an exponent or an index: 2ⁿ is not 2n.
        {"mathematical letters", QString::fromUtf8("2ⁿ xⁱ aₙ, le 2ⁿᵈ"),
         LibraryCharacters::Missing::Refuse, "2^n x^i a_n, le 2nd", "ⁿ ⁱ ₙ ᵈ", ""},
        {"a run the filter carries stays, an ordinal indicator is a letter",
         QString::fromUtf8("m² 10²⁰ 1ª 2º"), LibraryCharacters::Missing::Refuse,
         "m\xB2 10^20 1a 2\xBA", "⁰ ª", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LibraryCharacters::Conversion result = LibraryCharacters::fromText(c.text, c.missing);
        EXPECT_EQ(result.text, c.sent);
        EXPECT_EQ(result.spelledOut, c.spelledOut);
        EXPECT_EQ(result.unconvertible, c.unconvertible);
    }

    QByteArray list = "Š U+00A0";
    LibraryCharacters::addSpelledOut(list, "• U+00A0 Š ¾");
    EXPECT_EQ(list, "Š U+00A0 • ¾");
}

}  // namespace
