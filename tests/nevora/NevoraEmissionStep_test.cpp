// The Nevora emission inside the program: message descriptions of the emission folder mailed
// through a scripted SMTP peer with the real library and test keys, the ticks driven by the test.
// What a description that cannot go does to the batch, and what the archive moves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThread>
#include <functional>

#include "../outgoing/support/EmissionHome.h"
#include "../support/ImmutableFolder.h"
#include "../support/MailPeers.h"
#include "../support/MetadataTouch.h"
#include "../support/NevoraFixture.h"
#include "BuildSettings.h"
#include "app/App.h"
#include "app/FolderChanges.h"
#include "app/FolderListing.h"
#include "app/FolderLock.h"
#include "nevora/NevoraEmissionNotices.h"
#include "nevora/NevoraEmissionStep.h"
#include "nevora/PendingArchive.h"
#include "outgoing/OutgoingPipeline.h"
#include "support/LibraryTextOf.h"

using namespace EmissionTest;
using MailPeers::FakeSmtp;
namespace nf = NevoraFixture;

namespace {

const QByteArray kRegional = BuildSettings::kRegionalDomain;

class NevoraEmissionTest : public ::testing::Test {
protected:
    NevoraEmissionTest() {
        configure();
        writeRoutes(nf::routes());
    }
    // The temporary home's removal reads names as UTF-8 only.
    ~NevoraEmissionTest() override {
        for (const QString& folder : {home.emission(), home.sent()})
            for (const FolderEntry& e : FolderListing::entries(folder))
                if (!e.nameIsUtf8()) ::unlink(e.path.constData());
    }

    void configure() {
        app().settings().fsmtp = smtp.host();
        app().settings().femail = "gw@site.example";
        app().settings().faccentsFichierAPoster = 2;
        app().settings().fFxNevora = true;
    }
    void restart() {
        home.restart();
        configure();
    }

    App& app() { return home.app(); }
    bool settled() {
        return !OutgoingPipeline::stateOf(home.window().emissionPipeline()).mailInFlight();
    }
    QString routesPath() { return home.path("Documents/RoutesNevora.txt"); }
    void writeRoutes(const QByteArray& routes) { reception_kit::writeFile(routesPath(), routes); }

    QString drop(const QString& name, const nf::Description& d, int age = 400) {
        return nf::drop(home.emission(), name, d, home.clock().now(), age);
    }

    // A file of the emission folder named by its bytes, as a Windows share names it, aged 400
    // seconds.
    void writeNative(const QByteArray& name, const QByteArray& content) {
        const QByteArray path = QFile::encodeName(root()) + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        const qint64 at = home.clock().now().addSecs(-400).toSecsSinceEpoch();
        const struct timespec times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    // drop, every name taken by its bytes.
    void dropNative(const QByteArray& name, const nf::Description& d) {
        for (const nf::Document& doc : d.documents)
            writeNative(doc.id + '.' + doc.extension, doc.content);
        writeNative(name, d.xml());
    }
    // The names of the emission folder's entries, as the file system holds them.
    QList<QByteArray> rootNames() {
        QList<QByteArray> names;
        for (const FolderEntry& e : FolderListing::entries(home.emission())) {
            if (e.name != FolderLock::kEmissionLockName) names << e.name;
        }
        return names;
    }

    void runBatch() { EmissionTest::runBatch(home); }

    int logCount(const QByteArray& prefix) const {
        int n = 0;
        for (const QByteArray& m : home.logMessages()) n += m.startsWith(prefix) ? 1 : 0;
        return n;
    }

    // A description with one routed recipient and one small text document.
    static nf::Description small(const QByteArray& documentId = "R1") {
        nf::Description d;
        d.titre = "Bilan";
        d.recipients = {{nf::kAlice}};
        d.documents = {{documentId, "txt", "cr.txt", "texte\r\n"}};
        return d;
    }

    // The lock a batch holds, or a killed one left, is not one of the folder's files.
    QStringList emissionEntries() {
        QStringList names = entries(root());
        names.removeAll(QString::fromLatin1(FolderLock::kEmissionLockName));
        return names;
    }
    // The emission folder as the settings name it.
    QString root() { return app().settings().fTxFolderItems; }

    Home home;
    FakeSmtp smtp;
};

TEST_F(NevoraEmissionTest, TheSampleIsMailedEncryptedToItsRecipientsAndArchived) {
    const nf::Description sample = nf::sample();
    drop("msg1.xml", sample);
    runBatch();

    ASSERT_EQ(smtp.messages().size(), 1);
    const MailMessage mail = smtp.messages().first();
    EXPECT_EQ(smtp.recipients(),
              (QList<QByteArray>{"alice@" + kRegional, BuildSettings::kPostmasterAddress}));
    EXPECT_EQ(mail.subject(), QString::fromUtf8("R\xc3\xa9sultats d'analyse"));
    EXPECT_EQ(mail.header("X-Mailer"), "REROZAVIV");
    EXPECT_EQ(home.decrypt(mail.plainTextBodyDecoded()), nf::sampleClearText());
    ASSERT_EQ(mail.attachments().size(), 2);
    EXPECT_EQ(mail.attachments()[0].name, "DOC-BIG.txt.mvz");
    EXPECT_EQ(home.unpack(mail.attachments()[0].content),
              (QMap<QString, QByteArray>{{"DOC-BIG.txt", sample.documents[1].content}}));
    EXPECT_EQ(home.unpack(mail.attachments()[1].content),
              (QMap<QString, QByteArray>{{"DOC-IMG.jpg", sample.documents[2].content}}));

    EXPECT_TRUE(emissionEntries().isEmpty());
    EXPECT_EQ(entries(home.sent()),
              (QStringList{"DOC-BIG.txt", "DOC-IMG.jpg", "DOC-SMALL.txt", "msg1.xml"}));
    EXPECT_EQ(readFile(home.sent() + "/msg1.xml"), sample.xml());
    EXPECT_TRUE(entries(home.privateTemp()).isEmpty());
    // With debug off, the batch writes these two lines and no other.
    const QList<QByteArray> log = home.logMessages();
    QList<QByteArray> batch = log.mid(log.indexOf("EMISSION MANUELLE") + 1);
    batch.removeAll("RECEPTION MANUELLE");  // the start-up's line for the reception mode
    // The unrouted recipient is said with the mail that goes to the postmaster.
    EXPECT_EQ(batch, (QList<QByteArray>{"fichier  exploitable msg1.xml",
                                        "EMISSION SANS ROUTE\tdestinataire\tD-NOWHERE\tmsg1.xml",
                                        "EMISSION \tmsg1.xml"}));
    EXPECT_EQ(app().status().sentCount(), 1);
    EXPECT_EQ(app().statistics().folders().indexOf(QStringLiteral("Emission")), 1);
    EXPECT_FALSE(app().status().sendInProgress());
}

// Each ready description goes in one step; young ones, other files and sub-folders stay.
TEST_F(NevoraEmissionTest, ABatchMailsEveryReadyDescriptionAndEnds) {
    drop("a.xml", small("R1"));
    drop("b.xml", small("R2"));
    drop("c.xml", small("R3"), 300);
    home.drop("sub", "d.xml", small("R4").xml());
    reception_kit::writeFile(home.emission() + "/notes.txt", "x");
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 2);
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "R2.txt", "a.xml", "b.xml"}));
    EXPECT_EQ(emissionEntries(), (QStringList{"R3.txt", "c.xml", "notes.txt", "sub"}));
    EXPECT_EQ(app().status().sentCount(), 2);
}

// With line-11 keys on, the emitter's mailbox names the key; a key that is not there gives way
// to the default key, with one line, and the mail still goes.
TEST_F(NevoraEmissionTest, LineElevenNamesTheKeyOfTheText) {
    app().settings().fClefLigne11 = true;
    writeRoutes("E-CAB\tCAB1\tout\nE-NOKEY\tnokey\tout\nD-ALICE\talice\tout\n");
    for (const QByteArray emitter : {"E-CAB", "E-NOKEY"}) {
        nf::Description d = small(emitter == "E-CAB" ? "R1" : "R2");
        d.emitter = emitter;
        d.patient = nf::Patient{};
        drop(QString::fromLatin1(emitter) + ".xml", d);
    }
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 2);
    EXPECT_FALSE(home.logged("KeyNotFound (using LABO) \tCAB1"));
    EXPECT_TRUE(home.logged("KeyNotFound (using LABO) \tnokey\tE-NOKEY.xml"));
    for (const MailMessage& mail : smtp.messages())
        EXPECT_TRUE(home.decrypt(mail.plainTextBodyDecoded()).contains("\n.          alice\n"));
    EXPECT_TRUE(emissionEntries().isEmpty());
}

// Once a mail has been reported sent, each tick of the send-step timer runs a step, batch or no
// batch.
TEST_F(NevoraEmissionTest, TicksRunStepsOnceAMailWasSent) {
    drop("a.xml", small("R1"));
    app().TimerSendNextOne_Action();
    EXPECT_TRUE(smtp.mails().isEmpty());
    runBatch();
    ASSERT_FALSE(app().status().sendInProgress());
    drop("b.xml", small("R2"));
    app().TimerSendNextOne_Action();
    ASSERT_TRUE(waitFor([this] { return settled(); }));
    EXPECT_EQ(smtp.messages().size(), 2);
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "R2.txt", "a.xml", "b.xml"}));
}

// The files of a message land in any order, with the times they had elsewhere (a copy that keeps
// them, a sync client, a move to a new workstation): each is ready once the program has seen it
// unchanged for the wait, whatever its date, and a clinical document that lands first is no
// description. It waits, said once, and the message goes whole, to its recipient alone.
TEST_F(NevoraEmissionTest, AMessageGoesWholeWhateverOrderItsFilesLandIn) {
    SeenAsLanded asLanded;
    nf::Description d = small();
    d.documents = {{"CDA-1", "xml", "cr.xml", "<ClinicalDocument>CR</ClinicalDocument>"}};
    constexpr int kLongAgo = 30 * 86400;
    nf::writeAged(home.emission() + "/CDA-1.xml", d.documents.first().content, home.clock().now(),
                  kLongAgo);
    runBatch();
    home.clock().advanceSeconds(301);
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    nf::writeAged(home.emission() + "/msg.xml", d.xml(), home.clock().now(), kLongAgo);
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty()) << "msg.xml is not seen unchanged for the wait yet";
    home.clock().advanceSeconds(200);
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    home.clock().advanceSeconds(101);
    runBatch();
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(smtp.recipients(), QList<QByteArray>{"alice@" + kRegional});
    EXPECT_EQ(entries(home.sent()), (QStringList{"CDA-1.xml", "msg.xml"}));
    EXPECT_TRUE(emissionEntries().isEmpty());
    EXPECT_FALSE(home.logged("EMISSION ERR\tDocument introuvable"));
    EXPECT_EQ(logCount("EMISSION ERR\tPas une description de message, en attente d'une "
                       "description qui le liste\tCDA-1.xml"),
              1);
    EXPECT_EQ(logCount("EMISSION \t"), 1);
}

