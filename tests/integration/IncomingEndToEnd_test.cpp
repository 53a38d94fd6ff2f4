// The receiving gateway end to end: mails encrypted as a sending gateway does it, sent through
// the real Postfix, drained from the real Dovecot by the reception run.
#include <gtest/gtest.h>

#include "../incoming/support/ReceptionKit.h"
#include "MailServers.h"
#include "SmtpInjection.h"

using namespace MailServers;
using namespace reception_kit;

namespace {

const auto* const kServers = ::testing::AddGlobalTestEnvironment(new MailServerEnvironment);

constexpr int kTimeoutMs = 30000;

// A Windows-1252 document with LF line ends, accented, as the sending side encrypts it.
const QByteArray kDocument = "Compte rendu : h\xE9matie \xE0 j\xEAun\nR\xE9sultat 5 \x80\n";

class IncomingEndToEndTest : public ::testing::Test {
protected:
    IncomingEndToEndTest() {
        clearMailbox(kBob.user);
        clearMailbox(kMonitoring.user);
        App& app = gateway.app();
        app.settings().fpop3 = kHost;
        app.settings().fcomptepop3 = kBob.user;
        app.settings().fpassword = kBob.password;
    }

    // Sends the mails to bob through Postfix and waits for their delivery.
    static void send(const QList<MailMessage>& mails) { ASSERT_TRUE(inject(mails, kBob.user)); }
    // One reception run to its end.
    void receive() { ASSERT_TRUE(runReception(gateway.app(), kTimeoutMs, 300)); }
    // The one new entry of a folder since the given listing.
    QString newEntry(const QString& folder, const QStringList& before) const {
        QStringList now = entries(folder);
        for (const QString& name : before) now.removeOne(name);
        EXPECT_EQ(now.size(), 1) << now.join(' ').toStdString();
        return now.value(0);
    }

