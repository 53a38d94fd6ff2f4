#include "nevora/PendingArchive.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "../support/MetadataTouch.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;
using State = PendingArchive::Reading::State;

// What is left of a recorded mail is what still lies in the emission root as it was recorded: a
// file moved away or written anew is not the mail's any more, and a document to move written anew
// keeps the description back with everything still to move. Names keep their bytes, whatever
// their character set.
TEST(PendingArchive, WhatRemainsIsWhatStillLiesThereAsRecorded) {
    Folder root;
    Folder work;
    const PendingArchive pending(work.file("pending.txt"));
    EXPECT_EQ(pending.read().state, State::None);

    const NevoraMailRecord record{
        QFile::encodeName(root.write("d é.xml", "desc")),
        {root.writeNative("moved.txt", "m"), root.writeNative("kept\t%.pdf", "k"),
         root.writeNative("rewritten.txt", "r"), root.writeNative("r\xe9sultat.pdf", "w")}};
    QString why;
    ASSERT_TRUE(pending.begin({record, {}}, &why)) << why.toStdString();
    ASSERT_TRUE(QFile::remove(root.file("moved.txt")));

    PendingArchive::Reading reading = pending.read();
    ASSERT_EQ(reading.state, State::Pending);
    EXPECT_EQ(reading.remaining.moves.description, record.description);
    EXPECT_EQ(reading.remaining.moves.documents,
              (QList<QByteArray>{root.nativeFile("kept\t%.pdf"), root.nativeFile("rewritten.txt"),
                                 root.nativeFile("r\xe9sultat.pdf")}));
    EXPECT_TRUE(reading.keptBack.isEmpty());

    root.write("rewritten.txt", "another document");
    reading = pending.read();
    ASSERT_EQ(reading.state, State::Pending);
    EXPECT_TRUE(reading.remaining.moves.description.isEmpty());
    EXPECT_TRUE(reading.remaining.moves.documents.isEmpty());
    EXPECT_EQ(reading.keptBack, record.description);
    EXPECT_EQ(reading.changed, QList<QByteArray>{root.nativeFile("rewritten.txt")});

    ASSERT_TRUE(QFile::remove(QFile::decodeName(record.description)));
    reading = pending.read();
    ASSERT_EQ(reading.state, State::Pending);
    EXPECT_TRUE(reading.remaining.moves.description.isEmpty());
    EXPECT_TRUE(reading.keptBack.isEmpty());

    ASSERT_TRUE(pending.end(&why)) << why.toStdString();
    EXPECT_EQ(pending.read().state, State::None);
    EXPECT_TRUE(pending.end(&why));
}

// Each file is recorded as the mail carried it: one whose metadata alone changed during the stop
// is archived as carried; one corrected at its size with its times kept is not archived, said,
// and a corrected document that was to move keeps its description back.
TEST(PendingArchive, FilesAreKnownAsTheMailCarriedThem) {
    Folder root;
    Folder sent;
    Folder work;
    const PendingArchive pending(work.file("pending.txt"));
    const NevoraArchive::Copy copy{root.writeNative("copied.txt", "c"), sent.file("copied.txt")};
    NevoraArchive::Plan plan{
        {root.writeNative("d.xml", "desc"),
         {root.writeNative("touched.txt", "t"), root.writeNative("corrected.txt", "x")}},
        {copy}};
    for (const QByteArray& path : plan.moves.documents + QList<QByteArray>{plan.moves.description,
                                                                          copy.document})
        plan.carried.insert(path, *FileVersion::read(path));
    QString why;
    ASSERT_TRUE(pending.begin(plan, &why)) << why.toStdString();

    ASSERT_TRUE(MetadataTouch::touch(root.file("touched.txt"), MetadataTouch::Touch::Chmod));
    ASSERT_TRUE(MetadataTouch::touch(root.file("d.xml"), MetadataTouch::Touch::Chmod));
    for (const char* name : {"corrected.txt", "copied.txt"}) {
        const QByteArray path = root.nativeFile(name);
        struct stat before {};
        ASSERT_EQ(::stat(path.constData(), &before), 0);
        root.write(name, "y");
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }

    const PendingArchive::Reading reading = pending.read();
    ASSERT_EQ(reading.state, State::Pending);
    EXPECT_TRUE(reading.remaining.moves.description.isEmpty());
    EXPECT_EQ(reading.keptBack, plan.moves.description);
    EXPECT_TRUE(reading.remaining.moves.documents.isEmpty());
    EXPECT_TRUE(reading.remaining.copies.isEmpty());
    EXPECT_EQ(reading.changed,
              (QList<QByteArray>{root.nativeFile("corrected.txt"), copy.document}));
    EXPECT_EQ(reading.remaining.carried.size(), 4);
}

