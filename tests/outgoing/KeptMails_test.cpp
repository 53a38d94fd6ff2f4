// A mail spends its key bytes once. Nothing is built before the server has been reached (the
// connection made, the greeting, TLS and the login through), so a server that stays away costs no
// key byte, whatever the backlog or a restart; a mail that a server refuses or a link cut after the
// login keeps from leaving is handed over again by the next batches, in every mode, as long as what
// it carries and the settings that shaped it are unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QThread>
#include <tuple>

#include "../support/CallFaults.h"
#include "../support/ImmutableFolder.h"
#include "../support/MailPeers.h"
#include "../support/MetadataTouch.h"
#include "../support/NevoraFixture.h"
#include "BuildSettings.h"
#include "SmtpClient.h"
#include "outgoing/OutgoingPipeline.h"
#include "support/EmissionHome.h"

using namespace EmissionTest;
using MailPeers::FakeSmtp;
namespace nf = NevoraFixture;

namespace {

enum class Failure {
    ConnectionRefused,
    LoginRefused,
    LinkCutAfterGreeting,
    LinkCutAfterLogin,
    Mail4xx,
    Mail5xx
};
enum class Mode { Text, Binary, Nevora };

const char* nameOf(Failure failure) {
    switch (failure) {
        case Failure::ConnectionRefused:
            return "ConnectionRefused";
        case Failure::LoginRefused:
            return "LoginRefused";
        case Failure::LinkCutAfterGreeting:
            return "LinkCutAfterGreeting";
        case Failure::LinkCutAfterLogin:
            return "LinkCutAfterLogin";
        case Failure::Mail4xx:
            return "Mail4xx";
        case Failure::Mail5xx:
            return "Mail5xx";
    }
    return "";
}

// Whether the server is reached, so that the mail is built, before the failure.
bool reachesServer(Failure failure) {
    return failure == Failure::LinkCutAfterLogin || failure == Failure::Mail4xx ||
           failure == Failure::Mail5xx;
}

const char* nameOf(Mode mode) {
    switch (mode) {
        case Mode::Text:
            return "Text";
        case Mode::Binary:
            return "Binary";
        case Mode::Nevora:
            return "Nevora";
    }
    return "";
}

constexpr qsizetype kDocumentBytes = 20000;

class KeptMailsTest : public ::testing::Test {
protected:
    KeptMailsTest() {
        configure();
        reception_kit::writeFile(home.path("Documents/RoutesNevora.txt"), nf::routes());
        FakeSmtp down;
        downHost = down.host();
    }
    void configure() {
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
    }
    void useMode(Mode mode) {
        app().settings().fCheckBoxTxPJ = mode == Mode::Binary;
        app().settings().fFxNevora = mode == Mode::Nevora;
    }
    // The program stopped and started again on the same home, in the same mode, the server
    // failing as before.
    void restart(Mode mode, Failure failure) {
        home.restart();
        configure();
        useMode(mode);
        failWith(failure);
    }

    App& app() { return home.app(); }
    EmissionState& state() { return OutgoingPipeline::stateOf(home.window().emissionPipeline()); }

    // The document of the mode, dropped where the mode takes it: the path of the file whose mail
    // it is (the document, or the description in the Nevora mode).
    QString dropDocument(Mode mode, const QByteArray& content) {
        useMode(mode);
        if (mode != Mode::Nevora) return home.drop("CAB1", "doc.dat", content);
        nf::Description d;
        d.titre = "Bilan";
        d.recipients = {{nf::kAlice}};
        d.documents = {{"DOC", "dat", "doc.dat", content}};
        return nf::drop(home.emission(), "a.xml", d, home.clock().now());
    }

    // The server fails as failure says: smtp or, for a refused connection, no server at all.
    void failWith(Failure failure) {
        app().settings().fsmtp = smtp.host();
        switch (failure) {
            case Failure::ConnectionRefused:
                app().settings().fsmtp = downHost;
                return;
            case Failure::LoginRefused:
                app().settings().fCheckBoxAuth = true;
                app().settings().fcomptepop3 = "labo";
                app().settings().fpassword = "secret";
                return smtp.setMode(FakeSmtp::Mode::RefuseLogin);
            case Failure::LinkCutAfterGreeting:
                return smtp.setMode(FakeSmtp::Mode::HangUpAfterGreeting);
            case Failure::LinkCutAfterLogin:
                return smtp.setMode(FakeSmtp::Mode::DropAtData);
            case Failure::Mail4xx:
                smtp.setMessageReply("451 4.3.0 try again later");
                return smtp.setMode(FakeSmtp::Mode::RefuseMessage);
            case Failure::Mail5xx:
                smtp.setMessageReply("554 5.6.0 message refused");
                return smtp.setMode(FakeSmtp::Mode::RefuseMessage);
        }
    }
    void serverBack() {
        app().settings().fsmtp = smtp.host();
        app().settings().fCheckBoxAuth = false;
        smtp.setMode(FakeSmtp::Mode::Accept);
    }

    // The user key's and the master key's offsets.
    QPair<qint32, qint32> offsets() { return {home.keyOffset("LABO"), home.keyOffset("Master")}; }

    // What the delivered mail carries of the document, as its recipient reads it.
    QByteArray carried(Mode mode, const MailMessage& mail) {
        if (mode == Mode::Text) return home.decrypt(mail.plainTextBodyDecoded());
        if (mail.attachments().size() != 1) return "attachments: " + QByteArray::number(0);
        const QMap<QString, QByteArray> files = home.unpack(mail.attachments().first().content);
        return files.size() == 1 ? files.first() : QByteArray("unpacked nothing");
    }
    // The document as the mail carries it: text goes as Windows text with LF line ends.
    static QByteArray asCarried(Mode mode, QByteArray content) {
        return mode == Mode::Text ? content.replace("\r\n", "\n") : content;
    }
    static QByteArray contentFor(Mode mode) {
        return mode == Mode::Text ? nf::windowsText(kDocumentBytes) : nf::binary(kDocumentBytes);
    }
    int logCount(const QByteArray& prefix) const {
        int n = 0;
        for (const QByteArray& m : home.logMessages()) n += m.startsWith(prefix) ? 1 : 0;
        return n;
    }

