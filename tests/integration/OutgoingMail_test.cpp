// The outgoing pipeline against the real Postfix: files dropped into emission sub-folders reach
// their correspondents' mailboxes, encrypted (or packed, or in clear where asked), once, and are
// archived; refused and cut-off mails leave their files in place and the batch going; a server
// that cannot be reached costs no key byte.
#include <gtest/gtest.h>

#include "../outgoing/support/EmissionHome.h"
#include "../support/MailPeers.h"
#include "MailServers.h"
#include "app/Charset.h"
#include "outgoing/OutgoingPipeline.h"

using namespace MailServers;
using namespace EmissionTest;
using MailPeers::FakeSmtp;
using namespace Qt::StringLiterals;

namespace {

const auto* const kServers = ::testing::AddGlobalTestEnvironment(new MailServerEnvironment);

class OutgoingMailTest : public ::testing::Test {
protected:
    OutgoingMailTest() {
        for (const Account& account : {kAlice, kBob, kCarol, kMonitoring, kOthers})
            clearMailbox(account.user);
        configure();
    }
    void configure() {
        app().settings().fsmtp = kHost;
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
    }

    App& app() { return home.app(); }

    // A batch from its start to its end, a tick after each mail's outcome.
    void runBatch() {
        app().LancerEmission();
        for (int ticks = 0; ticks < 30; ++ticks) {
            ASSERT_TRUE(waitFor([this] {
                return !OutgoingPipeline::stateOf(home.window().emissionPipeline()).mailInFlight();
            }));
            if (!app().status().sendInProgress()) return;
            app().TimerSendNextOne_Action();
        }
        FAIL() << "the batch never ended";
    }

    // The one mail delivered to the account, as it was sent.
    MailMessage delivered(const Account& account) {
        EXPECT_TRUE(waitForMessages(account.user, 1));
        const QList<QByteArray> mails = messages(account.user);
        EXPECT_EQ(mails.size(), 1) << account.user;
        return MailMessage::fromBytes(withoutTraceHeaders(mails.value(0)));
    }

    QString sentName(int serial, const QString& extension) {
        return home.clock().now().toString(QStringLiteral("yyyyMMdd-HHmmss-")) +
               QString::number(serial) + extension;
    }

    // The file has left its folder for the sent folder under its new name, logged and counted.
    void expectArchived(const QString& folder, const QString& name, const QString& newName) {
        EXPECT_FALSE(QFileInfo::exists(home.emission() + '/' + folder + '/' + name));
        EXPECT_TRUE(QFileInfo::exists(home.sent() + '/' + newName));
        EXPECT_TRUE(home.logged("EMISSION\t" + name.toUtf8() + '\t' + newName.toUtf8() + '\t' +
                                folder.toUtf8()));
        EXPECT_GE(app().statistics().folders().indexOf(folder), 1);
    }

