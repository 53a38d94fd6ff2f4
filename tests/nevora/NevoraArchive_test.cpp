#include "nevora/NevoraArchive.h"

#include <gtest/gtest.h>

#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

TEST(NevoraArchive, MovesExactlyTheRecordedFiles) {
    Folder root;
    Folder sent;
    NevoraMailRecord record{root.write("d.xml", "desc"), {root.write("R1.txt", "r")}};
    root.write("R2.txt", "added to the description after the hand-over");
    QList<QByteArray> log;
    QList<QByteArray> debug;
    EXPECT_EQ(NevoraArchive::archive(
                  record, sent.path(), [&](const QByteArray& l) { log << l; },
                  [&](const QByteArray& l) { debug << l; }),
              0);
    EXPECT_EQ(root.entries(), QStringList{"R2.txt"});
    EXPECT_EQ(sent.entries(), (QStringList{"R1.txt", "d.xml"}));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(debug, (QList<QByteArray>{"Archivage\tR1.txt", "Archivage\td.xml"}));
}

TEST(NevoraArchive, AnArchivedNameKeepsItsOlderCopy) {
    Folder root;
    Folder sent;
    sent.write("d.xml", "older");
    sent.write("d-1.xml", "older still");
    NevoraMailRecord record{root.write("d.xml", "new"), {}};
    QList<QByteArray> log;
    EXPECT_EQ(NevoraArchive::archive(record, sent.path(), [&](const QByteArray& l) { log << l; }),
              0);
    EXPECT_EQ(sent.read("d.xml"), "older");
    EXPECT_EQ(sent.read("d-2.xml"), "new");
    EXPECT_EQ(log, QList<QByteArray>{"Doublon archive fichier\td.xml"});
    EXPECT_EQ(NevoraArchive::freeName(sent.path(), "x"), "x");
}

TEST(NevoraArchive, AFileThatCannotBeMovedIsCountedAndLogged) {
    Folder root;
    Folder sent;
    NevoraMailRecord record{root.write("d.xml", "desc"), {root.file("gone.pdf")}};
    QList<QByteArray> log;
    EXPECT_EQ(NevoraArchive::archive(record, sent.path(), [&](const QByteArray& l) { log << l; }),
              1);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("ARCHIVAGE ERR\tgone.pdf\t"));
    EXPECT_EQ(sent.entries(), QStringList{"d.xml"});
    EXPECT_EQ(NevoraArchive::archive(record, QString(), [&](const QByteArray& l) { log << l; }), 2);
}

}  // namespace
