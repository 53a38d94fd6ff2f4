#include "nevora/MailedDocuments.h"

#include <gtest/gtest.h>

#include <QFile>

#include "support/NevoraFolder.h"

namespace {

using nevora_test::Folder;

// What the gateway knows of the documents it mailed lasts across a restart: a document still in
// the emission folder is known from one run to the next, one gone is forgotten, and the record
// goes once it is empty. A damaged record is said and holds nothing.
TEST(MailedDocuments, KnownAcrossARestartWhileTheyStay) {
    Folder root;
    Folder documents;
    const QString record = documents.file(QString::fromLatin1(MailedDocuments::kFileName));
    const QByteArray left = root.writeNative("CDA-1.xml", "<ClinicalDocument/>");
    const QByteArray gone = root.nativeFile("CDA-2.xml");
    const QByteArray windows = root.writeNative("r\xe9sultat.xml", "<ClinicalDocument/>");
    QString why;
    {
        MailedDocuments mailed(record);
        ASSERT_TRUE(mailed.load(&why));
        ASSERT_TRUE(mailed.add({left, gone, windows}, &why)) << why.toStdString();
        EXPECT_TRUE(mailed.contains(left));
        EXPECT_FALSE(mailed.contains(gone));
    }
    MailedDocuments restarted(record);
    ASSERT_TRUE(restarted.load(&why));
    EXPECT_TRUE(restarted.contains(left));
    EXPECT_TRUE(restarted.contains(windows));

    ASSERT_TRUE(QFile::remove(QFile::decodeName(left)));
    ::unlink(windows.constData());
    ASSERT_TRUE(restarted.prune(&why));
    EXPECT_FALSE(restarted.contains(left));
    EXPECT_FALSE(QFile::exists(record));

    QFile damaged(record);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("RerOzaviv documents Nevora 1\nrelative/path\n");
    damaged.close();
    MailedDocuments broken(record);
    EXPECT_FALSE(broken.load(&why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(broken.contains("relative/path"));
}

}  // namespace
