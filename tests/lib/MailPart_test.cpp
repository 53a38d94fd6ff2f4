// The MIME part model: reading a part's header lines and parameters, decoding on demand with the
// character-set conversion, the codecs in both directions, views and regeneration.
#include "MailPart.h"
#include "GMimeReference.h"
#include "MailModelLeaves.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace MorvResult;

MailPart partOf(const std::string& segment) {
    MailPart part;
    EXPECT_EQ(
        part.initFromMultiPartContent(segment.data(), static_cast<std::int32_t>(segment.size())),
        kOk);
    return part;
}

std::string decoded(MailPart& part) {
    return readOut(part, &MailPart::getDecodedContentLenght, &MailPart::getDecodedContent);
}
std::string boundary(MailPart& part) {
    return readOut(part, &MailPart::getBoundaryLenght, &MailPart::getBoundary);
}
std::string charset(MailPart& part) {
    return readOut(part, &MailPart::getCharsetLenght, &MailPart::getCharset);
}

TEST(MailPartHeaders, FoldedLinesJoinAndParametersEndWhereTheirValueEnds) {
    MailPart folded = partOf(
        "Content-Type: multipart/alternative;\r\n\tboundary=\"b1\"\r\nContent-ID: "
        "<part1.abc>\r\n\r\nbody");
    const char* line = nullptr;
    ASSERT_EQ(folded.getFirstHeader(line), kOk);
    EXPECT_STREQ(line, "Content-Type: multipart/alternative; boundary=\"b1\"");
    EXPECT_EQ(boundary(folded), "b1");
    EXPECT_EQ(readOut(folded, &MailPart::getContentIDLenght, &MailPart::getContentID), "part1.abc");
    EXPECT_EQ(folded.getHeaderAt(2, line), kPartNothing);
    EXPECT_EQ(line, nullptr);

    // A quoted boundary ends at its closing quote, an unquoted one at ";" or white space, so
    // that a "type" parameter after it is not taken in.
    const struct {
        const char* header;
        const char* boundary;
    } cases[] = {
        {"multipart/mixed; boundary=\"b2\"; x=y", "b2"},
        {"multipart/related; boundary=----=_Part_1; type=\"text/html\"", "----=_Part_1"},
        {"multipart/related; boundary=b3 type=text/html", "b3"},
        {"multipart/mixed; BOUNDARY=\"with space\"", "with space"},
        {"multipart/mixed; boundary=b4 (comment)", "b4"},
        {"multipart/mixed; x-note=\"boundary=no\"; boundary=b5", "b5"},
    };
    for (const auto& c : cases) {
        MailPart part = partOf(std::string("Content-Type: ") + c.header + "\r\n\r\nx");
        EXPECT_EQ(boundary(part), c.boundary) << c.header;
    }

    MailPart text = partOf("Content-Type: text/plain; charset=UTF-8; format=flowed\r\n\r\nx");
    EXPECT_EQ(charset(text), "UTF-8");

    // A comment or a NUL ends the type, the transfer encoding and the disposition.
    using namespace std::string_literals;
    MailPart commented = partOf(
        "Content-Type: text/plain (texte); charset=us-ascii (Plain text)\r\n"
        "Content-Transfer-Encoding: base64\0\r\nContent-Disposition: inline (vu)\r\n\r\neA=="s);
    EXPECT_EQ(readOut(commented, &MailPart::getContentTypeLenght, &MailPart::getContentType),
              "text/plain");
    EXPECT_EQ(charset(commented), "us-ascii");
    EXPECT_EQ(readOut(commented, &MailPart::getContentDispositionLenght,
                      &MailPart::getContentDisposition),
              "inline");
    EXPECT_EQ(decoded(commented), "x");
}