// Retrying may help: passed over for the batch, taken again at the next one. Retrying cannot
// help: held, never taken again while the description stays as it is, also after a restart.
TEST_F(NevoraEmissionTest, DescriptionsThatCannotGoStayInPlace) {
    nf::Description hostile = small();
    hostile.documents = {{"../outside", "txt", "x", {}}};
    drop("hostile.xml", hostile);
    reception_kit::writeFile(home.path("outside.txt"), "not ours");
    nf::Description many = small("R5");
    for (int i = 0; i < 1000; ++i) many.recipients << nf::Recipient{nf::kBob};
    drop("many.xml", many);
    nf::Description waiting = small("LATE");
    const QString late = drop("waiting.xml", waiting);
    QFile::remove(home.emission() + "/LATE.txt");
    drop("z-good.xml", small("R9"));

    runBatch();
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(
        home.logged("EMISSION ERR\tNom de document refusé\t../outside.txt\thostile.xml"
                    "\tFichier retenu"));
    EXPECT_TRUE(home.logged("EMISSION ERR\tPlus de 1000 destinataires\tmany.xml\tFichier retenu"));
    EXPECT_TRUE(home.logged("EMISSION ERR\tDocument introuvable\tLATE.txt\twaiting.xml"));
    EXPECT_EQ(readFile(home.path("outside.txt")), "not ours");
    EXPECT_EQ(entries(home.sent()), (QStringList{"R9.txt", "z-good.xml"}));

    // The document arrives; after a restart only the waiting description goes.
    restart();
    nf::writeAged(home.emission() + "/LATE.txt", "enfin\r\n", home.clock().now(), 400);
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(late));
    EXPECT_EQ(emissionEntries(), (QStringList{"R5.txt", "hostile.xml", "many.xml"}));
    EXPECT_EQ(logCount("EMISSION ERR\tNom de document refusé"), 1);
}

// A text that neither key encrypts, and a container the default key cannot make: nothing is
// sent, the description and its documents stay, and they go once the key is there.
TEST_F(NevoraEmissionTest, AMissingKeySendsNothing) {
    const QByteArray key = app().settings().fdefaultKey;
    app().settings().fdefaultKey = "ABSENT";
    drop("text.xml", small());
    nf::Description packed = small("P1");
    packed.documents = {{"P1", "pdf", "scan.pdf", nf::binary(100)}};
    drop("packed.xml", packed);
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_TRUE(home.logged("KeyNotFound (using ABSENT) \tABSENT\ttext.xml"));
    EXPECT_TRUE(home.logged("EMISSION ERR\tCryptage impossible\ttext.xml"));
    EXPECT_TRUE(home.logged("EMISSION ERR\tCONTENEUR ERR\t"));
    EXPECT_TRUE(
        home.logged("EMISSION ERR\tCONTENEUR ERR\t-43 (fichier ou clé introuvable)\tP1.pdf"));
    EXPECT_EQ(emissionEntries(), (QStringList{"P1.pdf", "R1.txt", "packed.xml", "text.xml"}));
    EXPECT_TRUE(entries(home.privateTemp()).isEmpty());

    app().settings().fdefaultKey = key;
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 2);
    EXPECT_TRUE(emissionEntries().isEmpty());
}

// A description whose key cannot be used yet (the text's key or the containers' key missing, or a
// key file the library refuses as it stands) says so once, whatever the number of batches, and
// spends no key byte; it goes at the first batch after a sound key is installed.
TEST_F(NevoraEmissionTest, ADescriptionWaitingForItsKeySaysSoOnceAndGoesOnceItIsInstalled) {
    using Fault = Home::UnusableKey;
    struct Case {
        const char* key;
        Fault fault;
        QByteArray containerCode;
    };
    const Case cases[] = {
        {"ABSENT", Fault::Missing, "-43 (fichier ou clé introuvable)"},
        {"VERSION0", Fault::KeyVersion0, "-6 ("},
        {"MISNAMED", Fault::NamingAnotherOwner, "-5 ("},
        {"OFFSET", Fault::OffsetOutside, "-8 (position hors de la clé)"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ++row;
        app().settings().fdefaultKey = c.key;
        home.writeUnusableKey(QString::fromLatin1(c.key), c.fault);
        const QString text = QStringLiteral("text-%1.xml").arg(row);
        const QString packedName = QStringLiteral("packed-%1.xml").arg(row);
        const QByteArray id = 'P' + QByteArray::number(row);
        drop(text, small('T' + QByteArray::number(row)));
        nf::Description packed = small(id);
        packed.documents = {{id, "pdf", "scan.pdf", nf::binary(100)}};
        drop(packedName, packed);
        const qsizetype before = smtp.messages().size();
        const qsizetype lines = home.logMessages().size();
        const qint32 master = home.keyOffset("Master");
        for (int batch = 0; batch < 3; ++batch) runBatch();

        EXPECT_EQ(smtp.messages().size(), before);
        const QByteArray t = text.toLatin1();
        const QByteArray k = c.key;
        // Each description: "fichier  exploitable" and why it waits, said once.
        const QList<QByteArray> said = home.logMessages().mid(lines);
        EXPECT_EQ(said.size(), 5) << said.join('\n').constData();
        EXPECT_EQ(logCount("fichier  exploitable " + t), 1);
        EXPECT_EQ(logCount("KeyNotFound (using " + k + ") \t" + k + '\t' + t), 1);
        EXPECT_EQ(logCount("EMISSION ERR\tCryptage impossible\t" + t), 1);
        EXPECT_EQ(logCount("EMISSION ERR\tCONTENEUR ERR\t" + c.containerCode), 1);
        EXPECT_EQ(logCount("fichier  exploitable " + packedName.toLatin1()), 1);
        EXPECT_EQ(home.keyOffset("Master"), master);
        EXPECT_TRUE(entries(home.privateTemp()).isEmpty());

        reception_kit::writeKey(home.path("program/Clefs"), c.key, Home::kKeyBytes, 20 + row);
        runBatch();
        EXPECT_EQ(smtp.messages().size(), before + 2);
        EXPECT_TRUE(emissionEntries().isEmpty()) << emissionEntries().join(' ').toStdString();
        EXPECT_EQ(logCount("fichier  exploitable " + t), 2);
        EXPECT_EQ(logCount("EMISSION \t" + t), 1);
    }
}

// Without routes nothing is mailed (it would all go to the postmaster): one warning per step,
// and the descriptions go once the file is back.
TEST_F(NevoraEmissionTest, AMissingRoutesFileHoldsEverythingBack) {
    QFile::remove(routesPath());
    drop("a.xml", small("R1"));
    drop("b.xml", small("R2"));
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(logCount("*** ATTENTION fichier routes introuvable*** "), 1);
    EXPECT_EQ(emissionEntries().size(), 4);

    writeRoutes("D-ALICE\talice\tout");  // LF-less last line, one route
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 2);
    EXPECT_EQ(smtp.recipients(), (QList<QByteArray>{"alice@" + kRegional, "alice@" + kRegional}));
    EXPECT_TRUE(emissionEntries().isEmpty());
}

// A refused mail leaves its files and the batch goes on with the next description; a dropped
// connection too, and the next batch mails what it left.
TEST_F(NevoraEmissionTest, RefusedAndCutOffMailsLeaveTheirFiles) {
    smtp.setMode(FakeSmtp::Mode::RefuseRecipient);
    nf::Description refused = small("R1");
    refused.recipients = {{nf::kRefused}};
    drop("a.xml", refused);
    drop("b.xml", small("R2"));
    runBatch();
    EXPECT_TRUE(home.logged("EMISSION ERR\t"));
    EXPECT_EQ(entries(home.sent()), (QStringList{"R2.txt", "b.xml"}));
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "a.xml"}));
    EXPECT_EQ(app().status().sentCount(), 1);

    FakeSmtp dropping;
    dropping.setMode(FakeSmtp::Mode::DropAtData);
    app().settings().fsmtp = dropping.host();
    drop("c.xml", small("R3"));
    runBatch();
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "R3.txt", "a.xml", "c.xml"}));

    app().settings().fsmtp = smtp.host();
    smtp.setMode(FakeSmtp::Mode::Accept);
    runBatch();
    EXPECT_TRUE(emissionEntries().isEmpty());
    EXPECT_EQ(app().status().sentCount(), 3);
}

// The archive moves what the mail carried, as recorded at the hand-over: the mode switched off in
// flight does not change it, and a file it did not carry stays. An archived name keeps its file.
// (A description rewritten in flight stays with its documents: FilesChangedInFlight.)
TEST_F(NevoraEmissionTest, TheArchiveMovesWhatTheMailCarried) {
    reception_kit::writeFile(home.sent() + "/a.xml", "older");
    drop("a.xml", small("R1"));
    reception_kit::writeFile(home.emission() + "/OTHER.txt", "not in the mail");
    app().LancerEmission();
    ASSERT_TRUE(whenHandedOver(home, [this] { app().settings().fFxNevora = false; }));
    ASSERT_TRUE(waitFor([this] { return settled(); }));
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "a-1.xml", "a.xml"}));
    EXPECT_EQ(readFile(home.sent() + "/a.xml"), "older");
    EXPECT_EQ(emissionEntries(), QStringList{"OTHER.txt"});
    EXPECT_TRUE(home.logged("Doublon archive fichier\ta.xml"));
}

// A description whose files the archive cannot take is never mailed: set aside before the
// server is reached, said once, and mailed once the archive takes files again.
TEST_F(NevoraEmissionTest, ADescriptionWhoseFilesCouldNotBeArchivedIsNotMailed) {
    drop("a.xml", small("R1"));
    {
        ImmutableFolder locked(home.sent());
        if (!locked.set()) GTEST_SKIP() << "chattr is not available here";
        runBatch();
        runBatch();
    }
    RecordProperty("mails", int(smtp.messages().size()));
    EXPECT_TRUE(smtp.messages().isEmpty());
    EXPECT_EQ(logCount("EMISSION ERR\tArchive des envois non modifiable, envoi impossible\ta.xml"),
              1);
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(emissionEntries(), QStringList{});
}

