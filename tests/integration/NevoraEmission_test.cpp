// The Nevora emission against the real Postfix: a message description dropped into the emission
// folder reaches the mailboxes its routes name (and the postmaster's for a participant without a
// route), once, encrypted and with its containers; the archive then holds exactly what was sent.
// Descriptions that cannot go, or whose mail is refused or cut off, stay in place and reach no one.
#include <gtest/gtest.h>

#include <algorithm>

#include "../outgoing/support/EmissionHome.h"
#include "../support/MailPeers.h"
#include "../support/NevoraFixture.h"
#include "BuildSettings.h"
#include "MailServers.h"
#include "app/App.h"
#include "app/FolderLock.h"
#include "nevora/PendingArchive.h"

using namespace MailServers;
using namespace EmissionTest;
using MailPeers::FakeSmtp;
namespace nf = NevoraFixture;

namespace {

// The emission folder's files: the lock the gateway holds while it runs is none of them.
QStringList emissionEntries(Home& home) {
    QStringList names = entries(home.emission());
    names.removeAll(QString::fromLatin1(FolderLock::kEmissionLockName));
    return names;
}

const auto* const kServers = ::testing::AddGlobalTestEnvironment(new MailServerEnvironment);

const QList<Account> kMailboxes = {kAlice, kBob, kCarol, kOthers, kPostmaster};

class NevoraEmissionTest : public ::testing::Test {
protected:
    NevoraEmissionTest() {
        for (const Account& account : kMailboxes) clearMailbox(account.user);
        configure();
        reception_kit::writeFile(routesPath(), nf::routes());
    }

    void configure() {
        app().settings().fsmtp = kHost;
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
        app().settings().fFxNevora = true;
    }

    void SetUp() override {
        // Servers started by an older script would not deliver the regional domain.
        const QByteArray mailboxes = readFile(directory() + "/postfix/virtual_mailboxes");
        ASSERT_TRUE(mailboxes.contains(QByteArray("@") + BuildSettings::kRegionalDomain))
            << "the running mail servers do not serve the regional domain: stop them first";
    }

    App& app() { return home.app(); }
    QString routesPath() { return home.path("Documents/RoutesNevora.txt"); }
    QString drop(const QString& name, const nf::Description& d) {
        return nf::drop(home.emission(), name, d, home.clock().now());
    }

    // The text of an armoured body and its Reply-To parameter, decrypted with the home's keys.
    QByteArray decrypt(const QByteArray& armoured, QByteArray* replyTo) {
        MorvellaPrivateClass library;
        QByteArray plain;
        QByteArray param;
        QByteArray id;
        const int32_t code = library.RBDecrypterMem4Priv(
            armoured, plain, app().settings().fKeyFolderPath, param, id);
        App::ExtractParamFromParam(param, "REPLYTO", *replyTo);
        return code == 0 ? plain : "DECRYPT ERR " + QByteArray::number(code);
    }

    // The messages delivered to each test mailbox, by mailbox.
    QMap<QString, int> deliveries() {
        QMap<QString, int> counts;
        for (const Account& account : kMailboxes) {
            const int n = static_cast<int>(messages(account.user).size());
            if (n > 0) counts[QString::fromLatin1(account.user)] = n;
        }
        return counts;
    }

