#include "nevora/NevoraArchive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "../support/MetadataTouch.h"
#include "../support/NamedPipe.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

// Plans the archive of the recorded files as the folders stand, and carries it out.
int archive(const NevoraMailRecord& record, const QString& sent, const NevoraArchive::Lines& log,
            const NevoraArchive::Lines& debug = {}) {
    return NevoraArchive::archive(NevoraArchive::plan(record, sent), sent, log, debug);
}

TEST(NevoraArchive, MovesExactlyTheRecordedFiles) {
    Folder root;
    Folder sent;
    NevoraMailRecord record{root.writeNative("d.xml", "desc"), {root.writeNative("R1.txt", "r")}};
    root.write("R2.txt", "added to the description after the hand-over");
    QList<QByteArray> log;
    QList<QByteArray> debug;
    EXPECT_EQ(archive(
                  record, sent.path(), [&](const QByteArray& l) { log << l; },
                  [&](const QByteArray& l) { debug << l; }),
              0);
    EXPECT_EQ(root.entries(), QStringList{"R2.txt"});
    EXPECT_EQ(sent.entries(), (QStringList{"R1.txt", "d.xml"}));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(debug, (QList<QByteArray>{"Archivage\tR1.txt", "Archivage\td.xml"}));
}

// Only what the mail carried is archived: a file whose metadata alone changed goes as carried; a
// document corrected since (its size and times kept) keeps the description and its documents in
// place, said, to go again; a copied one corrected is not copied.
TEST(NevoraArchive, OnlyWhatTheMailCarriedIsArchived) {
    enum class Corrected { None, Moved, Copied };
    for (const Corrected corrected : {Corrected::None, Corrected::Moved, Corrected::Copied}) {
        SCOPED_TRACE(int(corrected));
        Folder root;
        Folder sent;
        NevoraMailRecord record{root.writeNative("d.xml", "desc"),
                                {root.writeNative("R1.txt", "r1"), root.writeNative("R2.txt", "r2")}};
        NevoraArchive::Plan plan = NevoraArchive::plan(record, sent.path());
        ASSERT_TRUE(plan.copies.isEmpty());
        plan.copies << NevoraArchive::Copy{record.documents[1], sent.file("R2.txt")};
        plan.moves.documents.removeLast();
        for (const QByteArray& path : {record.description, record.documents[0], record.documents[1]})
            plan.carried.insert(path, *FileVersion::read(path));
        for (const QByteArray& path : {record.description, record.documents[0]})
            ASSERT_TRUE(MetadataTouch::touch(QFile::decodeName(path), MetadataTouch::Touch::Chmod));
        if (corrected == Corrected::Moved) root.write("R1.txt", "R1");
        if (corrected == Corrected::Copied) root.write("R2.txt", "R2");
        QList<QByteArray> changed;
        EXPECT_EQ(NevoraArchive::archive(
                      plan, sent.path(), [](const QByteArray&) {}, {},
                      [&](const QByteArray& path) { changed << FolderEntry::named(path).name; }),
                  0);
        switch (corrected) {
            case Corrected::None:
                EXPECT_EQ(root.entries(), QStringList{"R2.txt"});
                EXPECT_EQ(sent.entries(), (QStringList{"R1.txt", "R2.txt", "d.xml"}));
                EXPECT_TRUE(changed.isEmpty());
                break;
            case Corrected::Moved:
                EXPECT_EQ(root.entries(), (QStringList{"R1.txt", "R2.txt", "d.xml"}));
                EXPECT_EQ(sent.entries(), QStringList{"R2.txt"});
                EXPECT_EQ(changed, QList<QByteArray>{"R1.txt"});
                break;
            case Corrected::Copied:
                EXPECT_EQ(root.entries(), QStringList{"R2.txt"});
                EXPECT_EQ(sent.entries(), (QStringList{"R1.txt", "d.xml"}));
                EXPECT_EQ(changed, QList<QByteArray>{"R2.txt"});
                break;
        }
    }
}

TEST(NevoraArchive, AnArchivedNameKeepsItsOlderCopy) {
    Folder root;
    Folder sent;
    sent.write("d.xml", "older");
    sent.write("d-1.xml", "older still");
    NevoraMailRecord record{QFile::encodeName(root.write("d.xml", "new")), {}};
    QList<QByteArray> log;
    EXPECT_EQ(archive(record, sent.path(), [&](const QByteArray& l) { log << l; }), 0);
    EXPECT_EQ(sent.read("d.xml"), "older");
    EXPECT_EQ(sent.read("d-2.xml"), "new");
    EXPECT_EQ(log, QList<QByteArray>{"Doublon archive fichier\td.xml"});
    EXPECT_EQ(NevoraArchive::freeName(sent.path(), "x"), "x");
}

