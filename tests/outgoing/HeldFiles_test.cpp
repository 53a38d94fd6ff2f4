// The record of held files: what it holds survives a restart, and a file that changed or went is
// no longer held.
#include "outgoing/HeldFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "../support/MetadataTouch.h"

namespace {

class HeldFilesTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        file.close();
        return path;
    }
    bool held(const HeldFiles& record, const QString& path) { return record.isHeld(path); }
    bool hold(HeldFiles& record, const QString& path) {
        QString why;
        return record.hold(path, "reason", &why);
    }

    // Rewrites the file in place with content of its size, then sets its times back to what they
    // were, as a writer that stamps the exam date does.
    static void correctKeepingTimes(const QString& path, const QByteArray& content) {
        const QByteArray encoded = QFile::encodeName(path);
        struct stat before {};
        ASSERT_EQ(::stat(encoded.constData(), &before), 0);
        ASSERT_EQ(before.st_size, content.size());
        // The change time moves by the kernel's coarse tick: let one pass since the hold.
        QThread::msleep(20);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(content);
        file.close();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
    }

    QTemporaryDir dir;
    QString recordPath = dir.filePath("held.txt");
};

// Names with blanks, TAB, line breaks and bytes that are not UTF-8 come back as they were.
TEST_F(HeldFilesTest, HeldFilesSurviveARestartWhateverTheirNames) {
    const QStringList names = {"plain.txt", "with blank\tand tab", "line\nbreak.txt",
                               QFile::decodeName("latin1-\xE9t\xE9.txt"), "100%.txt"};
    {
        HeldFiles record(recordPath);
        QString why;
        ASSERT_TRUE(record.load(&why));
        for (const QString& name : names) ASSERT_TRUE(hold(record, write(name, name.toUtf8())));
    }
    HeldFiles again(recordPath);
    QString why;
    ASSERT_TRUE(again.load(&why)) << why.toStdString();
    EXPECT_EQ(again.size(), names.size());
    for (const QString& name : names)
        EXPECT_TRUE(held(again, dir.filePath(name))) << name.toStdString();
    EXPECT_FALSE(held(again, write("other.txt", "x")));
    EXPECT_EQ(QFileInfo(recordPath).permissions() & 0x0077, 0);
}

// A new document under the same name (other bytes, at another size, or at the same one with its
// time set back by its writer) is not held, and pruning forgets files that changed or went, in
// the record too. A file whose time alone moved holds the same bytes: it stays held.
TEST_F(HeldFilesTest, ChangedOrGoneFilesAreNoLongerHeld) {
    HeldFiles record(recordPath);
    const QString resized = write("resized.txt", "one");
    const QString touched = write("touched.txt", "same");
    const QString corrected = write("corrected.txt", "1,02 g/l");
    const QString gone = write("gone.txt", "gone");
    const QString kept = write("kept.txt", "kept");
    for (const QString& path : {resized, touched, corrected, gone, kept})
        ASSERT_TRUE(hold(record, path));
    {
        HeldFiles reread(recordPath);
        QString why;
        ASSERT_TRUE(reread.load(&why));
        correctKeepingTimes(corrected, "1,92 g/l");
        EXPECT_FALSE(held(reread, corrected)) << "corrected with its time set back, after a restart";
    }

    write("resized.txt", "longer");
    QFile file(touched);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QFileInfo(touched).lastModified().addSecs(-60),
                     QFileDevice::FileModificationTime);
    file.close();
    QFile::remove(gone);
    EXPECT_FALSE(held(record, resized));
    EXPECT_TRUE(held(record, touched));
    EXPECT_FALSE(held(record, corrected));

    QString why;
    ASSERT_TRUE(record.prune(&why));
    EXPECT_EQ(record.size(), 2);
    HeldFiles reread(recordPath);
    ASSERT_TRUE(reread.load(&why));
    EXPECT_EQ(reread.size(), 2);
    EXPECT_TRUE(held(reread, kept));
    EXPECT_TRUE(held(reread, touched));
}

