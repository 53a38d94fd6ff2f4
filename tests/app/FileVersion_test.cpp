// Whether a file is still the version a mail carried: by its stamp when that is unchanged, by its
// content when it is not; a record without a digest answers by the stamp alone.
#include "app/FileVersion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "../support/MetadataTouch.h"

namespace {

void write(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

// Rewritten in place at its size, its times set back: only the change time and the bytes tell.
void correctKeepingTimes(const QString& path, const QByteArray& content) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(encoded.constData(), &before), 0);
    QThread::msleep(20);
    write(path, content);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
}

TEST(FileVersion, TheContentAnswersWhereTheStampDiffers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.txt");
    const QByteArray encoded = QFile::encodeName(path);
    struct Case {
        const char* name;
        std::function<void()> change;
        bool stands;
    };
    const Case cases[] = {
        {"untouched", [] {}, true},
        {"chmod", [&] { ASSERT_TRUE(MetadataTouch::touch(path, MetadataTouch::Touch::Chmod)); },
         true},
        {"hard link", [&] { ASSERT_TRUE(MetadataTouch::touch(path, MetadataTouch::Touch::Link)); },
         true},
        {"same bytes written again", [&] { write(path, "1,02 g/l"); }, true},
        {"same size, times kept", [&] { correctKeepingTimes(path, "1,92 g/l"); }, false},
        {"other size", [&] { write(path, "1,02 g/l corrigé"); }, false},
        {"gone", [&] { QFile::remove(path); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(path, "1,02 g/l");
        const std::optional<FileVersion> read = FileVersion::read(encoded);
        ASSERT_TRUE(read);
        c.change();
        EXPECT_EQ(read->standsAt(encoded), c.stands);
        // A record without a digest has the stamp alone: any touch is a new version.
        FileVersion stampOnly = *read;
        stampOnly.digest.clear();
        EXPECT_EQ(stampOnly.standsAt(encoded),
                  c.stands && FileStamp::of(encoded) == read->stamp);
        // Taken in, the new stamp answers the next question without a read.
        FileVersion refreshed = *read;
        EXPECT_EQ(refreshed.refreshAt(encoded), c.stands);
        if (c.stands) {
            EXPECT_EQ(refreshed.stamp, FileStamp::of(encoded));
        }
    }
}

TEST(FileVersion, ItsTextReadsBackAndAnythingElseIsRefused) {
    const FileVersion version{{12, 1700000000123456789, 1700000000987654321, 4242, 2049},
                              FileVersion::digestOf("content")};
    EXPECT_EQ(FileVersion::fromField(version.toField()), version);
    const FileVersion noDigest{version.stamp, {}};
    EXPECT_EQ(FileVersion::fromField(noDigest.toField()), noDigest);
    const QByteArray hex = version.digest.toHex();
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("12,1,2,3,4"), "12,1,2,3,4," + hex + ",5", "-1,1,2,3,4," + hex,
          "x,1,2,3,4," + hex, "12,1,2,3,4," + hex.left(62), "12,1,2,3,4," + hex.toUpper(),
          "12,1,2,3,4,zz" + hex.mid(2)})
        EXPECT_FALSE(FileVersion::fromField(bad)) << bad.constData();
}

}  // namespace
