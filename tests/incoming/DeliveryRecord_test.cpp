// The record of the messages taken from each account: what it keeps across a restart, what it
// forgets, and a damaged record that is refused rather than read as empty.
#include "incoming/DeliveryRecord.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>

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
    record.setDone(done, stamped("20140305-090702-1001"));
    record.setDone(other, stamped("20140305-090702-1002"));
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
          QByteArray("RerOzaviv UIDL 1\nX\tbob\tuid\tstamp\n"),
          QByteArray("RerOzaviv UIDL 1\nD\tbob\tuid\tstamp\tdigest\n"),
          QByteArray("RerOzaviv UIDL 2\nD\tbob\tuid\tstamp\n"), QByteArray("RerOzaviv UIDL 3\n")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        why.clear();
        EXPECT_FALSE(record.load(&why)) << damaged.toStdString();
        EXPECT_FALSE(why.isEmpty());
    }
}

// The record as the older program wrote it (no digests) is read, and written again in that form
// while no entry holds a digest, so that the older program can still read it. An entry with a
// digest brings the form with digests, whose entries are found by their digest.
TEST(DeliveryRecordTest, ReadsTheFormWithoutDigestsAndKeepsItWhileNoEntryHoldsOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    const QByteArray older =
        "RerOzaviv UIDL 1\n"
        "D\tbob%40pop.example\tuid-1\t20140305-090702-1000\n"
        "P\tbob%40pop.example\tuid-2\t20140305-090702-1001\t1\t1\t%2Fr%2F.a.Ab12Cd.tmp\t%2Fr%2Fa\t"
        "RECEPTION%09%0920140305-090702-1001\n";
    const auto write = [&path](const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    const auto read = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    write(older);
    DeliveryRecord record(path);
    QString why;
    ASSERT_TRUE(record.load(&why)) << why.toStdString();
    const DeliveryRecord::Entry* pending = record.find("bob@pop.example", "uid-2");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(
        pending->items,
        (QList<StagedFiles::Item>{{QStringLiteral("/r/.a.Ab12Cd.tmp"), QStringLiteral("/r/a")}}));
    EXPECT_EQ(pending->logLines, QList<QByteArray>{"RECEPTION\t\t20140305-090702-1001"});
    EXPECT_TRUE(record.holdsEntryWithoutDigest("bob@pop.example"));
    EXPECT_FALSE(record.holdsEntryWithoutDigest("alice@pop.example"));
    ASSERT_TRUE(record.save(&why)) << why.toStdString();
    EXPECT_EQ(read(), older);

    const QByteArray digest = DeliveryRecord::digestOf("From: lab\r\n\r\nbody\r\n");
    EXPECT_EQ(digest.size(), 64);
    DeliveryRecord::Entry delivered;
    delivered.stamp = QStringLiteral("20140305-090702-1002");
    delivered.digest = digest;
    record.setDone({"bob@pop.example", "uid-3"}, delivered);
    ASSERT_TRUE(record.save(&why)) << why.toStdString();
    EXPECT_TRUE(read().startsWith("RerOzaviv UIDL 2\n"));

    DeliveryRecord again(path);
    ASSERT_TRUE(again.load(&why)) << why.toStdString();
    const DeliveryRecord::Entry* found = again.findByDigest("bob@pop.example", digest);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->done);
    EXPECT_EQ(found->stamp, delivered.stamp);
    EXPECT_EQ(again.findByDigest("alice@pop.example", digest), nullptr);
    EXPECT_EQ(again.findByDigest("bob@pop.example", {}), nullptr);
    ASSERT_NE(again.find("bob@pop.example", "uid-2"), nullptr);
    EXPECT_EQ(again.find("bob@pop.example", "uid-2")->items, pending->items);

    // Once the entries with a digest are gone, the older form comes back.
    again.forget({"bob@pop.example", "uid-3"});
    ASSERT_TRUE(again.save(&why)) << why.toStdString();
    EXPECT_EQ(read(), older);
}

