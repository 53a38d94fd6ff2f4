// Emission batches end to end inside the program: the real library with test keys, a scripted
// SMTP peer, and the ticks driven by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <functional>
#include <memory>

#include "../support/ImmutableFolder.h"
#include "../support/MetadataTouch.h"
#include "../support/MailPeers.h"
#include "BuildSettings.h"
#include "SmtpClient.h"
#include "app/Charset.h"
#include "app/MailSize.h"
#include "outgoing/OutgoingPipeline.h"
#include "support/EmissionHome.h"

using namespace EmissionTest;
using MailPeers::FakeSmtp;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kNetwork = BuildSettings::kNetworkDomain;

// A clear body as sent: the mail's 7-bit text ends with a line break on the wire.
QByteArray clearBody(const MailMessage& mail) {
    QByteArray body = mail.plainTextBodyDecoded();
    if (body.endsWith("\r\n")) body.chop(2);
    return body;
}

class SendStepTest : public ::testing::Test {
protected:
    SendStepTest() { configure(); }

    void configure() {
        app().settings().fsmtp = smtp.host();
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
    }
    // The program stopped and started again on the same home.
    void restart() {
        home.restart();
        configure();
    }
    int logCount(const QByteArray& prefix) const {
        int n = 0;
        for (const QByteArray& m : home.logMessages()) n += m.startsWith(prefix) ? 1 : 0;
        return n;
    }

    App& app() { return home.app(); }
    Window1& window() { return home.window(); }
    bool settled() {
        return !OutgoingPipeline::stateOf(window().emissionPipeline()).mailInFlight();
    }

    void runBatch() { EmissionTest::runBatch(home); }

    QString sentName(int serial, const QString& extension) {
        return home.clock().now().toString(QStringLiteral("yyyyMMdd-HHmmss-")) +
               QString::number(serial) + extension;
    }

    Home home;
    FakeSmtp smtp;
};

TEST_F(SendStepTest, TextDocumentIsEncryptedMailedArchivedLoggedAndCounted) {
    const QByteArray document = "Résultat\r\nligne 2\r\n";
    const QByteArray windowsText = *Charset::convert(document, "UTF-8", "CP1252");
    home.drop("CAB1", "resultat.txt", windowsText);
    runBatch();

    ASSERT_EQ(smtp.mails().size(), 1);
    const MailMessage mail = smtp.messages().first();
    EXPECT_EQ(smtp.recipients(), QList<QByteArray>{"CAB1@" + kNetwork});
    EXPECT_EQ(mail.subject(), "Message " + sentName(1000, ".txt"));
    EXPECT_EQ(home.decrypt(mail.plainTextBodyDecoded()),
              *Charset::convert("Résultat\nligne 2\n", "UTF-8", "CP1252"));

    EXPECT_TRUE(entries(home.emission() + "/CAB1").isEmpty());
    EXPECT_EQ(entries(home.sent()), QStringList{sentName(1000, ".txt")});
    EXPECT_EQ(readFile(home.sent() + '/' + sentName(1000, ".txt")), windowsText);

    const QByteArray expected = "EMISSION\tresultat.txt\t" + sentName(1000, ".txt").toLatin1() +
                                "\tCAB1\t" + QByteArray::number(windowsText.size());
    QByteArray hex;
    App::myHexadecimal(QCryptographicHash::hash(windowsText, QCryptographicHash::Md5), hex);
    EXPECT_TRUE(home.logLines().last().endsWith(expected + '\t' + hex))
        << home.logLines().last().constData();
    EXPECT_EQ(app().status().sentCount(), 1);
    EXPECT_EQ(window().statictextsentcount().text(), "1");
    EXPECT_EQ(app().statistics().folders().value(1), "CAB1");
    EXPECT_EQ(app().statistics().quantities().value(1), 1);
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_TRUE(OutgoingPipeline::stateOf(window().emissionPipeline()).batch().fmailsent);
}

TEST_F(SendStepTest, MacTextArrivesAsTheSameCharacters) {
    app().settings().faccentsFichierAPoster = 1;
    home.drop("CAB1", "mac.txt", *Charset::convert("été\rà bientôt\r", "UTF-8", "MACINTOSH"));
    runBatch();
    ASSERT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(home.decrypt(smtp.messages().first().plainTextBodyDecoded()),
              *Charset::convert("été\nà bientôt\n", "UTF-8", "CP1252"));
}

// Sub-folders from the last to the first; inside one, files from the first, once old enough.
TEST_F(SendStepTest, ScanOrderAgeRuleAndSkippedItems) {
    home.drop("A", "a1.txt", "a1");
    home.drop("B", "b1.txt", "b1");
    home.drop("B", "b2.txt", "b2");
    home.setAge(home.drop("B", "exactly300.txt", "young"), 300);
    home.setAge(home.drop("B", "older300.txt", "old"), qint64(300500));
    home.drop("B", ".hidden", "hidden");
    QDir(home.emission()).mkpath("B/nested");
    QFile loose(home.emission() + "/loose.txt");
    loose.open(QIODevice::WriteOnly);
    loose.write("never");
    loose.close();
    runBatch();

    QList<QByteArray> bodies;
    for (const MailMessage& mail : smtp.messages())
        bodies << home.decrypt(mail.plainTextBodyDecoded());
    EXPECT_EQ(bodies, (QList<QByteArray>{"b1", "b2", "old", "a1"}));
    EXPECT_EQ(entries(home.emission() + "/B"),
              (QStringList{".hidden", "exactly300.txt", "nested"}));
    EXPECT_EQ(entries(home.sent()), (QStringList{sentName(1000, ".txt"), sentName(1001, ".txt"),
                                                 sentName(1002, ".txt"), sentName(1003, ".txt")}));
    EXPECT_TRUE(QFileInfo::exists(home.emission() + "/loose.txt"));
}

