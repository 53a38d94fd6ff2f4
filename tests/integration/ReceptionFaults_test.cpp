// Reception under injected faults against the real Dovecot: drains of 20 encrypted messages
// while a proxy on loopback cuts or stalls the POP3 connection at random points, and while the
// real gateway program is killed (or told to quit) at random points and started again. Each
// message must reach the reception folder exactly once. The figures are printed for the record;
// the random seed too, to replay a failure (MORV_FAULT_SEED). Also a slow link: a message that
// takes longer than the run's silence bound to arrive, and a link that falls silent mid-message.
// And a server that breaks the rules: UIDL refused after a drain whose deletions were lost, a
// message with a line over 1 MiB.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "../incoming/support/ReceptionKit.h"
#include "../support/ChildSignal.h"
#include "../support/ProgramHome.h"
#include "FaultyLink.h"
#include "MailServers.h"
#include "Pop3Client.h"
#include "app/PasswordVault.h"
#include "app/SettingsFile.h"
#include "incoming/ReceptionRun.h"

using namespace MailServers;
using namespace reception_kit;

namespace {

const auto* const kServers = ::testing::AddGlobalTestEnvironment(new MailServerEnvironment);

constexpr int kMessages = 20;
const QString kProgram = QStringLiteral(MORV_BINARY_DIR "/bin/RerOzaviv");

quint32 seed() {
    static const quint32 value = [] {
        bool given = false;
        const quint32 fromEnv = qEnvironmentVariable("MORV_FAULT_SEED").toUInt(&given);
        return given ? fromEnv : QRandomGenerator::global()->generate();
    }();
    return value;
}

QByteArray messageText(const char* user, int n) {
    return "Message " + QByteArray::number(n).rightJustified(2, '0') + " pour " + user + '\n';
}

// Puts kMessages encrypted messages straight into the account's mailbox.
void fillMailbox(Gateway& gateway, const char* user) {
    clearMailbox(user);
    for (int n = 1; n <= kMessages; ++n) {
        MailMessage mail = composeMail(gateway.encrypt(messageText(user, n)));
        mail.addTo(networkAddress(user));
        ASSERT_TRUE(putMessage(user, mail.toBytes()));
    }
}

struct Deliveries {
    int exactlyOnce = 0;
    int missing = 0;
    int extra = 0;
    QStringList problems;  // hidden files left, error copies
};

// Counts, in a reception folder, the documents of each message (a decrypted document is the
// text with CR line ends).
Deliveries countDeliveries(const QString& reception, const QString& errorFolder, const char* user) {
    QMap<int, int> copies;
    Deliveries counted;
    for (const QString& name : entries(reception)) {
        if (name.startsWith('.')) {
            counted.problems << "hidden " + name;
            continue;
        }
        QByteArray text = readFile(reception + '/' + name);
        text.replace('\r', '\n');
        for (int n = 1; n <= kMessages; ++n)
            if (text == messageText(user, n)) copies[n] += 1;
    }
    for (const QString& name : entries(errorFolder)) counted.problems << "error copy " + name;
    for (int n = 1; n <= kMessages; ++n) {
        const int c = copies.value(n);
        counted.exactlyOnce += c == 1 ? 1 : 0;
        counted.missing += c == 0 ? 1 : 0;
        counted.extra += c > 1 ? c - 1 : 0;
    }
    return counted;
}

class ReceptionFaultsTest : public ::testing::Test {
protected:
    ReceptionFaultsTest() : random(seed()) {
        std::printf("fault seed %u (MORV_FAULT_SEED)\n", seed());
    }

