/*
 * Checks the reading of elements from XML held as bytes, including fragments without a single root
 * and texts cut off in the middle. A table of cases covers fetching the nth element by name, and
 * further tests cover the list form, the form that fills a caller's variable, the content of an
 * element still open, and whether a text has reached the close of its root. The same rules hold
 * across them: names are compared whole, and what stands in a comment is not markup.
 */
#include "nevora/XmlElementReader.h"

#include <gtest/gtest.h>

#include "support/NevoraFolder.h"

namespace {

using XmlElementReader::element;

struct Case {
    const char* name;
    QByteArray xml;
    QByteArray tag;
    // Counts from 1 in document order; 0 finds nothing.
    int n;
    // No value means the element was not found or is incomplete. An element that is there but
    // empty, such as <NOM/>, gives an empty array instead, and the comparison keeps the two apart.
    std::optional<QByteArray> expected;
};

class ElementCases : public ::testing::TestWithParam<Case> {};

TEST_P(ElementCases, ReadsTheNthElement) {
    const Case& c = GetParam();
    EXPECT_EQ(element(c.xml, c.tag, c.n), c.expected) << c.name;
}

// The outer name begins with the inner one, so a match on the start of a name would count the
// outer block as the first MSGDOCUMENT and shift the numbering.
const QByteArray kTwoDocuments =
    "<MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>a</IDDOCUMENT></MSGDOCUMENT>"
    "<MSGDOCUMENT><IDDOCUMENT>b</IDDOCUMENT></MSGDOCUMENT></MSGDOCUMENTS>";

// Self-closing elements take a place in the count: in <NOM /><NOM>second</NOM> the second is
// "second". Commented ones do not: with <D>2</D> in a comment between 1 and 3, the second D is
// "3". Values come back as written, with entities and blanks untouched, except that comments are
// cut out, so a<!-- </NOM> -->b reads "ab".
INSTANTIATE_TEST_SUITE_P(
    Reader, ElementCases,
    ::testing::Values(
        Case{"first", kTwoDocuments, "MSGDOCUMENT", 1, QByteArray("<IDDOCUMENT>a</IDDOCUMENT>")},
        Case{"second", kTwoDocuments, "MSGDOCUMENT", 2, QByteArray("<IDDOCUMENT>b</IDDOCUMENT>")},
        Case{"third is missing", kTwoDocuments, "MSGDOCUMENT", 3, std::nullopt},
        // The whole name is matched: the outer block is not taken for an inner element.
        Case{"outer block not matched by inner name",
             "<MSGDESTINATAIRES><MSGDESTINATAIRE>x</MSGDESTINATAIRE></MSGDESTINATAIRES>",
             "MSGDESTINATAIRE", 1, QByteArray("x")},
        Case{"longer name before the element",
             "<PATIENT><NOMNAISSANCE>Durand</NOMNAISSANCE><NOM>Martin</NOM></PATIENT>", "NOM", 1,
             QByteArray("Martin")},
        Case{"attributes skipped", "<TITRE lang=\"fr\">Bilan</TITRE>", "TITRE", 1,
             QByteArray("Bilan")},
        Case{"name followed by a line break", "<TITRE\n>Bilan</TITRE>", "TITRE", 1,
             QByteArray("Bilan")},
        Case{"entity kept", "<TITRE>A &amp; B</TITRE>", "TITRE", 1, QByteArray("A &amp; B")},
        Case{"blanks kept", "<NOM>  Martin \n</NOM>", "NOM", 1, QByteArray("  Martin \n")},
        Case{"case of the tag ignored", "<nom>Martin</Nom>", "NOM", 1, QByteArray("Martin")},
        Case{"self-closing is empty", "<NOM/><PRENOM>Jean</PRENOM><NOM>later</NOM>", "NOM", 1,
             QByteArray("")},
        Case{"self-closing with blank", "<NOM /><NOM>second</NOM>", "NOM", 2, QByteArray("second")},
        Case{"empty element", "<NOM></NOM>", "NOM", 1, QByteArray("")},
        // The closing tag is searched after the opening one, not from the search start.
        Case{"stray closing tag before the opening", "</NOM><NOM>Martin</NOM>", "NOM", 1,
             QByteArray("Martin")},
        Case{"no closing tag", "<NOM>Martin", "NOM", 1, std::nullopt},
        Case{"no end of opening tag", "<NOM", "NOM", 1, std::nullopt},
        Case{"closing of a longer name is not the closing", "<NOM>a</NOMS></NOM>", "NOM", 1,
             QByteArray("a</NOMS>")},
        Case{"absent", "<PRENOM>Jean</PRENOM>", "NOM", 1, std::nullopt},
        Case{"n below 1", "<NOM>a</NOM>", "NOM", 0, std::nullopt},
        Case{"empty tag", "<>a</>", "", 1, std::nullopt},
        // A comment is not markup: what it holds is never an element, nor part of a value.
        Case{"commented element before the real one",
             "<!-- <TITRE>Ancien</TITRE> --><TITRE>Nouveau</TITRE>", "TITRE", 1,
             QByteArray("Nouveau")},
        Case{"commented element alone", "<A><!--<NOM>x</NOM>--></A>", "NOM", 1, std::nullopt},
        Case{"commented closing tag", "<NOM>a<!-- </NOM> -->b</NOM>", "NOM", 1, QByteArray("ab")},
        Case{"commented second element", "<D>1</D><!--\n<D>2</D>\n--><D>3</D>", "D", 2,
             QByteArray("3")},
        Case{"comment left open hides the rest", "<NOM>a</NOM><!-- <NOM>b</NOM>", "NOM", 2,
             std::nullopt},
        Case{"markup after a comment", "<!-- -- --><NOM>a</NOM>", "NOM", 1, QByteArray("a")}),
    nevora_test::caseName<::testing::TestParamInfo<Case>>);

TEST(XmlElementReader, ListsElementsUpToTheLimit) {
    QByteArray xml;
    for (int i = 1; i <= 5; ++i) xml += "<D>" + QByteArray::number(i) + "</D>";
    // The limit stops the list after the first three of five, in document order.
    EXPECT_EQ(XmlElementReader::elements(xml, "D", 3), (QList<QByteArray>{"1", "2", "3"}));
    // A limit above the number of elements is no error; the list just ends at five.
    EXPECT_EQ(XmlElementReader::elements(xml, "D", 10).size(), 5);
    EXPECT_TRUE(XmlElementReader::elements(xml, "X", 10).isEmpty());
}

TEST(XmlElementReader, ExtractXmlBlockEmptiesTheValueWhenNotFound) {
    // Starts with old content so that a failed call that left the variable alone would show.
    QByteArray value = "old";
    EXPECT_FALSE(XmlElementReader::ExtractXMLBlock("<A>1</A>", "B", 1, value));
    EXPECT_EQ(value, QByteArray());
    EXPECT_TRUE(XmlElementReader::ExtractXMLBlock("<A>1</A><A>2</A>", "A", 2, value));
    EXPECT_EQ(value, QByteArray("2"));
}

// A text that stops inside an element: what the element holds so far.
TEST(XmlElementReader, OpenedContentRunsToTheEndOfTheText) {
    using XmlElementReader::openedContent;
    // The content starts after the first opening B and runs to the end of the text, even though
    // that B is closed: its closing tag and the next B stay in the result.
    EXPECT_EQ(openedContent("<A><B>1</B><B>2", "B"), QByteArray("1</B><B>2"));
    // Cut inside the attributes, the element counts as opened with nothing in it yet.
    EXPECT_EQ(openedContent("<A><B x='1'", "B"), QByteArray(""));
    EXPECT_EQ(openedContent("<A><BC>1", "B"), std::nullopt);
    // Cut right after the name, the tag could still turn into a longer one such as BC, so it does
    // not count as opened.
    EXPECT_EQ(openedContent("<A><B", "B"), std::nullopt);
}

// A whole XML document ends with the close of its root; a text being written does not yet.
TEST(XmlElementReader, ATextEndsWholeWithTheCloseOfItsFirstElement) {
    using XmlElementReader::closesItsFirstElement;
    // The declaration and the comment are passed over to find the root Doc. Its closing tag may
    // differ in letter case, have a blank before ">" and be followed by line ends.
    EXPECT_TRUE(
        closesItsFirstElement("<?xml version=\"1.0\"?>\n<!-- <X> --><Doc a=\"1\"><X/></doc >\r\n"));
    EXPECT_TRUE(closesItsFirstElement("<!DOCTYPE d><d></d>"));
    // The last tag closes the inner X while Doc is still open, so ending on some closing tag is
    // not enough.
    EXPECT_FALSE(closesItsFirstElement("<Doc><X></X>"));
    EXPECT_FALSE(closesItsFirstElement("<Doc><X></X></Do"));
    // XDoc ends with the root's name but is another name, so it does not close Doc.
    EXPECT_FALSE(closesItsFirstElement("<Doc><X></X></XDoc>"));
    EXPECT_FALSE(closesItsFirstElement("<?xml version=\"1.0\"?>"));
    // An element inside a comment is no root, so this text has none to close.
    EXPECT_FALSE(closesItsFirstElement("<!-- <d></d> -->"));
    EXPECT_FALSE(closesItsFirstElement(""));
    // A comment after the root's close, or one that holds a closing tag at the very end.
    EXPECT_TRUE(closesItsFirstElement("<d><x/></d>\n<!-- fin -->\n"));
    // The text ends with the root's closing tag inside a comment, which leaves d open.
    EXPECT_FALSE(closesItsFirstElement("<d><x/><!-- </d> -->"));
}

TEST(XmlElementReader, ACommentedBlockIsNeitherOpenedNorListed) {
    // Holds commented D elements before and between the real ones, and ends in a comment that is
    // never closed and has a B in it.
    const QByteArray xml = "<L><!-- <D>old</D> --><D>1</D><!--<D>x</D>--><D>2</D></L><!-- <B>cut";
    EXPECT_EQ(XmlElementReader::elements(xml, "D", 10), (QList<QByteArray>{"1", "2"}));
    EXPECT_EQ(XmlElementReader::openedContent(xml, "B"), std::nullopt);
    // The unclosed comment is dropped from the content as well, which leaves "1".
    EXPECT_EQ(XmlElementReader::openedContent("<A><!-- x --><B>1<!-- y", "B"), QByteArray("1"));
}

}  // namespace