    Home home;
    FakeSmtp smtp;
    // An address where nothing listens any more: every connection is refused.
    QByteArray downHost;
};

class KeptMailsTable : public KeptMailsTest,
                       public ::testing::WithParamInterface<std::tuple<Failure, Mode>> {};

// Three failed batches spend no key byte when the server was never reached, and those of the first
// batch alone when it was; once the server is back, the mail goes (the kept one as it was built),
// readable, and its file is archived.
TEST_P(KeptMailsTable, AMailThatCouldNotGoSpendsItsKeyBytesOnce) {
    const auto [failure, mode] = GetParam();
    const QByteArray content = contentFor(mode);
    const QString source = dropDocument(mode, content);
    failWith(failure);
    const QPair<qint32, qint32> before = offsets();
    QList<QPair<qint32, qint32>> spent;
    for (int batch = 0; batch < 3; ++batch) {
        runBatch(home);
        ASSERT_TRUE(QFileInfo::exists(source));
        spent << offsets();
    }
    RecordProperty("offsets", QStringLiteral("%1/%2 %3/%4 %5/%6")
                                  .arg(spent[0].first)
                                  .arg(spent[0].second)
                                  .arg(spent[1].first)
                                  .arg(spent[1].second)
                                  .arg(spent[2].first)
                                  .arg(spent[2].second)
                                  .toStdString());
    EXPECT_TRUE(home.logged("EMISSION ERR\t"));
    if (reachesServer(failure)) {
        EXPECT_GT(spent[0].first, before.first);
        EXPECT_GT(spent[0].second, before.second);
    } else {
        EXPECT_EQ(spent[0], before);
        EXPECT_EQ(state().keptMails().size(), 0);
    }
    EXPECT_EQ(spent[1], spent[0]);
    EXPECT_EQ(spent[2], spent[0]);
    EXPECT_TRUE(smtp.mails().isEmpty());

    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    if (reachesServer(failure)) {
        EXPECT_EQ(offsets(), spent[0]);
    } else {
        EXPECT_GT(offsets().first, before.first);
        EXPECT_GT(offsets().second, before.second);
    }
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(app().status().sentCount(), 1);
    EXPECT_EQ(state().keptMails().size(), 0);
}

const auto kEveryMode = ::testing::Values(Mode::Text, Mode::Binary, Mode::Nevora);
const auto tableName = [](const ::testing::TestParamInfo<std::tuple<Failure, Mode>>& info) {
    return std::string(nameOf(std::get<0>(info.param))) + nameOf(std::get<1>(info.param));
};

INSTANTIATE_TEST_SUITE_P(
    EveryFailureInEveryMode, KeptMailsTable,
    ::testing::Combine(::testing::Values(Failure::ConnectionRefused, Failure::LoginRefused,
                                         Failure::LinkCutAfterGreeting, Failure::LinkCutAfterLogin,
                                         Failure::Mail4xx, Failure::Mail5xx),
                       kEveryMode),
    tableName);

class ServerAwayTable : public KeptMailsTest,
                        public ::testing::WithParamInterface<std::tuple<Failure, Mode>> {};

// Nothing kept in memory survives a restart, and nothing needs to: batches after restarts, the
// server still away, spend no key byte either.
TEST_P(ServerAwayTable, RestartsWhileTheServerIsAwaySpendNoKeyByte) {
    const auto [failure, mode] = GetParam();
    const QByteArray content = contentFor(mode);
    const QString source = dropDocument(mode, content);
    failWith(failure);
    const QPair<qint32, qint32> before = offsets();
    runBatch(home);
    for (int restarts = 0; restarts < 2; ++restarts) {
        restart(mode, failure);
        runBatch(home);
        EXPECT_EQ(offsets(), before) << "after restart " << restarts + 1;
    }
    ASSERT_TRUE(QFileInfo::exists(source));

    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    EXPECT_FALSE(QFileInfo::exists(source));
}

INSTANTIATE_TEST_SUITE_P(EveryFailureBeforeTheServerIsReached, ServerAwayTable,
                         ::testing::Combine(::testing::Values(Failure::ConnectionRefused,
                                                              Failure::LoginRefused,
                                                              Failure::LinkCutAfterGreeting),
                                            kEveryMode),
                         tableName);

// A server that stays away, with a backlog the kept mails could not hold: no batch encrypts
// anything, and the first failure ends each batch.
TEST_F(KeptMailsTest, PastTheCapNoKeyByteGoesWhileTheServerIsAway) {
    useMode(Mode::Binary);
    for (int i = 0; i < 3; ++i)
        home.drop("CAB1", QStringLiteral("scan%1.dat").arg(i), nf::binary(kDocumentBytes + i));
    // Room for one mail alone.
    state().keptMails().setMaxBytes(kDocumentBytes + kDocumentBytes / 2);
    failWith(Failure::ConnectionRefused);
    const QPair<qint32, qint32> before = offsets();
    for (int batch = 1; batch <= 3; ++batch) {
        runBatch(home);
        EXPECT_EQ(offsets(), before) << "batch " << batch;
    }
    EXPECT_EQ(logCount("EMISSION ERR\t"), 3);

    serverBack();
    runBatch(home);
    EXPECT_EQ(smtp.messages().size(), 3);
    EXPECT_TRUE(entries(home.emission() + "/CAB1").isEmpty());
}

// A server that refuses the mails: those the cap leaves out are built again at each batch, and
// each is said once, not at every batch.
TEST_F(KeptMailsTest, AMailLeftOutByTheCapIsSaidOnce) {
    useMode(Mode::Binary);
    for (int i = 0; i < 3; ++i)
        home.drop("CAB1", QStringLiteral("scan%1.dat").arg(i), nf::binary(kDocumentBytes + i));
    state().keptMails().setMaxBytes(kDocumentBytes + kDocumentBytes / 2);
    failWith(Failure::Mail4xx);
    for (int batch = 1; batch <= 3; ++batch) runBatch(home);
    EXPECT_EQ(state().keptMails().size(), 1);
    EXPECT_EQ(logCount("ATTENTION\tMessage non gardé"), 2);
    EXPECT_TRUE(
        home.logged("ATTENTION\tMessage non gardé après l'échec de l'envoi (limite "
                    "atteinte), crypté à nouveau au prochain envoi\tscan1.dat"));

    serverBack();
    runBatch(home);
    EXPECT_EQ(smtp.messages().size(), 3);
    EXPECT_EQ(logCount("ATTENTION\tMessage non gardé"), 2);
}

enum class Silence { BeforeGreeting, AfterData };

class TimeOutTable : public KeptMailsTest,
                     public ::testing::WithParamInterface<std::tuple<Silence, Mode>> {};

// A server that never answers: the scheduler's time-out ends the batch. Silent from its greeting,
// nothing was built; silent once it had the mail, the mail is kept as after any other failure.
TEST_P(TimeOutTable, AMailStoppedByTheTimeOutIsKeptOrNeverBuilt) {
    const auto [silence, mode] = GetParam();
    const QByteArray content = contentFor(mode);
    const QString source = dropDocument(mode, content);
    app().settings().fsmtp = smtp.host();
    app().settings().fAutoSendAtLaunch = true;
    home.window().TCPSocket1().setTimeoutMs(10 * 60 * 1000);
    smtp.setMode(silence == Silence::BeforeGreeting ? FakeSmtp::Mode::Silent
                                                    : FakeSmtp::Mode::SilentAfterData);
    const QPair<qint32, qint32> before = offsets();
    app().TimerTx_Action();
    ASSERT_TRUE(state().mailInFlight());
    if (silence == Silence::AfterData) {
        ASSERT_TRUE(waitFor([&] { return offsets() != before; }));
    }
    const QPair<qint32, qint32> spent = offsets();
    home.clock().advanceSeconds(100);
    app().TimerTx_Action();
    ASSERT_TRUE(state().mailInFlight());
    home.clock().advanceSeconds(1);
    app().TimerTx_Action();
    ASSERT_FALSE(state().mailInFlight());
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_TRUE(home.logged("EMISSION ERR\tTIMEOUT"));
    EXPECT_EQ(state().keptMails().size(), silence == Silence::AfterData ? 1 : 0);
    if (silence == Silence::BeforeGreeting) {
        EXPECT_EQ(offsets(), before);
    }

    app().settings().fAutoSendAtLaunch = false;
    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    if (silence == Silence::AfterData) {
        EXPECT_EQ(offsets(), spent);
    }
    EXPECT_FALSE(QFileInfo::exists(source));
}

INSTANTIATE_TEST_SUITE_P(
    EverySilenceInEveryMode, TimeOutTable,
    ::testing::Combine(::testing::Values(Silence::BeforeGreeting, Silence::AfterData), kEveryMode),
    [](const ::testing::TestParamInfo<std::tuple<Silence, Mode>>& info) {
        return std::string(std::get<0>(info.param) == Silence::BeforeGreeting ? "BeforeGreeting"
                                                                              : "AfterData") +
               nameOf(std::get<1>(info.param));
    });

class KeptMailsByMode : public KeptMailsTest, public ::testing::WithParamInterface<Mode> {};

// A kept mail goes only as it was built: a document rewritten, or a setting that shapes the mail
// changed, builds it afresh (the new bytes go, and only they); a document gone drops it.
TEST_P(KeptMailsByMode, AKeptMailGoesOnlyWhileItsFilesAndSettingsAreAsTheyWere) {
    const Mode mode = GetParam();
    const QString source = dropDocument(mode, contentFor(mode));
    const QString document =
        mode == Mode::Nevora ? home.emission() + "/DOC.dat" : home.emission() + "/CAB1/doc.dat";
    failWith(Failure::Mail4xx);
    runBatch(home);
    const QPair<qint32, qint32> first = offsets();
    ASSERT_EQ(state().keptMails().size(), 1);

    const QByteArray rewritten = contentFor(mode).left(kDocumentBytes / 2) + "corrig\xE9";
    nf::writeAged(document, rewritten, home.clock().now(), 400);
    runBatch(home);
    const QPair<qint32, qint32> second = offsets();
    EXPECT_GT(second.first, first.first);
    EXPECT_EQ(state().keptMails().size(), 1);

    app().settings().femail = "autre@example.test";
    runBatch(home);
    EXPECT_GT(offsets().first, second.first);

    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, rewritten));
    EXPECT_EQ(smtp.messages().first().envelopeSender(), "autre@example.test");

    // A mail kept for a document that then goes away is dropped at the next batch.
    const QString other = mode == Mode::Nevora ? source : home.drop("CAB1", "b.dat", "b");
    if (mode == Mode::Nevora) dropDocument(mode, contentFor(mode));
    failWith(Failure::Mail4xx);
    runBatch(home);
    ASSERT_EQ(state().keptMails().size(), 1);
    QFile::remove(other);
    runBatch(home);
    EXPECT_EQ(state().keptMails().size(), 0);
}

