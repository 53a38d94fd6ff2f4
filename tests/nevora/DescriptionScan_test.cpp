#include "nevora/DescriptionScan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <optional>

#include "../support/NamedPipe.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

const QDateTime kNow(QDate(2024, 3, 15), QTime(12, 0, 0));

QString write(const Folder& root, const QString& name, const QByteArray& content,
              qint64 ageSeconds) {
    const QString path = root.write(name, content);
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(kNow.addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

QString drop(const Folder& root, const QString& name, qint64 ageSeconds) {
    return write(root, name,
                 "<MSGNEVORA><IDMESSAGE>1</IDMESSAGE><MSGDESTINATAIRES><MSGDESTINATAIRE/>"
                 "</MSGDESTINATAIRES></MSGNEVORA>",
                 ageSeconds);
}

TEST(DescriptionScan, AgeMustExceedThreeHundredSeconds) {
    Folder root;
    const auto ready = [&](const QString& name, qint64 age) {
        return DescriptionScan::isReady(*FolderEntry::at(QFile::encodeName(drop(root, name, age))),
                                        kNow);
    };
    EXPECT_FALSE(ready("a.xml", 300));
    EXPECT_TRUE(ready("b.xml", 301));
    EXPECT_TRUE(ready("c.XML", 400));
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
    std::optional<FolderEntry> taken = DescriptionScan::next(root.path(), position, kNow);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name, "3.xml");
    EXPECT_EQ(position, 3);
    // Once archived, the next description has moved up to the same position.
    QFile::remove(root.file("3.xml"));
    taken = DescriptionScan::next(root.path(), position, kNow);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name, "5.xml");
    EXPECT_EQ(position, 4);
}

// Entries are named by their bytes: a Windows-1252 name is a description like any other, in its
// place in byte order, and an entry whose name reads in no character set is shown in percent form.
TEST(DescriptionScan, NamesInAnyCharacterSetAreScanned) {
    Folder root;
    const QByteArray folder = QFile::encodeName(root.path()) + '/';
    for (const QByteArray& name : {QByteArray("a.xml"), QByteArray("r\xe9sultat.xml"),
                                   QByteArray("x\x81.txt"), QByteArray("z\x81.xml")}) {
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const qint64 at = kNow.addSecs(-400).toSecsSinceEpoch();
        const struct timespec times[2] = {{at, 0}, {at, 0}};
        ::futimens(fd, times);
        ::close(fd);
    }
    QList<QByteArray> lines;
    qsizetype position = 2;
    const auto debug = [&](const QByteArray& l) { lines << l; };
    std::optional<FolderEntry> taken = DescriptionScan::next(root.path(), position, kNow, debug);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name, "r\xe9sultat.xml");
    EXPECT_EQ(taken->displayName(), QString::fromUtf8("r\xc3\xa9sultat.xml"));
    ++position;
    taken = DescriptionScan::next(root.path(), position, kNow, debug);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name, "z\x81.xml");
    EXPECT_EQ(position, 4);
    EXPECT_EQ(lines, QList<QByteArray>{"fichier pas exploitable (pas .xml)x%81.txt"});
    // The temporary folder's removal reads names as UTF-8 only.
    for (const FolderEntry& e : FolderListing::entries(root.path())) ::unlink(e.path.constData());
}

// A ready file that another description lists is that one's document, never a description; one
// that lists itself is still a description. While another description may still be being
// written and cannot tell what it lists, no file is taken; an XML document that ends whole, or a
// description that can never be read whole once it is old, holds nothing back. A clinical
// document is no message description: whatever the others, it is never taken, and waits for the
// description that lists it.
TEST(DescriptionScan, AFileAnotherDescriptionMayListIsNoDescription) {
    using By = DescriptionScan::KeptBack::By;
    const QByteArray lists =
        "<MSGNEVORA><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>CDA</IDDOCUMENT>"
        "<EXTENSION>xml</EXTENSION></MSGDOCUMENT></MSGDOCUMENTS></MSGNEVORA>";
    const auto upTo = [&](const char* text) { return lists.left(lists.indexOf(text)); };
    struct Case {
        const char* name;
        std::optional<QByteArray> other;  // the text of "z.xml"; nothing: it cannot be read
        qint64 age;
        By by;  // what keeps "CDA.xml" back
    };
    const Case cases[] = {
        {"listed by a ready description", lists, 400, By::Listers},
        {"listed by a young description", lists, 10, By::Listers},
        {"listed by an old description cut after it", upTo("</MSGDOCUMENTS>"), 400, By::Listers},
        {"another being written, before its block", upTo("<MSGDOCUMENTS>"), 10, By::Unsure},
        {"another being written, inside its block", upTo("CDA"), 10, By::Unsure},
        {"another being written, not begun", "", 10, By::Unsure},
        {"another being written, a read error", std::nullopt, 10, By::Unsure},
        {"another young and whole, without a block", "<D><X>1</X>\n<?pi?></D >\r\n", 10,
         By::NotAMessage},
        {"another young and whole, listing nothing", "<?xml?><!-- <c> --><D><E/></D>", 10,
         By::NotAMessage},
        {"another old, cut inside its block", upTo("CDA"), 400, By::NotAMessage},
        {"another old, a read error", std::nullopt, 400, By::NotAMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder root;
        write(root, "CDA.xml", "<ClinicalDocument>CR</ClinicalDocument>", 400);
        std::optional<NamedPipe> unreadable;
        if (c.other) {
            write(root, "z.xml", *c.other, c.age);
        } else {
            unreadable.emplace(root.nativeFile("z.xml"));
            const qint64 at = kNow.addSecs(-c.age).toSecsSinceEpoch();
            const struct timespec times[2] = {{at, 0}, {at, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, unreadable->path().constData(), times, 0), 0);
        }
        qsizetype position = 1;
        ListedDocuments listed;
        std::optional<By> keptBy;
        const std::optional<FolderEntry> taken = DescriptionScan::next(
            root.path(), position, kNow, {}, &listed,
            [&](const FolderEntry& passed, const DescriptionScan::KeptBack& why) {
                if (passed.name == "CDA.xml") keptBy = why.by;
            });
        EXPECT_FALSE(taken && taken->name == "CDA.xml");
        // One listed goes with its description's mail, which is no news.
        EXPECT_EQ(keptBy, c.by == By::Listers ? std::nullopt : std::optional<By>(c.by));
    }
    Folder root;
    write(root, "self.xml", QByteArray(lists).replace("CDA", "self"), 400);
    qsizetype position = 1;
    EXPECT_TRUE(DescriptionScan::next(root.path(), position, kNow));

    // A document just written, whatever it holds, is no description being written.
    Folder other;
    write(other, "CDA.xml", "HPRIM, not XML", 10);
    write(other, "d.xml", lists, 400);
    position = 1;
    const std::optional<FolderEntry> taken = DescriptionScan::next(other.path(), position, kNow);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name, "d.xml");
}

}  // namespace
