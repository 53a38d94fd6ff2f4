// Whole files read into memory: all of a file or nothing, whatever the character set of its name.
#include "app/WholeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "../support/NamedPipe.h"

namespace {

TEST(WholeFileTest, ReadsAllOfAFileOrNothing) {
    QTemporaryDir dir;
    const QByteArray content("bytes\0with a NUL\xff", 17);
    const QByteArray latin1Name = QFile::encodeName(dir.path()) + "/r\xE9sultat.txt";
    FILE* raw = ::fopen(latin1Name.constData(), "wb");
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(::fwrite(content.constData(), 1, content.size(), raw), size_t(content.size()));
    ::fclose(raw);
    EXPECT_EQ(WholeFile::read(latin1Name), content);

    QFile empty(dir.filePath("empty"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_EQ(WholeFile::read(dir.filePath("empty")), QByteArray());

    EXPECT_EQ(WholeFile::read(dir.filePath("missing")), std::nullopt);
    EXPECT_EQ(WholeFile::read(dir.path()), std::nullopt) << "a folder is no file";
}

TEST(WholeFileTest, SaysWhyAFileCannotBeRead) {
    QTemporaryDir dir;
    const struct {
        QString path;
        QString why;
    } cases[] = {
        {dir.filePath("missing"), "No such file or directory"},
        {dir.path(), "file to open is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString why;
        EXPECT_EQ(WholeFile::read(c.path, &why), std::nullopt);
        EXPECT_EQ(why, c.why);
        why.clear();
        EXPECT_EQ(WholeFile::head(c.path, 4, &why), std::nullopt);
        EXPECT_EQ(why, c.why);
    }
}

// A FIFO put where a file is expected is no file: it is refused at once, never waited on.
TEST(WholeFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    QTemporaryDir dir;
    const NamedPipe pipe(QFile::encodeName(dir.filePath("pipe")));
    ASSERT_TRUE(pipe.made());
    const QString path = QFile::decodeName(pipe.path());
    const std::function<std::optional<QByteArray>(QString*)> readers[] = {
        [&](QString* why) { return WholeFile::read(pipe.path(), why); },
        [&](QString* why) { return WholeFile::head(path, 16, why); },
    };
    for (const auto& read : readers) {
        std::optional<QByteArray> got = QByteArray("not read");
        QString why;
        EXPECT_TRUE(pipe.returnsAtOnce([&] { got = read(&why); }));
        EXPECT_EQ(got, std::nullopt);
        EXPECT_EQ(why, QStringLiteral("not a regular file"));
    }
}

// A record whose reader stops where the record ends takes the head of a longer file; a caller
// asks for one byte more than it takes to see that a file is too long.
TEST(WholeFileTest, HeadIsTheFirstBytesOfALongerFileAndAllOfAShorterOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("0123456789"), 10);
    file.close();
    const struct {
        qsizetype maxBytes;
        QByteArray head;
    } cases[] = {{0, ""}, {1, "0"}, {9, "012345678"}, {10, "0123456789"}, {11, "0123456789"},
                 {1 << 20, "0123456789"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        EXPECT_EQ(WholeFile::head(path, c.maxBytes), c.head);
    }
}

}  // namespace