// A refused file stays under its name and is not tried again in the batch; the next batch does.
TEST_F(SendStepTest, RefusedRecipientLeavesTheFileAndTheBatchGoesOn) {
    smtp.setMode(FakeSmtp::Mode::RefuseRecipient);
    home.drop("refused", "one.txt", "one");
    home.drop("refused", "two.txt", "two");
    home.drop("CAB1", "ok.txt", "ok");
    runBatch();

    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(smtp.recipients().count("refused@" + kNetwork), 2);
    EXPECT_EQ(entries(home.emission() + "/refused"), (QStringList{"one.txt", "two.txt"}));
    EXPECT_EQ(app().status().sentCount(), 1);
    EXPECT_TRUE(home.logMessages().contains("EMISSION ERR\t5.1.1 unknown user\tone.txt"))
        << home.logMessages().join('\n').constData();

    runBatch();
    EXPECT_EQ(smtp.recipients().count("refused@" + kNetwork), 4);
}

// A connection dropped during the hand-over ends the step like a refusal, automatic mode or not,
// and the batch with it: the next file is not encrypted for a server that just went away.
TEST_F(SendStepTest, DroppedConnectionEndsTheStepAndTheBatch) {
    smtp.setMode(FakeSmtp::Mode::DropAtData);
    const QString file = home.drop("CAB1", "doc.txt", "doc");
    const QString next = home.drop("CAB1", "next.txt", "next");
    runBatch();

    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo::exists(next));
    EXPECT_EQ(OutgoingPipeline::stateOf(window().emissionPipeline()).keptMails().size(), 1);
    EXPECT_EQ(logCount("EMISSION ERR\t"), 1);
    EXPECT_TRUE(entries(home.sent()).isEmpty());
    EXPECT_TRUE(OutgoingPipeline::stateOf(window().emissionPipeline()).batch().fmailsent);
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_TRUE(home.logged("EMISSION ERR\t"));
    EXPECT_EQ(window().TCPSocket1().queuedCount(), 0);
}

// A failed decoding sets the file aside under its new name; the same step goes on.
TEST_F(SendStepTest, FailedHprimDecodingMovesTheFileAndTheStepGoesOn) {
    app().settings().fCheckBoxHPRIM = true;
    home.drop("X", "labo.hpr", "not hprim");
    const QByteArray reply = "<MONITORACK>ok</MONITORACK>";
    home.drop("Monitoring", "20240101-101010-1000", reply);
    app().LancerEmission();
    ASSERT_TRUE(waitFor([this] { return settled(); }));

    EXPECT_EQ(entries(home.errorFolder()), QStringList{sentName(1000, ".hpr")});
    EXPECT_TRUE(home.logged("DECODAGE HPRIM ERR\t" + sentName(1000, ".hpr").toLatin1()));
    ASSERT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(smtp.recipients(), QList<QByteArray>{BuildSettings::kMonitoringAddress});
    EXPECT_EQ(clearBody(smtp.messages().first()), reply);
    EXPECT_EQ(entries(home.sent()), QStringList{sentName(1001, ".20240101-101010-1000")});
    EXPECT_EQ(app().statistics().folders().value(1), "Monitoring");
}

TEST_F(SendStepTest, RecipientRules) {
    home.drop("CAB1", "doc.txt", "doc");
    app().settings().fproxymorvella = true;
    runBatch();
    ASSERT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(smtp.recipients().last(), "CAB1@" + QByteArray(BuildSettings::kProxyDomain));
    EXPECT_EQ(clearBody(smtp.messages().last()), "doc");

    app().settings().fproxymorvella = false;
    app().settings().fDestHPRIM = "CAB1@imposed.example";
    home.drop("other", "doc.txt", "imposed");
    runBatch();
    ASSERT_EQ(smtp.mails().size(), 2);
    EXPECT_EQ(smtp.recipients().last(), "CAB1@imposed.example");
    EXPECT_EQ(home.decrypt(smtp.messages().last().plainTextBodyDecoded()), "imposed");
}

// A folder whose name cannot be a mailbox is logged once and passed over.
TEST_F(SendStepTest, FolderThatCannotBeAMailboxIsSkipped) {
    home.drop("bad name", "doc.txt", "doc");
    home.drop("CAB1", "doc.txt", "doc");
    runBatch();
    EXPECT_EQ(smtp.recipients(), QList<QByteArray>{"CAB1@" + kNetwork});
    EXPECT_TRUE(QFileInfo::exists(home.emission() + "/bad name/doc.txt"));
    EXPECT_EQ(home.logMessages().count(
                  "EMISSION ERR\tNom de dossier inutilisable comme adresse\tbad name"),
              1);
}

TEST_F(SendStepTest, BinaryModeSendsAContainerAndLeavesNoTemporaryFile) {
    app().settings().fCheckBoxTxPJ = true;
    app().settings().fcheckboxinfo = true;
    const QByteArray pdf("%PDF\0\x01\xff binary", 15);
    home.drop("CAB1", "scan.pdf", pdf);
    runBatch();

    ASSERT_EQ(smtp.mails().size(), 1);
    const MailMessage mail = smtp.messages().first();
    ASSERT_EQ(mail.attachments().size(), 1);
    EXPECT_EQ(mail.attachments().first().name, "scan.pdf.mvz");
    EXPECT_EQ(home.unpack(mail.attachments().first().content),
              (QMap<QString, QByteArray>{{"scan.pdf", pdf}}));
    EXPECT_TRUE(home.decrypt(mail.plainTextBodyDecoded()).startsWith("Date :"));
    EXPECT_TRUE(entries(home.privateTemp()).isEmpty());
    EXPECT_EQ(entries(home.sent()), QStringList{sentName(1000, ".pdf")});
}

