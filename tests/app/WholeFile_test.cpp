// Whole files read into memory: all of a file or nothing, whatever the character set of its name.
#include "app/WholeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

}  // namespace
