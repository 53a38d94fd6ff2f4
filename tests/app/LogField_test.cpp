/*
 * Pins down how logField turns a value from outside into one printable log field: control
 * characters are replaced, then a value that is too long is cut and marked with its full size.
 * Both the byte array and the QString overloads are covered, and lengths count in UTF-8 bytes for
 * both.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "app/LogField.h"

namespace {

// Taking numbers avoids a trap of string literals, where a hex escape swallows the hex digits
// after it: "\x9b2" would not be 0x9b followed by '2'.
QByteArray bytes(std::initializer_list<unsigned char> values) {
    QByteArray out;
    for (const unsigned char v : values) out += static_cast<char>(v);
    return out;
}

// What a field of a received mail may carry, and what reaches the log of it.
TEST(LogField, EveryControlCharacterIsReplaced) {
    // Tab, LF, VT, FF and CR each become a blank; the other controls and DEL become '?'. A C1 code
    // in UTF-8 takes two bytes but gives a single '?', while a lone high byte such as 0x8e is kept
    // as a letter of some other character set.
    const struct {
        const char* name;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"terminal escape (colour, title)", "a\x1b[31mred\x1b]0;pwned\x07z",
         "a?[31mred?]0;pwned?z"},
        {"DEL and backspace", "rm\x7f\x08x", "rm??x"},
        {"vertical tab and form feed", "a\vb\fc", "a b c"},
        {"CR, LF and TAB stay blanks", "a\rb\nc\td", "a b c d"},
        {"NUL", QByteArray("a\0b", 3), "a?b"},
        {"every C0 code but the blanks", bytes({0x01, 0x02, 0x0e, 0x1a, 0x1f}), "?????"},
        {"C1 codes in UTF-8 (CSI, NEL)", bytes({'a', 0xc2, 0x9b, '2', 'J', 0xc2, 0x85, 'b'}),
         "a?2J?b"},
        {"accented letters kept", "\xc3\xa9t\xc3\xa9 \xc2\xa0\xc2\xa9",
         "\xc3\xa9t\xc3\xa9 \xc2\xa0\xc2\xa9"},
        {"8-bit text of another character set kept", bytes({'d', 0x8e, 'j', 0xe0}),
         bytes({'d', 0x8e, 'j', 0xe0})},
        {"plain", "CAB1/doc.txt", "CAB1/doc.txt"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(logField(c.in), c.out) << c.name;
    EXPECT_EQ(logField(QString(QChar(0x9b)) + QChar(0x1b) + QStringLiteral("é")), "??\xc3\xa9");
}

TEST(LogField, ALongFieldIsCutAndMarked) {
    const QByteArray mark = "…[coupé : ";
    const QByteArray atBound(kLogFieldMaxBytes, 'r');
    const QByteArray replyTo10k(10 * 1024, 'r');
    // "é" is two bytes: the bound falls in the middle of one.
    const QByteArray accents =
        QByteArray(kLogFieldMaxBytes - 1, 'x') + QByteArray("\xc3\xa9").repeated(8);
    // The mark comes on top of the bound and states the size before the cut. In the accents case
    // the kept part is one byte shorter than the bound, because half of "é" would be invalid
    // UTF-8.
    const struct {
        const char* name;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"at the bound: whole", atBound, atBound},
        {"one byte over", atBound + 'z',
         atBound + mark + QByteArray::number(kLogFieldMaxBytes + 1) + " octets]"},
        {"10 KB Reply-To", replyTo10k, replyTo10k.left(kLogFieldMaxBytes) + mark + "10240 octets]"},
        {"never half a UTF-8 character", accents,
         QByteArray(kLogFieldMaxBytes - 1, 'x') + mark + QByteArray::number(accents.size()) +
             " octets]"},
        {"controls replaced before the cut", QByteArray(2000, '\x1b'),
         QByteArray(kLogFieldMaxBytes, '?') + mark + "2000 octets]"},
    };
    for (const auto& c : cases) EXPECT_EQ(logField(c.in), c.out) << c.name;
    // 3000 characters are 6000 bytes: the bound keeps half as many characters as bytes, and the
    // mark says 6000.
    EXPECT_EQ(logField(QString(3000, QChar(u'é'))),
              QString(kLogFieldMaxBytes / 2, QChar(u'é')).toUtf8() + mark + "6000 octets]");
}

}  // namespace