// Neither a container nor an information body that cannot be made lets a mail go.
TEST_F(SendStepTest, BinaryModeFailuresSendNothing) {
    app().settings().fCheckBoxTxPJ = true;
    app().settings().fdefaultKey = "NOKEY";
    const QString file = home.drop("CAB1", "scan.pdf", "pdf");
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(home.logged("EMISSION ERR\tCONTENEUR ERR"));
    EXPECT_TRUE(home.logged("EMISSION ERR\tCONTENEUR ERR\t-43 (fichier ou clé introuvable)\t"));

    app().settings().fproxymorvella = true;  // no container, but the information body still fails
    app().settings().fcheckboxinfo = true;
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_TRUE(home.logged("EMISSION ERR\tCRYPT INFO ERR"));
    EXPECT_TRUE(entries(home.privateTemp()).isEmpty());
}

QByteArray hprimDocument(const QByteArray& keyField, int lines) {
    QByteArray text(256, ' ');
    text.replace(0, keyField.size(), keyField);
    text.replace(80, 4, "DOC1");
    for (int i = 1; i <= lines; ++i) text += "ligne " + QByteArray::number(i) + "\r\n";
    return text + "fin sans saut";
}

TEST_F(SendStepTest, PreHeaderFoldedAndLineElevenKeyUsed) {
    app().settings().fprehprim = true;
    app().settings().fClefLigne11 = true;
    app().settings().fdebug = true;
    home.drop("CAB1", "res.hpr", hprimDocument("CAB1", 14));
    home.drop("CAB2", "res.hpr", hprimDocument("UNKNOWN", 14));
    runBatch();

    ASSERT_EQ(smtp.mails().size(), 2);
    const QByteArray first = home.decrypt(smtp.messages()[0].plainTextBodyDecoded());
    const QList<QByteArray> lines = first.split('\n');
    ASSERT_GE(lines.size(), 15);
    EXPECT_EQ(lines[10], "x......... UNKNOWN");
    EXPECT_EQ(lines[11], "x......... DOC1");
    EXPECT_EQ(lines.last(), "fin sans saut");
    EXPECT_TRUE(home.logged("KeyNotFound (using LABO) \tUNKNOWN\tres.hpr"));
    EXPECT_TRUE(home.logged("CRYPTAGE message \tres.hpr\twith\tCAB1"));
}

TEST_F(SendStepTest, CredentialsAreClearedWhenAuthenticationIsOff) {
    window().TCPSocket1().setUsername("old-account");
    home.drop("CAB1", "doc.txt", "doc");
    runBatch();
    EXPECT_TRUE(window().TCPSocket1().username().isEmpty());
    EXPECT_EQ(smtp.mails().size(), 1);
}

// A name already in the sent folder (an earlier batch of the same second) is never reused.
TEST_F(SendStepTest, NewNameSkipsNamesAlreadyArchived) {
    const QString taken = home.sent() + '/' + sentName(1000, ".txt");
    QFile existing(taken);
    existing.open(QIODevice::WriteOnly);
    existing.write("older");
    existing.close();
    home.drop("CAB1", "doc.txt", "doc");
    runBatch();
    EXPECT_EQ(readFile(taken), "older");
    EXPECT_EQ(readFile(home.sent() + '/' + sentName(1001, ".txt")), "doc");
}

