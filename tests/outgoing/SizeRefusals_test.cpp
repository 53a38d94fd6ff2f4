// The record of documents refused for their size: a document stays refused while its content is
// the refused content, whatever its mode, attributes or times say, also after a restart; a
// correction written at the same size with its time set back goes again, and so does a document
// offered to a server that advertises a limit larger than the one it was refused under.
#include "outgoing/SizeRefusals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace {

QByteArray write(const QString& path, const QByteArray& content) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    file.close();
    return QFile::encodeName(path);
}

// The document remembered in the record as refused under `refusedUnder`, by a run now ended.
void RememberRefused(const QString& record, const QByteArray& path,
                     std::optional<qint64> refusedUnder) {
    SizeRefusals refusals(record);
    QString why;
    ASSERT_TRUE(refusals.load(&why));
    ASSERT_TRUE(refusals.remember(path, {}, *SizeRefusals::digestOf({path}), refusedUnder, &why));
}

TEST(SizeRefusals, RefusedWhileTheContentIsTheRefusedOneAcrossARestart) {
    struct Case {
        const char* name;
        std::function<void(const QByteArray& path)> touch;
        bool refusedStill;
    };
    const Case cases[] = {
        {"nothing", [](const QByteArray&) {}, true},
        {"chmod to the same mode", [](const QByteArray& p) { ::chmod(p.constData(), 0644); }, true},
        {"xattr",
         [](const QByteArray& p) { ::setxattr(p.constData(), "user.DOSATTRIB", "0x20", 4, 0); },
         true},
        {"time moved",
         [](const QByteArray& p) {
             QFile f(QFile::decodeName(p));
             f.open(QIODevice::ReadWrite);
             f.setFileTime(QDateTime::currentDateTime().addDays(-3),
                           QFileDevice::FileModificationTime);
         },
         true},
        {"same size, time set back",
         [](const QByteArray& p) {
             QFile f(QFile::decodeName(p));
             const QDateTime time = QFileInfo(f).lastModified();
             f.open(QIODevice::ReadWrite);
             f.write("X");
             f.setFileTime(time, QFileDevice::FileModificationTime);
         },
         false},
        {"a listed document corrected",
         [](const QByteArray& p) { write(QFile::decodeName(p) + ".doc", "autre"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString record = dir.filePath(QString::fromLatin1(SizeRefusals::kFileName));
        const QByteArray path = write(dir.filePath("big.xml"), QByteArray(5000, 'b'));
        const QByteArray document = write(dir.filePath("big.xml.doc"), "document");
        {
            SizeRefusals refusals(record);
            QString why;
            ASSERT_TRUE(refusals.load(&why));
            const std::optional<QByteArray> digest = SizeRefusals::digestOf({path, document});
            ASSERT_TRUE(digest);
            ASSERT_TRUE(refusals.remember(path, {document}, *digest, std::nullopt, &why))
                << why.toStdString();
            EXPECT_TRUE(refusals.refusedStill(path));
        }
        c.touch(path);
        SizeRefusals restarted(record);
        QString why;
        ASSERT_TRUE(restarted.load(&why));
        EXPECT_EQ(restarted.refusedStill(path), c.refusedStill);
        // A content that differs is forgotten, also for the next start.
        EXPECT_EQ(
            SizeRefusals(record).load(&why) &&
                [&] {
                    SizeRefusals again(record);
                    again.load(&why);
                    return again.contains(path);
                }(),
            c.refusedStill);
    }
}

// Whether a remembered document is kept from the server as the batch knows it, at the first
// question of a run: only a server known to take no more than the refusing one did holds it back;
// one not reached yet is asked, and one that no longer names the limit it refused under takes it.
// The limit it was refused under is kept across a restart, and a record written before limits
// were kept reads as refused by a server that named none.
TEST(SizeRefusals, OnlyAServerTakingNoMoreThanTheRefusingOneHoldsItBack) {
    using Limit = std::optional<qint64>;
    struct Case {
        const char* name;
        Limit refusedUnder;
        SizeRefusals::ServerLimit server;
        bool heldBack;
    };
    const Case cases[] = {
        {"no limit, server not reached yet", std::nullopt, {false, {}}, false},
        {"no limit, server names none", std::nullopt, {true, {}}, true},
        {"no limit, server names one", std::nullopt, {true, 1000}, false},
        {"10000, server names none", 10000, {true, {}}, false},
        {"10000, server names 5000", 10000, {true, 5000}, true},
        {"10000, server names 10000", 10000, {true, 10000}, true},
        {"10000, server names 1000000", 10000, {true, 1000000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString record = dir.filePath(QString::fromLatin1(SizeRefusals::kFileName));
        const QByteArray path = write(dir.filePath("big.txt"), QByteArray(5000, 'b'));
        ASSERT_NO_FATAL_FAILURE(RememberRefused(record, path, c.refusedUnder));
        QString why;
        SizeRefusals restarted(record);
        ASSERT_TRUE(restarted.load(&why));
        EXPECT_EQ(restarted.holdsBack(path, c.server), c.heldBack);
        EXPECT_EQ(restarted.paths(), QList<QByteArray>{path});
        // Sent: forgotten, also for the next start.
        restarted.forget(path);
        SizeRefusals after(record);
        ASSERT_TRUE(after.load(&why));
        EXPECT_FALSE(after.contains(path));
    }
    QTemporaryDir dir;
    const QString record = dir.filePath(QString::fromLatin1(SizeRefusals::kFileName));
    const QByteArray path = write(dir.filePath("big.txt"), QByteArray(5000, 'b'));
    write(record, *SizeRefusals::digestOf({path}) + '\t' + path + "\t\n");
    SizeRefusals older(record);
    QString why;
    ASSERT_TRUE(older.load(&why));
    EXPECT_TRUE(older.holdsBack(path, {true, {}}));
    EXPECT_FALSE(older.holdsBack(path, {true, 20000}));
}

// Within a run, each question costs the server one session at most: once a session was reached
// for the document, a batch opens none for it alone (the server not known yet holds it back); a
// server that dropped the limit it refused under has its one try, and holds it back after that.
TEST(SizeRefusals, OneSessionAndOneTryARun) {
    QTemporaryDir dir;
    const QString record = dir.filePath(QString::fromLatin1(SizeRefusals::kFileName));
    const QByteArray path = write(dir.filePath("big.txt"), QByteArray(5000, 'b'));
    ASSERT_NO_FATAL_FAILURE(RememberRefused(record, path, 10000));
    QString why;
    SizeRefusals run(record);
    ASSERT_TRUE(run.load(&why));
    const SizeRefusals::ServerLimit unknown{false, {}};
    const SizeRefusals::ServerLimit namesNone{true, {}};
    const SizeRefusals::ServerLimit same{true, 10000};
    EXPECT_FALSE(run.holdsBack(path, unknown));
    EXPECT_FALSE(run.holdsBack(path, namesNone));
    EXPECT_FALSE(run.holdsBack(path, namesNone));  // asked again before its mail went
    run.tried(path);
    EXPECT_TRUE(run.holdsBack(path, namesNone));
    EXPECT_TRUE(run.holdsBack(path, unknown));
    EXPECT_TRUE(run.holdsBack(path, same));
    EXPECT_FALSE(run.holdsBack(path, {true, 20000}));

    // The next run tries once more; a server still naming the same limit holds it back, and no
    // later batch of the run opens a session for it.
    SizeRefusals next(record);
    ASSERT_TRUE(next.load(&why));
    EXPECT_FALSE(next.holdsBack(path, unknown));
    EXPECT_TRUE(next.holdsBack(path, same));
    EXPECT_TRUE(next.holdsBack(path, unknown));
}

}  // namespace
