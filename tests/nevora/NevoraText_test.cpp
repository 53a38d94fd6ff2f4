/*
 * Checks text conversion in both directions between bytes and QString, and the flattening of a
 * text to one line.
 */
#include "nevora/NevoraText.h"

#include <gtest/gtest.h>

#include <QList>
#include <utility>

namespace {

TEST(NevoraText, DecodesUtf8ElseWindows1252) {
    // E9 74 E9 is not valid UTF-8, so it is read as Windows-1252.
    const QList<std::pair<QByteArray, QString>> cases = {
        {"abc", "abc"},
        {"\xc3\xa9t\xc3\xa9", QString::fromUtf8("\xc3\xa9t\xc3\xa9")},
        {"\xe9t\xe9", QString::fromUtf8("\xc3\xa9t\xc3\xa9")},
        {"\x80 \x9c", QString::fromUtf8("\xe2\x82\xac \xc5\x93")},
        // Bytes that Windows-1252 leaves undefined keep their Latin-1 code points.
        {"\xe9\x81", QString::fromUtf8("\xc3\xa9\xc2\x81")},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(NevoraText::decode(bytes), text) << bytes.constData();
}

TEST(NevoraText, LibraryTextIsWindows1252WithAQuestionMarkForTheRest) {
    EXPECT_EQ(NevoraText::toLibrary(QString::fromUtf8("\xc3\xa9\xe2\x82\xac")), "\xe9\x80");
    // Ł in its Latin form; an emoji has none.
    EXPECT_EQ(NevoraText::toLibrary(QString::fromUtf8("a\xc5\x81z\xf0\x9f\x98\x80")), "aLz?");
    EXPECT_EQ(NevoraText::toLibrary("line\nend"), "line\nend");
}

TEST(NevoraText, OneLine) {
    // Each break character becomes one blank, so CR LF gives two; U+2028 counts as a break and the
    // tab stays. The literal is split because the e would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(NevoraText::oneLine(QString::fromUtf8("a\r\nb\nc\rd\xe2\x80\xa8"
                                                    "e\tf")),
              "a  b c d e\tf");
}

}  // namespace