// A description that cannot be archived once its mail is under way is held: never mailed again,
// also after a restart.
TEST_F(NevoraEmissionTest, ADescriptionThatCannotBeArchivedIsNeverMailedAgain) {
    drop("a.xml", small("R1"));
    {
        // The archive comes to refuse the files while the mail is under way.
        std::unique_ptr<ImmutableFolder> locked;
        app().LancerEmission();
        ASSERT_TRUE(
            whenHandedOver(home, [&] { locked = std::make_unique<ImmutableFolder>(home.sent()); }));
        if (!locked->set()) GTEST_SKIP() << "chattr is not available here";
        runBatch();
    }
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(home.logged("ARCHIVAGE ERR\tR1.txt\t"));
    EXPECT_TRUE(home.logged("ARCHIVAGE ERR\ta.xml\tFichier retenu"));
    EXPECT_TRUE(entries(home.sent()).isEmpty());
    runBatch();
    restart();
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "a.xml"}));
}

// A document that two waiting descriptions list goes with each of their mails: the first archive
// leaves it in place (its copy is archived), the last moves it.
TEST_F(NevoraEmissionTest, ADocumentListedByTwoDescriptionsGoesWithBoth) {
    drop("a.xml", small("R1"));
    drop("b.xml", small("R1"));
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 2);
    for (const MailMessage& mail : smtp.messages())
        EXPECT_TRUE(home.decrypt(mail.plainTextBodyDecoded()).contains("texte"));
    EXPECT_FALSE(home.logged("EMISSION ERR"));
    EXPECT_TRUE(emissionEntries().isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1-1.txt", "R1.txt", "a.xml", "b.xml"}));
    EXPECT_EQ(readFile(home.sent() + "/R1.txt"), "texte\r\n");
    EXPECT_EQ(readFile(home.sent() + "/R1-1.txt"), "texte\r\n");
}

// A description rewritten under its own name while a batch runs, as the practice software does at
// any time: in place at its size with its time kept (only its change time tells), or by a new
// file renamed over it with the old time; on a folder whose changes the kernel reports, and on
// one looked at as a share is (every file's stamp). It is judged as it stands: the archive of
// another mail keeps a document it now lists, and it waits its time again, as a new file does.
struct Rewrite {
    const char* name;
    bool inPlace;
    bool watched;
};

class NevoraRewrittenTest : public NevoraEmissionTest,
                            public ::testing::WithParamInterface<Rewrite> {
protected:
    NevoraRewrittenTest() { FolderChanges::distrustAll(!GetParam().watched); }
    ~NevoraRewrittenTest() override { FolderChanges::distrustAll(false); }

    // a.xml and b.xml dropped, b.xml at the size of the text it is rewritten to: that text. The
    // shorter of the two ends with blanks.
    QByteArray dropBoth(const nf::Description& a, const nf::Description& b,
                        const nf::Description& rewritten) {
        QByteArray before = b.xml();
        QByteArray after = rewritten.xml();
        const qsizetype size = std::max(before.size(), after.size());
        before += QByteArray(size - before.size(), ' ');
        after += QByteArray(size - after.size(), ' ');
        drop("a.xml", a);
        drop("b.xml", b);
        reception_kit::writeFile(home.emission() + "/b.xml", before);
        return after;
    }
    void rewrite(const QString& name, const QByteArray& content) {
        const QByteArray path = QFile::encodeName(home.emission() + '/' + name);
        struct stat before {};
        ASSERT_EQ(::stat(path.constData(), &before), 0);
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        if (GetParam().inPlace) {
            ASSERT_EQ(before.st_size, content.size());
            const int fd = ::open(path.constData(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
            ASSERT_EQ(::futimens(fd, times), 0);
            ::close(fd);
            return;
        }
        const QByteArray temporary = QFile::encodeName(home.emission() + "/." + name + ".tmp");
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        ASSERT_EQ(::rename(temporary.constData(), path.constData()), 0);
    }
    // The files dropped are seen, then rest for the wait; a batch starts and its first mail is
    // on its way when during() runs; the batch then goes to its end.
    void batchRewriting(const std::function<void()>& during) {
        runBatch();
        home.clock().advanceSeconds(301);
        app().LancerEmission();
        during();
        for (int ticks = 0; ticks < 50; ++ticks) {
            ASSERT_TRUE(waitFor([this] { return settled(); }));
            if (!app().status().sendInProgress()) return;
            app().TimerSendNextOne_Action();
        }
        FAIL() << "the batch never ended";
    }
    // The clear text of the mail that went to mailbox.
    QByteArray textTo(const QByteArray& mailbox) {
        for (const MailMessage& mail : smtp.messages())
            if (mail.header("To").contains(mailbox + '@'))
                return home.decrypt(mail.plainTextBodyDecoded());
        return {};
    }

    SeenAsLanded asLanded;
};

// b.xml, to bob, is rewritten to list also S1.txt, a report a.xml (to alice) lists, while a.xml's
// mail is on its way: S1.txt stays for b.xml's mail, which goes once b.xml has rested again.
TEST_P(NevoraRewrittenTest, ADocumentItNowListsStaysForItsMail) {
    nf::Description a = small("S1");
    a.documents[0].content = "Rapport S1\r\n";
    nf::Description b = small("R2");
    b.recipients = {{nf::kBob}};
    b.documents[0].content = "Rapport R2\r\n";
    nf::Description rewritten = b;
    rewritten.documents << a.documents[0];
    const QByteArray after = dropBoth(a, b, rewritten);

    batchRewriting([&] { rewrite("b.xml", after); });
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(textTo("alice").contains("Rapport S1"));
    EXPECT_EQ(emissionEntries(), (QStringList{"R2.txt", "S1.txt", "b.xml"}));

    home.clock().advanceSeconds(301);
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 2);
    const QByteArray text = textTo("bob");
    EXPECT_TRUE(text.contains("Rapport R2")) << text.constData();
    EXPECT_TRUE(text.contains("Rapport S1")) << text.constData();
    EXPECT_FALSE(home.logged("EMISSION ERR\tDocument introuvable"));
    EXPECT_TRUE(emissionEntries().isEmpty());
}

// b.xml is rewritten during the batch to list R3.txt, still being written: it waits its time
// again, and goes with R3.txt whole.
TEST_P(NevoraRewrittenTest, ADocumentStillBeingWrittenGoesWhole) {
    nf::Description a = small("R1");
    nf::Description b = small("R2");
    b.recipients = {{nf::kBob}};
    QByteArray report;
    for (int line = 1; line <= 40; ++line) report += "Ligne " + QByteArray::number(line) + "\r\n";
    nf::Description rewritten = b;
    rewritten.documents << nf::Document{"R3", "txt", "r3.txt", report};
    const QByteArray after = dropBoth(a, b, rewritten);
    const QString r3 = home.emission() + "/R3.txt";

    batchRewriting([&] {
        reception_kit::writeFile(r3, report.left(report.size() / 2));
        rewrite("b.xml", after);
    });
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(emissionEntries(), (QStringList{"R2.txt", "R3.txt", "b.xml"}));

    reception_kit::writeFile(r3, report);
    home.clock().advanceSeconds(301);
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 2);
    const QByteArray text = textTo("bob");
    EXPECT_TRUE(text.contains("Ligne 1\n")) << text.constData();
    EXPECT_TRUE(text.contains("Ligne 40\n")) << text.constData();
    EXPECT_TRUE(emissionEntries().isEmpty());
}

const Rewrite kRewrites[] = {
    {"InPlaceAtItsSizeAndTime", true, true},
    {"RenamedOver", false, true},
    {"InPlaceAtItsSizeAndTimeOnAShare", true, false},
    {"RenamedOverOnAShare", false, false},
};
INSTANTIATE_TEST_SUITE_P(Nevora, NevoraRewrittenTest, ::testing::ValuesIn(kRewrites),
                         [](const ::testing::TestParamInfo<Rewrite>& info) {
                             return std::string(info.param.name);
                         });

// A description may list an XML document, as clinical documents often are. A file that a
// description of the emission folder lists is never taken for a description, even sorted first
// and ready while its description is not ready yet: it goes with the description that lists it.
// A description that no other lists and has no recipient still goes to the postmaster.
TEST_F(NevoraEmissionTest, AnXmlDocumentGoesWithTheDescriptionThatListsIt) {
    const QByteArray cda = "<?xml version=\"1.0\"?><ClinicalDocument>CR</ClinicalDocument>";
    nf::Description listing = small();
    listing.documents = {{"CDA-1", "xml", "compte rendu.xml", cda}};
    drop("msg.xml", listing);
    nf::Description young = small();
    young.documents = {{"CDA-2", "xml", "bilan.xml", cda}};
    const QString later = drop("later.xml", young, 100);
    nf::writeAged(home.emission() + "/CDA-2.xml", cda, home.clock().now(), 400);
    nf::Description lone;
    lone.recipients = {{nf::kBob, "A"}};
    drop("lone.xml", lone);

    runBatch();
    ASSERT_EQ(smtp.messages().size(), 2) << home.logMessages().join('\n').constData();
    EXPECT_EQ(smtp.recipients(),
              (QList<QByteArray>{BuildSettings::kPostmasterAddress, "alice@" + kRegional}));
    EXPECT_EQ(smtp.messages()[0].subject(), "Message Nevora sans destinataire !");
    const MailMessage mail = smtp.messages()[1];
    ASSERT_EQ(mail.attachments().size(), 1);
    EXPECT_EQ(home.unpack(mail.attachments()[0].content),
              (QMap<QString, QByteArray>{{"CDA-1.xml", cda}}));
    EXPECT_EQ(entries(home.sent()), (QStringList{"CDA-1.xml", "lone.xml", "msg.xml"}));
    EXPECT_EQ(emissionEntries(), (QStringList{"CDA-2.xml", "later.xml"}));
    EXPECT_FALSE(home.logged("EMISSION ERR"));

    nf::writeAged(later, young.xml(), home.clock().now(), 400);
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 3);
    EXPECT_EQ(smtp.messages()[2].attachments().value(0).name, "CDA-2.xml.mvz");
    EXPECT_TRUE(emissionEntries().isEmpty());
}

