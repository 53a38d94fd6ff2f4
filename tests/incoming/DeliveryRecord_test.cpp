// The record of the messages taken from each account: what it keeps across a restart, what it
// forgets, and a damaged record that is refused rather than read as empty.
#include "incoming/DeliveryRecord.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(DeliveryRecordTest, KeepsPendingAndDoneMessagesAcrossARestartWhateverTheirNames) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    DeliveryRecord record(path);
    const DeliveryRecord::Key pending{"bob@pop.example", "uid-1"};
    const DeliveryRecord::Key done{"bob@pop.example", "uid-2"};
    const DeliveryRecord::Key other{"alice@pop.example", "uid-1"};
    // Names with TAB, line ends, "%" and non-ASCII characters, as a sender could give them.
    const DeliveryRecord::Entry entry{
        .stamp = "20140305-090702-1000",
        .done = false,
        .delivered = true,
        .items = {{dir.filePath(".a\tb.Ab12Cd.tmp"), dir.filePath("a\tb")},
                  {dir.filePath(".c\n%41\u00e9.Zz99Yy.tmp"), dir.filePath("c\n%41\u00e9")}},
        .logLines = {"RECEPTIONPJ\t\tx.f0\tlabo", "RECEPTION\t\t20140305-090702-1000\tlabo"}};
    record.setPending(pending, entry);
    const auto stamped = [](const char* stamp) {
        DeliveryRecord::Entry plain;
        plain.stamp = QString::fromLatin1(stamp);
        return plain;
    };
    record.setPending(done, stamped("20140305-090702-1001"));
    record.setDone(done);
    record.setPending(other, stamped("20140305-090702-1002"));
    record.setDone(other);
    QString why;
    ASSERT_TRUE(record.save(&why)) << why.toStdString();

    DeliveryRecord again(path);
    ASSERT_TRUE(again.load(&why)) << why.toStdString();
    const DeliveryRecord::Entry* read = again.find(pending.account, pending.uid);
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->done);
    EXPECT_TRUE(read->delivered);
    EXPECT_EQ(read->stamp, entry.stamp);
    EXPECT_EQ(read->items, entry.items);
    EXPECT_EQ(read->logLines, entry.logLines);
    ASSERT_NE(again.find(done.account, done.uid), nullptr);
    EXPECT_TRUE(again.find(done.account, done.uid)->done);
    EXPECT_EQ(again.find(done.account, done.uid)->stamp, "20140305-090702-1001");
    EXPECT_EQ(again.pendingStamps(), QSet<QString>{entry.stamp});
    EXPECT_EQ(again.pendingHiddenPaths().size(), 2);

    // Ids the server no longer lists are forgotten once done; pending ones wait for their files;
    // other accounts are left alone.
    EXPECT_TRUE(again.prune("bob@pop.example", {}));
    EXPECT_EQ(again.find(done.account, done.uid), nullptr);
    EXPECT_NE(again.find(pending.account, pending.uid), nullptr);
    EXPECT_NE(again.find(other.account, other.uid), nullptr);
    EXPECT_FALSE(again.prune("bob@pop.example", {}));
}

TEST(DeliveryRecordTest, MissingFileIsEmptyDamagedFileIsRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    DeliveryRecord record(path);
    QString why;
    EXPECT_TRUE(record.load(&why));
    EXPECT_TRUE(record.pendingKeys().isEmpty());

    for (const QByteArray& damaged :
         {QByteArray("not a record\n"), QByteArray("RerOzaviv UIDL 1\nP\tbob\tuid\tstamp\t1\t3\n"),
          QByteArray("RerOzaviv UIDL 1\nX\tbob\tuid\tstamp\n")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        why.clear();
        EXPECT_FALSE(record.load(&why)) << damaged.toStdString();
        EXPECT_FALSE(why.isEmpty());
    }
}

}  // namespace