// A document corrected in place with its size and time kept (a writer that stamps the exam date,
// touch -r, cp -p, rsync -t --inplace) is no longer the one the kept mail carries: the mail is
// built afresh and only the corrected text goes.
TEST_P(KeptMailsByMode, ADocumentCorrectedWithItsTimeSetBackIsMailedAsCorrected) {
    const Mode mode = GetParam();
    QByteArray content = contentFor(mode);
    dropDocument(mode, content);
    const QString document =
        mode == Mode::Nevora ? home.emission() + "/DOC.dat" : home.emission() + "/CAB1/doc.dat";
    failWith(Failure::Mail4xx);
    runBatch(home);
    const QPair<qint32, qint32> first = offsets();
    ASSERT_EQ(state().keptMails().size(), 1);

    const QByteArray encoded = QFile::encodeName(document);
    struct stat before {};
    ASSERT_EQ(::stat(encoded.constData(), &before), 0);
    // The change time moves by the kernel's coarse tick: let one pass since the stamp.
    QThread::msleep(20);
    content[kDocumentBytes / 2] = content[kDocumentBytes / 2] == 'x' ? 'y' : 'x';
    reception_kit::writeFile(document, content);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);

    serverBack();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    EXPECT_GT(offsets().first, first.first);
    EXPECT_FALSE(QFileInfo::exists(document));
}