// A message without unique id is kept by its bytes; an id a whole listing no longer names goes,
// its digest staying by bytes; the digests no session could rule out are bounded per account,
// the newest kept but never one the session met on the server, and a session that met every
// message forgets those it did not meet. A record written in the form with digests before
// messages were kept by their bytes is still read.
TEST(DeliveryRecordTest, MessagesKnownByTheirBytesAreKeptForABoundedWindow) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    const QByteArray account = "bob@pop.example";
    const auto done = [](int serial, const QByteArray& digest) {
        DeliveryRecord::Entry entry;
        entry.stamp = QStringLiteral("20140305-090702-%1").arg(serial);
        entry.digest = digest;
        return entry;
    };
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RerOzaviv UIDL 2\nD\tbob%40pop.example\tuid-1\t20140305-090702-999\td0\n");
    }
    DeliveryRecord record(path);
    QString why;
    ASSERT_TRUE(record.load(&why)) << why.toStdString();
    ASSERT_NE(record.findByDigest(account, "d0"), nullptr);

    // Listed no more: the id goes, the digest stays.
    EXPECT_TRUE(record.prune(account, {}));
    EXPECT_EQ(record.find(account, "uid-1"), nullptr);
    ASSERT_NE(record.findByDigest(account, "d0"), nullptr);
    EXPECT_EQ(record.findByDigest(account, "d0")->stamp, "20140305-090702-999");

    for (int serial = 1000; serial < 1000 + 2 * DeliveryRecord::kDigestWindow; ++serial) {
        const QByteArray digest = "d" + QByteArray::number(serial);
        record.setDone({account, DeliveryRecord::byBytes(digest)}, done(serial, digest));
    }
    // Delivered within one session, they are all kept until it has passed over the mailbox.
    EXPECT_NE(record.findByDigest(account, "d0"), nullptr);
    // The oldest two met on the server by the session: kept beyond the window.
    EXPECT_TRUE(record.bound(account, {"d0", "d1000"}));
    ASSERT_TRUE(record.save(&why)) << why.toStdString();
    DeliveryRecord again(path);
    ASSERT_TRUE(again.load(&why)) << why.toStdString();
    EXPECT_NE(again.findByDigest(account, "d0"), nullptr);
    EXPECT_NE(again.findByDigest(account, "d1000"), nullptr);
    EXPECT_FALSE(again.bound(account, {"d0", "d1000"}));
    // A later session that did not meet them keeps the window alone.
    EXPECT_TRUE(again.bound(account, {}));
    EXPECT_EQ(again.findByDigest(account, "d0"), nullptr);
    EXPECT_EQ(again.findByDigest(account, "d1000"), nullptr);
    const int newest = 1000 + 2 * DeliveryRecord::kDigestWindow - 1;
    const int oldestKept = newest - DeliveryRecord::kDigestWindow + 1;
    EXPECT_NE(again.findByDigest(account, "d" + QByteArray::number(oldestKept)), nullptr);
    EXPECT_EQ(again.findByDigest(account, "d" + QByteArray::number(oldestKept - 1)), nullptr);

    EXPECT_TRUE(again.forgetUnmet(account, {"d" + QByteArray::number(newest)}));
    EXPECT_NE(again.findByDigest(account, "d" + QByteArray::number(newest)), nullptr);
    EXPECT_EQ(again.findByDigest(account, "d" + QByteArray::number(oldestKept)), nullptr);
    EXPECT_FALSE(again.forgetUnmet(account, {"d" + QByteArray::number(newest)}));
}