// A description still being written cannot tell yet which documents it lists: while it may
// still be written (changed within 300 seconds) and cannot be read whole, no XML file of the
// emission folder is taken for a description. Once whole and ready it goes with its document.
TEST_F(NevoraEmissionTest, NoXmlFileIsTakenForADescriptionWhileAnotherIsBeingWritten) {
    const QByteArray cda = "<ClinicalDocument>CR</ClinicalDocument>";
    nf::Description listing = small();
    listing.documents = {{"CDA-1", "xml", "compte rendu.xml", cda}};
    const QByteArray whole = listing.xml();
    const QList<QByteArray> cuts = {
        whole.left(whole.indexOf("<MSGDOCUMENTS>")),
        whole.left(whole.indexOf("<MSGDOCUMENTS>") + 20),
        whole.left(whole.indexOf("CDA-1") + 3),
    };
    qsizetype mailed = 0;
    for (const QByteArray& cut : cuts) {
        SCOPED_TRACE(cut.right(20).constData());
        nf::writeAged(home.emission() + "/CDA-1.xml", cda, home.clock().now(), 400);
        const QString description =
            nf::writeAged(home.emission() + "/msg.xml", cut, home.clock().now(), 10);
        runBatch();
        EXPECT_EQ(smtp.messages().size(), mailed);
        EXPECT_EQ(emissionEntries(), (QStringList{"CDA-1.xml", "msg.xml"}));

        nf::writeAged(description, whole, home.clock().now(), 400);
        runBatch();
        ASSERT_EQ(smtp.messages().size(), ++mailed);
        EXPECT_EQ(smtp.messages().last().attachments().value(0).name, "CDA-1.xml.mvz");
        EXPECT_TRUE(emissionEntries().isEmpty());
    }
    EXPECT_FALSE(home.logged("Message Nevora sans destinataire"));
}

// A description whose text stops inside its recipients, patient or documents block (its writer
// stopped, or is slower than 300 seconds) is not mailed as it stands, to the postmaster or
// without its documents: it waits, said once, and goes once whole.
TEST_F(NevoraEmissionTest, ADescriptionCutOffInsideABlockWaitsUntilItIsWhole) {
    nf::Description d = small("R1");
    d.patient = nf::Patient{};
    const QByteArray whole = d.xml();
    const QByteArray cuts[] = {
        whole.left(whole.indexOf("<TYPEDESTINATAIRE>")),
        whole.left(whole.indexOf("<VILLE>")),
        whole.left(whole.indexOf("<NOMORIGINAL>")),
    };
    qsizetype mailed = 0;
    for (const QByteArray& cut : cuts) {
        SCOPED_TRACE(cut.right(20).constData());
        nf::writeAged(home.emission() + "/R1.txt", "texte\r\n", home.clock().now(), 400);
        const QString description =
            nf::writeAged(home.emission() + "/cut.xml", cut, home.clock().now(), 400);
        runBatch();
        runBatch();
        EXPECT_EQ(smtp.messages().size(), mailed);
        EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "cut.xml"}));

        nf::writeAged(description, whole, home.clock().now(), 400);
        runBatch();
        ASSERT_EQ(smtp.messages().size(), ++mailed);
        EXPECT_EQ(smtp.recipients().last(), "alice@" + kRegional);
        EXPECT_TRUE(emissionEntries().isEmpty());
    }
    EXPECT_EQ(logCount("EMISSION ERR\tDescription incompl\xc3\xa8te\tcut.xml"), 3);
    EXPECT_EQ(logCount("EMISSION ERR"), 3);
}

// A document shared with a description that cannot be read whole, here one being written while
// the first mail is in flight, stays for it: a copy is archived, and once whole that description
// goes with the document.
TEST_F(NevoraEmissionTest, ASharedDocumentStaysForADescriptionBeingWritten) {
    nf::Description second = small("R1");
    second.titre = "Suite";
    const QByteArray whole = second.xml();
    const QByteArray cut = whole.left(whole.indexOf("<MSGDOCUMENTS>") + 20);
    drop("a.xml", small("R1"));
    app().LancerEmission();
    QString b;
    ASSERT_TRUE(whenHandedOver(home, [&] {
        b = nf::writeAged(home.emission() + "/b.xml", cut, home.clock().now(), 0);
    })) << home.logMessages().join('\n').constData();
    ASSERT_TRUE(waitFor([this] { return settled(); }));
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "a.xml"}));
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "b.xml"}));

    nf::writeAged(b, whole, home.clock().now(), 400);
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 2);
    EXPECT_TRUE(home.decrypt(smtp.messages()[1].plainTextBodyDecoded()).contains("texte"));
    EXPECT_FALSE(home.logged("EMISSION ERR"));
    EXPECT_TRUE(emissionEntries().isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1-1.txt", "R1.txt", "a.xml", "b.xml"}));
    // Gone with the mail of the description that lists it, the document is settled.
    EXPECT_FALSE(QFileInfo::exists(home.path("Documents/ZoreviMV-CopiesNevora.txt")));
}

// A document copied while its mail was in flight because a description was being written (a.xml
// lists CDA-1.xml, b.xml appears cut inside its document block), which that description once whole
// does not list, belongs to no mail: it leaves the emission folder, its one copy archived, and
// is never mailed as a description of its own, whether the program went on, was restarted, or
// was stopped right after the copy.
enum class Stop { None, Restart, AfterTheCopy };

class NevoraOrphanTest : public NevoraEmissionTest, public ::testing::WithParamInterface<Stop> {
protected:
    static constexpr const char* kCda = "<ClinicalDocument>CR</ClinicalDocument>";
    static constexpr const char* kRemoved =
        "ARCHIVAGE\tCopie d\xc3\xa9j\xc3\xa0 archiv\xc3\xa9"
        "e, document retir\xc3\xa9 du dossier d'\xc3\xa9mission\tCDA-1.xml";

    NevoraOrphanTest() {
        listing.documents = {{"CDA-1", "xml", "compte rendu.xml", kCda}};
        second.titre = "Suite";
    }
    // a.xml mailed while b.xml appears, being written, and the batch ended; the document is aged
    // cdaAge seconds.
    void mailWhileAnotherIsWritten(int cdaAge = 400) {
        drop("a.xml", listing);
        nf::writeAged(home.emission() + "/CDA-1.xml", kCda, home.clock().now(), cdaAge);
        app().LancerEmission();
        ASSERT_TRUE(whenHandedOver(home, [this] {
            nf::writeAged(bPath(), cut(), home.clock().now(), 0);
        })) << home.logMessages().join('\n').constData();
        ASSERT_TRUE(waitFor([this] { return settled(); }));
        runBatch();
    }
    // b.xml written whole, listing R2.txt alone.
    void finishTheSecond() {
        nf::writeAged(home.emission() + "/R2.txt", "texte\r\n", home.clock().now(), 400);
        nf::writeAged(bPath(), second.xml(), home.clock().now(), 400);
    }
    QString bPath() { return home.emission() + "/b.xml"; }
    QByteArray cut() const {
        const QByteArray whole = second.xml();
        return whole.left(whole.indexOf("<MSGDOCUMENTS>") + 20);
    }
    int postmasterMails() const {
        return int(smtp.recipients().count(QByteArray(BuildSettings::kPostmasterAddress)));
    }
    QString recordPath() { return home.path("Documents/ZoreviMV-CopiesNevora.txt"); }

    nf::Description listing = small();
    nf::Description second = small("R2");
};

TEST_P(NevoraOrphanTest, ACopiedDocumentNoDescriptionListsLeavesTheEmissionFolder) {
    if (GetParam() == Stop::AfterTheCopy) {
        app().settings().fdebug = true;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The program stops at the line written right after the copy.
            QObject::connect(&app(), &App::logViewChanged, [](const QString& view) {
                if (view.section(u'\n', 0, 0).contains(u"Archivage copie\tCDA-1.xml")) ::_exit(0);
            });
            mailWhileAnotherIsWritten();
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(entries(home.sent()), QStringList{"CDA-1.xml"});
        ASSERT_EQ(emissionEntries(), (QStringList{"CDA-1.xml", "a.xml", "b.xml"}));
        restart();
    } else {
        mailWhileAnotherIsWritten();
        ASSERT_EQ(smtp.messages().size(), 1);
        ASSERT_EQ(entries(home.sent()), (QStringList{"CDA-1.xml", "a.xml"}));
        ASSERT_EQ(emissionEntries(), (QStringList{"CDA-1.xml", "b.xml"}));
        if (GetParam() == Stop::Restart) restart();
    }

    finishTheSecond();
    runBatch();
    runBatch();
    EXPECT_EQ(postmasterMails(), 0) << home.logMessages().join('\n').constData();
    EXPECT_FALSE(home.logged("EMISSION \tCDA-1.xml"));
    EXPECT_EQ(logCount(kRemoved), 1);
    EXPECT_TRUE(emissionEntries().isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"CDA-1.xml", "R2.txt", "a.xml", "b.xml"}));
    EXPECT_EQ(readFile(home.sent() + "/CDA-1.xml"), kCda);
    EXPECT_FALSE(QFileInfo::exists(recordPath()));
}