// A kept mail whose document had its metadata alone touched (a chmod to its mode, an extended
// attribute) still carries it: it goes as it is once the server takes it, with no key byte more.
TEST_P(KeptMailsByMode, AKeptMailWhoseDocumentsMetadataAloneChangedGoesAsItIs) {
    const Mode mode = GetParam();
    const QByteArray content = contentFor(mode);
    dropDocument(mode, content);
    const QString document =
        mode == Mode::Nevora ? home.emission() + "/DOC.dat" : home.emission() + "/CAB1/doc.dat";
    failWith(Failure::Mail4xx);
    runBatch(home);
    const QPair<qint32, qint32> first = offsets();
    ASSERT_EQ(state().keptMails().size(), 1);
    ASSERT_TRUE(MetadataTouch::touch(document, MetadataTouch::Touch::Chmod));
    if (!MetadataTouch::touch(document, MetadataTouch::Touch::Xattr))
        GTEST_SKIP() << "no user.* extended attributes here";

    serverBack();
    runBatch(home);
    RecordProperty("offset_kept", first.first);
    RecordProperty("offset_after_sent", offsets().first);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    EXPECT_EQ(offsets(), first);
    EXPECT_FALSE(QFileInfo::exists(document));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, KeptMailsByMode,
                         ::testing::Values(Mode::Text, Mode::Binary, Mode::Nevora),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(nameOf(info.param));
                         });

// Past the cap a failed mail is not kept (it is built afresh at its next step); the mails kept
// already stay.
TEST(KeptMailsCap, NoMoreThanTheCapIsKept) {
    KeptMails kept;
    const auto mailOf = [](const QByteArray& path, qint64 size) {
        OutgoingMail mail;
        mail.record.file = FolderEntry::named(path);
        mail.record.version.stamp.size = size;
        return KeptMails::Kept{mail, {}};
    };
    kept.keep(mailOf("/a", KeptMails::kMaxBytes / 2));
    kept.keep(mailOf("/b", KeptMails::kMaxBytes / 2));
    EXPECT_EQ(kept.size(), 2);
    kept.keep(mailOf("/c", 1));
    EXPECT_EQ(kept.size(), 2);
    // A file kept again takes its own place, not more.
    kept.keep(mailOf("/a", KeptMails::kMaxBytes / 2));
    EXPECT_EQ(kept.size(), 2);
}

// A refusal for size ends when a server takes the mail: the document remembered after a 552 from
// a server that named no limit is said again at the next start and stays unencrypted while the
// server names none; once it advertises a limit the mail fits under, the document goes, and is
// forgotten.
class SizeRefusalEnds : public KeptMailsTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(SizeRefusalEnds, ARememberedDocumentGoesToAServerThatAdvertisesALimitItFitsUnder) {
    const Mode mode = GetParam();
    constexpr qint64 kLimit = 10000;
    const QString record = home.path(QStringLiteral("Documents/ZoreviMV-TropGros.txt"));
    serverBack();
    smtp.setSizeLimit(kLimit, false);
    const QByteArray content = contentFor(mode);
    const QString source = dropDocument(mode, content);
    runBatch(home);
    ASSERT_EQ(smtp.refusedForSize(), 1);
    ASSERT_TRUE(home.logged("EMISSION ERR\tRefusé par le serveur pour sa taille"));
    const qint32 refusedAt = offsets().first;

    home.restart();
    configure();
    useMode(mode);
    serverBack();
    smtp.setSizeLimit(kLimit, false);
    EXPECT_EQ(logCount("ATTENTION\tRetenu depuis un refus du serveur pour sa taille"), 0);
    runBatch(home);
    EXPECT_EQ(logCount("ATTENTION\tRetenu depuis un refus du serveur pour sa taille"), 1);
    EXPECT_EQ(offsets().first, refusedAt);
    EXPECT_EQ(smtp.refusedForSize(), 1);

    // The limit raised, as the README says, and advertised: no session is opened for the
    // document alone again in this run; the next run asks.
    smtp.setSizeLimit(1000 * 1000, true);
    runBatch(home);
    EXPECT_TRUE(smtp.messages().isEmpty());
    home.restart();
    configure();
    useMode(mode);
    serverBack();
    for (int batch = 0; batch < 2; ++batch) runBatch(home);
    RecordProperty("mails", int(smtp.mails().size()));
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_FALSE(readFile(record).contains(QFile::encodeName(QFileInfo(source).fileName())));
    EXPECT_EQ(smtp.refusedForSize(), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, SizeRefusalEnds, kEveryMode,
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(nameOf(info.param));
                         });