// Each change is appended, and read back over what the record held: a delivery's cost does not
// grow with the record, whose file is written whole again only once the appended lines outnumber
// its entries. A line an interruption cut is dropped, and the record written whole before more is
// appended.
TEST(DeliveryRecordTest, ChangesAreAppendedAndReadBackAfterAnyInterruption) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    const auto lines = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    const QByteArray account = "bob@pop.example";
    const auto key = [&account](int n) {
        return DeliveryRecord::Key{account, "uid-" + QByteArray::number(n)};
    };
    const auto delivered = [](int n) {
        DeliveryRecord::Entry entry;
        entry.stamp = QStringLiteral("20140305-090702-%1").arg(1000 + n);
        entry.digest = DeliveryRecord::digestOf(QByteArray::number(n));
        return entry;
    };
    DeliveryRecord record(path);
    QString why;
    constexpr int kKept = 100;
    qsizetype mostLines = 0;
    for (int n = 0; n < 1000; ++n) {
        DeliveryRecord::Entry entry = delivered(n);
        entry.items = {{dir.filePath(".d.Ab12Cd.tmp"), dir.filePath("d")}};
        record.setPending(key(n), entry);
        ASSERT_TRUE(record.save(&why)) << why.toStdString();
        record.setDone(key(n), entry);
        if (n >= kKept) record.forget(key(n - kKept));
        ASSERT_TRUE(record.save(&why)) << why.toStdString();
        mostLines = std::max(mostLines, lines());
    }
    EXPECT_LE(mostLines, 1 + 3 * kKept + 64 + 2);

    DeliveryRecord again(path);
    ASSERT_TRUE(again.load(&why)) << why.toStdString();
    EXPECT_EQ(again.keys().size(), kKept);
    EXPECT_EQ(again.find(account, "uid-899"), nullptr);
    ASSERT_NE(again.find(account, "uid-900"), nullptr);
    EXPECT_TRUE(again.find(account, "uid-999")->done);
    EXPECT_TRUE(again.pendingKeys().isEmpty());
    ASSERT_NE(again.findByDigest(account, delivered(950).digest), nullptr);
    EXPECT_EQ(again.findByDigest(account, delivered(950).digest)->stamp, delivered(950).stamp);

    // Stopped while a line was written: the line never was.
    again.setDone(key(1000), delivered(1000));
    again.forget(key(900));
    ASSERT_TRUE(again.save(&why)) << why.toStdString();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("D\tbob%40pop.example\tuid-1001\t2014");
    }
    DeliveryRecord cut(path);
    ASSERT_TRUE(cut.load(&why)) << why.toStdString();
    EXPECT_NE(cut.find(account, "uid-1000"), nullptr);
    EXPECT_EQ(cut.find(account, "uid-900"), nullptr);
    EXPECT_EQ(cut.find(account, "uid-1001"), nullptr);
    cut.setDone(key(1002), delivered(1002));
    ASSERT_TRUE(cut.save(&why)) << why.toStdString();
    DeliveryRecord after(path);
    ASSERT_TRUE(after.load(&why)) << why.toStdString();
    EXPECT_EQ(after.keys().size(), kKept + 1);
    EXPECT_NE(after.find(account, "uid-1002"), nullptr);
}

// What a mailbox store writes into a message at each read (its flags, its ids) is left out of
// the digest, wherever it stands in the header and however it is written; the same text in the
// body is content. The digest of all the bytes is what older records kept.
TEST(DeliveryRecordTest, TheDigestLeavesOutTheFieldsStoresRewriteAtEachRead) {
    const QByteArray plain = "From: lab\r\nSubject: r\r\n\r\nbody\r\n";
    const QByteArray digest = DeliveryRecord::digestOf(plain);
    EXPECT_EQ(digest, DeliveryRecord::wholeDigestOf(plain));
    for (const QByteArray read : {
             "Status: RO\r\nFrom: lab\r\nSubject: r\r\n\r\nbody\r\n",
             "From: lab\r\nSubject: r\r\nStatus: O\r\nX-Status: A\r\n\r\nbody\r\n",
             "From: lab\r\nX-UIDL: 1a2b\r\nSubject: r\r\n\r\nbody\r\n",
             "From: lab\r\nx-uid: 17\r\nX-Keywords: $Forwarded\r\n  Junk\r\nSubject: "
             "r\r\n\r\nbody\r\n",
             "X-IMAPbase: 1394 2\r\nX-IMAP: 1394 3\r\nFrom: lab\r\nSubject: r\r\n\r\nbody\r\n",
         }) {
        EXPECT_EQ(DeliveryRecord::digestOf(read), digest) << read.constData();
        EXPECT_NE(DeliveryRecord::wholeDigestOf(read), digest) << read.constData();
    }
    for (const QByteArray content : {
             "From: lab\r\nSubject: r\r\n\r\nStatus: RO\r\nbody\r\n",
             "From: lab\r\nSubject: r\r\nX-Statuses: 1\r\n\r\nbody\r\n",
         })
        EXPECT_NE(DeliveryRecord::digestOf(content), digest) << content.constData();
}

