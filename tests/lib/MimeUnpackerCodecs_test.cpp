// The MIME unpacker's building blocks: searches, Base64, quoted-printable, encoded words,
// parameters and the UTF-8 conversion.
#include "MimeBase64.h"
#include "MimeEncodedWords.h"
#include "MimeLatin1.h"
#include "MimeParameters.h"
#include "MimeQuotedPrintable.h"
#include "MimeSearch.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;

TEST(MimeSearch, LongPosFromFoldsOnlyAsciiLetters) {
    EXPECT_EQ(LongPosFrom("content-TYPE:", "x: 1\r\nContent-Type: a", 0), 6);
    EXPECT_EQ(LongPosFrom("ab", "abxab", 1), 3);
    EXPECT_EQ(LongPosFrom("\xE9", "\xC9\xE9", 0), 1);  // bytes above ASCII compare exactly
    EXPECT_EQ(LongPosFrom("abc", "ab", 0), -1);
    EXPECT_EQ(LongPosFrom("abc", "xxabd", 0), -1);
}

TEST(MimeSearch, HeaderTestsStopAtTheBlankLine) {
    const std::string crlf = "A: 1\r\nB: 2\r\n\r\nC: 3\r\n";
    EXPECT_EQ(LongPosFromUntilCR("B: 2", crlf, 0), 6);
    EXPECT_EQ(LongPosFromUntilCR("C: 3", crlf, 0), -1);
    EXPECT_EQ(LongPosFromUntilCR("C: 3", "A: 1\nB: 2\n\nC: 3\n", 0), -1);
    EXPECT_EQ(LongPosFromUntilCR("C: 3", "A: 1\r\nC: 3", 0), 6);  // no blank line: all headers
}

TEST(MimeSearch, BodyStartsAfterTheFirstBlankLine) {
    EXPECT_EQ(GetDebutUtile("A: 1\r\n\r\nbody"), 8);
    EXPECT_EQ(GetDebutUtile("A: 1\n\nbody"), 6);
    EXPECT_EQ(GetDebutUtile("A: 1\r\rbody"), 6);
    EXPECT_EQ(GetDebutUtile("A: 1\r\nbody"), 0);
    // A bare LF LF in a later body does not stretch the header block of a CR LF part.
    EXPECT_EQ(GetDebutUtile("A: 1\r\n\r\nx\n\ny"), 8);
}

struct BoundaryCase {
    std::string text;
    std::string boundary;
    char ending;  // the character at the position returned; 0 for a result of 0
};

class MimeBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(MimeBoundary, ReadsTheValue) {
    const auto& c = GetParam();
    std::string boundary = "stale";
    const std::ptrdiff_t end = GetBoundaryValue(c.text, boundary);
    EXPECT_EQ(boundary, c.boundary);
    if (c.ending == 0) {
        EXPECT_EQ(end, 0);
    } else {
        ASSERT_GT(end, 0);
        EXPECT_EQ(c.text[end], c.ending);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MimeBoundary,
    ::testing::Values(
        BoundaryCase{"Content-Type: multipart/mixed; boundary=\"a b\"\r\n\r\n", "--a b", '"'},
        BoundaryCase{"Content-Type: multipart/mixed; BOUNDARY=xy; charset=z\r\n\r\n", "--xy", ';'},
        BoundaryCase{"Content-Type: multipart/mixed; boundary=xy\r\nX: 1\r\n\r\n", "--xy", '\r'},
        // LF-only mail: the line end closes an unquoted value too.
        BoundaryCase{"Content-Type: multipart/mixed; boundary=xy\nX: 1\n\n", "--xy", '\n'},
        // Folded headers are read unfolded: the line break goes, the blank after it stays
        // inside the quotes; before a value it is only white space.
        BoundaryCase{"Content-Type: multipart/mixed; boundary=\r\n xy\r\n\r\n", "--xy", '\r'},
        BoundaryCase{"Content-Type: multipart/mixed;\r\n\tboundary=\r\n\t\"xy\"\r\n\r\n", "--xy",
                     '"'},
        BoundaryCase{"Content-Type: multipart/mixed; boundary=\"x\r\n\ty\"\r\n\r\n", "--x\ty", '"'},
        BoundaryCase{"Content-Type: multipart/mixed; boundary=\"x\n y\"\n\n", "--x y", '"'},
        BoundaryCase{"Content-Type: multipart/mixed; boundary=x\r\n y  \r\n\r\n", "--x y", '\r'},
        // A quote left open ends with its header; a backslash quotes the next character.
        BoundaryCase{"Content-Type: multipart/mixed; boundary=\"xy\r\nX: 1\r\n\r\n", "--xy", '\r'},
        BoundaryCase{"Content-Type: multipart/mixed; boundary=\"x\\\"y\"\r\n\r\n", "--x\"y", '"'},
        BoundaryCase{"Subject: x\r\n\r\nboundary=\"late\"\r\n", "", 0},
        BoundaryCase{"Content-Type: text/plain\r\n\r\n", "", 0},
        BoundaryCase{"Content-Type: multipart/mixed; boundary=\"open", "", 0},
        BoundaryCase{
            "Content-Type: multipart/mixed; boundary=\"" + std::string(300, 'b') + "\"\r\n\r\n",
            "--" + std::string(248, 'b'), '"'},
        // Only the Content-Type field's own parameter counts; a comment after it is no part of
        // it.
        BoundaryCase{"X-Old: multipart/mixed; boundary=old\r\nContent-Type: multipart/mixed; "
                     "x-note=\"boundary=evil\"; boundary=\"new\"\r\n\r\n",
                     "--new", '"'},
        BoundaryCase{"Content-Type: multipart/mixed; boundary=xy (comment; more)\r\n\r\n", "--xy",
                     '\r'},
        BoundaryCase{"Content-Type: text/plain\r\nX-Old: multipart/mixed; boundary=old\r\n\r\n", "",
                     0}));

TEST(MimeBase64, DecodesSkippingWhiteSpaceAndCountingErrors) {
    struct Case {
        std::string input;
        std::string output;
        std::int32_t errors;
    };
    for (const Case& c :
         {Case{"QUJD", "ABC", 0}, Case{"QU\r\nJ D\t", "ABC", 0}, Case{"QQ==", "A", 0},
          Case{"QUI=", "AB", 0}, Case{"QU*JD", "ABC", 1}, Case{"QUJD==QUJD", "ABCABC", 2}}) {
        char out[16];
        std::int32_t length = sizeof out;
        std::int32_t errors = -1;
        Dec64 state;
        EXPECT_EQ(Decode64(c.input, out, length, state, errors), MorvResult::kOk) << c.input;
        EXPECT_EQ(std::string(out, length), c.output) << c.input;
        EXPECT_EQ(errors, c.errors) << c.input;
        EXPECT_EQ(state.errorTotal, c.errors) << c.input;
    }
}

TEST(MimeBase64, StopsWhenTheOutputIsFull) {
    char out[2];
    std::int32_t length = 2;
    std::int32_t errors = 0;
    Dec64 state;
    EXPECT_EQ(Decode64("QUJD", out, length, state, errors), MorvResult::kDecode64OutputFull);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(std::string(out, 2), "AB");
}

TEST(MimeBase64, TheFinishingCallCountsAnIncompleteGroup) {
    struct Case {
        std::string input;
        std::int32_t finishing;
    };
    for (const Case& c : {Case{"QUJD", 0}, Case{"QUJD=", 1}, Case{"Q", 1}, Case{"QQ", 2},
                          Case{"QQ=", 1}, Case{"QQ==", 0}, Case{"QUI", 1}, Case{"QUI=", 0}}) {
        char out[8];
        std::int32_t length = sizeof out;
        std::int32_t errors = 0;
        Dec64 state;
        Decode64(c.input, out, length, state, errors);
        std::int32_t none = 0;
        EXPECT_EQ(Decode64({}, out, none, state, errors), MorvResult::kOk);
        EXPECT_EQ(errors, c.finishing) << c.input;
        EXPECT_EQ(none, 0);
    }
}

TEST(MimeBase64, EncodesAndReportsTheLengthNeeded) {
    for (const auto& [input, output] : {std::pair{""s, ""s},
                                        {"A"s, "QQ=="s},
                                        {"AB"s, "QUI="s},
                                        {"ABC"s, "QUJD"s},
                                        {"\xFF\x00\x10"s, "/wAQ"s}}) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        std::uint32_t needed = 99;
        EXPECT_EQ(encode64(input, out, sizeof out, &needed), MorvResult::kOk);
        EXPECT_EQ(needed, output.size());
        EXPECT_EQ(std::string(out), output);
    }
    char exact[4];
    std::memset(exact, 'x', sizeof exact);
    EXPECT_EQ(encode64("A", exact, 4, nullptr), MorvResult::kOk);  // no room for a terminator
    EXPECT_EQ(std::string(exact, 4), "QQ==");
    std::uint32_t needed = 0;
    EXPECT_EQ(encode64("ABCD", exact, 4, &needed), MorvResult::kEncodeTooSmall);
    EXPECT_EQ(needed, 8u);
}