// A document whose key's use could not be recorded (the records folder not writable for a
// moment: -3002) waits, using no key byte, and goes once the folder can be written again, with no
// key file changed and no restart, in every mode.
class KeyUseRecordWait : public KeptMailsTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(KeyUseRecordWait, AWaitForTheKeyUseRecordEndsOnceItCanBeWritten) {
    const Mode mode = GetParam();
    serverBack();
    const QString marks = home.path(QStringLiteral("Documents/ZoreviMV-Clefs-Usage"));
    ASSERT_TRUE(QDir().mkpath(marks));
    const QByteArray content = contentFor(mode);
    const QString source = dropDocument(mode, content);
    const QPair<qint32, qint32> before = offsets();
    {
        ImmutableFolder frozen(marks);
        if (!frozen.set()) GTEST_SKIP() << "chattr +i refused";
        runBatch(home);
        EXPECT_TRUE(smtp.mails().isEmpty());
        EXPECT_EQ(offsets(), before);
        EXPECT_TRUE(QFileInfo::exists(source));
    }
    for (int batch = 0; batch < 2; ++batch) runBatch(home);
    RecordProperty("mails", int(smtp.mails().size()));
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, content));
    EXPECT_FALSE(QFileInfo::exists(source));
}

// The same when the record of the key's use cannot be read (the notice names it) or the
// Documents volume is full: the wait ends with its cause, at the next batch after the record is
// removed or space is freed, with no key file changed and no restart.
TEST_P(KeyUseRecordWait, AWaitForTheKeyUseRecordEndsWithItsCause) {
    const Mode mode = GetParam();
    serverBack();
    const QString marks = home.path(QStringLiteral("Documents/ZoreviMV-Clefs-Usage"));
    // A first document, so that each key has its record.
    dropDocument(mode, contentFor(mode));
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "Documents full" : "record unreadable");
        const QByteArray content = contentFor(mode);
        const QString source = dropDocument(mode, content);
        const QString record = QDir(marks)
                                   .entryInfoList({QStringLiteral("Master.*")}, QDir::Files)
                                   .value(0)
                                   .filePath();
        if (full) {
            CallFaults::Watch({QFileInfo(marks).canonicalFilePath().toStdString()});
            CallFaults::FailAt(0, ENOSPC, true);
        } else {
            ASSERT_FALSE(record.isEmpty());
            ASSERT_TRUE(QFile::remove(record));
            ASSERT_TRUE(QDir().mkpath(record));
        }
        const QPair<qint32, qint32> before = offsets();
        const qsizetype mails = smtp.messages().size();
        for (int batch = 0; batch < 2; ++batch) runBatch(home);
        EXPECT_EQ(smtp.messages().size(), mails);
        EXPECT_EQ(offsets(), before);
        if (full) {
            CallFaults::Stop();
        } else {
            ASSERT_TRUE(QDir(record).removeRecursively());
        }
        runBatch(home);
        ASSERT_EQ(smtp.messages().size(), mails + 1);
        EXPECT_EQ(carried(mode, smtp.messages().last()), asCarried(mode, content));
        EXPECT_FALSE(QFileInfo::exists(source));
    }
}

// The volume holding the key folder is full (a share, or a copy-on-write file system where a
// header rewrite needs a new block) while Documents is writable: a document waits three batches
// and goes once space is freed, its mail taking the key bytes that follow the last mail's, as if
// the three batches had never been.
TEST_P(KeyUseRecordWait, BatchesWhileTheKeyFolderIsFullSpendNoKeyByte) {
    const Mode mode = GetParam();
    serverBack();
    const QByteArray content = contentFor(mode);
    // The key bytes one mail of this document takes, sent with room to spare.
    dropDocument(mode, content);
    QPair<qint32, qint32> before = offsets();
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    const qint32 masterSpan = offsets().second - before.second;
    const QString source = dropDocument(mode, content);
    before = offsets();
    CallFaults::Watch(
        {QFileInfo(home.path(QStringLiteral("program/Clefs"))).canonicalFilePath().toStdString()});
    CallFaults::FailAt(0, ENOSPC, true);
    for (int batch = 0; batch < 3; ++batch) runBatch(home);
    CallFaults::Stop();
    EXPECT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(source));
    runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 2);
    EXPECT_EQ(carried(mode, smtp.messages().last()), asCarried(mode, content));
    RecordProperty(
        "master",
        QStringLiteral("%1 -> %2").arg(before.second).arg(offsets().second).toStdString());
    EXPECT_EQ(offsets().second, before.second + masterSpan) << "Master key bytes skipped";
}

// Documents on a file system that has no flush for folders (a folder's fsync answers EINVAL:
// CIFS before Linux 4.17, some Ceph volumes, 9p, a virtual machine's shared folder): three
// documents are encrypted and mailed in one batch, each readable, each archived, and the file
// system is said once.
TEST_P(KeyUseRecordWait, AFileSystemThatCannotFlushAFolderStillSends) {
    const Mode mode = GetParam();
    serverBack();
    useMode(mode);
    QList<QByteArray> contents;
    QStringList sources;
    for (int i = 1; i <= 3; ++i) {
        const QByteArray content = contentFor(mode) + QByteArray::number(i);
        const QByteArray id = "DOC" + QByteArray::number(i);
        if (mode == Mode::Nevora) {
            nf::Description d;
            d.idMessage = "M-000" + QByteArray::number(i);
            d.titre = "Bilan";
            d.recipients = {{nf::kAlice}};
            d.documents = {{id, "dat", id + ".dat", content}};
            sources << nf::drop(home.emission(), QStringLiteral("m%1.xml").arg(i), d,
                                home.clock().now());
            sources << home.emission() + "/" + QString::fromLatin1(id) + ".dat";
        } else {
            sources << home.drop("CAB1", QString::fromLatin1(id) + ".dat", content);
        }
        contents << content;
    }
    const QPair<qint32, qint32> before = offsets();
    CallFaults::FailFolderFlushesUnder(
        QFileInfo(home.path(QStringLiteral("."))).canonicalFilePath().toStdString(), EINVAL);
    runBatch(home);
    CallFaults::Stop();
    RecordProperty("mails", int(smtp.messages().size()));
    ASSERT_EQ(smtp.messages().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(carried(mode, smtp.messages()[i]), asCarried(mode, contents[i])) << i;
    EXPECT_GT(offsets().first, before.first);
    EXPECT_GT(offsets().second, before.second);
    for (const QString& source : sources)
        EXPECT_FALSE(QFileInfo::exists(source)) << source.toStdString();
    EXPECT_EQ(logCount("ATTENTION\tSystème de fichiers ne vidant pas ses dossiers"), 1);
    EXPECT_FALSE(home.logged("ATTENTION\tUsage de la clef impossible à enregistrer"));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, KeyUseRecordWait, kEveryMode,
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(nameOf(info.param));
                         });

