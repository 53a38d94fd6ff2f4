// Attachments of received messages: containers unpacked into one folder each or file by file,
// everything that cannot be delivered kept whole in the error folder, the proxy mode's plain
// copies, sender folders and names from the message that never leave their folder.
#include <gtest/gtest.h>

#include "../support/CaseFoldingPairs.h"
#include "../support/PlayedShare.h"
#include "app/FolderListing.h"
#include "incoming/ReceptionRun.h"
#include "support/IntakeFixture.h"

using namespace reception_kit;

namespace {

class AttachmentContainersTest : public IntakeFixture {
protected:
    // What the private folder still holds besides the containers' encrypted copies: the work
    // folders that unpacked them are gone with what they held.
    QByteArrayList leftInTemp() {
        QByteArrayList left;
        for (const FolderEntry& entry : FolderListing::entries(app().folders().temp()))
            if (entry.isDir || !entry.name.endsWith(".mvz")) left << entry.name;
        return left;
    }
};

TEST_F(AttachmentContainersTest, ContainerUnpacksIntoItsFolderAndOtherAttachmentsAreKept) {
    const QByteArray container = gateway.pack("resultat.pdf", "%PDF bytes");
    ASSERT_TRUE(handle(
        composeMail("", "", {{"note.doc", "not a container"}, {"resultat.pdf.mvz", container}})));

    EXPECT_EQ(inReception(QString(kStamp) + ".f1/resultat.pdf"), "%PDF bytes");
    EXPECT_FALSE(QFileInfo::exists(gateway.reception(QString(kStamp) + ".f0")));
    EXPECT_TRUE(gateway.logged("RECEPTIONPJ\t\t" + QByteArray(kStamp) + ".f1\t"));
    // Nothing decrypts a plain attachment: it is kept whole rather than dropped.
    EXPECT_EQ(inErrorFolder(QString(kStamp) + ".0.note.doc"), "not a container");
    EXPECT_TRUE(gateway.logged("RECEPTIONPJERR COPIE\t\t" + QByteArray(kStamp) + ".0.note.doc\t"));
    // Delivered once: one line, one count; the container copy is gone from the temp folder.
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t" + QByteArray(kStamp)), 1);
    EXPECT_EQ(app().status().receiveCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(app().folders().temp() + "/resultat.pdf.mvz"));
}

TEST_F(AttachmentContainersTest, ContainerThatFailsToUnpackIsKeptWholeAndItsFolderRemoved) {
    // A layer naming a key this gateway does not have (the library's -5).
    QByteArray container = gateway.pack("a.txt", "contenu");
    const qsizetype ownerName = container.indexOf("labo");
    ASSERT_GT(ownerName, 0);
    container[ownerName] = 'X';
    ASSERT_TRUE(handle(composeMail("", "", {{"a.txt.mvz", container}})));

    EXPECT_TRUE(gateway.logged("RECEPTIONPJERR\t\t" + QByteArray(kStamp) + ".f0\t"));
    EXPECT_FALSE(QFileInfo::exists(gateway.reception(QString(kStamp) + ".f0")));
    EXPECT_EQ(inErrorFolder(QString(kStamp) + ".0.a.txt.mvz"), container);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t"), 0);
    EXPECT_EQ(app().status().receiveCount(), 0);
}

TEST_F(AttachmentContainersTest, BinaryModeDeliversFilesOneByOneIntoTheSendersFolder) {
    app().settings().fCheckBoxTxPJ = true;
    app().settings().f1dossierParExp = true;
    const QByteArray first = gateway.pack("compte-rendu.txt", "CR");
    const QByteArray second = gateway.pack("image.png", QByteArray("\x89PNG\0\1", 6));
    ASSERT_TRUE(handle(composeMail("", "Laboratoire Nord <labnord@lab.example>",
                                   {{"compte-rendu.txt.mvz", first}, {"image.png.mvz", second}})));

    const QString sender = gateway.reception("Laboratoire Nord <labnord");
    EXPECT_EQ(entries(sender), (QStringList{QString(kStamp) + ".0.compte-rendu.txt",
                                            QString(kStamp) + ".1.image.png"}));
    EXPECT_EQ(readFile(sender + '/' + kStamp + ".1.image.png"), QByteArray("\x89PNG\0\1", 6));
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').constData();
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTIONPJ"), 0);
    EXPECT_TRUE(
        gateway.logged("RECEPTION\t\t" + QByteArray(kStamp) + "\tLaboratoire Nord <labnord"));
}

// A container made on a Windows machine names its file in Windows-1252: the file is delivered
// under that reading, never left behind in the work folder while the message counts as done.
TEST_F(AttachmentContainersTest, BinaryModeDeliversAFileWhoseNameIsNotUtf8) {
    app().settings().fCheckBoxTxPJ = true;
    const QByteArray packed = gateway.packNative("r\xE9sultat.txt", "CR");
    ASSERT_TRUE(handle(composeMail("", "", {{"resultat.txt.mvz", packed}})));

    const QString delivered = QString(kStamp) + QString::fromUtf8(".0.résultat.txt");
    EXPECT_EQ(entries(gateway.reception()), QStringList{delivered});
    EXPECT_EQ(readFile(gateway.reception(delivered)), "CR");
    EXPECT_TRUE(leftInTemp().isEmpty()) << leftInTemp().join(' ').constData();
}

// "é.txt" written in UTF-8 and in Windows-1252 read alike, beside a file that already bears the
// first free number: each is delivered once, under a name of its own, and the message is done.
TEST_F(AttachmentContainersTest, BinaryModeGivesFilesWhoseNamesReadAlikeNamesOfTheirOwn) {
    app().settings().fCheckBoxTxPJ = true;
    const QByteArray packed = gateway.packFiles(
        {{"\xC3\xA9.txt", "utf-8"}, {"\xE9.txt", "windows-1252"}, {"\xC3\xA9-2.txt", "second"}});
    ASSERT_TRUE(handle(composeMail("", "", {{"lot.mvz", packed}})));

    const QString plainName = QString(kStamp) + QString::fromUtf8(".0.é.txt");
    const QString taken = QString(kStamp) + QString::fromUtf8(".0.é-2.txt");
    const QString numbered = QString(kStamp) + QString::fromUtf8(".0.é-3.txt");
    QStringList delivered = entries(gateway.reception());
    delivered.sort();
    EXPECT_EQ(delivered, (QStringList{taken, numbered, plainName}))
        << delivered.join(' ').toStdString();
    EXPECT_EQ(readFile(gateway.reception(plainName)), "utf-8");
    EXPECT_EQ(readFile(gateway.reception(taken)), "second");
    EXPECT_EQ(readFile(gateway.reception(numbered)), "windows-1252");
    EXPECT_EQ(app().status().receiveCount(), 1);
}

// On a share that ignores case, "Report.pdf" and "report.pdf" are one file: in every mode each
// is delivered under a name of its own or kept in the error folder, and nothing is replaced.
TEST_F(AttachmentContainersTest, NamesThatDifferOnlyInCaseNeverReplaceOneAnother) {
    const PlayedShare share(PlayedShare::Kind::FoldingCase);
    const QByteArray packed =
        gateway.packFiles({{"Report.pdf", "first"}, {"report.pdf", "second"}});
    const QString s = kStamp;
    struct Case {
        const char* name;
        bool fileByFile;
        bool proxy;
        QList<std::pair<QString, QByteArray>> attachments;
        QStringList files;  // in the reception folder, with their contents in order
        QByteArrayList contents;
        QStringList kept;  // in the error folder
    };
    const Case cases[] = {
        {"binary mode",
         true,
         false,
         {{"lot.mvz", packed}},
         {s + ".0.Report.pdf", s + ".0.report-2.pdf"},
         {"first", "second"},
         {}},
        {"folder mode",
         false,
         false,
         {{"lot.mvz", packed}},
         {s + ".f0/Report.pdf", s + ".f0/report-2.pdf"},
         {"first", "second"},
         {}},
        {"proxy mode",
         false,
         true,
         {{"Report.pdf", "first"}, {"report.pdf", "second"}},
         {s + ".f/Report.pdf", s + ".txt"},  // the body as it came, in this mode
         {"first", ""},
         {s + ".1.report.pdf"}},
    };
    for (const Case& c : cases) {
        for (const QString& folder : {gateway.reception(), gateway.errorFolder()}) {
            QDir(folder).removeRecursively();
            QDir().mkdir(folder);
        }
        ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1000;
        app().settings().fCheckBoxTxPJ = c.fileByFile;
        app().settings().fproxymorvella = c.proxy;
        EXPECT_TRUE(handle(composeMail("", "", c.attachments))) << c.name;
        QStringList files;
        for (const QString& name : entries(gateway.reception()))
            for (const QString& inner : QFileInfo(gateway.reception(name)).isDir()
                                            ? entries(gateway.reception(name))
                                            : QStringList{QString()})
                files << (inner.isEmpty() ? name : name + '/' + inner);
        EXPECT_EQ(files.join(' ').toStdString(), c.files.join(' ').toStdString()) << c.name;
        for (qsizetype i = 0; i < c.files.size() && i < c.contents.size(); ++i)
            EXPECT_EQ(inReception(c.files[i]), c.contents[i]) << c.name;
        EXPECT_EQ(entries(gateway.errorFolder()).join(' ').toStdString(),
                  c.kept.join(' ').toStdString())
            << c.name;
    }
}

// The same for the letters of every script that has cases: in binary mode and in folder mode
// both documents are delivered, the second under a number, and the message is done.
TEST_F(AttachmentContainersTest, NamesThatDifferOnlyInCaseInAnyScriptAreBothDelivered) {
    const PlayedShare share(PlayedShare::Kind::FoldingCase);
    for (const bool fileByFile : {true, false}) {
        for (const CaseFoldingPair& pair : kCaseFoldingPairs) {
            const std::string row = pair.script + std::string(fileByFile ? ", binary" : ", folder");
            for (const QString& folder : {gateway.reception(), gateway.errorFolder()}) {
                QDir(folder).removeRecursively();
                QDir().mkdir(folder);
            }
            ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1000;
            app().settings().fCheckBoxTxPJ = fileByFile;
            const QByteArray packed =
                gateway.packFiles({{QByteArray::fromStdString(pair.capital), "first"},
                                   {QByteArray::fromStdString(pair.small), "second"}});
            EXPECT_TRUE(handle(composeMail("", "", {{"lot.mvz", packed}}))) << row;

            QStringList files;
            QByteArrayList delivered;
            for (const QString& name : entries(gateway.reception()))
                for (const QString& inner : QFileInfo(gateway.reception(name)).isDir()
                                                ? entries(gateway.reception(name))
                                                : QStringList{QString()}) {
                    files << (inner.isEmpty() ? name : name + '/' + inner);
                    delivered << inReception(files.last());
                }
            EXPECT_EQ(delivered.count("first") + delivered.count("second"), 2) << row;
            const QString into = QString(kStamp) + (fileByFile ? ".0." : ".f0/");
            const QString small = QString::fromStdString(pair.small);
            QStringList expected = {into + QString::fromStdString(pair.capital),
                                    into + small.chopped(4) + "-2.pdf"};
            expected.sort();
            files.sort();
            EXPECT_EQ(files.join(' ').toStdString(), expected.join(' ').toStdString()) << row;
            EXPECT_TRUE(entries(gateway.errorFolder()).isEmpty()) << row;
        }
    }
}

// A message given up once its container was unpacked leaves nothing of it, whatever the
// character set of the names the container holds, and nothing of it reaches the next message.
TEST_F(AttachmentContainersTest, AMessageGivenUpLeavesNothingForTheNext) {
    const QByteArray secret = gateway.packNative("r\xE9sultat.txt", "de A");
    const QByteArray plain = gateway.pack("b.txt", "de B");
    const QString rx = gateway.reception();
    const QString errors = gateway.errorFolder();
    struct Case {
        const char* name;
        bool fileByFile;
        QList<std::pair<QString, QByteArray>> attachments;
        std::function<void()> breakIt;
        std::function<void()> mend;
        QString ofB;  // what the next message delivers
    };
    const QList<Case> cases = {
        // The plain attachment after the container cannot be kept.
        {"ordinary mode",
         false,
         {{"resultat.txt.mvz", secret}, {"note.doc", "x"}},
         [this] { app().settings().fPepinFolder = gateway.path("absent"); },
         [this, errors] { app().settings().fPepinFolder = errors; },
         "20140305-090702-1001.f0"},
        {"binary mode",
         true,
         {{"resultat.txt.mvz", secret}},
         [this] { app().settings().fRxFolderItems = gateway.path("absent"); },
         [this, rx] { app().settings().fRxFolderItems = rx; },
         "20140305-090702-1003.0.b.txt"},
    };
    for (const Case& c : cases) {
        app().settings().fCheckBoxTxPJ = c.fileByFile;
        c.breakIt();
        EXPECT_FALSE(handle(composeMail("", "", c.attachments))) << c.name;
        c.mend();
        EXPECT_TRUE(entries(rx).isEmpty()) << c.name << ": " << entries(rx).join(' ').toStdString();

        ASSERT_TRUE(handle(composeMail("", "", {{"b.txt.mvz", plain}}))) << c.name;
        EXPECT_EQ(entries(rx), QStringList{c.ofB})
            << c.name << ": " << entries(rx).join(' ').toStdString();
        EXPECT_TRUE(leftInTemp().isEmpty()) << c.name << ": " << leftInTemp().join(' ').constData();
        QDir(rx).removeRecursively();
        QDir().mkdir(rx);
    }
}

TEST_F(AttachmentContainersTest, BinaryModeFailureKeepsTheContainerWhole) {
    app().settings().fCheckBoxTxPJ = true;
    const QByteArray bad = "not a container at all";
    ASSERT_TRUE(handle(composeMail("", "", {{"x.mvz", bad}})));
    EXPECT_EQ(inErrorFolder(QString(kStamp) + ".0.x.mvz"), bad);
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
    EXPECT_EQ(app().status().receiveCount(), 0);
}

TEST_F(AttachmentContainersTest, ProxyModeStoresEveryAttachmentAsReceivedWithoutDelivering) {
    app().settings().fproxymorvella = true;
    const QByteArray container = gateway.pack("a.txt", "x");
    ASSERT_TRUE(handle(composeMail("", "", {{"a.txt.mvz", container}, {"b.doc", "B"}})));
    const QString folder = gateway.reception(QString(kStamp) + ".f");
    EXPECT_EQ(entries(folder), (QStringList{"a.txt.mvz", "b.doc"}));
    EXPECT_EQ(readFile(folder + "/a.txt.mvz"), container);
    EXPECT_FALSE(gateway.logged("RECEPTIONPJ\t\t" + QByteArray(kStamp) + ".f0\t"));
}

TEST_F(AttachmentContainersTest, NamesFromTheMessageNeverLeaveTheirFolder) {
    app().settings().f1dossierParExp = true;
    struct Case {
        QString attachment;
        QString kept;  // name in the error folder, "" when nothing is expected there
    };
    const Case cases[] = {
        {"../../evil.txt", QString(kStamp) + ".0.evil.txt"},  // cut to what follows the "/"
        {"..", QString(kStamp) + ".0"},                       // refused: kept under the index
    };
    for (const Case& c : cases) {
        ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1000;
        QDir(gateway.errorFolder()).removeRecursively();
        QDir().mkdir(gateway.errorFolder());
        ASSERT_TRUE(handle(composeMail("", "../up@lab.example", {{c.attachment, "payload"}})))
            << c.attachment.toStdString();
        EXPECT_EQ(inErrorFolder(c.kept), "payload") << c.attachment.toStdString();
    }
    // The Reply-To local part "../up" is refused as a folder name: nothing outside the root.
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR REPLYTO\t\t"), 2);
    EXPECT_FALSE(QFileInfo::exists(gateway.path("up")));
    EXPECT_FALSE(QFileInfo::exists(gateway.path("evil.txt")));
}

TEST_F(AttachmentContainersTest, ErrorCopyOfALongNameStaysWithinTheFileSystemsLimit) {
    // 250 bytes: a name the file system takes, too long once the stamp and index go before it.
    const QString longName = QString(120, QChar(u'\u00e9')) + QStringLiteral("xxxxxx.pdf");
    ASSERT_TRUE(handle(composeMail("", "", {{longName, "plain"}})));
    const QStringList names = entries(gateway.errorFolder());
    ASSERT_EQ(names.size(), 1);
    EXPECT_LE(QFile::encodeName(names[0]).size(), 255);
    EXPECT_TRUE(names[0].startsWith(QString(kStamp) + ".0.\u00e9")) << names[0].toStdString();
    EXPECT_TRUE(names[0].endsWith(QStringLiteral("\u00e9.pdf"))) << names[0].toStdString();
    EXPECT_EQ(readFile(gateway.errorFolder() + '/' + names[0]), "plain");
    EXPECT_TRUE(gateway.logged("RECEPTIONPJERR COPIE\t\t" + names[0].toUtf8() + '\t'));
}

}  // namespace