std::string stopName(const ::testing::TestParamInfo<Stop>& info) {
    const char* const names[] = {"GoingOn", "Restarted", "StoppedAfterTheCopy"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Nevora, NevoraOrphanTest,
                         ::testing::Values(Stop::None, Stop::Restart, Stop::AfterTheCopy),
                         stopName);

// A copied document rewritten since its copy was made is new content that no mail carried: it
// stays, said once, an ordinary file of the emission folder again; also when written in place
// with its size and modification time kept, which its change time tells.
TEST_F(NevoraOrphanTest, ACopiedDocumentRewrittenSinceStays) {
    struct Case {
        const char* name;
        QByteArray content;
        bool timeSetBack;
    };
    const Case cases[] = {
        {"rewritten", "<ClinicalDocument>CR corrig\xc3\xa9</ClinicalDocument>", false},
        {"same size, time set back", "<ClinicalDocument>CX</ClinicalDocument>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& folder : {home.emission(), home.sent()})
            for (const QString& name : entries(folder)) QFile::remove(folder + '/' + name);
        // Young, so that the rewritten document is not ready to be taken for a description.
        mailWhileAnotherIsWritten(100);
        const QString cda = home.emission() + "/CDA-1.xml";
        ASSERT_EQ(emissionEntries(), (QStringList{"CDA-1.xml", "b.xml"}));
        const QDateTime copied = QFileInfo(cda).lastModified();
        nf::writeAged(cda, c.content, home.clock().now(), 0);
        if (c.timeSetBack) {
            QFile file(cda);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(copied, QFileDevice::FileModificationTime));
        }

        finishTheSecond();
        runBatch();
        EXPECT_EQ(emissionEntries(), QStringList{"CDA-1.xml"});
        EXPECT_EQ(readFile(cda), c.content);
        EXPECT_EQ(readFile(home.sent() + "/CDA-1.xml"), kCda);
        EXPECT_FALSE(home.logged(kRemoved));
        EXPECT_FALSE(QFileInfo::exists(recordPath()));
    }
    EXPECT_EQ(logCount("ATTENTION\tDocument modifi\xc3\xa9 depuis sa copie archiv\xc3\xa9"
                       "e, laiss\xc3\xa9 dans le dossier d'\xc3\xa9mission\tCDA-1.xml"),
              2);
    EXPECT_EQ(postmasterMails(), 0);
}

// A copied document whose metadata alone was touched since (a chmod to its mode, an extended
// attribute a scanner or Samba sets) is still the one the mail carried: it leaves the emission
// folder once no description lists it, and is never mailed again on its own.
TEST_F(NevoraOrphanTest, ACopiedDocumentWhoseMetadataAloneChangedLeavesAsCarried) {
    using MetadataTouch::Touch;
    for (const Touch touch : {Touch::Chmod, Touch::Xattr}) {
        SCOPED_TRACE(MetadataTouch::nameOf(touch));
        for (const QString& folder : {home.emission(), home.sent()})
            for (const QString& name : entries(folder)) QFile::remove(folder + '/' + name);
        const int mailsBefore = int(smtp.messages().size());
        mailWhileAnotherIsWritten();
        ASSERT_EQ(emissionEntries(), (QStringList{"CDA-1.xml", "b.xml"}));
        if (!MetadataTouch::touch(home.emission() + "/CDA-1.xml", touch))
            GTEST_SKIP() << "the file system refuses it";
        finishTheSecond();
        runBatch();
        runBatch();
        RecordProperty("mails_" + MetadataTouch::nameOf(touch),
                       int(smtp.messages().size()) - mailsBefore);
        EXPECT_EQ(smtp.messages().size(), mailsBefore + 2) << "a.xml, then b.xml";
        EXPECT_TRUE(emissionEntries().isEmpty()) << emissionEntries().join(u' ').toStdString();
        EXPECT_EQ(readFile(home.sent() + "/CDA-1.xml"), kCda);
    }
    EXPECT_EQ(postmasterMails(), 0);
    EXPECT_EQ(logCount(kRemoved), 2);
    EXPECT_FALSE(home.logged("ATTENTION\tDocument modifi\xc3\xa9 depuis sa copie"));
}

// A copied document corrected at its size with its times kept (a writer stamping the exam date,
// cp -p, rsync -t --inplace) after the server took the mail but before the copy, or while the
// program stopped in the middle of the archive, holds what no mail carried: it is neither copied
// nor recorded, it stays in the emission folder, said, and the sent folder never holds the
// correction as if it had been sent.
enum class Moment { BeforeTheCopy, StopResumedAtTheNextStart };

class NevoraCorrectionTest : public NevoraOrphanTest {
protected:
    static constexpr const char* kCorrected = "<ClinicalDocument>CX</ClinicalDocument>";
    void correct();
    // The program, in a child, stops at the sent line: the archive recorded, nothing moved.
    void stopAtTheSentLine();
    void aCorrectionNoMailCarriedIsNeitherCopiedNorRemoved(Moment moment);
};

void NevoraCorrectionTest::correct() {
    const QString cda = home.emission() + "/CDA-1.xml";
    const QByteArray encoded = QFile::encodeName(cda);
    struct stat before {};
    ASSERT_EQ(::stat(encoded.constData(), &before), 0);
    QThread::msleep(20);
    reception_kit::writeFile(cda, kCorrected);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
}

void NevoraCorrectionTest::stopAtTheSentLine() {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QObject::connect(&app(), &App::logViewChanged, [](const QString& view) {
            if (view.section(u'\n', 0, 0).contains(u"EMISSION \ta.xml")) ::_exit(0);
        });
        mailWhileAnotherIsWritten();
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

void NevoraCorrectionTest::aCorrectionNoMailCarriedIsNeitherCopiedNorRemoved(Moment moment) {
    if (moment == Moment::BeforeTheCopy) {
        bool done = false;
        const QMetaObject::Connection watch =
            QObject::connect(&app(), &App::logViewChanged, [&](const QString& view) {
                if (done || !view.section(u'\n', 0, 0).contains(u"EMISSION \ta.xml")) return;
                done = true;
                correct();
            });
        mailWhileAnotherIsWritten();
        QObject::disconnect(watch);
        ASSERT_TRUE(done);
    } else {
        stopAtTheSentLine();
        ASSERT_EQ(emissionEntries(), (QStringList{"CDA-1.xml", "a.xml", "b.xml"}));
        correct();
        restart();
        runBatch();
    }
    const QStringList emission = emissionEntries();
    const QStringList sent = entries(home.sent());
    RecordProperty("emission", emission.join(u',').toStdString());
    RecordProperty("sent", sent.join(u',').toStdString());
    EXPECT_EQ(emission, (QStringList{"CDA-1.xml", "b.xml"}));
    EXPECT_EQ(sent, QStringList{"a.xml"});
    EXPECT_EQ(readFile(home.emission() + "/CDA-1.xml"), kCorrected);
    EXPECT_NE(readFile(home.sent() + "/CDA-1.xml"), kCorrected) << "archived as if it was sent";
    EXPECT_EQ(logCount("ATTENTION\tFichier modifi\xc3\xa9 pendant l'envoi, laiss\xc3\xa9 pour le "
                       "prochain envoi\tCDA-1.xml"),
              1);
    EXPECT_FALSE(QFileInfo::exists(recordPath()));

    // Once the second description is whole, no description lists the correction: it is not
    // taken away as a copy already archived, nor taken for a description of its own (mailed to
    // nobody's route and archived): it waits for a description that lists it, said once.
    finishTheSecond();
    runBatch();
    runBatch();
    RecordProperty("emission_at_the_end", emissionEntries().join(u',').toStdString());
    RecordProperty("sent_at_the_end", entries(home.sent()).join(u',').toStdString());
    EXPECT_FALSE(home.logged(kRemoved));
    EXPECT_EQ(readFile(home.emission() + "/CDA-1.xml"), kCorrected);
    EXPECT_EQ(postmasterMails(), 0);
    EXPECT_FALSE(home.logged("EMISSION \tCDA-1.xml"));
    EXPECT_EQ(logCount("EMISSION ERR\tDocument d'un message d\xc3\xa9j\xc3\xa0 envoy\xc3\xa9, en "
                       "attente d'une description qui le liste\tCDA-1.xml"),
              1);
}

TEST_F(NevoraCorrectionTest, AfterTheServerTookTheMailBeforeTheCopy) {
    aCorrectionNoMailCarriedIsNeitherCopiedNorRemoved(Moment::BeforeTheCopy);
}

TEST_F(NevoraCorrectionTest, WhileAStopInTheArchiveIsResumedAtTheNextStart) {
    aCorrectionNoMailCarriedIsNeitherCopiedNorRemoved(Moment::StopResumedAtTheNextStart);
}

// A document that stayed in the emission folder after its description was mailed (here a
// correction no mail carried, written over its copy's document) is known as such after a restart
// too: even one whose text reads as a description is never mailed as one; it waits, said once.
TEST_F(NevoraCorrectionTest, ADocumentOfAMailedMessageStaysOneAfterARestart) {
    mailWhileAnotherIsWritten();
    ASSERT_EQ(emissionEntries(), (QStringList{"CDA-1.xml", "b.xml"}));
    const QByteArray corrected = small("R7").xml();
    nf::writeAged(home.emission() + "/CDA-1.xml", corrected, home.clock().now(), 400);
    finishTheSecond();
    restart();
    runBatch();
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 2) << "a.xml, then b.xml";
    EXPECT_FALSE(home.logged("EMISSION \tCDA-1.xml"));
    EXPECT_EQ(readFile(home.emission() + "/CDA-1.xml"), corrected);
    EXPECT_EQ(logCount("EMISSION ERR\tDocument d'un message d\xc3\xa9j\xc3\xa0 envoy\xc3\xa9, en "
                       "attente d'une description qui le liste\tCDA-1.xml"),
              1);
}

// A description cut off long ago is broken, not being written: it waits, and lists only what it
// can be read to list. The documents of other mails leave with them, so none is left behind to
// be taken for a description later.
TEST_F(NevoraEmissionTest, ABrokenDescriptionHoldsNoOtherMailsDocumentBack) {
    nf::Description listing = small();
    listing.documents = {{"CDA-1", "xml", "cr.xml", "<ClinicalDocument>CR</ClinicalDocument>"}};
    drop("msg.xml", listing);
    const QByteArray whole = small("R9").xml();
    nf::writeAged(home.emission() + "/broken.xml", whole.left(whole.indexOf("<IDDOCUMENT>")),
                  home.clock().now(), 400);
    runBatch();
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(smtp.recipients(), QList<QByteArray>{"alice@" + kRegional});
    EXPECT_EQ(entries(home.sent()), (QStringList{"CDA-1.xml", "msg.xml"}));
    EXPECT_EQ(emissionEntries(), QStringList{"broken.xml"});
    EXPECT_EQ(logCount("EMISSION ERR"), 1);
    EXPECT_EQ(logCount("EMISSION ERR\tDescription incompl\xc3\xa8te\tbroken.xml"), 1);
}

// A description that cannot tell yet what it lists holds the others back for 300 seconds at most
// from when the program first saw it so, whatever its date, and is said once: one dated ahead of
// the clock (a writer's clock ahead, an archive unpacked with its times) no longer holds every
// mail back for as long as its date lies ahead. No key byte is spent while it holds them back.
// Seen unchanged for the wait, whatever its date, one cut before its documents is a description
// that lists none, and goes as well.
struct HeldBack {
    const char* name;
    const char* cutBefore;  // where the text of "cut.xml" stops
    qint64 aheadSeconds;    // how far its date lies ahead of the clock; < 0: behind
    int mailedAt;           // the batch that mails "msg.xml"
    bool cutGoes = false;   // whether "cut.xml" goes with it
};

void PrintTo(const HeldBack& h, std::ostream* out) {
    *out << h.name;
}

class NevoraHeldBackTest : public NevoraEmissionTest,
                           public ::testing::WithParamInterface<HeldBack> {};

const HeldBack kHeldBack[] = {
    {"AheadThirtyDaysCutInsideItsBlock", "<IDDOCUMENT>", 30 * 86400, 2},
    {"AheadThirtyDaysCutBeforeItsBlock", "<MSGDOCUMENTS>", 30 * 86400, 2, true},
    {"AheadTenSecondsCutInsideItsBlock", "<IDDOCUMENT>", 10, 2},
    {"TenSecondsAgoCutInsideItsBlock", "<IDDOCUMENT>", -10, 2},
    // Older than 300 seconds: broken, not being written.
    {"FourHundredSecondsAgoCutInsideItsBlock", "<IDDOCUMENT>", -400, 1},
};

TEST_P(NevoraHeldBackTest, ADescriptionThatCannotTellHoldsTheOthersBackFor300SecondsAtMost) {
    const HeldBack& h = GetParam();
    const QByteArray whole = small("R9").xml();
    nf::writeAged(home.emission() + "/cut.xml", whole.left(whole.indexOf(h.cutBefore)),
                  home.clock().now(), static_cast<int>(-h.aheadSeconds));
    drop("msg.xml", small("R1"));
    QList<qint32> user;
    QList<qsizetype> mailed;
    for (int batch = 0; batch < 3; ++batch) {
        runBatch();
        user << home.keyOffset("LABO");
        mailed << smtp.messages().size();
        home.clock().advanceSeconds(3600);
    }
    const qint32 spent = user.last();
    EXPECT_GT(spent, 0);
    QList<qint32> expectedUser;
    QList<qsizetype> expectedMailed;
    for (int batch = 1; batch <= 3; ++batch) {
        expectedUser << (batch < h.mailedAt ? 0 : spent);
        expectedMailed << (batch < h.mailedAt ? 0 : h.cutGoes ? 2 : 1);
    }
    EXPECT_EQ(user, expectedUser);
    EXPECT_EQ(mailed, expectedMailed) << home.logMessages().join('\n').constData();
    EXPECT_EQ(smtp.recipients(), QList<QByteArray>(h.cutGoes ? 2 : 1, "alice@" + kRegional));
    EXPECT_TRUE(entries(home.sent()).contains("msg.xml"));
    const QByteArray holdsBack =
        "EMISSION ERR\tDescription en cours d'\xc3\xa9"
        "criture, les autres attendent\tcut.xml";
    EXPECT_EQ(logCount(holdsBack), h.mailedAt > 1 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Nevora, NevoraHeldBackTest, ::testing::ValuesIn(kHeldBack),
                         [](const auto& info) { return std::string(info.param.name); });

// A description that another lists as its document never goes by itself, whatever the batches:
// two that list each other, or one that a waiting description lists. Each is said once, with the
// description that lists it. An XML document that a description lists goes with that one's mail
// and is not said (see AnXmlDocumentGoesWithTheDescriptionThatListsIt).
TEST_F(NevoraEmissionTest, ADescriptionAnotherListsIsSaidOnceWithTheOneThatListsIt) {
    const auto listing = [this](const QString& name, const QList<QByteArray>& documents) {
        nf::Description d = small();
        d.documents.clear();
        for (const QByteArray& document : documents) {
            const qsizetype dot = document.lastIndexOf('.');
            d.documents << nf::Document{document.left(dot), document.mid(dot + 1), document, {}};
        }
        nf::writeAged(home.emission() + '/' + name, d.xml(), home.clock().now(), 400);
    };
    listing("a.xml", {"b.xml"});
    listing("b.xml", {"a.xml"});
    drop("c.xml", small("R1"));
    listing("z.xml", {"c.xml", "LATE.txt"});
    for (int batch = 0; batch < 3; ++batch) runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(home.keyOffset("LABO"), 0);
    const QByteArray listed =
        "EMISSION ERR\tDescription list\xc3\xa9"
        "e comme document par\t";
    EXPECT_EQ(logCount(listed + "b.xml\ta.xml"), 1) << home.logMessages().join('\n').constData();
    EXPECT_EQ(logCount(listed + "a.xml\tb.xml"), 1);
    EXPECT_EQ(logCount(listed + "z.xml\tc.xml"), 1);
    EXPECT_EQ(logCount("EMISSION ERR\tDocument introuvable\tLATE.txt\tz.xml"), 1);
    EXPECT_EQ(logCount("EMISSION ERR"), 4);
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "a.xml", "b.xml", "c.xml", "z.xml"}));
}

