#include "nevora/ListedDocuments.h"

#include <gtest/gtest.h>

#include <QFile>

#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

const QDateTime kNow(QDate(2024, 3, 15), QTime(12, 0, 0));

void write(const Folder& root, const QString& name, const QByteArray& content, qint64 age) {
    QFile file(root.write(name, content));
    file.open(QIODevice::ReadWrite);
    file.setFileTime(kNow.addSecs(-age), QFileDevice::FileModificationTime);
}

// Kept from one update to the next, a reading is taken again only while its description stands
// as it was read: one that grew, was written anew in the same size, or aged is seen as it stands.
TEST(ListedDocuments, AnUpdateSeesEveryDescriptionAsItStandsNow) {
    const QByteArray whole =
        "<D><MSGDOCUMENTS><MSGDOCUMENT><IDDOCUMENT>CDA</IDDOCUMENT><EXTENSION>xml</EXTENSION>"
        "</MSGDOCUMENT></MSGDOCUMENTS></D>";
    Folder root;
    const QByteArray d = root.nativeFile("d.xml");
    const QByteArray other = root.nativeFile("other.xml");
    ListedDocuments listed;
    const auto update = [&](const QDateTime& now) {
        listed.update(FolderListing::entries(root.path()), now);
    };
    write(root, "d.xml", whole.left(whole.indexOf("<MSGDOCUMENTS>")), 10);
    update(kNow);
    EXPECT_TRUE(listed.anotherCannotTellYet(other));
    EXPECT_FALSE(listed.anotherCannotTellYet(d));
    // Old enough, the same text no longer may get a block: it lists nothing.
    update(kNow.addSecs(300));
    EXPECT_FALSE(listed.anotherCannotTellYet(other));

    write(root, "d.xml", whole, 10);
    update(kNow);
    EXPECT_TRUE(listed.listedByAnother("CDA.xml", other));
    EXPECT_FALSE(listed.listedByAnother("CDA.xml", d));
    EXPECT_FALSE(listed.anotherCannotTellYet(other));

    write(root, "d.xml", QByteArray(whole).replace("CDA", "XYZ"), 9);
    update(kNow);
    EXPECT_FALSE(listed.listedByAnother("CDA.xml", other));
    EXPECT_TRUE(listed.listedByAnother("XYZ.xml", other));

    ASSERT_TRUE(QFile::remove(QFile::decodeName(d)));
    update(kNow);
    EXPECT_FALSE(listed.listedByAnother("XYZ.xml", other));
}

}  // namespace