// What a 552 says: a refusal for size is one the server names as such (5.2.3 "message length
// exceeds administrative limit", qmail's "(#5.3.4)"), remembered, and the mail is not sent again
// as it stands. A 552 that names no size (a bare one, whether or not the server names a limit;
// qmail's full mailbox "(#5.2.2 ...)") may pass: the mail is kept, handed over again as it was
// built at the next batches, said once a day, and goes once the server takes it.
TEST_F(KeptMailsTest, A552IsARefusalForSizeOnlyWhenItSaysSo) {
    struct Case {
        const char* name;
        QByteArray reply;
        bool advertised;
        bool forSize;
    };
    const Case cases[] = {
        {"5.2.3", "552 5.2.3 Message length exceeds administrative limit", false, true},
        {"qmail 5.3.4", "552 sorry, that message size exceeds my databytes limit (#5.3.4)", false,
         true},
        {"bare, no limit named", "552 Requested mail action aborted: exceeded storage allocation",
         false, false},
        {"qmail 5.2.2", "552 sorry, mailbox full (#5.2.2 - mailbox full)", false, false},
        {"bare, a limit the mail fits under", "552 Requested mail action aborted: mailbox full",
         true, false},
    };
    useMode(Mode::Text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serverBack();
        smtp.setSizeLimit(c.advertised ? 1000 * 1000 : 0, c.advertised);
        smtp.setMessageReply(c.reply);
        smtp.setMode(FakeSmtp::Mode::RefuseMessage);
        const QString source = home.drop("CAB1", QString::fromLatin1(c.name) + ".txt",
                                         "compte rendu " + QByteArray(c.name) + "\r\n");
        const qsizetype mails = smtp.mails().size();
        const int remembered = logCount("EMISSION ERR\tRefusé par le serveur pour sa taille");
        runBatch(home);
        const qint32 refusedAt = offsets().first;
        for (int batch = 0; batch < 2; ++batch) runBatch(home);
        EXPECT_EQ(logCount("EMISSION ERR\tRefusé par le serveur pour sa taille") - remembered,
                  c.forSize ? 1 : 0);
        int said = 0;
        for (const QByteArray& m : home.logMessages())
            said += m.startsWith("EMISSION ERR\t") && m.contains(c.reply.mid(4)) ? 1 : 0;
        EXPECT_EQ(said, 1);
        smtp.setMode(FakeSmtp::Mode::Accept);
        for (int batch = 0; batch < 2; ++batch) runBatch(home);
        EXPECT_EQ(smtp.mails().size() - mails, c.forSize ? 0 : 1);
        EXPECT_EQ(QFileInfo::exists(source), c.forSize);
        // Sent as it was built, or not built again.
        EXPECT_EQ(offsets().first, refusedAt);
        QFile::remove(source);
    }
}

// A document remembered as refused under a limit of 10,000 bytes, its file as refused.
class RefusedUnderALimit : public KeptMailsTest, public ::testing::WithParamInterface<Mode> {
protected:
    QString refusedDocument(Mode mode) {
        const QString source = dropDocument(mode, contentFor(mode));
        QList<QByteArray> files{QFile::encodeName(source)};
        if (mode == Mode::Nevora) files << QFile::encodeName(home.emission() + "/DOC.dat");
        QByteArray others;
        for (const QByteArray& other : files.mid(1)) others += other.toPercentEncoding("/");
        reception_kit::writeFile(home.path(QStringLiteral("Documents/ZoreviMV-TropGros.txt")),
                                 *SizeRefusals::digestOf(files) + '\t' +
                                     files.first().toPercentEncoding("/") + '\t' + others +
                                     "\t10000\n");
        return source;
    }
};

// A server that no longer names a limit (lifted, or a relay that advertises none) is tried once a
// run: the document goes, across batches and a restart.
TEST_P(RefusedUnderALimit, AServerThatNoLongerNamesALimitIsTriedOnceARun) {
    const Mode mode = GetParam();
    serverBack();
    smtp.setSizeLimit(0, false);
    const QString source = refusedDocument(mode);
    for (int batch = 0; batch < 3; ++batch) runBatch(home);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(carried(mode, smtp.messages().first()), asCarried(mode, contentFor(mode)));
    EXPECT_FALSE(QFileInfo::exists(source));
}

// While the refused document waits and nothing else does, a session is opened once a run to learn
// the limit, not at every batch; a file to send opens one, which tells again.
TEST_P(RefusedUnderALimit, NoSessionOnlyToLearnTheLimitAfterTheFirst) {
    const Mode mode = GetParam();
    serverBack();
    smtp.setSizeLimit(10000, true);
    const QString source = refusedDocument(mode);
    for (int batch = 0; batch < 5; ++batch) runBatch(home);
    EXPECT_EQ(smtp.sessions(), 1);
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(source));
    restart(mode, Failure::Mail4xx);
    serverBack();
    smtp.setSizeLimit(10000, true);
    for (int batch = 0; batch < 3; ++batch) runBatch(home);
    EXPECT_EQ(smtp.sessions(), 2);
    EXPECT_TRUE(smtp.mails().isEmpty());
}