// An archive finished after a stop plans the same way: a description that cannot be read whole
// (here one being written) keeps the shared document in place, and its copy is archived.
TEST_F(NevoraEmissionTest, AResumedArchiveCopiesADocumentADescriptionBeingWrittenMayList) {
    const QString description = drop("a.xml", small("R1"));
    const QByteArray whole = small("R1").xml();
    nf::writeAged(home.emission() + "/b.xml", whole.left(whole.indexOf("R1") + 1),
                  home.clock().now(), 10);
    const PendingArchive pending(home.path("Documents/") + PendingArchive::kFileName);
    QString why;
    const QByteArray root = QFile::encodeName(home.emission());
    ASSERT_TRUE(pending.begin({{QFile::encodeName(description), {root + "/R1.txt"}}, {}}, &why))
        << why.toStdString();

    restart();
    runBatch();
    EXPECT_TRUE(home.logged("ARCHIVAGE REPRIS\ta.xml"));
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "a.xml"}));
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "b.xml"}));
}

// A description waiting for its document says so once, whatever the number of batches and
// ticks; a new wait (another document, or the description rewritten) is said again.
TEST_F(NevoraEmissionTest, ADescriptionWaitingForADocumentSaysSoOnce) {
    drop("a-sent.xml", small("R1"));
    const QString waiting = drop("waiting.xml", small("LATE"));
    QFile::remove(home.emission() + "/LATE.txt");
    runBatch();
    for (int tick = 0; tick < 3; ++tick) app().TimerSendNextOne_Action();
    runBatch();
    runBatch();
    EXPECT_EQ(logCount("EMISSION ERR\tDocument introuvable\tLATE.txt\twaiting.xml"), 1);
    EXPECT_EQ(logCount("fichier  exploitable waiting.xml"), 1);

    nf::Description other = small("LATER");
    other.titre = "Bilan complet";
    nf::writeAged(waiting, other.xml(), home.clock().now(), 400);
    runBatch();
    runBatch();
    EXPECT_EQ(logCount("EMISSION ERR\tDocument introuvable\tLATER.txt\twaiting.xml"), 1);

    nf::writeAged(home.emission() + "/LATER.txt", "enfin\r\n", home.clock().now(), 400);
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 2);
    EXPECT_TRUE(emissionEntries().isEmpty());
}

// Once a mail was sent every tick runs a step: a missing routes file is said when it goes and its
// return when it comes back, not at each tick or batch.
TEST_F(NevoraEmissionTest, AMissingRoutesFileIsSaidWhenItGoesAndWhenItReturns) {
    const QByteArray missing = "*** ATTENTION fichier routes introuvable*** ";
    const QByteArray back = "*** fichier routes retrouvé*** ";
    drop("a.xml", small("R1"));
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1);
    QFile::remove(routesPath());
    drop("b.xml", small("R2"));
    for (int tick = 0; tick < 5; ++tick) app().TimerSendNextOne_Action();
    runBatch();
    runBatch();
    EXPECT_EQ(logCount(missing), 1);
    EXPECT_EQ(logCount(back), 0);
    EXPECT_EQ(smtp.messages().size(), 1);

    writeRoutes(nf::routes());
    app().TimerSendNextOne_Action();
    ASSERT_TRUE(waitFor([this] { return settled(); }));
    for (int tick = 0; tick < 3; ++tick) app().TimerSendNextOne_Action();
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 2);
    EXPECT_EQ(logCount(back), 1);

    QFile::remove(routesPath());
    drop("c.xml", small("R3"));
    runBatch();
    runBatch();
    EXPECT_EQ(logCount(missing), 2);
    EXPECT_EQ(emissionEntries(), (QStringList{"R3.txt", "c.xml"}));
}

// A program stopped in the middle of an archive (a document moved, the description not yet)
// finishes it at its next start: nothing is mailed again and nothing waits for the documents.
TEST_F(NevoraEmissionTest, AnArchiveCutShortIsFinishedAtTheNextStart) {
    nf::Description two = small("R1");
    two.documents << nf::Document{"R2", "pdf", "scan.pdf", nf::binary(64)};
    const QString description = drop("a.xml", two);
    const PendingArchive pending(home.path("Documents/") + PendingArchive::kFileName);
    QString why;
    const QByteArray root = QFile::encodeName(home.emission());
    ASSERT_TRUE(pending.begin(
        {{QFile::encodeName(description), {root + "/R1.txt", root + "/R2.pdf"}}, {}}, &why))
        << why.toStdString();
    ASSERT_TRUE(QFile::rename(home.emission() + "/R1.txt", home.sent() + "/R1.txt"));

    restart();
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_FALSE(home.logged("EMISSION ERR"));
    EXPECT_TRUE(home.logged("ARCHIVAGE REPRIS\ta.xml"));
    EXPECT_TRUE(emissionEntries().isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "R2.pdf", "a.xml"}));
    EXPECT_FALSE(QFileInfo::exists(pending.path()));

    // A mail archived whole leaves no record behind.
    drop("b.xml", small("R3"));
    runBatch();
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(pending.path()));
}

// A program stopped before the archive, a document that was to move corrected meanwhile: the
// resumed archive keeps the description and its documents to go again with the correction, as the
// archive does when it is not cut short.
TEST_F(NevoraEmissionTest, AResumedArchiveKeepsTheDescriptionOfACorrectedDocument) {
    nf::Description two = small("R1");
    two.documents << nf::Document{"R2", "pdf", "scan.pdf", nf::binary(64)};
    const QString description = drop("a.xml", two);
    const QByteArray root = QFile::encodeName(home.emission());
    const QByteArray xml = QFile::encodeName(description);
    FileVersions carried;
    for (const QByteArray& path : {xml, root + "/R1.txt", root + "/R2.pdf"})
        carried.insert(path, *FileVersion::read(path));
    const PendingArchive pending(home.path("Documents/") + PendingArchive::kFileName);
    QString why;
    ASSERT_TRUE(pending.begin({{xml, {root + "/R1.txt", root + "/R2.pdf"}}, {}, carried}, &why))
        << why.toStdString();
    nf::writeAged(home.emission() + "/R1.txt", "texte corrig\xe9\r\n", home.clock().now(), 400);

    restart();
    runBatch();
    RecordProperty("emission", emissionEntries().join(u',').toStdString());
    RecordProperty("sent", entries(home.sent()).join(u',').toStdString());
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "R2.pdf", "a.xml"}));
    EXPECT_TRUE(entries(home.sent()).isEmpty());
    EXPECT_EQ(logCount("ATTENTION\tFichier modifi\xc3\xa9 pendant l'envoi, laiss\xc3\xa9 pour le "
                       "prochain envoi\tR1.txt"),
              1);
    EXPECT_FALSE(QFileInfo::exists(pending.path()));

    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(
        home.decrypt(smtp.messages().first().plainTextBodyDecoded()).contains("texte corrig\xe9"));
    EXPECT_TRUE(emissionEntries().isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "R2.pdf", "a.xml"}));
}

