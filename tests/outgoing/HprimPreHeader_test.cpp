// Folding the HPRIM transport pre-header into lines 11 and 12, and the key named on line 11.
#include "outgoing/HprimPreHeader.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

// Lays out a 256-byte block of blanks with one field at byte 0 and the other at byte 80. Each
// replace swaps as many bytes as it inserts, so the length stays 256 as long as the first field
// fits in 80 bytes and the second in 176; "LABO-CODE" fills bytes 0 to 8 and "CAB1" bytes 80 to
// 83.
QByteArray preHeader(const QByteArray& first, const QByteArray& second) {
    QByteArray header(256, ' ');
    header.replace(0, first.size(), first);
    header.replace(80, second.size(), second);
    return header;
}

// n lines "L1".."Ln", each followed by the separator, the last one only when finalBreak.
QByteArray lines(int n, const QByteArray& separator, bool finalBreak) {
    QByteArray text;
    for (int i = 1; i <= n; ++i) {
        text += "L" + QByteArray::number(i);
        // With n = 12, finalBreak gives 12 separators and 13 pieces when split, the last one
        // empty; without it there are 11 separators and 12 pieces. The "too few pieces" cases rest
        // on this difference.
        if (i < n || finalBreak) text += separator;
    }
    return text;
}

struct FoldCase {
    const char* what;
    QByteArray text;
    bool macText;
    QByteArray expected;  // empty: the text comes back unchanged
};

TEST(HprimPreHeaderTest, FoldsThePreHeaderIntoLinesElevenAndTwelve) {
    const QByteArray header = preHeader("LABO-CODE", "CAB1");
    QByteArray twelve;
    for (int i = 1; i <= 12; ++i)
        twelve += (i == 11   ? QByteArray("x......... LABO-CODE")
                   : i == 12 ? QByteArray("x......... CAB1")
                             : "L" + QByteArray::number(i)) +
                  "\r\n";
    // The same twelve lines ended by a lone CR, then three more, with no CR after L15 because the
    // input has no final break either.
    QByteArray fifteenMac = twelve;
    fifteenMac.replace("\r\n", "\r");
    fifteenMac += "L13\rL14\rL15";
    const FoldCase cases[] = {
        {"12 lines and a final break", header + lines(12, "\r\n", true), false, twelve},
        {"12 lines without a final break: too few pieces",
         header + lines(12, "\r\n", false),
         false,
         {}},
        {"no break after the pre-header", header + QByteArray(44, 'a'), false, {}},
        {"CR LF lines written as Mac lines, the last line kept", header + lines(15, "\r\n", false),
         true, fifteenMac},
        {"lone LF lines written with CR LF", header + lines(12, "\n", true), false, twelve},
        // Lines counted at any line end, however they mix.
        {"LF lines, then CR LF lines", header + lines(10, "\n", true) + "L11\r\nL12\r\n", false,
         twelve},
        {"CR lines, then LF lines", header + lines(10, "\r", true) + "L11\nL12\n", false, twelve},
        {"CR LF lines, then CR lines", header + lines(11, "\r\n", true) + "L12\r", false, twelve},
        // The pre-header starts after the mark, which stays in front.
        {"UTF-8 behind its byte order mark", "\xEF\xBB\xBF" + header + lines(12, "\r\n", true),
         false, "\xEF\xBB\xBF" + twelve},
    };
    for (const FoldCase& c : cases) {
        QByteArray first;
        QByteArray second;
        const QByteArray result = HprimPreHeader::fold(c.text, c.macText, first, second);
        // An empty expected value stands for the input itself, so no case in this table can expect
        // an empty result.
        EXPECT_EQ(result, c.expected.isEmpty() ? c.text : c.expected) << c.what;
        // Both fields are checked for the unchanged texts too: fold hands them out even when it
        // finds too few lines to fold them into.
        EXPECT_EQ(first, "LABO-CODE") << c.what;
        EXPECT_EQ(second, "CAB1") << c.what;
    }
}

TEST(HprimPreHeaderTest, ShortTextsAndBlankFields) {
    // Seeded with a value so that the checks below prove fold clears both, rather than leaving
    // them untouched.
    QByteArray first = "old";
    QByteArray second = "old";
    // The boundary length: a pre-header with nothing after it is not read, even though its fields
    // are filled.
    const QByteArray exactly256 = preHeader("LABO", "CAB1");
    EXPECT_EQ(HprimPreHeader::fold(exactly256, false, first, second), exactly256);
    EXPECT_TRUE(first.isEmpty());
    EXPECT_TRUE(second.isEmpty());

    const QByteArray blank = preHeader("", "") + lines(12, "\n", true);
    const QByteArray result = HprimPreHeader::fold(blank, true, first, second);
    EXPECT_TRUE(first.isEmpty());
    EXPECT_TRUE(result.contains("\rx......... \rx......... \r"));
}

// A line end inside the pre-header is no line of the text: the lines after it are counted.
TEST(HprimPreHeaderTest, LineEndsInsideThePreHeaderDoNotCount) {
    QByteArray header = preHeader("LABO", "CAB1");
    // Two bytes for two, past both fields, so the block keeps its 256 bytes and its field
    // positions.
    header.replace(200, 2, "\r\n");
    QByteArray first;
    QByteArray second;
    const QByteArray folded =
        HprimPreHeader::fold(header + lines(14, "\n", true), false, first, second);
    EXPECT_EQ(folded.split('\n').value(10), "x......... LABO\r");
    EXPECT_FALSE(folded.contains(header));
}

TEST(HprimPreHeaderTest, KeyOnLineEleven) {
    auto withLine11 = [](int n, const QByteArray& separator, bool finalBreak) {
        QByteArray text = lines(n, separator, finalBreak);
        return text.replace("L11" + separator, "x......... CAB1  " + separator);
    };
    // The cases pin the threshold: 14 lines yield the key, 13 or fewer yield an empty one,
    // whichever line ends are used.
    const struct {
        const char* what;
        QByteArray text;
        QByteArray key;
    } cases[] = {
        {"14 CR LF lines", withLine11(14, "\r\n", false), "CAB1"},
        {"14 LF lines", withLine11(14, "\n", false), "CAB1"},
        {"13 Mac lines without a final CR", withLine11(13, "\r", false), ""},
        {"12 CR LF lines: LF is the separator, too few pieces", withLine11(12, "\r\n", false), ""},
        {"line 11 no longer than its prefix", lines(14, "\n", false), ""},
        {"12 CR lines, then LF lines", withLine11(12, "\r", true) + "L13\nL14\n", "CAB1"},
        {"10 LF lines, then CR LF lines",
         withLine11(10, "\n", true) + "x......... CAB1\r\nL12\r\nL13\r\nL14", "CAB1"},
        {"12 CR LF lines and a last one: 13 lines", withLine11(12, "\r\n", true) + "L13", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HprimPreHeader::keyOnLine11(c.text), c.key) << c.what;
}

}  // namespace
