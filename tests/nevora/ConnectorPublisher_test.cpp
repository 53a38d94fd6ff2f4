/*
 * Exercises ConnectorPublisher against temporary folders: one receives the files, the other holds
 * the id counter. prepare() draws ids from a callback, names a text file and an XML file after
 * them, and returns names and contents without writing to the folder. The tests cover the plain
 * case, names already taken, and the failures, where the result is empty.
 */
#include "nevora/ConnectorPublisher.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "app/UniqueIdCounter.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

class ConnectorPublisherTest : public ::testing::Test {
protected:
    // The id callback captures this and reads the counter file at each draw, so a publisher must
    // not outlive the fixture. A counter that yields no id is passed on as nullopt.
    ConnectorPublisher publisher() {
        return ConnectorPublisher(rx_.path(), [this]() -> std::optional<QString> {
            const auto id = UniqueIdCounter::next(documents_.file("NevoraUniqueID.txt"));
            return id ? std::optional<QString>(QString::number(*id)) : std::nullopt;
        });
    }
    static ConnectorXmlValues values() {
        ConnectorXmlValues v;
        // The ampersand has to be escaped in the XML; written raw, it would make the parse in the
        // first test fail.
        v.title = "Bilan & co";
        v.replyTo = "labo";
        return v;
    }
    static QStringList names(const QList<ConnectorFile>& files) {
        QStringList n;
        for (const ConnectorFile& f : files) n << f.name;
        return n;
    }

    Folder rx_;
    Folder documents_;
};

TEST_F(ConnectorPublisherTest, TextThenXmlUnderTheNextTwoIds) {
    documents_.write("NevoraUniqueID.txt", "105\n");
    QString why;
    const auto files = publisher().prepare("clear\r\ntext", values(), why);
    ASSERT_TRUE(files) << why.toStdString();
    EXPECT_EQ(names(*files), (QStringList{"106.txt", "C_107.xml"}));
    EXPECT_EQ((*files)[0].content, "clear\r\ntext");
    const QByteArray xml = (*files)[1].content;
    // The message takes the XML file's own id, 107, while the document entry points back to the
    // text file's id, 106.
    EXPECT_TRUE(xml.contains("\t\t\t<IdMessage>107</IdMessage>\n"));
    EXPECT_TRUE(xml.contains("<IdDocument>106</IdDocument>"));
    EXPECT_TRUE(xml.contains("<NomOriginal>" + rx_.file("106.txt").toUtf8() + "</NomOriginal>"));
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) reader.readNext();
    // atEnd() also turns true on a parse error, so the end of the loop alone does not prove the
    // XML well formed.
    EXPECT_FALSE(reader.hasError());
    // Nothing is written here: the caller stages the files.
    EXPECT_TRUE(rx_.entries().isEmpty());
}

TEST_F(ConnectorPublisherTest, TakenNamesDrawTheNextId) {
    documents_.write("NevoraUniqueID.txt", "105\n");
    rx_.write("106.txt", "older text");
    rx_.write("C_108.xml", "older xml");
    QString why;
    const auto files = publisher().prepare("new", values(), why);
    ASSERT_TRUE(files) << why.toStdString();
    // 106 is taken, so the text gets 107; 108 is taken as C_108.xml, so the XML gets 109.
    EXPECT_EQ(names(*files), (QStringList{"107.txt", "C_109.xml"}));
}

TEST_F(ConnectorPublisherTest, GivesUpAfterABoundedNumberOfDraws) {
    rx_.write("5.txt", "taken");
    int draws = 0;
    ConnectorPublisher stuck(rx_.path(), [&]() -> std::optional<QString> {
        ++draws;
        // The same taken id comes back at each draw, so only the draw limit can end the search.
        return QStringLiteral("5");
    });
    QString why;
    EXPECT_FALSE(stuck.prepare("new", values(), why));
    EXPECT_EQ(draws, ConnectorPublisher::kMaxDraws);
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(ConnectorPublisherTest, ABrokenCounterOrAMissingFolderGivesNothing) {
    int calls = 0;
    ConnectorPublisher failing(rx_.path(), [&]() -> std::optional<QString> {
        if (++calls == 1) return QStringLiteral("7");
        return std::nullopt;  // the counter breaks between the two files
    });
    QString why;
    EXPECT_FALSE(failing.prepare("new", values(), why));
    EXPECT_FALSE(why.isEmpty());

    ConnectorPublisher nowhere(rx_.file("absent"), [] { return std::optional<QString>("1"); });
    // Cleared so that the message left by the previous failure cannot satisfy the check below.
    why.clear();
    EXPECT_FALSE(nowhere.prepare("new", values(), why));
    EXPECT_FALSE(why.isEmpty());
    ConnectorPublisher unset(QString(), [] { return std::optional<QString>("1"); });
    EXPECT_FALSE(unset.prepare("new", values(), why));
}

}  // namespace