    QRandomGenerator random;
    FixedClock clock{QDateTime::currentDateTime()};
    ScopedClock scoped{clock};
    Gateway gateway;
};

TEST_F(ReceptionFaultsTest, LinkCutOrStalledAtRandomPointsDeliversEachMessageOnce) {
    fillMailbox(gateway, kBob.user);
    App& app = gateway.app();
    FaultyLink link(QString::fromLatin1(kPlainPop3Host), kPop3Port);
    app.settings().fpop3 = "127.0.0.1";
    app.settings().fcomptepop3 = kBob.user;
    app.settings().fpassword = kBob.password;
    ReceptionRun::of(gateway.window().receptionPipeline()).setPort(link.port());
    gateway.window().TCPSocket2().setTimeoutMs(1500);

    int cuts = 0;
    int stalls = 0;
    int runs = 0;
    const auto run = [&] {
        ++runs;
        clock.advanceSeconds(1);
        app.LancerReception();
        EXPECT_TRUE(waitFor([&] { return !app.status().receiveInProgress(); }, 30000));
        waitFor([] { return false; }, 200);  // the QUIT reaches Dovecot
        link.release();
    };
    // 6 cuts and 3 stalls in a random order, each at a random byte of a session, either way.
    QList<FaultyLink::Fault> plan(6, FaultyLink::Fault::Cut);
    plan << FaultyLink::Fault::Stall << FaultyLink::Fault::Stall << FaultyLink::Fault::Stall;
    std::shuffle(plan.begin(), plan.end(), random);
    while (!plan.isEmpty() && !messages(kBob.user).isEmpty() && runs < 40) {
        // What the next session moves each way: the messages and the replies around them, the
        // commands (about 16 bytes per message).
        qint64 fromServer = 400;
        for (const QByteArray& message : messages(kBob.user)) fromServer += message.size() + 40;
        const qint64 fromClient = 60 + 16 * messages(kBob.user).size();
        const bool serverSide = random.bounded(4) != 0;
        // Early enough in the session that the faults still to come find messages left.
        const qint64 span = (serverSide ? fromServer : fromClient) / (plan.size() + 1);
        link.arm(plan.first(), random.bounded(std::max<qint64>(span, 1)), serverSide);
        run();
        if (!link.fired()) continue;
        (plan.takeFirst() == FaultyLink::Fault::Cut ? cuts : stalls) += 1;
    }
    link.arm(FaultyLink::Fault::None, 0, true);
    for (int i = 0; i < 5 && !messages(kBob.user).isEmpty(); ++i) run();

    EXPECT_TRUE(messages(kBob.user).isEmpty());
    const Deliveries counted = countDeliveries(gateway.reception(), gateway.errorFolder(), "bob");
    std::printf(
        "FAULT FIGURES link: messages %d, cuts %d, stalls %d, runs %d, delivered exactly once %d, "
        "missing %d, extra copies %d\n",
        kMessages, cuts, stalls, runs, counted.exactlyOnce, counted.missing, counted.extra);
    EXPECT_EQ(cuts, 6);
    EXPECT_EQ(stalls, 3);
    EXPECT_EQ(counted.exactlyOnce, kMessages);
    EXPECT_EQ(counted.extra, 0);
    EXPECT_TRUE(counted.problems.isEmpty()) << counted.problems.join(' ').toStdString();
    EXPECT_EQ(app.status().receiveCount(), kMessages);
}

// The real program in a home of its own, draining one account on its scheduler's ticks.
class GatewayProgram {
public:
    GatewayProgram(Gateway& gateway, const Account& account) : account_(account) {
        QDir home(home_.path());
        for (const char* sub : {"Documents", ".config", "reception", "emission"})
            home.mkpath(QString::fromLatin1(sub));
        writeSettings(gateway);
        process_.setProcessEnvironment(programEnvironment(home_.path()));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~GatewayProgram() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    void start() {
        process_.start(kProgram, {});
        EXPECT_TRUE(process_.waitForStarted(10000));
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // SIGKILL, or SIGTERM (the program quits).
    void stop(bool kill) {
        signalChild(process_, kill ? SIGKILL : SIGTERM);
        EXPECT_TRUE(process_.waitForFinished(30000));
    }
    int receptionLines() const { return static_cast<int>(log().count("\tRECEPTION\t\t")); }
    int redoneDeletions() const {
        return static_cast<int>(log().count("\tRECEPTION DEJA REMIS\t\t"));
    }
    QByteArray log() const { return readFile(home_.filePath("Documents/ZoreviMV_Devav.log")); }
    QString reception() const { return home_.filePath("reception"); }
    QString errorFolder() const { return home_.filePath("Documents/ZoreviMV-DOZEDO-Rec"); }
    const Account& account() const { return account_; }

private:
    void writeSettings(Gateway& gateway) {
        App& app = gateway.app();
        app.settings().fRxFolderItems = reception();
        app.settings().fTxFolderItems = home_.filePath("emission");
        app.settings().fpop3 = kPlainPop3Host;
        app.settings().fcomptepop3 = account_.user;
        app.settings().fpassword = account_.password;
        app.settings().fAutoReceiveAtLaunch = true;
        app.settings().f1dossierParExp = false;
        QList<QByteArray> problems;
        const PasswordVault vault(PasswordVault::keyFileIn(home_.filePath(".config")));
        const std::optional<QByteArray> record =
            SettingsFile::encode(app.settings(), vault, problems);
        ASSERT_TRUE(record) << problems.join(' ').toStdString();
        writeFile(home_.filePath("Documents/TunMOR-devav.prf"), *record);
        app.settings().fAutoReceiveAtLaunch = false;
    }

    Account account_;
    QTemporaryDir home_;
    QProcess process_;
};

TEST_F(ReceptionFaultsTest, ProgramKilledAtRandomPointsOfADrainDeliversEachMessageOnce) {
    if (!QFileInfo(kProgram).isExecutable()) GTEST_SKIP() << "RerOzaviv is not built";
    // Three accounts drained side by side, so that the scheduler's 30 seconds before each first
    // run are waited once for all of them.
    constexpr int kStopsEach = 3;
    std::vector<std::unique_ptr<GatewayProgram>> programs;
    for (const Account& account : {kAlice, kBob, kCarol}) {
        fillMailbox(gateway, account.user);
        programs.push_back(std::make_unique<GatewayProgram>(gateway, account));
    }
    int kills = 0;
    int quits = 0;
    for (int round = 0; round <= kStopsEach; ++round) {
        // Each program stops once its next run has delivered a random number of messages, a
        // few milliseconds later: inside the handling of another message, between its files
        // and its record, or around a deletion.
        QList<int> stopAt;
        for (auto& program : programs) {
            // Messages not delivered yet (some of those on the server may be done already).
            const int left = kMessages - static_cast<int>(entries(program->reception()).size());
            stopAt << program->receptionLines() + 1 + random.bounded(std::max(1, left - 1));
            program->start();
        }
        const bool last = round == kStopsEach;
        ASSERT_TRUE(waitFor(
            [&] {
                bool all = true;
                for (std::size_t i = 0; i < programs.size(); ++i) {
                    GatewayProgram& program = *programs[i];
                    if (!program.running()) continue;
                    const bool drained = messages(program.account().user).isEmpty();
                    if (last ? !drained
                             : program.receptionLines() < stopAt[static_cast<qsizetype>(i)] &&
                                   !drained) {
                        all = false;
                        continue;
                    }
                    // A drain that ended before its stop point is only stopped.
                    const bool midDrain = !last && !drained;
                    if (midDrain) QThread::msleep(random.bounded(40));
                    // Two stops in three are kills, the third a quit.
                    const bool kill = midDrain && (round + i) % 3 != 2;
                    program.stop(kill);
                    if (midDrain) (kill ? kills : quits) += 1;
                }
                return all;
            },
            150000))
            << "round " << round;
    }

    int exactlyOnce = 0;
    int extra = 0;
    int redone = 0;
    for (auto& program : programs) {
        redone += program->redoneDeletions();
        EXPECT_TRUE(messages(program->account().user).isEmpty()) << program->account().user;
        const Deliveries counted =
            countDeliveries(program->reception(), program->errorFolder(), program->account().user);
        exactlyOnce += counted.exactlyOnce;
        extra += counted.extra;
        EXPECT_EQ(counted.exactlyOnce, kMessages) << program->account().user;
        EXPECT_TRUE(counted.problems.isEmpty()) << counted.problems.join(' ').toStdString();
    }
    std::printf(
        "FAULT FIGURES program: messages %d (%d accounts), kills %d, quits %d, delivered exactly "
        "once %d, extra copies %d, deleted again without delivery %d\n",
        kMessages * static_cast<int>(programs.size()), static_cast<int>(programs.size()), kills,
        quits, exactlyOnce, extra, redone);
    EXPECT_EQ(extra, 0);
}

// A gateway on a real clock whose POP3 session to bob goes through a proxy, with a short silence
// bound for its runs.
class SlowLinkTest : public ::testing::Test {
protected:
    static constexpr int kBoundMs = 2000;

    SlowLinkTest() {
        clearMailbox(kBob.user);
        App& app = gateway.app();
        app.settings().fpop3 = "127.0.0.1";
        app.settings().fcomptepop3 = kBob.user;
        app.settings().fpassword = kBob.password;
        ReceptionRun& run = ReceptionRun::of(gateway.window().receptionPipeline());
        run.setPort(link.port());
        run.setNoProgressBoundMs(kBoundMs);
    }
    void putEncrypted(const QByteArray& text, const QByteArray& extraHeader = {}) {
        MailMessage mail = composeMail(gateway.encrypt(text));
        mail.addTo(networkAddress(kBob.user));
        ASSERT_TRUE(putMessage(kBob.user, extraHeader + mail.toBytes()));
    }
    // How many files of the reception folder hold the text as a decrypted document.
    int copiesOf(QByteArray text) const {
        text.replace('\n', '\r');
        int copies = 0;
        for (const QString& name : entries(gateway.reception()))
            copies += readFile(gateway.reception(name)) == text ? 1 : 0;
        return copies;
    }

    Gateway gateway;
    FaultyLink link{QString::fromLatin1(kPlainPop3Host), kPop3Port};
};

TEST_F(SlowLinkTest, AMessageSlowerThanTheBoundArrivesWhileItsBytesFlow) {
    QByteArray text;
    for (int line = 1; text.size() < 60000; ++line)
        text += "Ligne " + QByteArray::number(line) + " du compte rendu de biologie\n";
    putEncrypted(text);
    const qint64 size = messages(kBob.user).first().size();
    // The message takes more than twice the bound to arrive.
    const qint64 rate = size * 1000 / (kBoundMs * 5 / 2);
    link.throttle(rate);

    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(runReception(gateway.app(), 60000));
    const qint64 runMs = elapsed.elapsed();

    EXPECT_GT(runMs, 2 * kBoundMs);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR"), 0);
    EXPECT_TRUE(messages(kBob.user).isEmpty());
    EXPECT_EQ(copiesOf(text), 1);
    std::printf(
        "SLOW DOWNLOAD FIGURES: message %lld bytes at %lld bytes/s, silence bound %d ms, run "
        "%lld ms, delivered %d time(s)\n",
        size, rate, kBoundMs, runMs, copiesOf(text));
}

TEST_F(SlowLinkTest, ALinkSilentForTheBoundEndsTheRunAndNothingOfItsSessionGoesOn) {
    putEncrypted("ancien\n", "X-Arret: ici\r\n");
    putEncrypted("recent\n", "X-Arret: ici\r\n");
    // The server's bytes stop in the middle of the first message fetched for longer than the
    // bound.
    link.armPauseAfter("X-Arret: ici", 2 * kBoundMs);
    ASSERT_TRUE(runReception(gateway.app(), 20000, 0));
    EXPECT_TRUE(link.fired());
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tTIMEOUT"), 1);
    const qsizetype sentBeforeTheEnd = link.clientLines().size();

    // The rest of message 2 comes after the run's end: it is neither handled nor deleted.
    waitFor([] { return false; }, 3 * kBoundMs);
    const QList<QByteArray> afterTheEnd = link.clientLines().mid(sentBeforeTheEnd);
    EXPECT_TRUE(afterTheEnd.isEmpty() || afterTheEnd == QList<QByteArray>{"QUIT"})
        << afterTheEnd.join(' ').toStdString();
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
    EXPECT_EQ(messages(kBob.user).size(), 2);

    ASSERT_TRUE(runReception(gateway.app(), 20000));
    EXPECT_TRUE(messages(kBob.user).isEmpty());
    EXPECT_EQ(copiesOf("recent\n"), 1);
    EXPECT_EQ(copiesOf("ancien\n"), 1);
    EXPECT_EQ(gateway.app().status().receiveCount(), 2);
}

// Through the same link, to the real Dovecot: what a server that breaks the rules once does.
class UnsteadyServerTest : public SlowLinkTest {};

// Dovecot sends a message's bytes alike in every session: that is what knows a delivered message
// again when its unique id cannot be read.
TEST_F(UnsteadyServerTest, UniqueIdsRefusedAfterLostDeletionsDeliverEachMessageOnce) {
    putEncrypted("premier\n");
    putEncrypted("second\n");
    link.armCutAtClient("QUIT");
    ASSERT_TRUE(runReception(gateway.app(), 20000));
    ASSERT_TRUE(link.fired());
    ASSERT_EQ(messages(kBob.user).size(), 2);  // delivered, deletions lost

    link.renameClientCommand("UIDL", "XUIDL");  // Dovecot refuses it
    putEncrypted("nouveau\n");
    ASSERT_TRUE(runReception(gateway.app(), 20000));

    EXPECT_TRUE(messages(kBob.user).isEmpty());
    for (const char* text : {"premier\n", "second\n", "nouveau\n"})
        EXPECT_EQ(copiesOf(text), 1) << text;
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION DEJA REMIS\t\t"), 2);
    std::printf("UIDL REFUSED FIGURES: copies of premier %d, second %d, nouveau %d\n",
                copiesOf("premier\n"), copiesOf("second\n"), copiesOf("nouveau\n"));
}

TEST_F(UnsteadyServerTest, AMessageWithALineOverOneMebibyteStaysAndTheOthersAreDelivered) {
    putEncrypted("ancien\n");
    const QByteArray longLine = "To: " + networkAddress(kBob.user).toUtf8() +
                                "\r\nSubject: ligne longue\r\n\r\n" +
                                QByteArray(3 * 512 * 1024, 'x') + "\r\n";
    ASSERT_TRUE(putMessage(kBob.user, longLine));
    putEncrypted("recent\n");
    ASSERT_TRUE(runReception(gateway.app(), 20000));
    ASSERT_TRUE(runReception(gateway.app(), 20000));

    EXPECT_EQ(messages(kBob.user), QList<QByteArray>{longLine});
    EXPECT_EQ(copiesOf("ancien\n"), 1);
    EXPECT_EQ(copiesOf("recent\n"), 1);
    // Its number depends on the order in which Dovecot found the files.
    EXPECT_EQ(gateway.loggedStartingWith(
                  "RECEPTION ERR\tMessage à ligne trop longue laissé sur le serveur\t"),
              1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR"), 1);
}

}  // namespace