// A file this gateway could not take out of the emission folder once mailed (the archive is no
// folder it can write, its correspondent's folder refuses deletion) is never mailed: each batch,
// this gateway's or another's, would mail it again. It is set aside before the server is
// reached, said once, and goes once what kept it is mended.
TEST_F(SendStepTest, AFileThatCouldNotLeaveItsFolderIsNotMailed) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ImmutableFolder>(Home&)> block;
        QByteArray line;
    };
    const Case cases[] = {
        {"an archive that is a file",
         [](Home& h) {
             QDir(h.sent()).removeRecursively();
             QFile blocker(h.sent());
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             return std::unique_ptr<ImmutableFolder>();
         },
         "EMISSION ERR\tArchive des envois non modifiable, envoi impossible\tdoc.txt"},
        {"an archive that refuses new files",
         [](Home& h) { return std::make_unique<ImmutableFolder>(h.sent()); },
         "EMISSION ERR\tArchive des envois non modifiable, envoi impossible\tdoc.txt"},
        {"a correspondent's folder that refuses deletion",
         [](Home& h) { return std::make_unique<ImmutableFolder>(h.emission() + "/CAB1"); },
         "EMISSION ERR\tDossier non modifiable pour cet utilisateur, envoi impossible\tdoc.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        const qsizetype mailed = smtp.mails().size();
        const int said = logCount(c.line);
        const QString file = home.drop("CAB1", "doc.txt", "doc");
        const qint32 offset = home.keyOffset("LABO");
        std::unique_ptr<ImmutableFolder> locked = c.block(home);
        if (locked && !locked->set()) GTEST_SKIP() << "chattr +i not available here";
        for (int batch = 0; batch < 3; ++batch) runBatch();
        RecordProperty(c.what, int(smtp.mails().size() - mailed));
        EXPECT_EQ(smtp.mails().size(), mailed);
        EXPECT_EQ(home.keyOffset("LABO"), offset) << "no key byte spent";
        EXPECT_EQ(logCount(c.line), said + 1);
        EXPECT_EQ(readFile(file), "doc");

        locked.reset();
        QFile::remove(home.sent());
        QDir().mkpath(home.sent());
        runBatch();
        EXPECT_EQ(smtp.mails().size(), mailed + 1);
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

TEST_F(SendStepTest, SchedulerStopsABatchWithoutProgressForMoreThan100Seconds) {
    smtp.setMode(FakeSmtp::Mode::Silent);
    app().settings().fAutoSendAtLaunch = true;
    window().TCPSocket1().setTimeoutMs(10 * 60 * 1000);
    home.drop("CAB1", "doc.txt", "doc");
    app().TimerTx_Action();
    ASSERT_TRUE(OutgoingPipeline::stateOf(window().emissionPipeline()).mailInFlight());

    home.clock().advanceSeconds(100);
    app().TimerTx_Action();
    EXPECT_TRUE(app().status().sendInProgress());

    home.clock().advanceSeconds(1);
    app().TimerTx_Action();
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_FALSE(OutgoingPipeline::stateOf(window().emissionPipeline()).mailInFlight());
    EXPECT_TRUE(home.logLines().last().endsWith("EMISSION ERR\tTIMEOUT\tKILL Socket\t101"));
}

TEST_F(SendStepTest, BatchesThatCannotRunLeaveTheFlagDown) {
    app().settings().fTxFolderItems = home.path("missing");
    app().LancerEmission();
    app().LancerEmission();
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_EQ(home.logMessages().count("EMISSION ERR\tDossier d'émission introuvable\t" +
                                       home.path("missing").toUtf8()),
              1);

    app().settings().fTxFolderItems = home.emission();
    app().settings().fFxNevora = true;
    // The Nevora mode looks at the emission folder itself only, never into its sub-folders.
    const QString document = home.drop("CAB1", "doc.txt", "doc");
    app().LancerEmission();
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(document));
}

// A step works with the settings as they stood when it began; the debug box is read at each
// line, so ticking it while a mail is in flight shows the lines of that mail's outcome.
TEST_F(SendStepTest, SettingsChangedMidBatchApplyFromTheNextStepAndTheDebugBoxAtOnce) {
    home.drop("CAB1", "one.txt", "one");
    home.drop("CAB1", "two.txt", "two");
    app().LancerEmission();
    ASSERT_TRUE(whenHandedOver(home, [this] {
        app().settings().fNFichierSujet = true;
        window().checkboxdebug_Action(true);
    }));
    ASSERT_TRUE(waitFor([this] { return settled(); }));
    EXPECT_TRUE(home.logged("Archivage\tone.txt\t0"));

    window().checkboxdebug_Action(false);
    app().TimerSendNextOne_Action();
    ASSERT_TRUE(waitFor([this] { return settled(); }));
    ASSERT_EQ(smtp.messages().size(), 2);
    EXPECT_EQ(smtp.messages()[0].subject(), "Message " + sentName(1000, ".txt"));
    EXPECT_EQ(smtp.messages()[1].subject(), "two.txt " + sentName(1001, ".txt"));
    EXPECT_FALSE(home.logged("Archivage\ttwo.txt"));
}

// Quit waits for the outcome of the mail in flight, within its bound.
TEST_F(SendStepTest, QuitWaitsForTheMailInFlight) {
    home.drop("CAB1", "doc.txt", "doc");
    app().LancerEmission();
    bool inFlightAtQuit = false;
    // Once the handler that handed the mail over has returned.
    ASSERT_TRUE(whenHandedOver(home, [&] {
        QTimer::singleShot(0, &app(), [&] {
            inFlightAtQuit = OutgoingPipeline::stateOf(window().emissionPipeline()).mailInFlight();
            app().Quit();
        });
    }));
    ASSERT_TRUE(waitFor([this] { return app().quitting() && settled(); }));
    EXPECT_TRUE(inFlightAtQuit);
    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(entries(home.sent()).size(), 1);
    EXPECT_FALSE(home.logged("ARRET\tÉtape en cours non terminée"));
}

// A quit while the server is being reached builds no mail once it answers: the document stays,
// no key byte spent.
TEST_F(SendStepTest, QuitWhileTheServerIsReachedBuildsNothing) {
    const QString file = home.drop("CAB1", "doc.txt", "doc");
    const qint32 offset = home.keyOffset("LABO");
    app().LancerEmission();
    ASSERT_TRUE(OutgoingPipeline::stateOf(window().emissionPipeline()).reachingServer());
    app().Quit();
    ASSERT_TRUE(waitFor([this] { return settled(); }));
    MailPeers::settle();
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(home.keyOffset("LABO"), offset);
    EXPECT_EQ(window().TCPSocket1().queuedCount(), 0);
}

// Mac characters that Windows-1252 lacks: written out where plain letters say the same, with one
// line naming the file; otherwise the file is held.
TEST_F(SendStepTest, MacCharactersWithoutWindowsFormAreSpelledOutOrHeld) {
    app().settings().faccentsFichierAPoster = 1;
    home.drop("CAB1", "bornes.txt",
              *Charset::convert("Taux ≥ 5 et ≤ 10 ≥ 2\r", "UTF-8", "MACINTOSH"));
    const QString infinite =
        home.drop("CAB1", "infini.txt", *Charset::convert("Titre ∞\r", "UTF-8", "MACINTOSH"));
    runBatch();

    ASSERT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(home.decrypt(smtp.messages().first().plainTextBodyDecoded()),
              "Taux >= 5 et <= 10 >= 2\n");
    EXPECT_EQ(
        home.logMessages().count("ATTENTION\tCaractères écrits en toutes lettres\t≥ ≤\tbornes.txt"),
        1);
    EXPECT_TRUE(QFileInfo::exists(infinite));
    EXPECT_EQ(logCount("EMISSION ERR\tCaractère sans équivalent Windows\t∞\tinfini.txt"), 1)
        << home.logMessages().join('\n').constData();
}

// A file that retrying cannot help is logged once and held, in later batches and after a restart;
// a new document under the same name goes out normally.
TEST_F(SendStepTest, HeldFileIsNeitherMailedNorLoggedAgainUntilItChanges) {
    app().settings().faccentsFichierAPoster = 1;
    const QString file =
        home.drop("CAB1", "infini.txt", *Charset::convert("∞\r", "UTF-8", "MACINTOSH"));
    const QByteArray line = "EMISSION ERR\tCaractère sans équivalent Windows";
    runBatch();
    runBatch();
    EXPECT_EQ(logCount(line), 1);
    EXPECT_TRUE(QFileInfo::exists(home.path("Documents/ZoreviMV-Retenus.txt")));

    restart();
    app().settings().faccentsFichierAPoster = 1;
    runBatch();
    EXPECT_EQ(logCount(line), 1) << "held also after a restart";
    EXPECT_TRUE(smtp.mails().isEmpty());

    home.drop("CAB1", "infini.txt", *Charset::convert("infini\r", "UTF-8", "MACINTOSH"));
    runBatch();
    ASSERT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(home.decrypt(smtp.messages().first().plainTextBodyDecoded()), "infini\n");
    EXPECT_FALSE(QFileInfo::exists(file));
}

// The sent folder on another file system and a source folder that comes to refuse deletion while
// its document's mail is under way: the copy is taken back, "ARCHIVAGE ERR" is logged once and the file, held, is never mailed again.
TEST_F(SendStepTest, SentFileWhoseSourceCannotBeRemovedIsMailedOnce) {
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/sent-XXXXXX"));
    if (!otherFileSystem.isValid()) GTEST_SKIP() << "no second file system";
    const QString file = home.drop("CAB1", "doc.txt", "doc");
    app().settings().fsentfolder = otherFileSystem.path();
    // The share refuses deletion only once the mail is under way.
    std::unique_ptr<ImmutableFolder> locked;
    app().LancerEmission();
    ASSERT_TRUE(whenHandedOver(
        home, [&] { locked = std::make_unique<ImmutableFolder>(home.emission() + "/CAB1"); }));
    if (!locked->set()) GTEST_SKIP() << "chattr +i not available here";
    for (int batch = 0; batch < 5; ++batch) runBatch();

    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(logCount("ARCHIVAGE ERR\tdoc.txt\t" + sentName(1000, ".txt").toLatin1()), 1);
    EXPECT_TRUE(entries(otherFileSystem.path()).isEmpty()) << "the copy is taken back";
    EXPECT_EQ(readFile(file), "doc");

    restart();
    app().settings().fsentfolder = otherFileSystem.path();
    runBatch();
    EXPECT_EQ(smtp.mails().size(), 1) << "held also after a restart";
    EXPECT_EQ(logCount("ARCHIVAGE ERR"), 1);

    // Once the share lets go, a new document under the same name is mailed and archived.
    locked->release();
    home.drop("CAB1", "doc.txt", "new doc");
    runBatch();
    ASSERT_EQ(smtp.mails().size(), 2);
    EXPECT_EQ(home.decrypt(smtp.messages().last().plainTextBodyDecoded()), "new doc");
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(entries(otherFileSystem.path()).size(), 1);
}

// A file held because its archive failed stays held through what a nightly tool does to its
// metadata (a chmod to its mode, an extended attribute): no batch mails it again, also after a
// restart, and no key byte goes.
TEST_F(SendStepTest, AHeldFileWhoseMetadataAloneChangesStaysHeld) {
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/sent-XXXXXX"));
    if (!otherFileSystem.isValid()) GTEST_SKIP() << "no second file system";
    const QString file = home.drop("CAB1", "doc.txt", "doc");
    app().settings().fsentfolder = otherFileSystem.path();
    std::unique_ptr<ImmutableFolder> locked;
    app().LancerEmission();
    ASSERT_TRUE(whenHandedOver(
        home, [&] { locked = std::make_unique<ImmutableFolder>(home.emission() + "/CAB1"); }));
    if (!locked->set()) GTEST_SKIP() << "chattr +i not available here";
    runBatch();
    ASSERT_EQ(smtp.mails().size(), 1);
    const qint32 offset = home.keyOffset("LABO");

    using MetadataTouch::Touch;
    for (const Touch touch : {Touch::Chmod, Touch::Xattr}) {
        SCOPED_TRACE(MetadataTouch::nameOf(touch));
        if (!MetadataTouch::touch(file, touch)) GTEST_SKIP() << "the file system refuses it";
        runBatch();
    }
    restart();
    app().settings().fsentfolder = otherFileSystem.path();
    ASSERT_TRUE(MetadataTouch::touch(file, Touch::Chmod));
    runBatch();
    RecordProperty("mails", int(smtp.mails().size()));
    RecordProperty("offset_after_first_batch", offset);
    RecordProperty("offset_at_the_end", home.keyOffset("LABO"));
    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(home.keyOffset("LABO"), offset);
    EXPECT_EQ(logCount("ARCHIVAGE ERR"), 1);
    EXPECT_EQ(readFile(file), "doc");
}

QByteArray cp1252(const char* utf8) {
    return *Charset::convert(utf8, "UTF-8", "CP1252");
}

// The decoded result reaches the library in Windows-1252 with LF: its labels and its accented
// text arrive as the same characters.
TEST_F(SendStepTest, AccentedHprimResultArrivesWithItsOwnCharacters) {
    app().settings().fCheckBoxHPRIM = true;
    home.drop("CAB1", "res.hpr", hprimTransport("Glyc\xE9mie \xE0 jeun \xE2 \xEE \xF4\r\nfin\r\n"));
    runBatch();

    ASSERT_EQ(smtp.mails().size(), 1);
    const QByteArray text = home.decrypt(smtp.messages().first().plainTextBodyDecoded());
    EXPECT_TRUE(
        text.startsWith(cp1252("[En-tête]\nEmetteur = LABO TEST\nCabinet = \n"
                               "Médecin = Dr Martin\nASCII = 0\n")))
        << text.constData();
    EXPECT_TRUE(text.endsWith(cp1252("\n\n[Texte]Glycémie à jeun â î ô\nfin\n")))
        << text.constData();

    // In clear to an establishment proxy it is the same text, in the character set it declares.
    app().settings().fproxymorvella = true;
    home.drop("CAB1", "res.hpr", hprimTransport("\xE0 jeun\r\n"));
    runBatch();
    ASSERT_EQ(smtp.mails().size(), 2);
    const MailMessage clear = smtp.messages().last();
    EXPECT_EQ(clear.plainTextCharset(), "windows-1252");
    EXPECT_TRUE(clear.plainTextBodyDecoded().startsWith(cp1252("[En-tête]\n")));
    EXPECT_TRUE(clear.plainTextBodyDecoded().endsWith(cp1252("[Texte]à jeun\n")));
}

// A text holding a NUL byte can never be encrypted: its cause is logged once and the file held,
// while the other files go.
TEST_F(SendStepTest, DocumentHoldingANulByteIsHeldWithItsCause) {
    const QString file = home.drop("CAB1", "nul.txt", QByteArray("ab\0cd", 5));
    home.drop("CAB1", "ok.txt", "ok");
    runBatch();
    runBatch();

    ASSERT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(home.decrypt(smtp.messages().first().plainTextBodyDecoded()), "ok");
    EXPECT_EQ(logCount("EMISSION ERR\tDocument contenant un octet nul\tnul.txt\tFichier retenu"), 1)
        << home.logMessages().join('\n').constData();
    EXPECT_EQ(logCount("KeyNotFound"), 0);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(readFile(home.path("Documents/ZoreviMV-Retenus.txt")).contains("nul.txt"));
}

// A file that can never go is held before the library gives up any key byte for it, with one
// line, however many batches pass.
TEST_F(SendStepTest, FileThatCanNeverGoIsHeldOnceWithoutSpendingKeyBytes) {
    struct Case {
        const char* name;
        bool binary;
        QByteArray why;
        bool oversized = false;
        QByteArray shown = name;  // the name as the log shows it
    };
    // Line 11 names the key, and holds a NUL byte: no key name can be read from it.
    QByteArray nulOnLine11;
    for (int i = 1; i <= 14; ++i)
        nulOnLine11 += i == 11 ? QByteArray("x......... CA\0B1\r\n", 19) : "ligne\r\n";
    const Case cases[] = {
        {"nul11.txt", false, "Document contenant un octet nul"},
        {"big.pdf", true, "CONTENEUR ERR\t-53 (conteneur ou fichier trop gros)", true},
        // The library reads "|" as the separator of its list of files, whatever key is there.
        {"CR|2026.pdf", true, "CONTENEUR ERR\t-43 (chemin contenant le séparateur |)"},
        // The receiver refuses a name holding a control character.
        {"CR\x01.pdf", true, "CONTENEUR ERR\t-75 (nom de fichier refusé dans le conteneur)", false,
         "CR?.pdf"},
    };
    app().settings().fClefLigne11 = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app().settings().fCheckBoxTxPJ = c.binary;
        app().settings().fcheckboxinfo = c.binary;
        const QString file = home.drop("CAB1", QString::fromLatin1(c.name), nulOnLine11);
        if (c.oversized) {
            QFile big(file);
            ASSERT_TRUE(big.open(QIODevice::ReadWrite));
            ASSERT_TRUE(big.resize(200000000));  // sparse: no 200 MB written
            big.close();
            home.setAge(file, 400);
        }
        const qsizetype lines = home.logMessages().size();
        QList<qint32> offsets;
        for (int batch = 0; batch < 3; ++batch) {
            runBatch();
            offsets << home.keyOffset("LABO") << home.keyOffset("Master");
        }
        EXPECT_EQ(offsets, QList<qint32>(6, 0));
        EXPECT_TRUE(smtp.mails().isEmpty());
        EXPECT_EQ(logCount("EMISSION ERR\t" + c.why + '\t' + c.shown + "\tFichier retenu"), 1);
        const QList<QByteArray> batchLines = home.logMessages().mid(lines);
        EXPECT_EQ(std::count_if(batchLines.cbegin(), batchLines.cend(),
                                [](const QByteArray& m) {
                                    return m.startsWith("EMISSION ERR") ||
                                           m.startsWith("KeyNotFound");
                                }),
                  1)
            << batchLines.join('\n').constData();
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_TRUE(entries(home.privateTemp()).isEmpty());
        QFile::remove(file);
    }
}

