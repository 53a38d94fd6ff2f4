#include "nevora/CopiedDocuments.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "../support/MetadataTouch.h"
#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

const QByteArray kListsCda =
    "<MSGNEVORA><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>CDA-1</IDDOCUMENT><EXTENSION>xml"
    "</EXTENSION></MSGDOCUMENT></MSGDOCUMENTS></MSGNEVORA>";

// Sets a file's modification time ageSeconds back.
bool age(const QByteArray& path, int ageSeconds) {
    const qint64 at = QDateTime::currentDateTime().addSecs(-ageSeconds).toSecsSinceEpoch();
    const struct timespec times[2] = {{at, 0}, {at, 0}};
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

ListedDocuments listedIn(const Folder& root) {
    return ListedDocuments::of(FolderListing::entries(root.path()), QDateTime::currentDateTime());
}

// CDA-1.xml of a.xml's mail copied into the sent folder, recorded as no other description's.
struct Copied {
    Folder root;
    Folder sent;
    Folder work;
    QByteArray cda = root.writeNative("CDA-1.xml", "<ClinicalDocument>CR</ClinicalDocument>");
    NevoraArchive::Plan plan{{root.nativeFile("a.xml"), {}}, {{cda, sent.file("CDA-1.xml")}}};
    QString record = work.file("copies.txt");

    bool made() {
        CopiedDocuments copied(record);
        QString why;
        return age(cda, 400) && copied.recordUnclaimed(plan, listedIn(root), &why) &&
               QFile::copy(QFile::decodeName(cda), sent.file("CDA-1.xml"));
    }
    // A new reader of the record, as at the next start.
    CopiedDocuments reread() const {
        CopiedDocuments copied(record);
        QString why;
        EXPECT_TRUE(copied.load(&why)) << why.toStdString();
        return copied;
    }
    QList<QByteArray> settle() {
        CopiedDocuments copied = reread();
        QList<QByteArray> log;
        QString why;
        EXPECT_TRUE(copied.settle(
            FolderListing::entries(root.path()), listedIn(root),
            [&](const QByteArray& line) { log << line; }, &why))
            << why.toStdString();
        return log;
    }
};

// Settled once the descriptions can tell: a document that none lists or may list leaves, one
// that a description lists or may list stays recorded for it, one rewritten since (its change
// time tells, though its size and modification time are kept) or whose copy is gone stays, an
// ordinary file again.
TEST(CopiedDocuments, ADocumentLeavesOnceNoDescriptionListsOrMayListIt) {
    const QByteArray removed =
        "ARCHIVAGE\tCopie d\xc3\xa9j\xc3\xa0 archiv\xc3\xa9"
        "e, document retir\xc3\xa9 du dossier d'\xc3\xa9mission\tCDA-1.xml";
    struct Case {
        const char* name;
        std::function<void(Copied&)> meanwhile;
        bool stays;
        bool recorded;
        QByteArray line;
    };
    const Case cases[] = {
        {"no description lists it", [](Copied&) {}, false, false, removed},
        {"a whole description lists it",
         [](Copied& c) { c.root.write("b.xml", kListsCda); },
         true,
         true,
         {}},
        {"a description being written",
         [](Copied& c) { c.root.write("b.xml", kListsCda.left(30)); },
         true,
         true,
         {}},
        {"a description cut long ago",
         [](Copied& c) {
             c.root.write("b.xml", kListsCda.left(30));
             age(c.root.nativeFile("b.xml"), 400);
         },
         false, false, removed},
        {"rewritten with its size and time kept",
         [](Copied& c) {
             struct stat before {};
             ASSERT_EQ(::stat(c.cda.constData(), &before), 0);
             c.root.write("CDA-1.xml", "<ClinicalDocument>CX</ClinicalDocument>");
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, c.cda.constData(), times, 0), 0);
         },
         true, false,
         "ATTENTION\tDocument modifi\xc3\xa9 depuis sa copie archiv\xc3\xa9"
         "e, laiss\xc3\xa9 dans le dossier d'\xc3\xa9mission\tCDA-1.xml"},
        {"a chmod to its mode, an extended attribute",
         [](Copied& c) {
             ASSERT_TRUE(MetadataTouch::touch(QFile::decodeName(c.cda), MetadataTouch::Touch::Chmod));
             MetadataTouch::touch(QFile::decodeName(c.cda), MetadataTouch::Touch::Xattr);
         },
         false, false, removed},
        {"its copy gone", [](Copied& c) { QFile::remove(c.sent.file("CDA-1.xml")); }, true, false,
         "ATTENTION\tCopie archiv\xc3\xa9"
         "e introuvable, document laiss\xc3\xa9 dans le dossier d'\xc3\xa9mission\tCDA-1.xml\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Copied copied;
        ASSERT_TRUE(copied.made());
        EXPECT_TRUE(copied.reread().holds(copied.cda));
        c.meanwhile(copied);

        const QList<QByteArray> log = copied.settle();
        EXPECT_EQ(QFileInfo::exists(QFile::decodeName(copied.cda)), c.stays);
        EXPECT_EQ(copied.reread().holds(copied.cda), c.recorded);
        EXPECT_EQ(QFileInfo::exists(copied.record), c.recorded);
        EXPECT_EQ(log.size(), c.line.isEmpty() ? 0 : 1);
        EXPECT_EQ(log.value(0).left(c.line.size()), c.line);
        const bool copyKept = !c.line.startsWith("ATTENTION\tCopie");
        EXPECT_EQ(copied.sent.read("CDA-1.xml"),
                  copyKept ? "<ClinicalDocument>CR</ClinicalDocument>" : "");
    }
}

