/*
 * Checks the XML that ConnectorXml renders from a set of values, along with its date stamp and
 * digit helpers. Most tests start from one filled sample, change a few values and render it again.
 * Layout is compared as exact bytes, while difficult values are read back through an XML parser,
 * which shows both that the output is well formed and what a receiver would see.
 */
#include "nevora/ConnectorXml.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "../support/ConnectorFixture.h"

namespace {

// A text from a literal that may hold NUL and other characters a C string cannot carry.
template <qsizetype N>
QString text(const char16_t (&literal)[N]) {
    // N counts the literal's closing NUL, so N - 1 drops that one and keeps those inside the text.
    return QString::fromUtf16(literal, N - 1);
}

ConnectorXmlValues sample() {
    ConnectorXmlValues v;
    v.messageId = "106";
    v.idEmetteur = "E1";
    v.stamp = "20240203090507";
    v.title = "Bilan";
    v.replyTo = "labo.nevora@net.example";
    v.idDestinataire = "D1";
    v.tg = "cab1";
    v.documents = {ConnectorDocument::of("105.txt", "/rx")};
    return v;
}

// The text between <tag> and </tag>, as an XML reader gives it.
QString readBack(const QByteArray& xml, const QString& tag) {
    // Only the first element with the tag counts, since later ones are skipped once found is set.
    // A parse error also ends the loop, hence the check after it.
    QXmlStreamReader reader(xml);
    QString found;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == tag &&
            found.isNull())
            found = reader.readElementText();
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return found;
}

TEST(ConnectorXml, LayoutDepthsAndOrder) {
    // The last two values, 105 and /rx/105.txt, are what ConnectorDocument::of derives from the
    // sample's file name and folder.
    const QByteArray expected = connector_fixture::connectorXml(
        {"106", "E1", "20240203090507", "Bilan", "labo.nevora@net.example", "D1", "cab1", "105",
         "/rx/105.txt"});
    EXPECT_EQ(ConnectorXml::render(sample()), expected);
}

TEST(ConnectorXml, EmptyValuesAndNoDocuments) {
    ConnectorXmlValues v = sample();
    v.idEmetteur.clear();
    v.idDestinataire.clear();
    v.tg.clear();
    v.documents.clear();
    const QByteArray xml = ConnectorXml::render(v);
    // An empty value keeps its element, as an opening and a closing tag on one line, and an empty
    // document list keeps its enclosing block.
    EXPECT_TRUE(xml.contains("\n\t\t\t<IdNevoraEmetteur></IdNevoraEmetteur>\n"));
    EXPECT_TRUE(xml.contains("\n\t\t\t<IdNevoraDestinataire></IdNevoraDestinataire>\n"));
    EXPECT_TRUE(xml.contains("\n\t\t\t<NomDestinataire></NomDestinataire>\n"));
    EXPECT_TRUE(xml.contains("\t\t<MSGDOCUMENTS>\n\t\t</MSGDOCUMENTS>\n"));
}

TEST(ConnectorXml, DocumentBlocks) {
    const ConnectorDocument text = ConnectorDocument::of("105.txt", "/rx");
    EXPECT_EQ(text.id, "105");
    EXPECT_TRUE(text.text);
    EXPECT_EQ(text.fullPath, "/rx/105.txt");
    const ConnectorDocument other = ConnectorDocument::of("105.pdf", "/rx");
    EXPECT_FALSE(other.text);
    ConnectorXmlValues v = sample();
    // The PDF replaces the sample's only document, so no text document is left that could bring in
    // the two tags.
    v.documents = {other};
    EXPECT_FALSE(ConnectorXml::render(v).contains("<TypeDoc>"));
    EXPECT_FALSE(ConnectorXml::render(v).contains("<Extension>"));
}

TEST(ConnectorXml, HostileValuesStayWellFormed) {
    struct Case {
        QString title;
        QString readAs;
    };
    // Characters that XML forbids and line breaks each become one space, so \r\n gives two; a lone
    // surrogate becomes U+FFFD. Markup comes back unchanged, even text that already looks escaped,
    // such as &amp;.
    const QList<Case> cases = {
        {"A & B <C>", "A & B <C>"},
        {"</Titre></MSGNEVORA><x>", "</Titre></MSGNEVORA><x>"},
        {"]]> <!-- --> <?pi?> &amp;", "]]> <!-- --> <?pi?> &amp;"},
        {QString::fromUtf8("R\xc3\xa9sultat \xe2\x82\xac"),
         QString::fromUtf8("R\xc3\xa9sultat \xe2\x82\xac")},
        {text(u"nul\u0000bell\u0007esc\u001b"), "nul bell esc "},
        {text(u"line\r\nbreak\u2028sep"), "line  break sep"},
        {text(u"bad\uFFFEchar\uFFFF"), "bad char "},
        {text(u"lone ") + QChar(0xD800) + text(u"surrogate"), text(u"lone \uFFFDsurrogate")},
    };
    for (const Case& c : cases) {
        ConnectorXmlValues v = sample();
        // The same value goes into three fields, so that each is shown to be escaped and cleaned
        // alike.
        v.title = c.title;
        v.replyTo = c.title;
        v.tg = c.title;
        const QByteArray xml = ConnectorXml::render(v);
        EXPECT_EQ(readBack(xml, "Titre"), c.readAs) << c.title.toStdString();
        EXPECT_EQ(readBack(xml, "NomEmetteur"), c.readAs) << c.title.toStdString();
        EXPECT_EQ(readBack(xml, "NomDestinataire"), c.readAs) << c.title.toStdString();
        // One element a line, whatever the value held.
        EXPECT_EQ(xml.count('\n'), 45) << c.title.toStdString();
    }
}

TEST(ConnectorXml, StampAndDigits) {
    // Each part below ten gets a leading zero: month 2 gives 02 and second 7 gives 07, which keeps
    // the stamp at 14 digits.
    EXPECT_EQ(ConnectorXml::stamp(QDateTime(QDate(2024, 2, 3), QTime(9, 5, 7))), "20240203090507");
    EXPECT_EQ(ConnectorXml::stamp(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58))),
              "20241231235958");
    EXPECT_EQ(ConnectorXml::strndigits(0, 2), "00");
    EXPECT_EQ(ConnectorXml::strndigits(9, 2), "09");
    EXPECT_EQ(ConnectorXml::strndigits(10, 2), "10");
    // The width is a minimum: a longer number is kept whole, not cut to two digits.
    EXPECT_EQ(ConnectorXml::strndigits(123, 2), "123");
}

}  // namespace