// A document whose key cannot be used yet (not installed, or a key file the library refuses as
// it stands) waits, logged once however many batches pass and spending no key byte; once a sound
// key is there, the next batch sends it. Text and binary mode alike.
TEST_F(SendStepTest, DocumentWaitingForItsKeyIsLoggedOnceAndGoesOnceTheKeyIsInstalled) {
    using Fault = Home::UnusableKey;
    struct Case {
        bool binary;
        const char* key;
        Fault fault;
        QByteArray line;
    };
    const QByteArray container = "EMISSION ERR\tCONTENEUR ERR\t";
    const Case cases[] = {
        {false, "ABSENT1", Fault::Missing, "KeyNotFound (using ABSENT1) \tABSENT1\tdoc.txt"},
        {true, "ABSENT2", Fault::Missing, container + "-43 (fichier ou clé introuvable)\tdoc.txt"},
        {false, "VERSION1", Fault::KeyVersion0, "KeyNotFound (using VERSION1) \tVERSION1\tdoc.txt"},
        {true, "VERSION2", Fault::KeyVersion0, container + "-6 ("},
        {false, "MISNAMED1", Fault::NamingAnotherOwner,
         "KeyNotFound (using MISNAMED1) \tMISNAMED1\tdoc.txt"},
        {true, "MISNAMED2", Fault::NamingAnotherOwner, container + "-5 ("},
        {false, "OFFSET1", Fault::OffsetOutside, "KeyNotFound (using OFFSET1) \tOFFSET1\tdoc.txt"},
        {true, "OFFSET2", Fault::OffsetOutside, container + "-8 (position hors de la clé)"},
    };
    int seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        app().settings().fCheckBoxTxPJ = c.binary;
        app().settings().fdefaultKey = c.key;
        home.writeUnusableKey(QString::fromLatin1(c.key), c.fault);
        const qsizetype before = smtp.mails().size();
        const qsizetype lines = home.logMessages().size();
        const qint32 master = home.keyOffset("Master");
        const QString file = home.drop("CAB1", "doc.txt", "doc");
        for (int batch = 0; batch < 3; ++batch) runBatch();
        EXPECT_EQ(smtp.mails().size(), before);
        EXPECT_EQ(home.logMessages().size() - lines, 1)
            << home.logMessages().mid(lines).join('\n').constData();
        EXPECT_EQ(logCount(c.line), 1);
        EXPECT_EQ(home.keyOffset("Master"), master);

        reception_kit::writeKey(home.path("program/Clefs"), c.key, Home::kKeyBytes, ++seed);
        runBatch();
        EXPECT_EQ(smtp.mails().size(), before + 1);
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(logCount(c.line), 1);
    }
}