// A copy that another description lists is that one's: it is not recorded. A document that left
// with a mail is forgotten.
TEST(CopiedDocuments, OnlyUnclaimedCopiesAreRecorded) {
    Copied copied;
    copied.root.write("b.xml", kListsCda);
    CopiedDocuments record(copied.record);
    QString why;
    ASSERT_TRUE(record.recordUnclaimed(copied.plan, listedIn(copied.root), &why));
    EXPECT_TRUE(record.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copied.record));

    ASSERT_TRUE(QFile::remove(copied.root.file("b.xml")));
    ASSERT_TRUE(record.recordUnclaimed(copied.plan, listedIn(copied.root), &why));
    EXPECT_TRUE(copied.reread().holds(copied.cda));
    ASSERT_TRUE(record.forget({copied.cda}, &why));
    EXPECT_FALSE(QFileInfo::exists(copied.record));
}

// A document is recorded as the mail carried it: one corrected since (at its size, its times
// kept) is not recorded, so that it is never taken away as a copy already archived.
TEST(CopiedDocuments, ADocumentIsRecordedAsTheMailCarriedIt) {
    Copied copied;
    const std::optional<FileVersion> carried = FileVersion::read(copied.cda);
    ASSERT_TRUE(carried);
    copied.plan.carried.insert(copied.cda, *carried);
    CopiedDocuments record(copied.record);
    QString why;
    ASSERT_TRUE(MetadataTouch::touch(QFile::decodeName(copied.cda), MetadataTouch::Touch::Chmod));
    ASSERT_TRUE(record.recordUnclaimed(copied.plan, listedIn(copied.root), &why));
    EXPECT_TRUE(copied.reread().holds(copied.cda)) << "the same bytes";
    ASSERT_TRUE(record.forget({copied.cda}, &why));

    struct stat before {};
    ASSERT_EQ(::stat(copied.cda.constData(), &before), 0);
    copied.root.write("CDA-1.xml", "<ClinicalDocument>CX</ClinicalDocument>");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, copied.cda.constData(), times, 0), 0);
    ASSERT_TRUE(record.recordUnclaimed(copied.plan, listedIn(copied.root), &why));
    EXPECT_FALSE(QFileInfo::exists(copied.record));
}

// A record written before digests were kept (a line of seven fields) still reads; its document
// is told by its stamp alone.
TEST(CopiedDocuments, ARecordWithoutDigestsStillReads) {
    Copied copied;
    ASSERT_TRUE(copied.made());
    QFile file(copied.record);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty()) lines[i] = lines[i].left(lines[i].lastIndexOf('\t'));
    const QByteArray earlier = lines.join('\n');
    ASSERT_TRUE(file.resize(0) && file.seek(0) && file.write(earlier) == earlier.size() &&
                file.flush());
    EXPECT_TRUE(copied.reread().holds(copied.cda));
    ASSERT_TRUE(MetadataTouch::touch(QFile::decodeName(copied.cda), MetadataTouch::Touch::Chmod));
    EXPECT_FALSE(copied.reread().holds(copied.cda));
}

// A record that does not read exactly as written is acted on in no way: no document is removed
// or passed over; the next record replaces it.
TEST(CopiedDocuments, ADamagedRecordIsActedOnInNoWay) {
    Copied copied;
    ASSERT_TRUE(copied.made());
    QFile file(copied.record);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray text = file.readAll();
    for (const QByteArray& damaged :
         {text.left(text.size() - 1), QByteArray(text).replace('\t', ' '),
          QByteArray(text).replace("RerOzaviv", "Autre"), text + "1\t2\n"}) {
        SCOPED_TRACE(damaged.constData());
        ASSERT_TRUE(file.resize(0) && file.seek(0) && file.write(damaged) == damaged.size() &&
                    file.flush());
        CopiedDocuments record(copied.record);
        QString why;
        EXPECT_FALSE(record.load(&why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(record.holds(copied.cda));
        EXPECT_TRUE(record.settle(
            FolderListing::entries(copied.root.path()), listedIn(copied.root),
            [](const QByteArray& line) { ADD_FAILURE() << line.constData(); }, &why));
        EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(copied.cda)));
    }
}

}  // namespace