TEST(NevoraArchive, AFileThatCannotBeMovedIsCountedAndLogged) {
    Folder root;
    Folder sent;
    NevoraMailRecord record{root.writeNative("d.xml", "desc"), {root.nativeFile("gone.pdf")}};
    QList<QByteArray> log;
    EXPECT_EQ(archive(record, sent.path(), [&](const QByteArray& l) { log << l; }), 1);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("ARCHIVAGE ERR\tgone.pdf\t"));
    EXPECT_EQ(sent.entries(), QStringList{"d.xml"});
    EXPECT_EQ(archive(record, QString(), [&](const QByteArray& l) { log << l; }), 2);
}

// A document that another description of the emission root still lists stays for that one's mail,
// and its copy is archived; a hidden file or a folder is no description.
TEST(NevoraArchive, ADocumentAnotherDescriptionListsIsCopied) {
    Folder root;
    Folder sent;
    const auto listing = [](const QByteArray& ids) {
        QByteArray xml = "<MSGNEVORA><MSGDOCUMENTS>";
        for (const QByteArray& id : ids.split(' '))
            xml += "<MSGDOCUMENT><IDDOCUMENT>" + id +
                   "</IDDOCUMENT><EXTENSION>txt</EXTENSION>"
                   "</MSGDOCUMENT>";
        return xml + "</MSGDOCUMENTS></MSGNEVORA>";
    };
    NevoraMailRecord record{root.writeNative("d.xml", listing("R1 R2 R3 R4")),
                            {root.writeNative("R1.txt", "1"), root.writeNative("R2.txt", "2"),
                             root.writeNative("R3.txt", "3"), root.writeNative("R4.txt", "4")}};
    root.write("later.XML", listing("R9 R1"));
    root.write(".hidden.xml", listing("R2"));
    QDir(root.path()).mkdir("folder.xml");
    QList<QByteArray> debug;
    EXPECT_EQ(archive(
                  record, sent.path(), [](const QByteArray&) {},
                  [&](const QByteArray& l) { debug << l; }),
              0);
    EXPECT_EQ(root.entries(), (QStringList{".hidden.xml", "R1.txt", "folder.xml", "later.XML"}));
    EXPECT_EQ(sent.entries(), (QStringList{"R1.txt", "R2.txt", "R3.txt", "R4.txt", "d.xml"}));
    EXPECT_EQ(sent.read("R1.txt"), "1");
    EXPECT_EQ(debug[0], "Archivage copie\tR1.txt");
    EXPECT_EQ(NevoraArchive::goneBefore(record), 3);

    // The last description that lists it moves it.
    NevoraMailRecord last{root.nativeFile("later.XML"), {root.nativeFile("R1.txt")}};
    EXPECT_EQ(archive(last, sent.path(), [](const QByteArray&) {}), 0);
    EXPECT_EQ(root.entries(), (QStringList{".hidden.xml", "folder.xml"}));
    EXPECT_EQ(sent.read("R1-1.txt"), "1");
}

// Each copy is named before the first one is made, every name free and none given twice.
TEST(NevoraArchive, CopiesAreNamedBeforeAnythingIsCopied) {
    Folder root;
    Folder sent;
    sent.write("R1.txt", "older");
    const QByteArray xml =
        "<MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>R1</IDDOCUMENT><EXTENSION>txt</EXTENSION>"
        "</MSGDOCUMENT><MSGDOCUMENT><IDDOCUMENT>R1-1</IDDOCUMENT><EXTENSION>txt</EXTENSION>"
        "</MSGDOCUMENT></MSGDOCUMENTS>";
    const NevoraMailRecord record{
        root.writeNative("a.xml", xml),
        {root.writeNative("R1.txt", "1"), root.writeNative("R1-1.txt", "2"),
         root.writeNative("P1.pdf", "p")}};
    root.write("b.xml", xml);
    const NevoraArchive::Plan plan = NevoraArchive::plan(record, sent.path());
    EXPECT_EQ(plan.moves.description, record.description);
    EXPECT_EQ(plan.moves.documents, QList<QByteArray>{root.nativeFile("P1.pdf")});
    EXPECT_EQ(plan.copies,
              (QList<NevoraArchive::Copy>{{root.nativeFile("R1.txt"), sent.file("R1-1.txt")},
                                          {root.nativeFile("R1-1.txt"), sent.file("R1-1-1.txt")}}));
    EXPECT_EQ(sent.entries(), QStringList{"R1.txt"});

    QList<QByteArray> log;
    EXPECT_EQ(NevoraArchive::archive(plan, sent.path(), [&](const QByteArray& l) { log << l; }), 0);
    EXPECT_EQ(sent.read("R1-1.txt"), "1");
    EXPECT_EQ(sent.read("R1-1-1.txt"), "2");
    EXPECT_EQ(root.entries(), (QStringList{"R1-1.txt", "R1.txt", "b.xml"}));
    EXPECT_EQ(log, (QList<QByteArray>{"Doublon archive fichier\tR1.txt",
                                      "Doublon archive fichier\tR1-1.txt"}));
}