// Names of 252 to 255 bytes leave no room for ".mvz": the container's name is shortened before its
// extension, and never becomes the document's own name.
TEST_F(SendStepTest, LongestNamesGoInAContainerWhoseNameFits) {
    app().settings().fCheckBoxTxPJ = true;
    const QString names[] = {QString(248, u'a') + ".pdf", QString(251, u'b') + ".pdf",
                             QString(247, u'c') + ".mvz.mvz",
                             QString(125, u'\u00e9') + ".txt"};  // 254 bytes in UTF-8
    for (const QString& name : names) home.drop("CAB1", name, name.right(8).toUtf8());
    runBatch();

    ASSERT_EQ(smtp.mails().size(), 4) << home.logMessages().join('\n').constData();
    for (int i = 0; i < 4; ++i) {
        const MailMessage mail = smtp.messages()[i];
        ASSERT_EQ(mail.attachments().size(), 1);
        const QString container = mail.attachments().first().name;
        SCOPED_TRACE(container.toStdString());
        EXPECT_LE(QFile::encodeName(container).size(), 255);
        EXPECT_NE(container, names[i]);
        EXPECT_TRUE(container.endsWith(names[i].right(4) + ".mvz"));
        EXPECT_TRUE(container.startsWith(names[i].left(100)));
        const QMap<QString, QByteArray> files = home.unpack(mail.attachments().first().content);
        EXPECT_EQ(files.values(), QList<QByteArray>{names[i].right(8).toUtf8()});
    }
    EXPECT_TRUE(entries(home.emission() + "/CAB1").isEmpty());
}

