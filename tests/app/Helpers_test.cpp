/*
 * Checks the App's small text helpers with tables of inputs and expected results, then the
 * persistent counter behind getnevorauniqueid. The helper tests call static functions and need no
 * set-up. The counter tests run on a fixture that gives them a home folder, and they put the
 * counter file in a chosen state before asking for the next number. They then look at both the
 * answer and what is left on disk.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "AppFixture.h"

namespace {

// Padding is to two characters in total, and a minus sign counts as one of them: 7 becomes "07",
// while -3 already fills the width and stays "-3".
TEST(Helpers, mystr) {
    const std::pair<qint32, const char*> cases[] = {
        {7, "07"}, {0, "00"}, {12, "12"}, {2014, "2014"}, {-3, "-3"}, {-12, "-12"}, {99, "99"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(App::mystr(n), text) << n;
}

// Month, day, hour, minute and second are padded to two digits, but the year is not padded to
// four: year 999 gives "999-01-02".
TEST(Helpers, myTimeToStamp) {
    const std::pair<QDateTime, const char*> cases[] = {
        {QDateTime(QDate(2014, 3, 5), QTime(9, 7, 2)), "2014-03-05 09:07:02"},
        {QDateTime(QDate(2013, 12, 31), QTime(23, 59, 59)), "2013-12-31 23:59:59"},
        {QDateTime(QDate(2014, 1, 1), QTime(0, 0, 0)), "2014-01-01 00:00:00"},
        {QDateTime(QDate(999, 1, 2), QTime(3, 4, 5)), "999-01-02 03:04:05"},
    };
    for (const auto& [date, text] : cases) EXPECT_EQ(App::myTimeToStamp(date), text);
}

// Tags match whatever their case, and a miss gives an empty value, so a caller cannot tell an
// absent element from an empty one. Comments are dropped before the search: in "4<!-- </REQID>
// -->2" the closing tag inside the comment does not end the value, and the pieces join to "42".
TEST(Helpers, ExtractXMLValue) {
    const struct {
        const char* name;
        QByteArray data;
        QByteArray tag;
        QByteArray value;
    } cases[] = {
        {"plain", "<REQID>42</REQID>", "REQID", "42"},
        {"tag given in lower case", "<REQID>42</REQID>", "reqid", "42"},
        {"mixed case in data, value keeps its case", "x<ReqId>aBc</reqID>y", "REQID", "aBc"},
        {"empty element", "<REQID></REQID>", "REQID", ""},
        {"closing before opening", "</REQID>x<REQID>1", "REQID", ""},
        {"no opening", "42</REQID>", "REQID", ""},
        {"no closing", "<REQID>42", "REQID", ""},
        {"attribute: not found", "<REQID a=\"1\">42</REQID>", "REQID", ""},
        {"first pair counts", "<T>1</T><T>2</T>", "T", "1"},
        {"non-ASCII bytes kept", "<T>\xc3\xa9t\xc3\xa9</T>", "T", "\xc3\xa9t\xc3\xa9"},
        // A comment is not markup.
        {"commented element before the real one", "<!--<REQID>1</REQID>--><REQID>2</REQID>",
         "REQID", "2"},
        {"commented element alone", "<!-- <REQID>1</REQID> -->", "REQID", ""},
        {"comment inside the value", "<REQID>4<!-- </REQID> -->2</REQID>", "REQID", "42"},
    };
    for (const auto& c : cases) EXPECT_EQ(App::ExtractXMLValue(c.data, c.tag), c.value) << c.name;
}

// Unlike the XML helper, this one tells a missing parameter (false) from an empty one (true), and
// its markers are case-sensitive. Both markers present in the wrong order still count as found,
// with an empty value.
TEST(Helpers, ExtractParamFromParam) {
    const struct {
        const char* name;
        QByteArray params;
        QByteArray param;
        bool found;
        QByteArray value;
    } cases[] = {
        {"found", "#TGBEGIN#abc#TGEND#", "TG", true, "abc"},
        {"among others", "#DESTBEGIN#a@b#DESTEND##REPLYTOBEGIN#r@s#REPLYTOEND#", "REPLYTO", true,
         "r@s"},
        {"no end marker", "#REPLYTOBEGIN#r@s", "REPLYTO", false, ""},
        {"no begin marker", "r@s#REPLYTOEND#", "REPLYTO", false, ""},
        {"first of two", "#TGBEGIN#1#TGEND##TGBEGIN#2#TGEND#", "TG", true, "1"},
        {"empty value", "#TGBEGIN##TGEND#", "TG", true, ""},
        {"end before begin", "#TGEND#x#TGBEGIN#y", "TG", true, ""},
        {"markers are exact", "#tgBEGIN#abc#tgEND#", "TG", false, ""},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty value proves that the call clears it when nothing is found.
        QByteArray value = "stale";
        EXPECT_EQ(App::ExtractParamFromParam(c.params, c.param, value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// Everything before the first CR or LF goes, and the line break itself stays. Text without a line
// break is left whole rather than emptied.
TEST(Helpers, deletecodepatient) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"ABC\rDEF", "\rDEF"},
        {"ABC\r\nDEF", "\r\nDEF"},
        {"ABC\nDEF\rG", "\nDEF\rG"},
        {"ABC", "ABC"},
        {"", ""},
        {"\nABC", "\nABC"},
        {"\r\nABC", "\r\nABC"},
        {QByteArray("A\0B\nC", 5), "\nC"},
    };
    // The pair is copied, not bound by reference, because the call edits its argument in place.
    for (auto [text, expected] : cases) {
        const QByteArray original = text;
        App::deletecodepatient(text);
        EXPECT_EQ(text, expected) << original.toStdString();
    }
}

// Each byte is written without a leading zero: 10 01 gives "10" then "1", hence "101", and a zero
// byte gives "0".
TEST(Helpers, myHexadecimal) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {QByteArray("\x0a\xff", 2), "AFF"},
        {QByteArray(), ""},
        {QByteArray("\0", 1), "0"},
        {QByteArray("\x10\x01", 2), "101"},
    };
    for (const auto& [data, hex] : cases) {
        QByteArray result = "stale";
        App::myHexadecimal(data, result);
        EXPECT_EQ(result, hex);
    }
}

TEST(Helpers, GetAFNORMESIDIsAlwaysEmpty) {
    EXPECT_TRUE(App::GetAFNORMESID("anything").isEmpty());
    EXPECT_TRUE(App::GetAFNORMESID("").isEmpty());
}

// The constructor creates the Documents folder, since the counter file sits directly in it.
class UniqueId : public AppFixture {
protected:
    UniqueId() { QDir().mkpath(home_.documents()); }
    QString counter() const { return home_.documents() + "/NevoraUniqueID.txt"; }
};

// With no file the count starts at 101. The file holds the last number given out, not the next
// one.
TEST_F(UniqueId, StartsAt101AndCountsOn) {
    EXPECT_EQ(app().getnevorauniqueid(), QString("101"));
    EXPECT_EQ(readFile(counter()), "101\n");
    EXPECT_EQ(app().getnevorauniqueid(), QString("102"));
    EXPECT_EQ(readFile(counter()), "102\n");
    // Hidden files are listed too, so that a temporary file with a leading dot would also show.
    const QStringList left = QDir(home_.documents()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{"NevoraUniqueID.txt"}) << "no temporary file left behind";
}

// The leading number is what counts, and a fraction is rounded before one is added: "9.6" becomes
// 10, then 11.
TEST_F(UniqueId, CounterFileContents) {
    const struct {
        QByteArray content;
        const char* next;
    } cases[] = {
        {"500\n", "501"}, {"7", "8"}, {"41\r\n", "42"}, {"12abc\n", "13"}, {"9.6\n", "11"},
    };
    for (const auto& c : cases) {
        writeFile(counter(), c.content);
        EXPECT_EQ(app().getnevorauniqueid(), QString(c.next)) << c.content.toStdString();
    }
}

// Starting again at 101 would hand out numbers already used, so a file that exists but holds no
// number gives no identifier, a warning in the log and an unchanged file.
TEST_F(UniqueId, UnreadableCounterIsAnErrorNeverARestart) {
    const QByteArray cases[] = {"", "\n", "abc\n"};
    for (const QByteArray& content : cases) {
        writeFile(counter(), content);
        EXPECT_FALSE(app().getnevorauniqueid()) << content.toStdString();
        EXPECT_EQ(readFile(counter()), content) << "the file is left as it was";
        EXPECT_TRUE(logMessages().last().startsWith("ATTENTION\tCompteur d'identifiants"));
    }
    QFile::remove(counter());
    QDir().mkpath(counter());  // a folder where the file should be
    EXPECT_FALSE(app().getnevorauniqueid());
}

TEST_F(UniqueId, UnwritableCounterIsAnError) {
    // A regular file in the Documents folder's place: nothing can be written there.
    QDir(home_.path("")).rename("Documents", "Documents-away");
    writeFile(home_.documents(), "file");
    EXPECT_FALSE(app().getnevorauniqueid());
    EXPECT_EQ(readFile(home_.documents()), "file");
}

}  // namespace