// A program stopped right after it copied a document that another description still lists (the
// copy is published, the description not yet archived) finishes the archive at its next start
// without a second copy of the document.
TEST_F(NevoraEmissionTest, AStopAfterASharedDocumentWasCopiedCopiesItOnce) {
    drop("a.xml", small("R1"));
    drop("b.xml", small("R1"), 100);  // lists R1 as well, and is not ready yet
    app().settings().fdebug = true;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The program stops at the line written right after the copy.
        QObject::connect(&app(), &App::logViewChanged, [](const QString& view) {
            if (view.section(u'\n', 0, 0).contains(u"Archivage copie\tR1.txt")) ::_exit(0);
        });
        runBatch();
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(entries(home.sent()), QStringList{"R1.txt"});
    ASSERT_EQ(emissionEntries(), (QStringList{"R1.txt", "a.xml", "b.xml"}));

    restart();
    runBatch();
    EXPECT_TRUE(home.logged("ARCHIVAGE REPRIS\ta.xml"));
    EXPECT_FALSE(home.logged("Doublon archive fichier"));
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "a.xml"}));
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "b.xml"}));
}

// A record whose copy lies outside the sent folder (the sent folder changed while the program was
// stopped, or a broken record) writes nothing there: the document is archived into the sent
// folder as the folders stand.
TEST_F(NevoraEmissionTest, AResumedCopyIsMadeInTheSentFolderAlone) {
    const QString description = drop("a.xml", small("R1"));
    drop("b.xml", small("R1"), 100);  // lists R1 as well, and is not ready yet
    const QString elsewhere = home.path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const PendingArchive pending(home.path("Documents/") + PendingArchive::kFileName);
    QString why;
    const QByteArray root = QFile::encodeName(home.emission());
    ASSERT_TRUE(pending.begin(
        {{QFile::encodeName(description), {}}, {{root + "/R1.txt", elsewhere + "/R1.txt"}}}, &why))
        << why.toStdString();

    restart();
    runBatch();
    EXPECT_TRUE(home.logged("ARCHIVAGE REPRIS\ta.xml"));
    EXPECT_TRUE(entries(elsewhere).isEmpty());
    EXPECT_EQ(entries(home.sent()), (QStringList{"R1.txt", "a.xml"}));
    EXPECT_EQ(emissionEntries(), (QStringList{"R1.txt", "b.xml"}));
}

// Names as the file system holds them: a description that a Windows share named in Windows-1252
// is taken like any other and archived under that name's reading; a name that reads in no
// character set is held, with one line.
TEST_F(NevoraEmissionTest, DescriptionNamesInAnotherCharacterSet) {
    dropNative("r\xe9sultat.xml", small("R1"));
    dropNative("z\x81.xml", small("R2"));  // 0x81 is no Windows-1252 character

    runBatch();
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(home.logged("fichier  exploitable r\xc3\xa9sultat.xml"));
    EXPECT_TRUE(home.logged("EMISSION \tr\xc3\xa9sultat.xml"));
    EXPECT_EQ(entries(home.sent()),
              (QStringList{"R1.txt", QString::fromUtf8("r\xc3\xa9sultat.xml")}));
    EXPECT_EQ(logCount("EMISSION ERR"), 1);
    EXPECT_TRUE(home.logged("EMISSION ERR\tNom de fichier illisible\tz%81.xml\tFichier retenu"));
    EXPECT_EQ(rootNames(), (QList<QByteArray>{"R2.txt", "z\x81.xml"}));
}

// Documents found by the bytes their names have on disk: a description naming documents whose
// names a Windows share wrote in Windows-1252 (the XML carrying those same bytes) mails them
// under their names' reading and archives them, a document two descriptions list going with
// both; a document name that reads in no character set holds its description, with one line.
TEST_F(NevoraEmissionTest, DocumentNamesInAnotherCharacterSet) {
    const nf::Document packed{"r\xe9sultat", "pdf", "r\xe9sultat.pdf", nf::binary(100)};
    nf::Description first = small("cr\xe9");  // a text document, inlined
    first.documents << packed;
    nf::Description second = small();
    second.documents = {packed};
    nf::Description unreadable = small();
    unreadable.documents = {{"z\x81", "pdf", "scan.pdf", "x"}};
    dropNative("a.xml", first);
    dropNative("b.xml", second);
    dropNative("c.xml", unreadable);

    runBatch();
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 2);
    EXPECT_FALSE(home.logged("EMISSION ERR\tDocument introuvable"));
    const MailMessage mail = smtp.messages().first();
    const QString container = QString::fromUtf8("r\xc3\xa9sultat.pdf.mvz");
    ASSERT_EQ(mail.attachments().size(), 1);
    EXPECT_EQ(mail.attachments()[0].name, container);
    EXPECT_EQ(
        home.unpack(mail.attachments()[0].content),
        (QMap<QString, QByteArray>{{QString::fromUtf8("r\xc3\xa9sultat.pdf"), packed.content}}));
    const QByteArray text = home.decrypt(mail.plainTextBodyDecoded());
    EXPECT_TRUE(text.contains("------ Extraction Fichier 'cr.txt' ------\ntexte\n")) << text.data();
    EXPECT_TRUE(text.contains("Fichier Joint : r\xe9sultat.pdf (r\xe9sultat.pdf.mvz)\n"));
    EXPECT_EQ(smtp.messages()[1].attachments().value(0).name, container);

    const QString sent = home.sent() + '/';
    EXPECT_EQ(readFile(sent + QString::fromUtf8("cr\xc3\xa9.txt")), "texte\r\n");
    EXPECT_EQ(readFile(sent + QString::fromUtf8("r\xc3\xa9sultat.pdf")), packed.content);
    EXPECT_EQ(readFile(sent + QString::fromUtf8("r\xc3\xa9sultat-1.pdf")), packed.content);
    EXPECT_EQ(entries(home.sent()).size(), 5);
    EXPECT_EQ(logCount("EMISSION ERR"), 1);
    EXPECT_TRUE(
        home.logged("EMISSION ERR\tNom de fichier illisible\tz%81.pdf\tc.xml"
                    "\tFichier retenu"));
    EXPECT_EQ(rootNames(), (QList<QByteArray>{"c.xml", "z\x81.pdf"}));
}

// A description that can never be mailed as it stands: what makes it so is found before any key
// byte is given up, and it is held with one line, whatever the number of batches.
struct CannotGo {
    const char* name;
    QByteArray why;  // the reason in the held line
    std::function<void(nf::Description&)> shape;
    QString oversized;  // a document made larger than any container, "" for none
    bool deepRoot =
        false;  // the emission folder lies deep enough for its paths to pass 1,023 bytes
};

void PrintTo(const CannotGo& c, std::ostream* out) {
    *out << c.name;
}

class NevoraCannotGoTest : public NevoraEmissionTest,
                           public ::testing::WithParamInterface<CannotGo> {};

// The bound of the library's containers: what is packed never exceeds 199,999,999 bytes.
constexpr qint64 kOverContainerBound = 200000000;

const CannotGo kCannotGo[] = {
    {"DocumentOverTheContainerBound",
     "CONTENEUR ERR\t-53 (conteneur ou fichier trop gros)\tBIG.pdf",
     [](nf::Description& d) {
         d.documents << nf::Document{"BIG", "pdf", "scan.pdf", "x"};
     },
     "BIG.pdf"},
    {"NulInThePatientsName",
     "Texte contenant un octet nul",
     [](nf::Description& d) {
         d.patient = nf::Patient{};
         d.patient->nom = QByteArray("Le\0on", 5);
     },
     {}},
    {"NulInADocumentsOriginalName",
     "Texte contenant un octet nul",
     [](nf::Description& d) { d.documents.first().originalName = QByteArray("scan\0.pdf", 9); },
     {}},
    {"DocumentNamedInNoCharacterSet",
     "Nom de fichier illisible\tz%81.pdf",
     [](nf::Description& d) {
         d.documents << nf::Document{"z\x81", "pdf", "scan.pdf", "x"};
     },
     {}},
    // The library reads "|" as the separator of its list of files.
    {"SeparatorInADocumentsName",
     "CONTENEUR ERR\t-43 (chemin contenant le séparateur |)\tCR|2026.pdf",
     [](nf::Description& d) {
         d.documents << nf::Document{"CR|2026", "pdf", "cr.pdf", "x"};
     },
     {}},
    // 204 bytes in Windows-1252, 404 in UTF-8: no container can bear its name.
    {"WindowsNameOverTheNameBoundInUtf8",
     "CONTENEUR ERR\t-24 (nom du conteneur de plus de 255 octets)\t" +
         QString(200, QChar(0xe9)).toUtf8() + ".pdf",
     [](nf::Description& d) {
         d.documents << nf::Document{QByteArray(200, '\xe9'), "pdf", "long.pdf", "x"};
     },
     {}},
    {"PathOverTheLibrarysBound",
     "CONTENEUR ERR\t-1 (chemin de plus de 1023 octets)\t" + QByteArray(200, 'L') + ".pdf",
     [](nf::Description& d) {
         d.documents << nf::Document{QByteArray(200, 'L'), "pdf", "long.pdf", "x"};
     },
     {},
     true},
    // 950 unrouted recipients, each the postmaster's mailbox.
    {"RecipientsOverTheContainersField",
     "CONTENEUR ERR\t-1 (destinataires de plus de 9999 octets)",
     [](nf::Description& d) {
         for (int i = 0; i < 950; ++i) d.recipients << nf::Recipient{nf::kUnrouted};
     },
     {}},
};