    Home home;
};

QByteArray cp1252(const char* utf8) {
    return *Charset::convert(utf8, "UTF-8", "CP1252");
}

// Windows and Mac documents with accents arrive as the same characters.
TEST_F(OutgoingMailTest, TextDocumentsAreEncryptedForTheirCorrespondent) {
    const struct {
        int accents;
        QByteArray document;
    } cases[] = {
        {2, cp1252("Résultat: élevé\r\nà revoir\r\n")},
        {1, *Charset::convert("Résultat: élevé\rà revoir\r", "UTF-8", "MACINTOSH")},
    };
    int serial = 1000;
    for (const auto& c : cases) {
        clearMailbox(kAlice.user);
        app().settings().faccentsFichierAPoster = c.accents;
        home.drop("alice", "resultat.txt", c.document);
        runBatch();
        const MailMessage mail = delivered(kAlice);
        EXPECT_EQ(mail.to(), networkAddress(kAlice.user));
        EXPECT_EQ(home.decrypt(mail.plainTextBodyDecoded()), cp1252("Résultat: élevé\nà revoir\n"))
            << c.accents;
        expectArchived("alice", "resultat.txt", sentName(serial, ".txt"));
        ++serial;
    }
    EXPECT_EQ(app().status().sentCount(), 2);
}

TEST_F(OutgoingMailTest, HprimResultsAreDecodedBeforeEncryption) {
    app().settings().fCheckBoxHPRIM = true;
    QByteArray transport(256, ' ');
    transport.replace(0, 9, "LABO TEST");
    transport.replace(80, 9, "Dr Martin");
    transport.replace(120, 4, "0000");
    transport += "Glycemie 1.02 g/l\r\n";
    home.drop("bob", "res.hpr", transport);
    runBatch();
    const QByteArray text = home.decrypt(delivered(kBob).plainTextBodyDecoded());
    EXPECT_TRUE(text.contains("Glycemie 1.02 g/l")) << text.constData();
    EXPECT_TRUE(text.contains("LABO TEST"));
    EXPECT_TRUE(home.logged("DECODAGE HPRIM OK\t" + sentName(1000, ".hpr").toUtf8() +
                            "\tLABO TEST\tDr Martin\tbob"));
    expectArchived("bob", "res.hpr", sentName(1000, ".hpr"));
}

TEST_F(OutgoingMailTest, PreHeaderAndLineElevenKey) {
    app().settings().fprehprim = true;
    app().settings().fClefLigne11 = true;
    QByteArray document(256, ' ');
    document.replace(0, 4, "CAB1");
    document.replace(80, 6, "DOC-77");
    for (int i = 1; i <= 14; ++i) document += "ligne " + QByteArray::number(i) + "\r\n";
    home.drop("carol", "res.hpr", document);
    runBatch();
    const QList<QByteArray> lines =
        home.decrypt(delivered(kCarol).plainTextBodyDecoded()).split('\n');
    ASSERT_GE(lines.size(), 14);
    EXPECT_EQ(lines[10], "x......... CAB1");
    EXPECT_EQ(lines[11], "x......... DOC-77");
    EXPECT_FALSE(home.logged("KeyNotFound"));
}

TEST_F(OutgoingMailTest, BinaryModeMailsAnEncryptedContainer) {
    app().settings().fCheckBoxTxPJ = true;
    app().settings().fLZO = true;
    QByteArray image(70000, '\0');
    for (int i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 % 251);
    home.drop("alice", "radio.jpg", image);
    runBatch();
    const MailMessage mail = delivered(kAlice);
    ASSERT_EQ(mail.attachments().size(), 1);
    EXPECT_EQ(mail.attachments().first().name, "radio.jpg.mvz");
    EXPECT_EQ(home.unpack(mail.attachments().first().content),
              (QMap<QString, QByteArray>{{"radio.jpg", image}}));
    expectArchived("alice", "radio.jpg", sentName(1000, ".jpg"));
    EXPECT_TRUE(entries(home.privateTemp()).isEmpty());
}

TEST_F(OutgoingMailTest, ProxyModeAndMonitoringGoInClear) {
    app().settings().fproxymorvella = true;
    home.drop("carol", "doc.txt", "clair\r\n");
    home.drop("Monitoring", "20240101-101010-1000", "<MONITORACK>ok</MONITORACK>\r\n");
    runBatch();
    const MailMessage proxied = delivered(kCarol);
    EXPECT_EQ(proxied.to(), proxyAddress(kCarol.user));
    EXPECT_EQ(proxied.plainTextBodyDecoded(), "clair\r\n");
    const MailMessage monitoring = delivered(kMonitoring);
    EXPECT_EQ(monitoring.to(), monitoringAddress());
    EXPECT_EQ(monitoring.plainTextBodyDecoded(), "<MONITORACK>ok</MONITORACK>\r\n");
    expectArchived("carol", "doc.txt", sentName(1000, ".txt"));
    expectArchived("Monitoring", "20240101-101010-1000", sentName(1001, ".20240101-101010-1000"));
}

// A refused recipient and a dropped connection leave their files in place; the batch goes on,
// and a later batch delivers the file whose connection dropped.
TEST_F(OutgoingMailTest, RefusedAndCutOffMailsLeaveTheirFiles) {
    const QString refused = home.drop(kRefusedMailbox, "doc.txt", "refusé");
    home.drop("alice", "doc.txt", cp1252("accepté"));
    runBatch();
    EXPECT_TRUE(QFileInfo::exists(refused));
    EXPECT_TRUE(home.logged("EMISSION ERR\t"));
    EXPECT_EQ(home.decrypt(delivered(kAlice).plainTextBodyDecoded()), cp1252("accepté"));
    EXPECT_EQ(app().status().sentCount(), 1);

    FakeSmtp dropping;
    dropping.setMode(FakeSmtp::Mode::DropAtData);
    app().settings().fsmtp = dropping.host();
    const QString cutOff = home.drop("bob", "doc.txt", cp1252("coupé"));
    runBatch();
    EXPECT_TRUE(QFileInfo::exists(cutOff));
    EXPECT_FALSE(app().status().sendInProgress());

    app().settings().fsmtp = kHost;
    QFile::remove(refused);
    runBatch();
    EXPECT_EQ(home.decrypt(delivered(kBob).plainTextBodyDecoded()), cp1252("coupé"));
    EXPECT_FALSE(QFileInfo::exists(cutOff));
}

// While the server cannot be reached, batches and a restart spend no key byte; the document goes
// once it is back.
TEST_F(OutgoingMailTest, NoKeyByteIsSpentWhileTheServerIsAway) {
    QByteArray away;
    {
        FakeSmtp gone;
        away = gone.host();
    }
    const QString waiting = home.drop("alice", "attente.txt", "en attente");
    const qint32 user = home.keyOffset("LABO");
    const qint32 master = home.keyOffset("Master");
    app().settings().fsmtp = away;
    runBatch();
    runBatch();
    home.restart();
    configure();
    app().settings().fsmtp = away;
    runBatch();
    EXPECT_EQ(home.keyOffset("LABO"), user);
    EXPECT_EQ(home.keyOffset("Master"), master);
    EXPECT_TRUE(QFileInfo::exists(waiting));

    app().settings().fsmtp = kHost;
    runBatch();
    EXPECT_EQ(home.decrypt(delivered(kAlice).plainTextBodyDecoded()), "en attente");
    EXPECT_GT(home.keyOffset("LABO"), user);
    EXPECT_FALSE(QFileInfo::exists(waiting));
}

// Through a Postfix that takes no message over 100000 bytes and says so: a document whose mail
// would be over it is never encrypted, in five batches with a restart, and waits where it is,
// said once a run; the small document beside it is mailed once. Text and binary mode.
TEST_F(OutgoingMailTest, ADocumentTooBigForTheServerSpendsNoKeyByte) {
    QByteArray big;
    for (int i = 0; big.size() < 300000; ++i)
        big += "ligne de resultat " + QByteArray::number(i) + "\r\n";
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        clearMailbox(kAlice.user);
        const auto setUp = [&] {
            app().settings().fsmtp = kSmallSizeHost;
            app().settings().fCheckBoxTxPJ = binary;
        };
        setUp();
        const QString tag = binary ? u"bin"_s : u"txt"_s;
        const QString bigFile = home.drop("alice", "gros-" + tag + ".txt", big);
        home.drop("alice", "petit-" + tag + ".txt", QByteArray(20000, 'p'));
        const qint32 start = home.keyOffset("LABO");
        QList<qint32> spent;
        for (int batch = 0; batch < 5; ++batch) {
            if (batch == 3) {
                home.restart();
                configure();
                setUp();
            }
            runBatch();
            spent << home.keyOffset("LABO") - start;
        }
        QStringList shown;
        for (const qint32 s : spent) shown << QString::number(s);
        RecordProperty(binary ? "spent-binary" : "spent-text", shown.join(u' ').toStdString());
        EXPECT_EQ(spent, QList<qint32>(5, spent.first()));
        EXPECT_LT(spent.first(), 30000);
        EXPECT_TRUE(waitForMessages(kAlice.user, 1));
        EXPECT_EQ(messages(kAlice.user).size(), 1);
        EXPECT_TRUE(QFileInfo::exists(bigFile));
        EXPECT_TRUE(home.logged("EMISSION ERR\tTrop gros pour le serveur\t" +
                                QByteArray::number(big.size()) + " octets, message de "));
        const QList<QByteArray> lines = home.logMessages();
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray& m) {
            return m.contains("limite " + QByteArray::number(kSmallSizeLimit) + '\t');
        }));
        QFile::remove(bigFile);
    }
}

}  // namespace
