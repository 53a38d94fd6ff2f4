#include "nevora/DescriptionScan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

const QDateTime kNow(QDate(2024, 3, 15), QTime(12, 0, 0));

QString drop(const Folder& root, const QString& name, qint64 ageSeconds) {
    const QString path = root.write(name, "<IDMESSAGE>1</IDMESSAGE>");
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(kNow.addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

TEST(DescriptionScan, AgeMustExceedThreeHundredSeconds) {
    Folder root;
    EXPECT_FALSE(DescriptionScan::isReady(QFileInfo(drop(root, "a.xml", 300)), kNow));
    EXPECT_TRUE(DescriptionScan::isReady(QFileInfo(drop(root, "b.xml", 301)), kNow));
    EXPECT_TRUE(DescriptionScan::isReady(QFileInfo(drop(root, "c.XML", 400)), kNow));
}

TEST(DescriptionScan, PassesOverEverythingElseWithADebugLine) {
    Folder root;
    drop(root, ".hidden.xml", 400);
    drop(root, "note.txt", 400);
    QDir(root.path()).mkpath("sub.xml");
    QDir(root.path()).mkpath("CAB1");
    drop(root, "CAB1/inside.xml", 400);
    drop(root, "young.xml", 10);
    QList<QByteArray> lines;
    qsizetype position = 1;
    EXPECT_FALSE(DescriptionScan::next(root.path(), position, kNow,
                                       [&](const QByteArray& l) { lines << l; }));
    EXPECT_EQ(position, 6);
    EXPECT_EQ(lines, (QList<QByteArray>{"fichier pas exploitable (pas .xml).hidden.xml",
                                        "fichier pas exploitable (pas .xml)CAB1",
                                        "fichier pas exploitable (pas .xml)note.txt",
                                        "fichier pas exploitable (pas .xml)sub.xml",
                                        "fichier pas exploitable (pas .xml)young.xml"}))
        << position;
}

TEST(DescriptionScan, ThePositionStaysOnTheDescriptionTaken) {
    Folder root;
    drop(root, "1.txt", 400);
    drop(root, "2.txt", 400);
    drop(root, "3.xml", 400);
    drop(root, "4.txt", 400);
    drop(root, "5.xml", 400);
    qsizetype position = 1;
    std::optional<QFileInfo> taken = DescriptionScan::next(root.path(), position, kNow);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->fileName(), "3.xml");
    EXPECT_EQ(position, 3);
    // Once archived, the next description has moved up to the same position.
    QFile::remove(root.file("3.xml"));
    taken = DescriptionScan::next(root.path(), position, kNow);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->fileName(), "5.xml");
    EXPECT_EQ(position, 4);
}

}  // namespace