// Another description that may still be being written and cannot be read whole cannot tell yet
// whether it lists the document: it counts as listing it, and the document is copied. One that
// can be read whole lists what it lists, and one as old as the step takes it lists what it can be
// read to list: without a document block, nothing.
TEST(NevoraArchive, ADescriptionThatCannotBeReadWholeCountsAsListingTheDocument) {
    const QByteArray whole =
        "<MSGNEVORA><MSGDESTINATAIRES><MSGDESTINATAIRE><IDNEVORADESTINATAIRE>D-ALICE"
        "</IDNEVORADESTINATAIRE></MSGDESTINATAIRE></MSGDESTINATAIRES><MSGDOCUMENTS>"
        "<MSGDOCUMENT><IDDOCUMENT>R1</IDDOCUMENT><EXTENSION>txt</EXTENSION></MSGDOCUMENT>"
        "</MSGDOCUMENTS></MSGNEVORA>";
    const auto upTo = [&](const char* text) { return whole.left(whole.indexOf(text)); };
    struct Case {
        const char* name;
        QByteArray other;  // the other description's text; "" for one that cannot be read
        int age;           // seconds since it was last written
        bool copied;
    };
    const Case cases[] = {
        {"a read error", {}, 0, true},
        {"cut before its document block", upTo("<MSGDOCUMENTS>"), 0, true},
        {"cut inside its document block", upTo("R1</IDDOCUMENT>"), 0, true},
        {"cut after the document, inside the block", upTo("</MSGDOCUMENTS>"), 0, true},
        {"old, its block never closed after the document", upTo("</MSGDOCUMENTS>") + "</MSGNEVORA>",
         400, true},
        {"whole, listing another document", QByteArray(whole).replace("R1", "R9"), 0, false},
        {"old, without a document block", upTo("<MSGDOCUMENTS>"), 400, false},
        {"old, cut inside its block before the document", upTo("R1</IDDOCUMENT>"), 400, false},
        {"old, a read error", {}, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder root;
        Folder sent;
        const NevoraMailRecord record{root.writeNative("a.xml", whole),
                                      {root.writeNative("R1.txt", "1")}};
        std::optional<NamedPipe> unreadable;
        if (c.other.isEmpty()) {
            unreadable.emplace(root.nativeFile("b.xml"));
            ASSERT_TRUE(unreadable->made());
        } else {
            root.write("b.xml", c.other);
        }
        const QDateTime written = QDateTime::currentDateTime().addSecs(-c.age);
        const struct timespec times[2] = {{written.toSecsSinceEpoch(), 0},
                                          {written.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, root.nativeFile("b.xml").constData(), times, 0), 0);

        EXPECT_EQ(archive(record, sent.path(), [](const QByteArray&) {}), 0);
        EXPECT_EQ(sent.entries(), (QStringList{"R1.txt", "a.xml"}));
        EXPECT_EQ(QFileInfo::exists(root.file("R1.txt")), c.copied);
    }
}

// The mail's own documents are no descriptions, whatever they hold: an XML document just
// rewritten, or one that is no XML, leaves with the mail.
TEST(NevoraArchive, TheMailsOwnDocumentsAreNoDescriptions) {
    Folder root;
    Folder sent;
    const NevoraMailRecord record{
        root.writeNative("a.xml",
                         "<MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>R1</IDDOCUMENT><EXTENSION>txt"
                         "</EXTENSION></MSGDOCUMENT><MSGDOCUMENT><IDDOCUMENT>N</IDDOCUMENT>"
                         "<EXTENSION>xml</EXTENSION></MSGDOCUMENT></MSGDOCUMENTS>"),
        {root.writeNative("R1.txt", "1"), root.writeNative("N.xml", "HPRIM, not XML")}};
    EXPECT_EQ(archive(record, sent.path(), [](const QByteArray&) {}), 0);
    EXPECT_EQ(sent.entries(), (QStringList{"N.xml", "R1.txt", "a.xml"}));
    EXPECT_TRUE(root.entries().isEmpty());
}

}  // namespace