TEST(MailPartHeaders, NamesAreDecodedFromTheirEncodedForms) {
    MailPart part = partOf(
        "Content-Type: application/pdf; name=\"=?UTF-8?B?csOpc3VsdGF0LnBkZg==?=\"\r\n"
        "Content-Disposition: attachment;\r\n "
        "filename*=iso-8859-1''r%E9sultat%20final.pdf\r\n\r\n");
    EXPECT_EQ(readOut(part, &MailPart::getPjNameLenght, &MailPart::getPjName),
              "r\xC3\xA9sultat.pdf");
    EXPECT_EQ(readOut(part, &MailPart::getFileNameLenght, &MailPart::getFileName),
              "r\xE9sultat final.pdf");
    EXPECT_EQ(
        readOut(part, &MailPart::getContentDispositionLenght, &MailPart::getContentDisposition),
        "attachment");
}

TEST(MailPartHeaders, PlainNamesRunToTheirSemicolonAndKeepEveryByte) {
    using namespace std::string_literals;
    const struct {
        std::string headers;
        std::string name;  // both the file name and the attachment name
    } cases[] = {
        // As Apple Mail writes it.
        {"Content-Type: application/pdf;\r\n\tname=Compte rendu.pdf\r\n"
         "Content-Disposition: attachment;\r\n\tfilename=Compte rendu.pdf",
         "Compte rendu.pdf"},
        {"Content-Type: application/pdf; name= Compte rendu.pdf ; x=1\r\n"
         "Content-Disposition: attachment; filename=\tCompte rendu.pdf\t;size=3",
         "Compte rendu.pdf"},
        // A NUL stays in the name, for the unpacker to refuse it whole.
        {"Content-Type: application/pdf; name=\"r.exe\0.pdf\"\r\n"
         "Content-Disposition: attachment; filename=r.exe\0.pdf"s,
         "r.exe\0.pdf"s},
    };
    for (const auto& c : cases) {
        MailPart part = partOf(c.headers + "\r\n\r\nx");
        EXPECT_EQ(readOut(part, &MailPart::getFileNameLenght, &MailPart::getFileName), c.name)
            << c.headers;
        EXPECT_EQ(readOut(part, &MailPart::getPjNameLenght, &MailPart::getPjName), c.name)
            << c.headers;
    }
}

