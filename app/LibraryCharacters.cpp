#include "app/LibraryCharacters.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <array>

#include "app/Charset.h"

namespace {

using LibraryCharacters::Approximation;

// Ordered by character. The Windows-1252 characters are those whose byte the filter turns into
// another (tests/app/LibraryCharacters_test.cpp runs every byte through it); the others are
// characters of Mac texts and UTF-8 documents that Windows-1252 lacks and plain letters say.
constexpr std::array<Approximation, 29> kApproximations{{
    // The five bytes Windows-1252 leaves undefined, read as the C1 controls of the same code.
    {U'\u0081', "?"},
    {U'\u008D', "?"},
    {U'\u008F', "?"},
    {U'\u0090', "?"},
    {U'\u009D', "?"},
    {U'\u00A0', " "},                // no-break space
    {U'\u00A4', "?"},                // currency sign: no currency can be told from it
    {U'\u00A6', "|"},                // broken bar
    {U'\u00AA', "a"},                // feminine ordinal
    {U'\u00AF', "-"},                // macron
    {U'\u00B4', "'"},                // acute accent
    {U'\u00BE', "3/4", true},        // three quarters
    {U'\u00D0', "D"},                // eth
    {U'\u00DD', "Y"},                // Y acute
    {U'\u0160', "S"},                // S caron
    {U'\u0161', "s"},                // s caron
    {U'\u017D', "Z"},                // Z caron
    {U'\u017E', "z"},                // z caron
    {U'\u02DC', "~"},                // small tilde
    {U'\u2018', "'", false, false},  // left single quotation mark
    {U'\u2019', "'", false, false},  // right single quotation mark
    {U'\u201A', "'"},                // single low quotation mark
    {U'\u201E', "\""},               // double low quotation mark
    {U'\u2022', "-"},                // bullet
    {U'\u2044', "/"},                // fraction slash
    {U'\u2264', "<="},
    {U'\u2265', ">="},
    {U'\uFB01', "fi"},
    {U'\uFB02', "fl"},
}};

static_assert(std::is_sorted(kApproximations.begin(), kApproximations.end(),
                             [](const Approximation& a, const Approximation& b) {
                                 return a.character < b.character;
                             }));

QByteArray utf8Of(char32_t character) {
    return QString::fromUcs4(&character, 1).toUtf8();
}

// As the log shows it: the character itself, or its code when it shows nothing of its own.
QByteArray shown(char32_t character) {
    const QString text = QString::fromUcs4(&character, 1);
    const QChar::Category category = QChar::category(character);
    if (QChar::isSpace(character) || category == QChar::Other_Control ||
        category == QChar::Other_Format)
        return "U+" + QByteArray::number(static_cast<uint>(character), 16)
                          .toUpper()
                          .rightJustified(4, '0');
    return text.toUtf8();
}

class Writer {
public:
    explicit Writer(qsizetype size) { text_.reserve(size); }

    void plain(char32_t character, const Approximation& a) {
        if (a.apartFromDigits && !text_.isEmpty() && text_.back() >= '0' && text_.back() <= '9')
            text_ += ' ';
        text_ += a.plain;
        if (a.said) name(character);
    }
    void byte(char b) { text_ += b; }
    void questionMark(char32_t character) {
        text_ += '?';
        name(character);
    }

    LibraryCharacters::Conversion done() {
        QByteArray spelledOut;
        for (const char32_t c : named_) spelledOut += (spelledOut.isEmpty() ? "" : " ") + shown(c);
        return {std::move(text_), {}, spelledOut};
    }

private:
    void name(char32_t character) {
        if (!named_.contains(character)) named_ << character;
    }

    QByteArray text_;
    QList<char32_t> named_;
};

}  // namespace

std::span<const Approximation> LibraryCharacters::approximations() {
    return kApproximations;
}

const Approximation* LibraryCharacters::approximationOf(char32_t character) {
    const auto found =
        std::lower_bound(kApproximations.begin(), kApproximations.end(), character,
                         [](const Approximation& a, char32_t c) { return a.character < c; });
    if (found == kApproximations.end() || found->character != character) return nullptr;
    return &*found;
}

LibraryCharacters::Conversion LibraryCharacters::fromText(QStringView text, Missing missing) {
    Writer writer(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (c < 0x80) {
            writer.byte(static_cast<char>(c));
        } else if (const Approximation* a = approximationOf(c)) {
            writer.plain(c, *a);
        } else if (const std::optional<char> b = Charset::windows1252Byte(c)) {
            writer.byte(*b);
        } else if (missing == Missing::QuestionMark) {
            writer.questionMark(c);
        } else {
            return {std::nullopt, utf8Of(c), {}};
        }
    }
    return writer.done();
}

void LibraryCharacters::addSpelledOut(QByteArray& list, const QByteArray& more) {
    for (const QByteArray& item : more.split(' ')) {
        if (item.isEmpty() || list.split(' ').contains(item)) continue;
        if (!list.isEmpty()) list += ' ';
        list += item;
    }
}