// A file held with the files it stands for (a description with its documents) is taken again
// when any of them changes or one that was missing appears, after a restart too; a record
// written without them still reads.
TEST_F(HeldFilesTest, AFileHeldWithOthersIsNoLongerHeldOnceOneOfThemChanges) {
    const QString description = write("d.xml", "<description/>");
    const QString document = write("doc with blank,comma.pdf", "too large");
    const QString missing = dir.filePath("later.pdf");
    const auto holdWithDocuments = [&](HeldFiles& record) {
        QString why;
        return record.hold(QFile::encodeName(description), "CONTENEUR ERR\t-53", &why,
                           {QFile::encodeName(document), QFile::encodeName(missing)});
    };
    {
        HeldFiles record(recordPath);
        ASSERT_TRUE(holdWithDocuments(record));
    }
    HeldFiles reread(recordPath);
    QString why;
    ASSERT_TRUE(reread.load(&why)) << why.toStdString();
    EXPECT_TRUE(held(reread, description));

    write("doc with blank,comma.pdf", "small");
    EXPECT_FALSE(held(reread, description)) << "a document replaced";
    ASSERT_TRUE(reread.prune(&why));
    EXPECT_EQ(reread.size(), 0);

    ASSERT_TRUE(holdWithDocuments(reread));
    EXPECT_TRUE(held(reread, description));
    write("later.pdf", "arrived");
    EXPECT_FALSE(held(reread, description)) << "a missing document arrived";
    QFile::remove(missing);

    ASSERT_TRUE(holdWithDocuments(reread));
    correctKeepingTimes(document, "SMALL");
    EXPECT_FALSE(held(reread, description)) << "a document corrected with its time set back";

    // A line as an earlier record wrote it, without the documents.
    const QFileInfo file(description);
    write("held.txt", "ZoreviMV fichiers retenus 1\n" + QByteArray::number(file.size()) + '\t' +
                          QByteArray::number(file.lastModified().toMSecsSinceEpoch()) + '\t' +
                          QFile::encodeName(description).toPercentEncoding("/") + "\treason\n");
    HeldFiles earlier(recordPath);
    ASSERT_TRUE(earlier.load(&why)) << why.toStdString();
    EXPECT_TRUE(held(earlier, description));

    // Still standing by the stamp it kept, it has its version taken at the next pruning: from
    // then on its content answers.
    ASSERT_TRUE(earlier.prune(&why));
    HeldFiles upgraded(recordPath);
    ASSERT_TRUE(upgraded.load(&why));
    ASSERT_TRUE(MetadataTouch::touch(description, MetadataTouch::Touch::Chmod));
    EXPECT_TRUE(held(upgraded, description)) << "a chmod alone";
    correctKeepingTimes(description, "<descriptioN/>");
    EXPECT_FALSE(held(upgraded, description)) << "corrected with its time set back";
}

// A file held is held by its content: a touch of its metadata alone (a chmod to its mode, an
// extended attribute, a new hard link) keeps it held, also after a restart.
TEST_F(HeldFilesTest, AHeldFileWhoseMetadataAloneChangedStaysHeld) {
    using MetadataTouch::Touch;
    for (const Touch touch : {Touch::Chmod, Touch::Xattr, Touch::Link}) {
        SCOPED_TRACE(MetadataTouch::nameOf(touch));
        const QString path = write("held.pdf", "clinical document");
        const QString other = write("listed.pdf", "listed");
        {
            HeldFiles record(recordPath);
            QString why;
            ASSERT_TRUE(record.hold(QFile::encodeName(path), "reason", &why,
                                    {QFile::encodeName(other)}));
        }
        if (!MetadataTouch::touch(path, touch) || !MetadataTouch::touch(other, touch))
            GTEST_SKIP() << "the file system refuses it";
        HeldFiles record(recordPath);
        QString why;
        ASSERT_TRUE(record.load(&why));
        EXPECT_TRUE(held(record, path));
        ASSERT_TRUE(record.prune(&why));
        EXPECT_EQ(record.size(), 1);
        QFile::remove(recordPath);
    }
}

TEST_F(HeldFilesTest, UnusableRecordIsReportedAndHoldsStayInMemory) {
    write("held.txt", "something else entirely\n");
    HeldFiles record(recordPath);
    QString why;
    EXPECT_FALSE(record.load(&why));
    EXPECT_FALSE(why.isEmpty());

    QDir(dir.path()).mkdir("folder");
    HeldFiles blocked(dir.filePath("folder"));
    const QString doc = write("doc.txt", "doc");
    EXPECT_FALSE(hold(blocked, doc));
    EXPECT_TRUE(held(blocked, doc)) << "held for this run all the same";
}

}  // namespace