TEST(MailPartHeaders, APartWithoutHeadersIsAllBody) {
    MailPart part = partOf("\r\nfirst line: not a header\r\n");
    std::int32_t count = -1;
    part.getNumberOfHeader(count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(decoded(part), "first line: not a header\r\n");
}

TEST(MailPartDecoding, TransferEncodingsAndCharsets) {
    const struct {
        const char* headers;
        std::string body;
        std::string expected;
        const char* charsetAfter;
    } cases[] = {
        {"Content-Transfer-Encoding: quoted-printable", "caf=E9 =3D a=\r\nb == =41",
         "caf\xE9 = ab = A", ""},
        // Lower-case escapes decode as upper-case ones.
        {"Content-Transfer-Encoding: quoted-printable", "d=c3=a9j=C3=A0", "d\xC3\xA9j\xC3\xA0", ""},
        {"Content-Transfer-Encoding: base64", "QQ==", "A", ""},
        {"Content-Transfer-Encoding: BASE64", "QU\r\nJD\r\n", "ABC", ""},
        {"Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64",
         "w6k=", "\xE9", "ISO8859-1"},
        {"Content-Type: text/plain; charset=\"utf-8\"", std::string("\xC3\xA9\0\xE2\x82\xAC", 6),
         std::string("\xE9\0\xA1", 3), "ISO8859-1"},
        {"Content-Type: text/plain; charset=ISO-8859-2",
         "\xA3\xF3"
         "d\xBC",
         "L\xF3"
         "dz",
         "ISO8859-1"},
        {"Content-Type: text/plain; charset=US-ASCII", "plain", "plain", "ISO8859-1"},
        {"Content-Type: text/html; charset=UTF-8", "\xC3\xA9", "\xC3\xA9", "UTF-8"},
    };
    for (const auto& c : cases) {
        MailPart part = partOf(std::string(c.headers) + "\r\n\r\n" + c.body);
        EXPECT_EQ(decoded(part), c.expected) << c.headers;
        if (*c.charsetAfter != 0) {
            EXPECT_EQ(charset(part), c.charsetAfter) << c.headers;
        }
    }
}

std::string encodeQp(const std::string& bytes) {
    std::string out;
    EXPECT_EQ(MailPart::encodeQuotedPrintable(bytes, out), kOk);
    return out;
}

// Long runs of bytes that all need three characters grow the output well past the first guess.
TEST(MailPartCodecs, QuotedPrintableEncodingOfLongRunsDecodesBackInGMime) {
    std::string accents;
    for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";
    std::string binary;
    for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
    const std::vector<std::string> inputs = {accents, binary, "trailing space \r\nand tab\t",
                                             std::string(200, 'x') + "=" + std::string(100, ' ')};
    for (const std::string& input : inputs) {
        const std::string encoded = encodeQp(input);
        for (std::size_t start = 0; start < encoded.size();) {
            const std::size_t end = std::min(encoded.find("\r\n", start), encoded.size());
            EXPECT_LE(end - start, 76u);
            EXPECT_NE(encoded[end - 1], ' ');
            start = end + 2;
        }
        std::string back;
        MailPart::decodeQuotedPrintable(encoded, back);
        EXPECT_EQ(back, input);
        const GMimeMail read = gmimeRead(
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
            "quoted-printable\r\n\r\n" +
            encoded);
        ASSERT_EQ(read.leaves.size(), 1u);
        EXPECT_EQ(read.leaves[0].bytes, input);
    }
}

TEST(MailPartCodecs, QuotedPrintableDecodingDropsTheBlanksAtLineEnds) {
    std::string out;
    MailPart::decodeQuotedPrintable("a==b  \r\nsoft=  \r\nx  ==y", out);
    EXPECT_EQ(out, "a=b\r\nsoftx  =y");
}

TEST(MailPartCodecs, Base64LinesOf75Symbols) {
    std::string out;
    MailPart::encodeBase64("A", out);
    EXPECT_EQ(out, "QQ==");
    MailPart::encodeBase64(std::string(57, 'z'), out);
    EXPECT_EQ(out.size(), 78u);
    EXPECT_EQ(out.substr(75, 2), "\r\n");
    MailPart::encodeBase64(std::string(56, 'z'), out);
    EXPECT_EQ(out.find("\r\n"), std::string::npos);
    std::string bytes;
    for (int i = 0; i < 4099; ++i) bytes += static_cast<char>(i * 7);
    MailPart::encodeBase64(bytes, out);
    std::string back;
    EXPECT_EQ(MailPart::decodeBase64(out.data(), static_cast<std::int32_t>(out.size()), back), kOk);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(MailPart::decodeBase64(nullptr, 0, back), kPartNoDestination);
}

TEST(MailPartViews, CopiesKeepOneLevelOfViews) {
    MailPart main = partOf("Content-Type: text/plain\r\n\r\nmain");
    auto* view = new MailPart(partOf("Content-Type: text/html\r\n\r\n<p>view</p>"));
    view->addAlternativeView(new MailPart(partOf("Content-Type: text/enriched\r\n\r\ndeeper")));
    main.addAlternativeView(view);
    const MailPart copy(main);
    std::int32_t count = 0;
    copy.getNumberOfAlternativeView(count);
    ASSERT_EQ(count, 1);
    MailPart* first = nullptr;
    copy.getAlternativeViewAt(0, first);
    ASSERT_NE(first, view);
    first->getNumberOfAlternativeView(count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(decoded(*first), "<p>view</p>");
    copy.getAlternativeViewAt(1, first);
    EXPECT_EQ(first, nullptr);
}

TEST(MailPartGeneration, RegeneratedTextReadsBackWithTheSameContent) {
    MailPart part = partOf(
        "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"note.txt\"\r\n\r\nw6l0w6k=");
    ASSERT_EQ(part.generateEml(), kOk);
    const std::string text =
        readOut(part, &MailPart::getPartContentLenght, &MailPart::getPartContent);
    EXPECT_NE(text.find("Content-Type: text/plain; charset=ISO-8859-1\r\n"), std::string::npos);
    EXPECT_NE(text.find("filename=\"note.txt\""), std::string::npos);
    EXPECT_EQ(decoded(part), "\xE9t\xE9");
}

}  // namespace