// The server's limit raised while the refused document waits: no session is opened for it alone,
// but the first one a later file opens (a file whose name sorts after it, so that the batch has
// passed over it before that session) takes it too, in that batch, with no restart: a session
// opened to build that file's mail, or one that carries its mail kept from an earlier batch.
TEST_P(RefusedUnderALimit, ARaisedLimitTakesItWithASessionOpenedForAnotherFile) {
    const Mode mode = GetParam();
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "the other file's mail kept" : "the other file's mail built");
        restart(mode, Failure::Mail4xx);
        serverBack();
        smtp.setSizeLimit(10000, true);
        const QString source = refusedDocument(mode);
        runBatch(home);
        const qsizetype mails = smtp.messages().size();
        // Small enough for the old limit too.
        const QByteArray other = (mode == Mode::Text ? nf::windowsText(500) : nf::binary(500)) +
                                 (kept ? "garde" : "autre");
        const auto dropOther = [&] {
            if (mode != Mode::Nevora) return void(home.drop("CAB1", "zz.dat", other));
            nf::Description d;
            d.idMessage = "M-0002";
            d.titre = "Bilan";
            d.recipients = {{nf::kAlice}};
            d.documents = {{"DOC2", "dat", "doc2.dat", other}};
            nf::drop(home.emission(), "b.xml", d, home.clock().now());
        };
        if (kept) {
            // Refused for a while under the old limit: its mail is kept, the document held.
            dropOther();
            failWith(Failure::Mail4xx);
            runBatch(home);
            ASSERT_EQ(state().keptMails().size(), 1);
            serverBack();
            smtp.setSizeLimit(1000 * 1000, true);
        } else {
            const int sessions = smtp.sessions();
            smtp.setSizeLimit(1000 * 1000, true);
            runBatch(home);
            ASSERT_EQ(smtp.sessions(), sessions);
            dropOther();
        }
        runBatch(home);
        RecordProperty(kept ? "mails_kept" : "mails", int(smtp.messages().size() - mails));
        ASSERT_EQ(smtp.messages().size(), mails + 2);
        QList<QByteArray> carriedNow;
        for (const MailMessage& mail : smtp.messages().mid(mails))
            carriedNow << carried(mode, mail);
        EXPECT_TRUE(carriedNow.contains(asCarried(mode, contentFor(mode))));
        EXPECT_TRUE(carriedNow.contains(asCarried(mode, other)));
        EXPECT_FALSE(QFileInfo::exists(source));
        EXPECT_EQ(smtp.refusedForSize(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, RefusedUnderALimit, kEveryMode,
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(nameOf(info.param));
                         });

}  // namespace

// A server away ends the Nevora batch as it ends the ordinary one: one connection attempt per
// batch, whatever the ticks that follow, and one line saying why; no key byte spent.
TEST_F(KeptMailsTest, AServerAwayEndsTheNevoraBatchAfterOneAttempt) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const Case cases[] = {
        {"refused", [this] { failWith(Failure::ConnectionRefused); }},
        {"login", [this] { failWith(Failure::LoginRefused); }},
        {"silent",
         [this] {
             failWith(Failure::Mail4xx);
             smtp.setMode(FakeSmtp::Mode::Silent);
             home.window().TCPSocket1().setTimeoutMs(300);
         }},
    };
    useMode(Mode::Nevora);
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
        nf::Description d;
        d.titre = "Bilan";
        d.recipients = {{nf::kAlice}};
        d.documents = {{QByteArray(name).left(1).toUpper() + "DOC", "dat", "doc.dat",
                        nf::binary(kDocumentBytes)}};
        nf::drop(home.emission(), name, d, home.clock().now());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fail();
        const QPair<qint32, qint32> before = offsets();
        const int sessions = smtp.sessions();
        const int errors = logCount("EMISSION ERR\t");
        runBatch(home);
        // The ticks that follow the batch's end start nothing.
        for (int tick = 0; tick < 5; ++tick) {
            home.app().TimerSendNextOne_Action();
            ASSERT_TRUE(waitFor([&] { return !state().mailInFlight(); }, 5000));
        }
        const int attempts = logCount("EMISSION ERR\t") - errors;
        std::printf("%s: %d EMISSION ERR lines, %d sessions\n", c.name, attempts,
                    smtp.sessions() - sessions);
        EXPECT_EQ(attempts, 1) << home.logMessages().join('\n').constData();
        if (std::string(c.name) != "refused") {
            EXPECT_EQ(smtp.sessions() - sessions, 1);
        }
        EXPECT_EQ(offsets(), before);
        EXPECT_TRUE(smtp.mails().isEmpty());
    }
}

// A Nevora step that waited for the server and then found nothing it could send leaves the road
// as it was: the next tick goes on with the descriptions that come after.
TEST_F(KeptMailsTest, AReadySessionWithNothingToSendLetsTheNevoraTicksGoOn) {
    serverBack();
    dropDocument(Mode::Nevora, contentFor(Mode::Nevora));
    runBatch(home);
    ASSERT_EQ(smtp.mails().size(), 1);
    ASSERT_TRUE(state().batch().fmailsent);
    nf::Description lost;
    lost.titre = "Sans document";
    lost.recipients = {{nf::kAlice}};
    lost.documents = {{"ABSENT", "dat", "absent.dat", {}}};
    const QString description = nf::drop(home.emission(), "b.xml", lost, home.clock().now());
    QFile::remove(home.emission() + "/ABSENT.dat");
    ASSERT_TRUE(QFileInfo::exists(description));
    runBatch(home);
    EXPECT_TRUE(state().batch().fmailsent);
    // A description that comes later goes at a tick, without a new batch.
    nf::Description later;
    later.titre = "Plus tard";
    later.recipients = {{nf::kAlice}};
    later.documents = {{"LATER", "dat", "later.dat", nf::binary(100)}};
    nf::drop(home.emission(), "z.xml", later, home.clock().now());
    for (int tick = 0; tick < 3 && smtp.mails().size() < 2; ++tick) {
        home.app().TimerSendNextOne_Action();
        ASSERT_TRUE(waitFor([&] { return !state().mailInFlight(); }, 5000));
    }
    EXPECT_EQ(smtp.mails().size(), 2);
}