// A copy is recorded with the path it will have: once that path exists, or the document is no
// longer the one the mail carried, the copy is done.
TEST(PendingArchive, ACopyIsDoneOnceItsTargetExists) {
    Folder root;
    Folder sent;
    Folder work;
    const PendingArchive pending(work.file("pending.txt"));
    const NevoraArchive::Copy copy{root.writeNative("R1 \t\xe9%.txt", "r"),
                                   sent.file(QString::fromUtf8("R1 \t\xc3\xa9%-1.txt"))};
    const NevoraArchive::Plan plan{
        {root.writeNative("d.xml", "desc"), {root.writeNative("R2.txt", "2")}}, {copy}};
    QString why;
    ASSERT_TRUE(pending.begin(plan, &why)) << why.toStdString();
    PendingArchive::Reading reading = pending.read();
    ASSERT_EQ(reading.state, State::Pending);
    EXPECT_EQ(reading.remaining.moves.description, QFile::encodeName(root.file("d.xml")));
    EXPECT_EQ(reading.remaining.moves.documents, QList<QByteArray>{root.nativeFile("R2.txt")});
    EXPECT_EQ(reading.remaining.copies, QList<NevoraArchive::Copy>{copy});

    sent.write(QString::fromUtf8("R1 \t\xc3\xa9%-1.txt"), "r");
    EXPECT_TRUE(pending.read().remaining.copies.isEmpty());

    ASSERT_TRUE(QFile::remove(copy.target));
    root.writeNative("R1 \t\xe9%.txt", "another document");
    EXPECT_TRUE(pending.read().remaining.copies.isEmpty());
}

// A record written before copies were planned (description and documents alone) still reads.
TEST(PendingArchive, ARecordOfTheEarlierFormStillReads) {
    Folder root;
    Folder work;
    const PendingArchive pending(work.file("pending.txt"));
    const QString description = root.write("d.xml", "desc");
    const QString document = root.write("R1.txt", "r");
    const auto line = [](char kind, const QString& path) {
        const QFileInfo info(path);
        return kind + ("\t" + QByteArray::number(info.size()) + '\t' +
                       QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\t' +
                       QFile::encodeName(path).toPercentEncoding("/") + '\n');
    };
    work.write("pending.txt",
               "RerOzaviv archivage Nevora 1\n" + line('D', description) + line('F', document));
    const PendingArchive::Reading reading = pending.read();
    ASSERT_EQ(reading.state, State::Pending);
    EXPECT_EQ(reading.remaining.moves.description, QFile::encodeName(description));
    EXPECT_EQ(reading.remaining.moves.documents, QList<QByteArray>{QFile::encodeName(document)});
    EXPECT_TRUE(reading.remaining.copies.isEmpty());
}

// A record that does not read exactly as written is damaged: nothing in it is acted on.
TEST(PendingArchive, ADamagedRecordIsNeverActedOn) {
    Folder root;
    Folder work;
    const PendingArchive pending(work.file("pending.txt"));
    QString why;
    ASSERT_TRUE(pending.begin(
        {{root.writeNative("d.xml", "desc"), {root.writeNative("R1.txt", "r")}}, {}}, &why));
    const QByteArray good = work.read("pending.txt");
    const QList<QByteArray> lines = good.split('\n');
    ASSERT_EQ(lines.size(), 4);
    const QByteArray rootPath = QFile::encodeName(root.path());

    const QList<QByteArray> damaged = {
        "",
        good.left(good.size() - 1),                             // cut before its last line end
        good.left(good.indexOf('\n') + 1),                      // the heading alone
        "other heading\n" + lines[1] + '\n',                    // not a record of ours
        lines[0] + '\n' + lines[2] + '\n',                      // no description line
        good + lines[1] + '\n',                                 // a second description
        good + "F\t1\t2\n",                                     // a field missing
        good + "F\tx\t2\t%2Ftmp%2Fa\n",                         // a size that is no number
        good + "C\t1\t2\t%2Ftmp%2Fa\n",                         // a copy without its target
        good + "C\t1\t2\t%2Ftmp%2Fa\trelative\n",               // a target that is not absolute
        good + "F\t1\t2\t%2Ftmp%2Fa\t%2Ftmp%2Fb\n",             // a move with a target
        good + "F\t1\t2\trelative\n",                           // a path that is not absolute
        lines[0] + '\n' + lines[1] + "\n\n" + lines[2] + '\n',  // an empty line
        good + "F\t1\t2\t/elsewhere/R2.txt\n",                  // a document outside the root
        good + "C\t1\t2\t/elsewhere/R2.txt\t/sent/R2.txt\n",    // the same, copied
        good + "F\t1\t2\t" + rootPath + "/..\n",                // the root's parent
    };
    for (const QByteArray& text : damaged) {
        SCOPED_TRACE(text.toStdString());
        work.write("pending.txt", text);
        const PendingArchive::Reading reading = pending.read();
        EXPECT_EQ(reading.state, State::Damaged);
        EXPECT_TRUE(reading.remaining.moves.description.isEmpty());
        EXPECT_FALSE(reading.why.isEmpty());
    }
    work.write("pending.txt", good);
    EXPECT_EQ(pending.read().state, State::Pending);
}

}  // namespace