// Whether a pending message's renames had begun is what tells a staged name gone after a stop:
// put in place, or removed before it was. It survives appended lines and a whole rewrite; an
// entry an older program wrote (P) says nothing, and a done line cut before its newline leaves
// the entry as its last whole line had it.
TEST(DeliveryRecordTest, KeepsWhetherTheRenamesBeganAcrossAppendsAndRewrites) {
    using Renames = DeliveryRecord::Entry::Renames;
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    const QByteArray account = "bob@pop.example";
    const auto pending = [&dir](Renames renames) {
        return DeliveryRecord::Entry{.stamp = "20140305-090702-1000",
                                     .done = false,
                                     .delivered = true,
                                     .renames = renames,
                                     .items = {{dir.filePath(".a.Ab12Cd.tmp"), dir.filePath("a")}},
                                     .logLines = {"RECEPTION\t\t20140305-090702-1000\t"},
                                     .digest = DeliveryRecord::digestOf("message")};
    };
    const auto renamesIn = [&path, &account](const QByteArray& uid) {
        DeliveryRecord read(path);
        QString why;
        EXPECT_TRUE(read.load(&why)) << why.toStdString();
        const DeliveryRecord::Entry* entry = read.find(account, uid);
        return entry && !entry->done ? std::optional(entry->renames) : std::nullopt;
    };
    {
        DeliveryRecord record(path);
        record.setPending({account, "begun"}, pending(Renames::Begun));
        record.setPending({account, "staged"}, pending(Renames::NotBegun));
        QString why;
        ASSERT_TRUE(record.save(&why)) << why.toStdString();  // written whole
        record.setPending({account, "begun-later"}, pending(Renames::NotBegun));
        record.setPending({account, "begun-later"}, pending(Renames::Begun));
        record.setPending({account, "back"}, pending(Renames::Begun));
        ASSERT_TRUE(record.save(&why)) << why.toStdString();  // appended
        record.setPending({account, "back"}, pending(Renames::NotBegun));
        ASSERT_TRUE(record.save(&why)) << why.toStdString();
    }
    EXPECT_EQ(renamesIn("begun"), Renames::Begun);
    EXPECT_EQ(renamesIn("staged"), Renames::NotBegun);
    EXPECT_EQ(renamesIn("begun-later"), Renames::Begun);
    EXPECT_EQ(renamesIn("back"), Renames::NotBegun);

    // An older program's line; then a done line cut before its newline.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        const QByteArray older = "P\tbob%40pop.example\told\t20140305-090702-1001\t" +
                                 DeliveryRecord::digestOf("old") + "\t1\t0\n";
        file.write(older + "D\tbob%40pop.example\tbegun\t20140305-090702-1000\t" +
                   DeliveryRecord::digestOf("message"));
    }
    EXPECT_EQ(renamesIn("old"), Renames::Unknown);
    EXPECT_EQ(renamesIn("begun"), Renames::Begun);

    // Written whole again, every entry keeps what it said.
    DeliveryRecord record(path);
    QString why;
    ASSERT_TRUE(record.load(&why)) << why.toStdString();
    record.setDone({account, "done"}, pending(Renames::Begun));
    ASSERT_TRUE(record.save(&why)) << why.toStdString();  // the cut line makes it whole
    EXPECT_EQ(renamesIn("begun"), Renames::Begun);
    EXPECT_EQ(renamesIn("staged"), Renames::NotBegun);
    EXPECT_EQ(renamesIn("old"), Renames::Unknown);
    EXPECT_EQ(renamesIn("done"), std::nullopt);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.contains("\nR\tbob%40pop.example\tbegun\t")) << text.constData();
    EXPECT_TRUE(text.contains("\nS\tbob%40pop.example\tstaged\t")) << text.constData();
    EXPECT_TRUE(text.contains("\nP\tbob%40pop.example\told\t")) << text.constData();
}

}  // namespace