TEST_P(NevoraCannotGoTest, KeyBytesStayUnspentOverThreeBatches) {
    const CannotGo& c = GetParam();
    nf::Description d = small("R1");
    // A document packed before the one at fault would give up key bytes at every batch.
    d.documents = {{"P1", "pdf", "first.pdf", nf::binary(300)}};
    c.shape(d);
    if (c.deepRoot) {
        QString deep = home.path("Deep");
        for (int i = 0; i < 4; ++i) deep += '/' + QString(200, u'd');
        ASSERT_TRUE(QDir().mkpath(deep));
        app().settings().fTxFolderItems = deep;
    }
    dropNative("cannot.xml", d);
    if (!c.oversized.isEmpty()) {
        QFile big(root() + '/' + c.oversized);
        ASSERT_TRUE(big.open(QIODevice::ReadWrite));
        ASSERT_TRUE(big.resize(kOverContainerBound));  // sparse: no 200 MB written
        big.setFileTime(home.clock().now().addSecs(-400), QFileDevice::FileModificationTime);
    }
    const QStringList before = emissionEntries();

    QList<qint32> user;
    QList<qint32> master;
    for (int batch = 0; batch < 3; ++batch) {
        runBatch();
        user << home.keyOffset("LABO");
        master << home.keyOffset("Master");
    }
    EXPECT_EQ(user, (QList<qint32>{0, 0, 0}));
    EXPECT_EQ(master, (QList<qint32>{0, 0, 0}));
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(logCount("EMISSION ERR"), 1) << home.logMessages().join('\n').constData();
    EXPECT_TRUE(home.logged("EMISSION ERR\t" + c.why + "\tcannot.xml\tFichier retenu"));
    EXPECT_EQ(emissionEntries(), before);
    EXPECT_TRUE(entries(home.sent()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Nevora, NevoraCannotGoTest, ::testing::ValuesIn(kCannotGo),
                         [](const auto& info) { return std::string(info.param.name); });

// A description held for its document is taken again once that document is replaced by one
// that can go, though the description itself is unchanged; after a restart too.
TEST_F(NevoraEmissionTest, AHeldDescriptionGoesOnceItsDocumentIsReplaced) {
    nf::Description d = small();
    d.documents = {{"BIG", "pdf", "scan.pdf", "x"}};
    dropNative("held.xml", d);
    QFile big(root() + "/BIG.pdf");
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    ASSERT_TRUE(big.resize(kOverContainerBound));  // sparse: no 200 MB written
    big.close();
    runBatch();
    runBatch();
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(logCount("EMISSION ERR\tCONTENEUR ERR\t-53"), 1);

    restart();
    writeNative("BIG.pdf", "%PDF small enough");
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1) << home.logMessages().join('\n').constData();
    EXPECT_EQ(home.unpack(smtp.messages().first().attachments().value(0).content),
              (QMap<QString, QByteArray>{{"BIG.pdf", "%PDF small enough"}}));
    EXPECT_TRUE(emissionEntries().isEmpty());
}

// A document listed twice in one description is packed once and attached once.
TEST_F(NevoraEmissionTest, ADocumentListedTwiceGoesOnce) {
    nf::Description d = small();
    const nf::Document scan{"P1", "pdf", "scan.pdf", nf::binary(300)};
    d.documents = {scan, scan};
    dropNative("twice.xml", d);
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1);
    const MailMessage mail = smtp.messages().first();
    ASSERT_EQ(mail.attachments().size(), 1);
    EXPECT_EQ(home.unpack(mail.attachments()[0].content),
              (QMap<QString, QByteArray>{{"P1.pdf", scan.content}}));
    const QByteArray text = home.decrypt(mail.plainTextBodyDecoded());
    EXPECT_EQ(text.count("Fichier Joint : scan.pdf (P1.pdf.mvz)\n"), 1) << text.constData();
    EXPECT_EQ(entries(home.sent()), (QStringList{"P1.pdf", "twice.xml"}));
}

// A routes file saved by a Windows editor opens with a UTF-8 byte order mark: its first route is
// read like every other, whether it is an "out" route (mailed) or an "in" route (not mailed).
TEST_F(NevoraEmissionTest, ARoutesFileWithAByteOrderMarkKeepsItsFirstRoute) {
    const struct {
        QByteArray firstRoute;
        QList<QByteArray> recipients;
    } cases[] = {
        {"CAB1\tcab1\tout\r\n", {"cab1@" + kRegional, "alice@" + kRegional}},
        {"CAB1\tcab1\tin\r\n", {"alice@" + kRegional}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstRoute.constData());
        writeRoutes("\xEF\xBB\xBF" + c.firstRoute + nf::routes());
        nf::Description d = small();
        d.recipients = {{"CAB1"}, {nf::kAlice}};
        drop("bom.xml", d);
        const qsizetype before = smtp.recipients().size();
        runBatch();
        EXPECT_EQ(smtp.recipients().mid(before), c.recipients);
        EXPECT_EQ(logCount("EMISSION SANS ROUTE\t"), 0);
    }
}

// A participant that no route names is said once for the mail, its documents going to the
// postmaster (a recipient) or its answers having nowhere to go (the emitter).
TEST_F(NevoraEmissionTest, AParticipantWithoutARouteIsSaidOncePerMail) {
    nf::Description d = small();
    d.emitter = "E-NOWHERE";
    d.recipients = {
        {nf::kUnrouted}, {nf::kAlice}, {nf::kUnrouted}, {"D-ELSEWHERE"}, {"D-OLD", "A"}};
    drop("sans.xml", d);
    runBatch();
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(smtp.recipients().contains(BuildSettings::kPostmasterAddress));
    QList<QByteArray> said;
    for (const QByteArray& line : home.logMessages())
        if (line.startsWith("EMISSION SANS ROUTE\t")) said << line;
    EXPECT_EQ(said,
              (QList<QByteArray>{"EMISSION SANS ROUTE\temetteur\tE-NOWHERE\tsans.xml",
                                 "EMISSION SANS ROUTE\tdestinataire\tD-NOWHERE\tsans.xml",
                                 "EMISSION SANS ROUTE\tdestinataire\tD-ELSEWHERE\tsans.xml"}));
}

// A comment of the description is not markup: a recipient commented out is not mailed, and a
// recipients block commented out before the real one does not stand in for it.
TEST_F(NevoraEmissionTest, CommentedMarkupOfADescriptionIsNotRead) {
    const QByteArray bob =
        "<MSGDESTINATAIRE>" + nf::element("IDNEVORADESTINATAIRE", nf::kBob) + "</MSGDESTINATAIRE>";
    const struct {
        const char* what;
        QByteArray from;
        QByteArray to;
    } cases[] = {
        {"commented recipient", "<MSGDESTINATAIRES>\n",
         "<MSGDESTINATAIRES>\n<!-- " + bob + " -->\n"},
        {"commented block first", "<MSGDESTINATAIRES>\n",
         "<!--\n<MSGDESTINATAIRES>" + bob + "</MSGDESTINATAIRES>\n-->\n<MSGDESTINATAIRES>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const nf::Description d = small();
        const QString path = drop("commented.xml", d);
        QByteArray xml = d.xml();
        ASSERT_TRUE(xml.contains(c.from));
        xml.replace(c.from, c.to);
        ASSERT_FALSE(nf::writeAged(path, xml, home.clock().now(), 400).isEmpty());
        const qsizetype before = smtp.recipients().size();
        runBatch();
        EXPECT_EQ(smtp.recipients().mid(before), (QList<QByteArray>{"alice@" + kRegional}));
    }
}

// The library's packing, with the metadata of a file of the mail touched while the containers are
// packed, as an on-access scanner does when the library opens a document.
class TouchingCipher final : public NevoraCipher {
public:
    // done: whether the touch was made (it outlives the cipher, which the step drops).
    TouchingCipher(QString touched, MetadataTouch::Touch how, bool& done)
        : touched_(std::move(touched)), how_(how), done_(done) {}
    int32_t pack(const QByteArray& source, const QByteArray& container, const QByteArray& key,
                 const QByteArray& keyFolder, const QByteArray& recipients) override {
        done_ = done_ || MetadataTouch::touch(touched_, how_);
        return real_.pack(source, container, key, keyFolder, recipients);
    }
    int32_t encrypt(const QByteArray& text, QByteArray& encrypted, const QByteArray& key,
                    const QByteArray& keyFolder, const QByteArray& recipients,
                    const QByteArray& param) override {
        return real_.encrypt(text, encrypted, key, keyFolder, recipients, param);
    }

private:
    QString touched_;
    MetadataTouch::Touch how_;
    bool& done_;
    PluginNevoraCipher real_;
};

class NevoraPackingTouchTest
    : public NevoraEmissionTest,
      public ::testing::WithParamInterface<std::tuple<bool, MetadataTouch::Touch>> {};

// The mail carries the bytes it was judged by: a description or a document whose metadata alone
// was touched while the containers were packed is the version the mail carries, so the archive,
// the kept mail and the size record all take it as it went.
TEST_P(NevoraPackingTouchTest, AFileTouchedWhileThePackingRunsIsTheVersionTheMailCarries) {
    const auto [description, how] = GetParam();
    nf::Description d = small();
    d.documents = {{"CR1", "pdf", "cr.pdf", nf::binary(3000)}};
    const QString xml = drop(QStringLiteral("a.xml"), d);
    const QString touched = description ? xml : root() + QStringLiteral("/CR1.pdf");
    bool touchedWhilePacking = false;
    NevoraEmissionServices services;
    services.passesOver = [](const FolderEntry&) { return false; };
    services.setAside = [](const FolderEntry&) {};
    services.hold = [](const FolderEntry&, const QByteArray&, const QList<QByteArray>&) {};
    services.keyOf = [this](const QByteArray&) { return app().settings().fdefaultKey; };
    services.libraryText = nevora_test::libraryText;
    std::optional<NevoraOutgoingMail> handed;
    services.handOver = [&](NevoraOutgoingMail&& mail) { handed = std::move(mail); };
    services.makeCipher = [&]() -> std::unique_ptr<NevoraCipher> {
        return std::make_unique<TouchingCipher>(touched, how, touchedWhilePacking);
    };
    const GatewaySettings& g = app().settings();
    NevoraEmissionNotices notices;
    NevoraEmissionStep step({root(),
                             routesPath(),
                             home.privateTemp(),
                             {g.femail, g.fdefaultKey, g.fKeyFolderPath, g.faccentsFichierAPoster,
                              NevoraDomains::fromBuildSettings()},
                             {},
                             home.path(QStringLiteral("Documents")),
                             {}},
                            std::move(services), app(), notices);
    qsizetype position = 1;
    ASSERT_EQ(step.run(position, home.clock().now()), NevoraEmissionStep::Outcome::HandedOver);
    ASSERT_TRUE(handed);
    if (!touchedWhilePacking)
        GTEST_SKIP() << "the file system refuses " << MetadataTouch::nameOf(how);
    ASSERT_EQ(handed->versions.size(), 2);
    const QList<QByteArray> changed = FileVersion::changed(handed->versions);
    EXPECT_TRUE(changed.isEmpty()) << changed.join(' ').constData();
    EXPECT_TRUE(FileVersion::allStand(handed->versions));
}

INSTANTIATE_TEST_SUITE_P(
    DescriptionOrDocument, NevoraPackingTouchTest,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(MetadataTouch::Touch::Chmod, MetadataTouch::Touch::Xattr,
                                         MetadataTouch::Touch::Link)),
    [](const ::testing::TestParamInfo<std::tuple<bool, MetadataTouch::Touch>>& info) {
        return std::string(std::get<0>(info.param) ? "Description" : "Document") +
               MetadataTouch::nameOf(std::get<1>(info.param));
    });

}  // namespace