// A file that will be set aside whoever the server is (a listed document missing, a name the
// container cannot carry, a key that cannot be used yet) is set aside before the server is
// reached, its own reason said once: it costs no connection, at most the one that found the key
// unusable.
TEST_F(KeptMailsTest, AFileSetAsideAnywayCostsTheServerNothing) {
    struct Case {
        const char* name;
        Mode mode;
        std::function<QString()> drop;
        QByteArray said;
        int sessions;
    };
    const Case cases[] = {
        {"missing document", Mode::Nevora,
         [&] {
             nf::Description d;
             d.recipients = {{nf::kAlice}};
             d.documents = {{"ABSENT", "dat", "absent.dat", {}}};
             const QString description = nf::drop(home.emission(), "a.xml", d, home.clock().now());
             QFile::remove(home.emission() + "/ABSENT.dat");
             return description;
         },
         "EMISSION ERR\tDocument introuvable\tABSENT.dat\ta.xml", 0},
        {"bar in a document's name", Mode::Nevora,
         [&] {
             nf::Description d;
             d.recipients = {{nf::kAlice}};
             d.documents = {{"CR|2026", "pdf", "cr.pdf", nf::binary(100)}};
             return nf::drop(home.emission(), "b.xml", d, home.clock().now());
         },
         "EMISSION ERR\tCONTENEUR ERR\t-43 (chemin contenant le séparateur |)", 0},
        {"bar in a name", Mode::Binary,
         [&] { return home.drop("CAB1", "CR|2026.pdf", nf::binary(100)); },
         "EMISSION ERR\tCONTENEUR ERR\t-43 (chemin contenant le séparateur |)\tCR|2026.pdf\t"
         "Fichier retenu",
         0},
        {"key missing", Mode::Text,
         [&] {
             app().settings().fdefaultKey = "ABSENT1";
             return home.drop("CAB1", "doc.txt", "doc");
         },
         "KeyNotFound (using ABSENT1) \tABSENT1\tdoc.txt", 1},
    };
    serverBack();
    const QByteArray defaultKey = app().settings().fdefaultKey;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useMode(c.mode);
        const QString file = c.drop();
        const int sessions = smtp.sessions();
        const QPair<qint32, qint32> before = offsets();
        for (int batch = 0; batch < 3; ++batch) runBatch(home);
        RecordProperty(std::string("sessions-") + c.name, smtp.sessions() - sessions);
        EXPECT_EQ(smtp.sessions() - sessions, c.sessions);
        EXPECT_EQ(logCount(c.said), 1) << home.logMessages().join('\n').constData();
        EXPECT_EQ(offsets(), before);
        EXPECT_TRUE(smtp.mails().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(file));
        QFile::remove(file);
        app().settings().fdefaultKey = defaultKey;
    }
}

// A Nevora description whose mail is too big for the server: with SIZE advertised it is never
// encrypted; without, the server's refusal for its size is remembered with the content of the
// description and its documents, also after a restart. A small one beside it goes once.
TEST_F(KeptMailsTest, ANevoraMailTooBigForTheServerSpendsNoKeyByteAcrossBatchesAndARestart) {
    constexpr qint64 kLimit = 10000;
    serverBack();
    useMode(Mode::Nevora);
    for (const bool advertised : {true, false}) {
        SCOPED_TRACE(advertised ? "SIZE" : "no SIZE");
        smtp.setSizeLimit(kLimit, advertised);
        const QByteArray tag = advertised ? "S" : "N";
        nf::Description big;
        big.titre = "Gros";
        big.recipients = {{nf::kAlice}};
        big.documents = {{"BIG" + tag, "pdf", "big.pdf", nf::binary(3 * kLimit)}};
        const QString bigFile =
            nf::drop(home.emission(), "big" + tag + ".xml", big, home.clock().now());
        nf::Description small;
        small.titre = "Petit";
        small.recipients = {{nf::kAlice}};
        small.documents = {{"SMALL" + tag, "pdf", "small.pdf", nf::binary(100)}};
        nf::drop(home.emission(), "small" + tag + ".xml", small, home.clock().now());
        const qsizetype mails = smtp.mails().size();
        const int refused = smtp.refusedForSize();
        const qint32 start = offsets().first;
        QList<qint32> spent;
        for (int batch = 0; batch < 5; ++batch) {
            if (batch == 3) {
                home.restart();
                configure();
                serverBack();
                useMode(Mode::Nevora);
                smtp.setSizeLimit(kLimit, advertised);
            }
            runBatch(home);
            spent << offsets().first - start;
        }
        QStringList shown;
        for (const qint32 s : spent) shown << QString::number(s);
        RecordProperty(std::string("spent-") + (advertised ? "size" : "nosize"),
                       shown.join(u' ').toStdString());
        EXPECT_EQ(spent, QList<qint32>(5, spent.first()));
        EXPECT_EQ(smtp.mails().size(), mails + 1);
        EXPECT_EQ(smtp.refusedForSize() - refused, advertised ? 0 : 1);
        EXPECT_TRUE(QFileInfo::exists(bigFile));
        QFile::remove(bigFile);
    }
}