// A file named by its bytes alone (a name that is not UTF-8), its modification time set.
void dropNative(const QByteArray& path, const QByteArray& content, const QDateTime& modified) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), content.size()), content.size());
    const qint64 ms = modified.toMSecsSinceEpoch();
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                               {ms / 1000, (ms % 1000) * 1000000}};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

bool existsNative(const QByteArray& path) {
    return ::access(path.constData(), F_OK) == 0;
}

// Names that a Windows share wrote in Windows-1252 are listed by their bytes: such a file goes,
// its name read as Windows-1252 where the mail and the log show it, and leaves its folder; a name
// that is not Windows-1252 either is held with one line. None is passed over in silence.
TEST_F(SendStepTest, NamesThatAreNotUtf8AreSentOrHeldNeverPassedOver) {
    app().settings().fNFichierSujet = true;
    const QByteArray folder = QFile::encodeName(home.emission()) + "/CAB1/";
    QDir(home.emission()).mkpath("CAB1");
    const QDateTime old = home.clock().now().addSecs(-400);
    dropNative(folder + "r\xE9sultat.txt", "doc", old);
    dropNative(folder + "r\x81sultat.txt", "other", old);
    runBatch();
    runBatch();

    ASSERT_EQ(smtp.mails().size(), 1) << home.logMessages().join('\n').constData();
    EXPECT_EQ(smtp.messages().first().subject(),
              QString::fromUtf8("résultat.txt ") + sentName(1000, ".txt"));
    EXPECT_EQ(home.decrypt(smtp.messages().first().plainTextBodyDecoded()), "doc");
    EXPECT_TRUE(home.logged("EMISSION\trésultat.txt\t" + sentName(1000, ".txt").toLatin1()));
    EXPECT_EQ(entries(home.sent()), QStringList{sentName(1000, ".txt")});
    EXPECT_FALSE(existsNative(folder + "r\xE9sultat.txt"));
    EXPECT_EQ(logCount("EMISSION ERR\tNom de fichier illisible\tr%81sultat.txt\tFichier retenu"),
              1);
    EXPECT_TRUE(existsNative(folder + "r\x81sultat.txt"));
    restart();
    runBatch();
    EXPECT_EQ(logCount("EMISSION ERR\tNom de fichier illisible"), 1) << "held also after a restart";

    // In binary mode the container and the file inside it carry the name read the same way.
    app().settings().fCheckBoxTxPJ = true;
    dropNative(folder + "d\xE9j\xE0.pdf", "pdf", old);
    runBatch();
    ASSERT_EQ(smtp.mails().size(), 2);
    const MailMessage mail = smtp.messages().last();
    ASSERT_EQ(mail.attachments().size(), 1);
    EXPECT_EQ(mail.attachments().first().name, QString::fromUtf8("déjà.pdf.mvz"));
    EXPECT_EQ(home.unpack(mail.attachments().first().content),
              (QMap<QString, QByteArray>{{QString::fromUtf8("déjà.pdf"), "pdf"}}));
    EXPECT_FALSE(existsNative(folder + "d\xE9j\xE0.pdf"));
}

// A name of 204 bytes in Windows-1252 takes 404 in UTF-8, the name its copy and container would
// bear: in binary mode it is held with one line, whatever the number of batches.
TEST_F(SendStepTest, AWindowsNameOverTheNameBoundInUtf8IsHeldOnce) {
    app().settings().fCheckBoxTxPJ = true;
    const QByteArray folder = QFile::encodeName(home.emission()) + "/CAB1/";
    QDir(home.emission()).mkpath("CAB1");
    const QByteArray name = QByteArray(200, '\xE9') + ".pdf";
    dropNative(folder + name, "pdf", home.clock().now().addSecs(-400));
    for (int batch = 0; batch < 3; ++batch) runBatch();

    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(logCount("EMISSION ERR"), 1) << home.logMessages().join('\n').constData();
    EXPECT_EQ(logCount("EMISSION ERR\tNom de plus de 255 octets en UTF-8\t" +
                       QString(200, QChar(0xE9)).toUtf8() + ".pdf\tFichier retenu"),
              1);
    EXPECT_TRUE(existsNative(folder + name));
    EXPECT_TRUE(entries(home.privateTemp()).isEmpty());
    ::unlink((folder + name).constData());  // the temporary home's removal reads names as UTF-8
}

}  // namespace