TEST(MimeBase64, EncodeThenDecodeGivesEveryByteBack) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 131) & 0xFF);
    std::string symbols(1400, '\0');
    ASSERT_EQ(encode64(bytes, symbols.data(), symbols.size(), nullptr), MorvResult::kOk);
    const DecodedBase64 decoded = decodeBase64Body(symbols.c_str());
    EXPECT_EQ(decoded.bytes, bytes);
    EXPECT_TRUE(decoded.complete);
}

TEST(MimeQuotedPrintable, DecodesEscapesAndSoftLineBreaks) {
    for (const auto& [input, output] : {
             std::pair{"=41=42"s, "AB"s},
             {"a=4"s, "a"s},                          // cut short: dropped
             {"a=\r\nb"s, "ab"s},                     // soft line break
             {"a=\nb"s, "ab"s},                       // soft line break of an LF-only mail
             {"caf=e9 caf=E9"s, "caf\xE9 caf\xE9"s},  // either case
             {"a = b =ZZ"s, "a = b =ZZ"s},            // no escape: kept
             {"x="s, "x"s},
             {"=00"s, "\0"s},
             {"a_b"s, "a_b"s},
             // Blanks at the end of a line were added on the way (RFC 2045): they go, also
             // between a soft line break's "=" and its line end; blanks before the "=" are text.
             {"trail  \r\nnext \t\nlast\t\rend  "s, "trail\r\nnext\nlast\rend"s},
             {"soft=  \r\nbreak=\t\nhere= \rand=  "s, "softbreakhereand"s},
             {"keep =\r\nthis\t=\nand = that"s, "keep this\tand = that"s},
         }) {
        EXPECT_EQ(Convert7bitsToWin(input), output) << input;
    }
    EXPECT_EQ(decodeQEncodedText("a_b=5F"), "a b_");
    // An encoded word has no lines: its blanks stay.
    EXPECT_EQ(decodeQEncodedText("a_ "), "a  ");
    EXPECT_EQ(GetDeciFromHex('e', '9'), 0xE9);
    EXPECT_EQ(GetDeciFromHex('E', 'g'), -1);
}

struct WordCase {
    std::string text;
    std::string decoded;
    std::int32_t code;
};

class MimeEncodedWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(MimeEncodedWords, Decode) {
    const auto& c = GetParam();
    std::string out = "stale";
    EXPECT_EQ(LowDeISOChaine(c.text, out), c.code);
    EXPECT_EQ(out, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MimeEncodedWords,
    ::testing::Values(
        WordCase{"=?iso-8859-1?Q?caf=E9?=", "caf\xE9", 1},
        WordCase{"=?utf-8?B?w6k=?=", "\xC3\xA9", 2}, WordCase{"=?UTF-8?b?w6k=?=", "\xC3\xA9", 2},
        WordCase{"=?iso-8859-1?q?a=41?=", "aA", 1},
        WordCase{"=?iso-8859-1?Q?caf=e9?=", "caf\xE9", 1},
        WordCase{"=?utf-8?Q?a_b=5Fc?=", "a b_c", 2},
        // White space between adjacent words goes, also across a folded line; not elsewhere.
        WordCase{"x =?iso-8859-1?Q?a?= =?iso-8859-1?Q?b?= y", "x ab y", 1},
        WordCase{"=?utf-8?Q?a?=\r\n\t=?utf-8?Q?b?=", "ab", 2},
        WordCase{"=?utf-8?Q?a?= - =?utf-8?Q?b?=", "a - b", 2},
        WordCase{"=?utf-8?Q?a?= =?koi8-r?Q?b?=", "ab", 2}, WordCase{"=?koi8-r?Q?b?=", "b", 0},
        WordCase{"=?ISO-8859-15?Q?=A4?=", "\xA4", 1}, WordCase{"plain text", "plain text", 0},
        WordCase{"a =?utf-8?Q?x", "a =?utf-8?Q?x", 2}, WordCase{"a =?utf-8 b", "a =?utf-8 b", 0},
        WordCase{"ok =?utf-8?Q?=C3=A9?= then =?broken", "ok \xC3\xA9 then =?broken", 2},
        WordCase{std::string(300, 'x') + "=?utf-8?Q?=C3=A9?=", std::string(300, 'x') + "\xC3\xA9",
                 2}));

TEST(MimeEncodedWords, SubjectCharsetComesFromACrLfHeaderBlock) {
    EXPECT_EQ(GetEncodingSubject("From: a\r\nSubject: =?UTF-8?Q?=C3=A9t=C3=A9?=\r\n\r\nb"), 2);
    EXPECT_EQ(GetEncodingSubject("Subject: =?iso-8859-1?Q?=E9t=E9?=\r\nX: 1\r\n\r\nb"), 1);
    EXPECT_EQ(GetEncodingSubject("Subject: plain\r\n\r\n"), 0);
    EXPECT_EQ(GetEncodingSubject("From: a\r\n\r\nSubject: =?utf-8?Q?x?=\r\n"), 0);
    // Only CR LF headers are recognised.
    EXPECT_EQ(GetEncodingSubject("Subject: =?utf-8?Q?x?=\n\nbody"), 0);
    // A folded subject is read whole, its encoded words on the continuation lines too.
    EXPECT_EQ(GetEncodingSubject("Subject: Compte rendu de\r\n =?UTF-8?Q?l=27=C3=A9cho?=\r\n"
                                 "X: =?iso-8859-1?Q?x?=\r\n\r\nb"),
              2);
}

TEST(MimeLatin1, ConvertsTheSequencesItKnows) {
    for (const auto& [input, output] : {
             std::pair{"\xC3\xA9t\xC3\xA9"s, "\xE9t\xE9"s},
             {"\xC3\x9F\xC3\xA0\xC3\xBC"s, "\xDF\xE0\xFC"s},
             {"\xC3\xA6"s, "\x9C"s},
             {"\xC3\xB0\xC3\xB7"s, "\xB0\xB7"s},
             {"\xC3\x89"s, "\x89"s},  // capitals lose their lead byte
             {"\xC2\xB0\xC2\xB5\xC5\x93"s, "\xB0\xB5\x9C"s},
             {"\xC2\xA0"s, "\xA0"s},
             {"a\xC3"s, "a"s},
             {"\xC3\xC3\xA9"s, "\xE9"s},
             {"plain \xE2\x82\xAC"s, "plain \xE2\x82\xAC"s},
         }) {
        EXPECT_EQ(VardekConvertUTF8ToPC(input), output);
    }
}

struct NameCase {
    std::string headers;
    std::string name;
};

class MimeFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(MimeFileName, IsExtracted) {
    std::string out = "stale";
    ExtractFileName(GetParam().headers, out);
    EXPECT_EQ(out, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MimeFileName,
    ::testing::Values(
        NameCase{"Content-Disposition: attachment; filename=\"r.pdf\"", "r.pdf"},
        NameCase{"Content-Disposition: attachment; filename=r.pdf; size=3\r\nX: \"q\"", "r.pdf"},
        NameCase{"Content-Disposition: attachment;\r\n filename=r.pdf\r\nX: y", "r.pdf"},
        NameCase{"Content-Type: a/b; name=\"n.txt\"\r\nContent-Disposition: attachment; "
                 "filename=\"f.txt\"",
                 "f.txt"},
        NameCase{"Content-Type: a/b; name=\"n.txt\"", "n.txt"},
        NameCase{"Content-Disposition: attachment; filename=\"=?UTF-8?Q?caf=C3=A9.txt?=\"",
                 "caf\xC3\xA9.txt"},
        NameCase{"Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf",
                 "r\xC3\xA9sum\xC3\xA9.pdf"},
        NameCase{"Content-Disposition: attachment;\r\n filename*0*=iso-8859-1'fr'tr%E8s;\r\n"
                 " filename*1=\" long\";\r\n filename*2*=%20nom.txt",
                 "tr\xE8s long nom.txt"},
        NameCase{"Content-Type: a/b; name=\"=?UTF-8?B?csOpc3Vtw6kucGRm?=\"\r\n"
                 "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf",
                 "r\xC3\xA9sum\xC3\xA9.pdf"},
        // As an unfolded "filename=" CR LF TAB "value" reads.
        NameCase{"Content-Disposition: attachment; filename=\t\"a b.pdf\"", "a b.pdf"},
        // An unquoted value runs to ";" or the end of its field, blanks inside it kept; a blank
        // before another parameter ends it (the ";" is missing there).
        NameCase{"Content-Disposition: attachment; filename=Compte rendu.pdf\r\nX: y",
                 "Compte rendu.pdf"},
        NameCase{"Content-Disposition: attachment; filename=\tCompte rendu.pdf \t; size=3",
                 "Compte rendu.pdf"},
        NameCase{"Content-Type: a/b; name=Compte rendu.pdf", "Compte rendu.pdf"},
        NameCase{"Content-Disposition: attachment; filename=r.pdf size=3", "r.pdf"},
        // Quoted strings are read whole, with their escapes; a comment is no part of a value.
        NameCase{"Content-Disposition: attachment; x-note=\"see filename=evil.exe\"; "
                 "filename=\"good.pdf\"",
                 "good.pdf"},
        NameCase{"Content-Disposition: attachment; filename=\"a\\\"b.pdf\"", "a\"b.pdf"},
        NameCase{"Content-Disposition: attachment; filename=scan(1) (copie)", "scan(1)"},
        NameCase{"Content-Disposition: attachment; filename=Rapport final v=2.pdf",
                 "Rapport final v=2.pdf"},
        // Names come from the Content-Disposition and Content-Type fields only.
        NameCase{"Content-Description: see filename=evil.exe\r\n"
                 "Content-Disposition: attachment; filename=good.pdf",
                 "good.pdf"},
        NameCase{"Content-Disposition: attachment", ""},
        NameCase{"Content-Disposition: attachment; xfilename=\"no\"", ""}));

TEST(MimeParameters, QuotedValueAndToken) {
    std::string out;
    ExtractGuillementToken("a; charset=\"utf-8\"; x", "charset=", out);
    EXPECT_EQ(out, "utf-8");
    ExtractGuillementToken("a; charset=utf-8 ; x", "charset=", out);
    EXPECT_EQ(out, "utf-8");
    ExtractGuillementToken("a; x=1", "charset=", out);
    EXPECT_EQ(out, "");
}

}  // namespace