    FixedClock clock{QDateTime::currentDateTime()};
    ScopedClock scoped{clock};
    Gateway gateway;
};

TEST_F(IncomingEndToEndTest, DocumentsArriveByteForByteAsTheSettingsPromise) {
    struct Case {
        qint32 fCR;
        qint32 faccents;
        QByteArray expected;
    };
    const Case cases[] = {
        {0, 1, "Compte rendu : h\x8Ematie \x88 j\x90un\rR\x8Esultat 5 \xDB\r"},
        {0, 2, "Compte rendu : h\xE9matie \xE0 j\xEAun\rR\xE9sultat 5 EUR\r"},
        {1, 1, "Compte rendu : h\x8Ematie \x88 j\x90un\r\nR\x8Esultat 5 \xDB\r\n"},
        {1, 2, "Compte rendu : h\xE9matie \xE0 j\xEAun\rR\xE9sultat 5 EUR\r"},
    };
    for (const Case& c : cases) {
        gateway.app().settings().fCR = c.fCR;
        gateway.app().settings().faccents = c.faccents;
        const QStringList before = entries(gateway.reception());
        send({composeMail(gateway.encrypt(kDocument))});
        receive();
        const QString name = newEntry(gateway.reception(), before);
        EXPECT_TRUE(name.endsWith(".txt")) << gateway.logMessages().join('\n').toStdString();
        EXPECT_EQ(readFile(gateway.reception(name)), c.expected)
            << "fCR " << c.fCR << " faccents " << c.faccents;
        EXPECT_TRUE(messages(kBob.user).isEmpty());
    }
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t\t"), 4);
    EXPECT_EQ(gateway.app().status().receiveCount(), 4);
}

TEST_F(IncomingEndToEndTest, ContainersAndSenderFoldersInBothModes) {
    App& app = gateway.app();
    app.settings().f1dossierParExp = true;
    const QByteArray report = "R\xE9sultat\r\n\x00\xFF binaire";
    const QByteArray image = QByteArray("\x89PNG\r\n\x1A\n\0\0", 10);
    const MailMessage ordinary = composeMail(gateway.encrypt(kDocument), "labnord@lab.example",
                                             {{"cr.txt.mvz", gateway.pack("cr.txt", report)}});
    const MailMessage binary = composeMail("", "Labo Sud <labsud@lab.example>",
                                           {{"cr.txt.mvz", gateway.pack("cr.txt", report)},
                                            {"image.png.mvz", gateway.pack("image.png", image)}});

    send({ordinary});
    receive();
    app.settings().fCheckBoxTxPJ = true;
    send({binary});
    receive();

    // Ordinary mode: one folder per container beside the document, in the sender's folder.
    const QString north = gateway.reception("labnord");
    const QStringList northItems = entries(north);
    ASSERT_EQ(northItems.size(), 2) << northItems.join(' ').toStdString();
    const QString stamp = northItems[0].section('.', 0, 0);
    EXPECT_EQ(northItems, (QStringList{stamp + ".f0", stamp + ".txt"}));
    EXPECT_EQ(readFile(north + '/' + stamp + ".f0/cr.txt"), report);

    // Binary mode: the files one by one, named by stamp and index.
    const QString south = gateway.reception("Labo Sud <labsud");
    const QStringList southItems = entries(south);
    ASSERT_EQ(southItems.size(), 2) << southItems.join(' ').toStdString();
    const QString stamp2 = southItems[0].section('.', 0, 0);
    EXPECT_EQ(readFile(south + '/' + stamp2 + ".0.cr.txt"), report);
    EXPECT_EQ(readFile(south + '/' + stamp2 + ".1.image.png"), image);

    EXPECT_TRUE(messages(kBob.user).isEmpty());
    EXPECT_TRUE(gateway.logged("RECEPTION\t\t" + stamp.toUtf8() + "\tlabnord"));
    EXPECT_TRUE(gateway.logged("RECEPTION\t\t" + stamp2.toUtf8() + "\tLabo Sud <labsud"));
    EXPECT_EQ(app.status().receiveCount(), 2);
}

TEST_F(IncomingEndToEndTest, MonitoringRequestLeavesAReplyThatTheNextBatchMails) {
    App& app = gateway.app();
    app.settings().fmonitoringOK = true;
    send(
        {composeMail("<MONITORREQ><REQID>77</REQID><REQTIMESTAMP>T9</REQTIMESTAMP>"
                     "</MONITORREQ>")});
    receive();
    const QString monitoring = gateway.path("emission/Monitoring");
    const QStringList replies = entries(monitoring);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(readFile(monitoring + '/' + replies[0])
                    .startsWith("<?xml version=\"1.0\"?><MONITORACK><REQID>77</REQID>"
                                "<REQTIMESTAMP>T9</REQTIMESTAMP>"));
    EXPECT_TRUE(messages(kBob.user).isEmpty());

    // Once the reply has rested more than 300 seconds (the clock stands still, the file's time
    // is real), the next emission batch mails it to the monitoring service.
    app.settings().fsmtp = kHost;
    app.settings().femail = networkAddress(kBob.user).toUtf8();
    clock.advanceSeconds(600);
    app.LancerEmission();
    ASSERT_TRUE(waitForMessages(kMonitoring.user, 1));
    EXPECT_TRUE(messages(kMonitoring.user).first().contains("<REQID>77</REQID>"));
}

TEST_F(IncomingEndToEndTest, CorruptArmourIsKeptInTheErrorFolderAndTheMessageDeleted) {
    QByteArray armour = gateway.encrypt(kDocument);
    const qsizetype p = armour.indexOf("#BINASCII1#") + 30;
    armour[p] = armour[p] == 'A' ? 'B' : 'A';
    send({composeMail(armour)});
    receive();

    EXPECT_TRUE(messages(kBob.user).isEmpty());
    const QStringList kept = entries(gateway.errorFolder());
    ASSERT_EQ(kept.size(), 1);
    QByteArray keptBody = readFile(gateway.errorFolder() + '/' + kept[0]);
    keptBody.replace("\r\n", "\n");
    EXPECT_EQ(keptBody.trimmed(), armour.trimmed());
    EXPECT_TRUE(gateway.logged("RECEPTION ERR DECRYPT\t\t" + kept[0].toUtf8()));
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
}

TEST_F(IncomingEndToEndTest, UnwritableReceptionFolderLeavesTheMessageOnTheServer) {
    QDir(gateway.reception()).removeRecursively();
    writeFile(gateway.reception(), "a regular file in place of the folder");
    send({composeMail(gateway.encrypt(kDocument))});
    receive();
    EXPECT_EQ(messages(kBob.user).size(), 1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur\t"), 1);

    // Once the folder is back, the next run delivers it.
    QFile::remove(gateway.reception());
    QDir().mkdir(gateway.reception());
    clock.advanceSeconds(1);
    receive();
    EXPECT_TRUE(messages(kBob.user).isEmpty());
    EXPECT_EQ(entries(gateway.reception()).size(), 1);
}

}  // namespace