    Home home;
};

// A description for alice alone, with one small text document.
nf::Description forAlice(const QByteArray& documentId) {
    nf::Description d;
    d.titre = "Bilan";
    d.recipients = {{nf::kAlice}};
    d.documents = {{documentId, "txt", "cr.txt", "texte\r\n"}};
    return d;
}

TEST_F(NevoraEmissionTest, TheSampleReachesItsRecipientsEncryptedAndIsArchived) {
    const nf::Description sample = nf::sample();
    drop("msg1.xml", sample);
    runBatch(home);

    ASSERT_TRUE(waitForMessages(kAlice.user, 1));
    ASSERT_TRUE(waitForMessages(kPostmaster.user, 1));
    EXPECT_EQ(deliveries(), (QMap<QString, int>{{"alice", 1}, {"postmaster", 1}}));
    for (const Account& account : {kAlice, kPostmaster}) {
        SCOPED_TRACE(account.user);
        const MailMessage mail =
            MailMessage::fromBytes(withoutTraceHeaders(messages(account.user)[0]));
        EXPECT_EQ(mail.envelopeRecipients(),
                  (QList<QByteArray>{regionalAddress(kAlice.user).toUtf8(),
                                     postmasterAddress().toUtf8()}));
        EXPECT_EQ(mail.subject(), QString::fromUtf8("R\xc3\xa9sultats d'analyse"));
        QByteArray replyTo;
        EXPECT_EQ(decrypt(mail.plainTextBodyDecoded(), &replyTo), nf::sampleClearText());
        EXPECT_EQ(replyTo, nf::sampleReplyTo(BuildSettings::kNetworkDomain));
        ASSERT_EQ(mail.attachments().size(), 2);
        EXPECT_EQ(mail.attachments()[0].name, "DOC-BIG.txt.mvz");
        EXPECT_EQ(home.unpack(mail.attachments()[0].content),
                  (QMap<QString, QByteArray>{{"DOC-BIG.txt", sample.documents[1].content}}));
        EXPECT_EQ(mail.attachments()[1].name, "DOC-IMG.jpg.mvz");
        EXPECT_EQ(home.unpack(mail.attachments()[1].content),
                  (QMap<QString, QByteArray>{{"DOC-IMG.jpg", sample.documents[2].content}}));
    }

    // The archive holds exactly the description and its three documents, as they were.
    EXPECT_TRUE(emissionEntries(home).isEmpty());
    EXPECT_EQ(entries(home.sent()),
              (QStringList{"DOC-BIG.txt", "DOC-IMG.jpg", "DOC-SMALL.txt", "msg1.xml"}));
    EXPECT_EQ(readFile(home.sent() + "/msg1.xml"), sample.xml());
    for (const nf::Document& d : sample.documents)
        EXPECT_EQ(readFile(home.sent() + '/' + d.fileName()), d.content)
            << d.fileName().toStdString();
    EXPECT_TRUE(entries(home.privateTemp()).isEmpty());
    EXPECT_TRUE(home.logged("EMISSION \tmsg1.xml"));
    EXPECT_EQ(app().status().sentCount(), 1);
}

// A refused recipient refuses the whole mail; a hostile identifier, a missing key and a missing
// routes file send nothing. Every one of those descriptions stays with its documents; the good
// description of the same batch still goes.
TEST_F(NevoraEmissionTest, DescriptionsThatCannotGoReachNoOne) {
    nf::Description refused = forAlice("R1");
    refused.recipients << nf::Recipient{nf::kRefused};
    drop("a-refused.xml", refused);
    nf::Description hostile = forAlice("R2");
    hostile.documents << nf::Document{"../../Documents/RoutesNevora", "txt", "x", {}};
    drop("b-hostile.xml", hostile);
    drop("c-good.xml", forAlice("R3"));
    runBatch(home);
    ASSERT_TRUE(waitForMessages(kAlice.user, 1));
    // Postfix's refusal, with the description's name.
    EXPECT_TRUE(std::ranges::any_of(home.logMessages(), [](const QByteArray& m) {
        return m.startsWith("EMISSION ERR\t") && m.contains("5.1.1") &&
               m.endsWith("\ta-refused.xml");
    }));
    EXPECT_TRUE(home.logged("EMISSION ERR\tNom de document refusé\t"));
    EXPECT_EQ(entries(home.sent()), (QStringList{"R3.txt", "c-good.xml"}));
    EXPECT_EQ(emissionEntries(home),
              (QStringList{"R1.txt", "R2.txt", "a-refused.xml", "b-hostile.xml"}));

    // No key at all, then no routes file: nothing more is delivered.
    for (const QString& name : emissionEntries(home))
        QFile::remove(home.emission() + '/' + name);
    drop("d-key.xml", forAlice("R4"));
    const QByteArray key = app().settings().fdefaultKey;
    app().settings().fdefaultKey = "ABSENT";
    runBatch(home);
    EXPECT_TRUE(home.logged("EMISSION ERR\tCryptage impossible\td-key.xml"));
    app().settings().fdefaultKey = key;
    QFile::remove(routesPath());
    runBatch(home);
    EXPECT_TRUE(home.logged("*** ATTENTION fichier routes introuvable*** "));
    EXPECT_EQ(emissionEntries(home), (QStringList{"R4.txt", "d-key.xml"}));
    EXPECT_EQ(deliveries(), (QMap<QString, int>{{"alice", 1}}));
}

// A connection that drops during the mail leaves the description; the next batch delivers it.
TEST_F(NevoraEmissionTest, ACutOffMailGoesAtTheNextBatch) {
    FakeSmtp dropping;
    dropping.setMode(FakeSmtp::Mode::DropAtData);
    app().settings().fsmtp = dropping.host();
    const QString description = drop("a.xml", forAlice("R1"));
    runBatch(home);
    EXPECT_TRUE(QFileInfo::exists(description));
    EXPECT_FALSE(app().status().sendInProgress());

    app().settings().fsmtp = kHost;
    runBatch(home);
    ASSERT_TRUE(waitForMessages(kAlice.user, 1));
    EXPECT_EQ(deliveries(), (QMap<QString, int>{{"alice", 1}}));
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "a.xml"}));
}

