#include "nevora/PendingArchive.h"

#include <gtest/gtest.h>

#include <QFile>

#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;
using State = PendingArchive::Reading::State;

// What is left of a recorded mail is what still lies in the emission root as it was recorded: a
// file moved away or written anew is not the mail's any more.
TEST(PendingArchive, WhatRemainsIsWhatStillLiesThereAsRecorded) {
    Folder root;
    Folder work;
    const PendingArchive pending(work.file("pending.txt"));
    EXPECT_EQ(pending.read().state, State::None);

    const NevoraMailRecord record{root.write("d é.xml", "desc"),
                                  {root.write("moved.txt", "m"), root.write("kept\t%.pdf", "k"),
                                   root.write("rewritten.txt", "r")}};
    QString why;
    ASSERT_TRUE(pending.begin(record, &why)) << why.toStdString();
    ASSERT_TRUE(QFile::remove(root.file("moved.txt")));
    root.write("rewritten.txt", "another document");

    PendingArchive::Reading reading = pending.read();
    ASSERT_EQ(reading.state, State::Pending);
    EXPECT_EQ(reading.remaining.description, record.description);
    EXPECT_EQ(reading.remaining.documents, QStringList{root.file("kept\t%.pdf")});

    ASSERT_TRUE(QFile::remove(record.description));
    reading = pending.read();
    ASSERT_EQ(reading.state, State::Pending);
    EXPECT_TRUE(reading.remaining.description.isEmpty());

    ASSERT_TRUE(pending.end(&why)) << why.toStdString();
    EXPECT_EQ(pending.read().state, State::None);
    EXPECT_TRUE(pending.end(&why));
}

// A record that does not read exactly as written is damaged: nothing in it is acted on.
TEST(PendingArchive, ADamagedRecordIsNeverActedOn) {
    Folder root;
    Folder work;
    const PendingArchive pending(work.file("pending.txt"));
    QString why;
    ASSERT_TRUE(pending.begin({root.write("d.xml", "desc"), {root.write("R1.txt", "r")}}, &why));
    const QByteArray good = work.read("pending.txt");
    const QList<QByteArray> lines = good.split('\n');
    ASSERT_EQ(lines.size(), 4);

    const QList<QByteArray> damaged = {
        "",
        good.left(good.size() - 1),                             // cut before its last line end
        good.left(good.indexOf('\n') + 1),                      // the heading alone
        "other heading\n" + lines[1] + '\n',                    // not a record of ours
        lines[0] + '\n' + lines[2] + '\n',                      // no description line
        good + lines[1] + '\n',                                 // a second description
        good + "F\t1\t2\n",                                     // a field missing
        good + "F\tx\t2\t%2Ftmp%2Fa\n",                         // a size that is no number
        good + "F\t1\t2\trelative\n",                           // a path that is not absolute
        lines[0] + '\n' + lines[1] + "\n\n" + lines[2] + '\n',  // an empty line
    };
    for (const QByteArray& text : damaged) {
        SCOPED_TRACE(text.toStdString());
        work.write("pending.txt", text);
        const PendingArchive::Reading reading = pending.read();
        EXPECT_EQ(reading.state, State::Damaged);
        EXPECT_TRUE(reading.remaining.description.isEmpty());
        EXPECT_FALSE(reading.why.isEmpty());
    }
    work.write("pending.txt", good);
    EXPECT_EQ(pending.read().state, State::Pending);
}

}  // namespace
