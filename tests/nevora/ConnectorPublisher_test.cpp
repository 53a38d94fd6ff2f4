#include "nevora/ConnectorPublisher.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "app/UniqueIdCounter.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

class ConnectorPublisherTest : public ::testing::Test {
protected:
    ConnectorPublisher publisher() {
        return ConnectorPublisher(rx_.path(), [this]() -> std::optional<QString> {
            ++draws_;
            const auto id = UniqueIdCounter::next(documents_.file("NevoraUniqueID.txt"));
            return id ? std::optional<QString>(QString::number(*id)) : std::nullopt;
        });
    }
    static ConnectorXmlValues values() {
        ConnectorXmlValues v;
        v.title = "Bilan & co";
        v.replyTo = "labo";
        return v;
    }

    Folder rx_;
    Folder documents_;
    int draws_ = 0;
};

TEST_F(ConnectorPublisherTest, TextThenXmlUnderTheNextTwoIds) {
    documents_.write("NevoraUniqueID.txt", "105\n");
    QString why;
    const std::optional<ConnectorPublication> p =
        publisher().publish("clear\r\ntext", values(), why);
    ASSERT_TRUE(p) << why.toStdString();
    EXPECT_EQ(p->textName, "106.txt");
    EXPECT_EQ(p->xmlName, "C_107.xml");
    EXPECT_EQ(rx_.entries(), (QStringList{"106.txt", "C_107.xml"}));
    EXPECT_EQ(rx_.read("106.txt"), "clear\r\ntext");
    const QByteArray xml = rx_.read("C_107.xml");
    EXPECT_TRUE(xml.contains("\t\t\t<IdMessage>107</IdMessage>\n"));
    EXPECT_TRUE(xml.contains("<IdDocument>106</IdDocument>"));
    EXPECT_TRUE(xml.contains("<NomOriginal>" + rx_.file("106.txt").toUtf8() + "</NomOriginal>"));
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) reader.readNext();
    EXPECT_FALSE(reader.hasError());
    EXPECT_EQ(QFileInfo(rx_.file("C_107.xml")).permissions() & QFile::ReadOther, QFile::ReadOther);
}

TEST_F(ConnectorPublisherTest, TakenNamesDrawTheNextIdAndStayUntouched) {
    documents_.write("NevoraUniqueID.txt", "105\n");
    rx_.write("106.txt", "older text");
    rx_.write("C_108.xml", "older xml");
    QString why;
    const std::optional<ConnectorPublication> p = publisher().publish("new", values(), why);
    ASSERT_TRUE(p) << why.toStdString();
    EXPECT_EQ(p->textName, "107.txt");
    EXPECT_EQ(p->xmlName, "C_109.xml");
    EXPECT_EQ(rx_.read("106.txt"), "older text");
    EXPECT_EQ(rx_.read("C_108.xml"), "older xml");
    EXPECT_EQ(rx_.read("107.txt"), "new");
}

TEST_F(ConnectorPublisherTest, GivesUpAfterABoundedNumberOfDraws) {
    rx_.write("5.txt", "taken");
    int draws = 0;
    ConnectorPublisher stuck(rx_.path(), [&]() -> std::optional<QString> {
        ++draws;
        return QStringLiteral("5");
    });
    QString why;
    EXPECT_FALSE(stuck.publish("new", values(), why));
    EXPECT_EQ(draws, ConnectorPublisher::kMaxDraws);
    EXPECT_EQ(rx_.entries(), QStringList{"5.txt"});
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(ConnectorPublisherTest, NoXmlMeansNoText) {
    int calls = 0;
    ConnectorPublisher failing(rx_.path(), [&]() -> std::optional<QString> {
        if (++calls == 1) return QStringLiteral("7");
        return std::nullopt;  // the counter breaks between the two files
    });
    QString why;
    EXPECT_FALSE(failing.publish("new", values(), why));
    EXPECT_TRUE(rx_.entries().isEmpty()) << rx_.entries().join(' ').toStdString();
}

TEST_F(ConnectorPublisherTest, AMissingReceptionFolderPublishesNothing) {
    ConnectorPublisher nowhere(rx_.file("absent"), [] { return std::optional<QString>("1"); });
    QString why;
    EXPECT_FALSE(nowhere.publish("new", values(), why));
    EXPECT_FALSE(why.isEmpty());
    ConnectorPublisher unset(QString(), [] { return std::optional<QString>("1"); });
    EXPECT_FALSE(unset.publish("new", values(), why));
}

}  // namespace