// Two descriptions that list the same document: each mail carries it, and the archive holds it
// once for each; nothing waits for it. A routes file that goes missing between batches is said
// once, and its return once.
TEST_F(NevoraEmissionTest, ADocumentListedTwiceReachesBothRecipients) {
    drop("a.xml", forAlice("R1"));
    nf::Description forBob = forAlice("R1");
    forBob.recipients = {{nf::kBob}};
    drop("b.xml", forBob);
    runBatch(home);
    ASSERT_TRUE(waitForMessages(kAlice.user, 1));
    ASSERT_TRUE(waitForMessages(kBob.user, 1));
    EXPECT_EQ(deliveries(), (QMap<QString, int>{{"alice", 1}, {"bob", 1}}));
    for (const Account& account : {kAlice, kBob}) {
        SCOPED_TRACE(account.user);
        const MailMessage mail =
            MailMessage::fromBytes(withoutTraceHeaders(messages(account.user)[0]));
        QByteArray replyTo;
        EXPECT_TRUE(decrypt(mail.plainTextBodyDecoded(), &replyTo).contains("texte"));
    }
    EXPECT_FALSE(home.logged("EMISSION ERR"));
    EXPECT_TRUE(emissionEntries(home).isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1-1.txt", "R1.txt", "a.xml", "b.xml"}));

    QFile::remove(routesPath());
    drop("c.xml", forAlice("R2"));
    for (int batch = 0; batch < 3; ++batch) runBatch(home);
    reception_kit::writeFile(routesPath(), nf::routes());
    runBatch(home);
    ASSERT_TRUE(waitForMessages(kAlice.user, 2));
    EXPECT_EQ(
        std::ranges::count(home.logMessages(), "*** ATTENTION fichier routes introuvable*** "), 1);
    EXPECT_EQ(std::ranges::count(home.logMessages(), "*** fichier routes retrouvé*** "), 1);
}

// A program stopped in the middle of an archive (one document moved, the rest not) finishes it
// at its next start and mails nothing again; the next mail leaves no record behind.
TEST_F(NevoraEmissionTest, AnArchiveCutShortIsFinishedWithoutMailingAgain) {
    nf::Description two = forAlice("R1");
    two.documents << nf::Document{"R2", "pdf", "scan.pdf", nf::binary(64)};
    const QString description = drop("a.xml", two);
    const PendingArchive pending(home.path("Documents/") + PendingArchive::kFileName);
    QString why;
    const QByteArray root = QFile::encodeName(home.emission());
    ASSERT_TRUE(pending.begin(
        {{QFile::encodeName(description), {root + "/R1.txt", root + "/R2.pdf"}}, {}}, &why));
    ASSERT_TRUE(QFile::rename(home.emission() + "/R1.txt", home.sent() + "/R1.txt"));

    home.restart();
    configure();
    drop("b.xml", forAlice("R3"));
    runBatch(home);
    ASSERT_TRUE(waitForMessages(kAlice.user, 1));
    EXPECT_EQ(deliveries(), (QMap<QString, int>{{"alice", 1}}));
    EXPECT_TRUE(home.logged("ARCHIVAGE REPRIS\ta.xml"));
    EXPECT_FALSE(home.logged("EMISSION ERR"));
    EXPECT_TRUE(emissionEntries(home).isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "R2.pdf", "R3.txt", "a.xml", "b.xml"}));
    EXPECT_FALSE(QFileInfo::exists(pending.path()));
}

}  // namespace