// The mail a document makes is known before a key byte is spent, in text, binary and compressed
// binary mode: the size the step works out (said when the server's limit is under it) is the real
// mail's on the wire (as the client tells it with MAIL FROM), the key comment lines and the mail's
// identifier taken at their longest.
TEST_F(SendStepTest, MailSizeIsKnownBeforeEncrypting) {
    struct Mode {
        const char* name;
        bool binary;
        bool lzo;
        bool information;
    };
    const Mode modes[] = {{"text", false, false, false},
                          {"binary", true, false, false},
                          {"binary-info", true, false, true},
                          {"binary-lzo", true, true, false}};
    static const QRegularExpression estimated(u"message de (\\d+) octets"_s);
    static const QRegularExpression announced(u" SIZE=(\\d+)"_s);
    for (const Mode& mode : modes) {
        app().settings().fCheckBoxTxPJ = mode.binary;
        app().settings().fLZO = mode.lzo;
        app().settings().fcheckboxinfo = mode.information;
        for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(44), qsizetype(45),
                                     qsizetype(46), qsizetype(3000), qsizetype(70001)}) {
            SCOPED_TRACE(std::to_string(size) + ' ' + mode.name);
            QByteArray content;
            while (content.size() < size)
                content += "ligne de texte numero " + QByteArray::number(content.size()) + '\n';
            content.truncate(size);
            const QString name = QStringLiteral("doc%1-%2.txt").arg(size).arg(mode.name);
            home.drop("CAB1", name, content);
            const qint32 offset = home.keyOffset("LABO");
            smtp.setSizeLimit(1, true);
            runBatch();
            EXPECT_EQ(home.keyOffset("LABO"), offset);
            const QByteArray said = home.logMessages().last();
            const QRegularExpressionMatch estimate = estimated.match(QString::fromUtf8(said));
            ASSERT_TRUE(estimate.hasMatch()) << said.constData();
            const qsizetype before = smtp.mails().size();
            smtp.setSizeLimit(100 * 1000 * 1000, true);
            runBatch();
            ASSERT_EQ(smtp.mails().size(), before + 1) << home.logMessages().join('\n').constData();
            const QRegularExpressionMatch real =
                announced.match(QString::fromLatin1(smtp.mailFromLines().last()));
            ASSERT_TRUE(real.hasMatch());
            const qint64 margin = estimate.captured(1).toLongLong() - real.captured(1).toLongLong();
            // The identifier's random number is counted at its longest too.
            constexpr qint64 kIdentifier = 13;
            EXPECT_GE(margin, 0);
            EXPECT_LE(margin, mode.binary && !mode.information
                                  ? kIdentifier
                                  : 2 * MailSize::kLongestKeyComment + kIdentifier);
        }
    }
}

// A document too big for the server: with SIZE advertised it is never encrypted, said once with
// its size and the limit; without SIZE the server's refusal for its size is remembered with its
// content, also after a restart. The small document beside it is mailed once.
TEST_F(SendStepTest, DocumentTooBigForTheServerSpendsNoKeyByteAcrossBatchesAndARestart) {
    struct Case {
        const char* name;
        bool binary;
        bool advertised;
        bool lzo = false;
    };
    const Case cases[] = {
        {"text-size", false, true},
        {"binary-size", true, true},
        {"binary-lzo-size", true, true, true},
        {"text-nosize", false, false},
        {"binary-nosize", true, false},
    };
    constexpr qint64 kLimit = 10000;
    QByteArray big;
    for (int i = 0; big.size() < 30000; ++i) big += "ligne " + QByteArray::number(i) + '\n';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto setUp = [&] {
            app().settings().fCheckBoxTxPJ = c.binary;
            app().settings().fLZO = c.lzo;
            smtp.setSizeLimit(kLimit, c.advertised);
        };
        setUp();
        const QString name = QString::fromLatin1(c.name);
        const QString bigFile = home.drop("CAB1", name + "-big.txt", big + c.name);
        home.drop("CAB1", name + "-small.txt", "petit document\n");
        const qsizetype mails = smtp.mails().size();
        const int refused = smtp.refusedForSize();
        const qint32 start = home.keyOffset("LABO");
        QList<qint32> offsets;
        for (int batch = 0; batch < 5; ++batch) {
            if (batch == 3) {
                restart();
                setUp();
            }
            runBatch();
            offsets << home.keyOffset("LABO");
        }
        QStringList spent;
        for (const qint32 offset : offsets) spent << QString::number(offset - start);
        RecordProperty(std::string("spent-") + c.name, spent.join(u' ').toStdString());
        EXPECT_EQ(offsets, QList<qint32>(5, offsets.first()));
        EXPECT_EQ(smtp.mails().size(), mails + 1);
        EXPECT_TRUE(QFileInfo::exists(bigFile));
        EXPECT_EQ(smtp.refusedForSize() - refused, c.advertised ? 0 : 1);
        const auto said = [&](const QByteArray& prefix) {
            const QList<QByteArray> lines = home.logMessages();
            return std::count_if(lines.cbegin(), lines.cend(), [&](const QByteArray& m) {
                return m.startsWith(prefix) && m.contains(QByteArray(c.name) + "-big");
            });
        };
        // Said once a run while it waits as it stands, so once more after the restart.
        EXPECT_EQ(said("EMISSION ERR\tTrop gros pour le serveur\t"), c.advertised ? 2 : 0)
            << home.logMessages().join('\n').constData();
        EXPECT_EQ(said("EMISSION ERR\tRefusé par le serveur pour sa taille"), c.advertised ? 0 : 1);
        EXPECT_TRUE(smtp.mailFromLines().last().contains(" SIZE=") == c.advertised);
        QFile::remove(bigFile);
    }
}
