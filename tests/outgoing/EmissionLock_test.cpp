// The emission folder held by another gateway, or by a copy that was killed: batches end to end
// inside the program, with the real library and a scripted SMTP peer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "app/App.h"
#include "app/EmissionHold.h"
#include "app/FolderLock.h"
#include "support/EmissionBatches.h"

using namespace EmissionTest;

namespace {

using EmissionLockTest = EmissionTest::EmissionFolderTest;

// Another gateway (another workstation on the share, another user) holds the emission folder:
// this one leaves it, said once, and takes it once it is free, for as long as it runs.
TEST_F(EmissionLockTest, AFolderHeldByAnotherGatewayIsLeftUntilItIsFree) {
    home.drop("CAB1", "resultat.txt", "Résultat\r\n");
    auto other = std::make_unique<FolderLock>(
        home.emission(), QString::fromLatin1(FolderLock::kEmissionLockName));
    ASSERT_EQ(other->acquire().result, FolderLock::Result::Taken);
    EXPECT_EQ(runBatches(3), 3);
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(logCount("EMISSION\tDossier d'émission utilisé par un autre Zorevi Morvella"), 1);
    EXPECT_TRUE(QFileInfo::exists(home.emission() + "/CAB1/resultat.txt"));

    other.reset();
    runBatches(1);
    EXPECT_EQ(smtp.mails().size(), 1);
    const QString lock = home.emission() + "/" + FolderLock::kEmissionLockName;
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "held after the batch";
    EXPECT_EQ(FolderLock::Holder::parse(file.readAll()).pid, QCoreApplication::applicationPid());
}

// What a gateway knows of a file between its batches (a mail kept after a passing refusal, a
// file it could not archive) is no other gateway's: the folder stays this program's from its
// first batch until it ends, and another gateway waits. Before, the lock went at each batch's
// end, and the other gateway encrypted the kept document afresh: its key bytes spent twice.
TEST_F(EmissionLockTest, TheFolderStaysHeldBetweenBatchesUntilTheProgramEnds) {
    home.drop("CAB1", "resultat.txt", "Résultat\r\n");
    smtp.setMode(MailPeers::FakeSmtp::Mode::RefuseMessage);
    smtp.setMessageReply("451 4.7.1 Greylisted, try again later");
    runBatches(1);
    ASSERT_TRUE(smtp.mails().isEmpty());
    const qint32 spent = home.keyOffset("LABO");

    FolderLock other(home.emission(), QString::fromLatin1(FolderLock::kEmissionLockName));
    const FolderLock::Outcome outcome = other.acquire();
    RecordProperty("other_gateway", outcome.result == FolderLock::Result::Busy ? "waits" : "takes");
    EXPECT_EQ(outcome.result, FolderLock::Result::Busy);
    EXPECT_EQ(outcome.previous.pid, QCoreApplication::applicationPid());
    other.release();

    smtp.setMode(MailPeers::FakeSmtp::Mode::Accept);
    runBatches(1);
    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(home.keyOffset("LABO"), spent) << "the kept mail went, nothing encrypted again";

    home.restart();
    EXPECT_FALSE(QFileInfo::exists(home.emission() + "/" + FolderLock::kEmissionLockName))
        << "the folder is let go when the program ends";
}

// The emission folder away for a moment during a batch (a share restarted, a laptop waking) and
// back as a copy: its lock file names this very process, which takes it back and goes on
// mailing. Before, it read its own pid as another gateway's and mailed nothing more until a
// restart.
TEST_F(EmissionLockTest, ALockPutBackByACopyIsTakenBack) {
    home.drop("CAB1", "a.txt", "A\r\n");
    home.drop("CAB1", "b.txt", "B\r\n");
    const QString away = home.emission() + ".away";
    app().LancerEmission();
    ASSERT_TRUE(whenHandedOver(home, [&] {
        ASSERT_TRUE(QDir().rename(home.emission(), away));
        ASSERT_EQ(QProcess::execute("cp", {"-a", away, home.emission()}), 0);
        QDir(away).removeRecursively();
    }));
    runBatches(2);
    home.drop("CAB1", "c.txt", "C\r\n");
    runBatches(2);
    RecordProperty("mails", int(smtp.mails().size()));
    EXPECT_EQ(smtp.mails().size(), 3);
    EXPECT_EQ(logCount("EMISSION\tDossier d'émission utilisé par un autre Zorevi Morvella"), 0);
}

// Another gateway took the folder over while this one was silent too long: the batch stops at its
// next step, said, and leaves the other's lock alone.
TEST_F(EmissionLockTest, ABatchWhoseFolderWasTakenOverStops) {
    home.drop("CAB1", "a.txt", "A\r\n");
    home.drop("CAB1", "b.txt", "B\r\n");
    const QString lock = home.emission() + "/" + FolderLock::kEmissionLockName;
    FolderLock::Holder other = FolderLock::Holder::self();
    other.host = "poste-2";
    other.boot = "b2";
    app().LancerEmission();
    ASSERT_TRUE(whenHandedOver(home, [&] {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(other.text());
    }));
    ASSERT_TRUE(waitFor([this] { return !state().mailInFlight(); }));
    app().TimerSendNextOne_Action();
    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_FALSE(app().status().sendInProgress());
    EXPECT_EQ(logCount("ATTENTION\tVerrou du dossier d'émission perdu"), 1);
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), other.text());
}

// Manual emission: the emission folder away at one of the lock's confirmations (a share
// restarting) after the last click. The lock is taken back as soon as the folder is there, with
// no click, and confirmed again; another workstation's gateway on the same folder still waits
// after 12 minutes. Before, the lock stayed lost until the next click, its file stood unchanged,
// and the other gateway took the folder after 10 minutes.
TEST_F(EmissionLockTest, AnEmissionLockLostWhileItsFolderIsAwayIsTakenBackWithoutAClick) {
    home.drop("CAB1", "resultat.txt", "Résultat\r\n");
    ASSERT_EQ(runBatches(1), 1);
    ASSERT_EQ(smtp.mails().size(), 1);
    EmissionHold& hold = app().emissionHold();
    hold.setLookMs(20);
    FolderLock& lock = *hold.lock();
    ASSERT_TRUE(lock.held());
    FixedClock& clock = home.clock();
    const QString away = home.emission() + ".away";
    ASSERT_TRUE(QDir().rename(home.emission(), away));
    clock.advanceSeconds(60);
    EXPECT_EQ(lock.check(), FolderLock::Check::Lost) << "its minute's confirmation";
    ASSERT_TRUE(QDir().rename(away, home.emission()));
    ASSERT_TRUE(waitFor([&lock] { return lock.held(); }, 5000)) << "taken back without a click";

    FolderLock::Holder other = FolderLock::Holder::self();
    other.host = "poste-2";
    other.boot = "b2";
    FolderLock theirs(home.emission(), QString::fromLatin1(FolderLock::kEmissionLockName), other);
    for (int look = 1; look <= 12 * 3; ++look) {
        clock.advanceSeconds(20);
        if (look % 3 == 0) lock.check();
        EXPECT_EQ(theirs.acquire().result, FolderLock::Result::Busy) << look * 20 << " s";
    }
    home.drop("CAB1", "suite.txt", "Suite\r\n");
    runBatches(1);
    EXPECT_EQ(smtp.mails().size(), 2);
    EXPECT_EQ(logCount("ATTENTION\tVerrou du dossier d'émission perdu"), 0);
}

// A lock left by a copy that was killed in the middle of a batch is taken over, logged.
TEST_F(EmissionLockTest, ALockLeftByAKilledCopyIsTakenOver) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    FolderLock::Holder killed = FolderLock::Holder::self();
    killed.pid = ended;
    killed.processStart = 0;
    place(home.emission() + "/" + FolderLock::kEmissionLockName, killed.text(), 0);
    home.drop("CAB1", "resultat.txt", "Résultat\r\n");
    runBatches(1);
    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(logCount("EMISSION\tVerrou abandonné du dossier d'émission repris"), 1);
}

// With no emission folder set, nothing is held and no lock file is made anywhere: before, a
// Nevora tick made one in the folder the program was started from, and held it to the end.
TEST_F(EmissionLockTest, NoEmissionFolderHoldsNothing) {
    QTemporaryDir startedFrom;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(startedFrom.path()));
    app().settings().fTxFolderItems.clear();
    for (const bool nevora : {true, false}) {
        app().settings().fFxNevora = nevora;
        app().LancerEmission();
        // As after the last mail of an earlier setting: the Nevora tick takes a step.
        state().batch().fmailsent = true;
        for (int tick = 0; tick < 3; ++tick) app().TimerSendNextOne_Action();
    }
    QDir::setCurrent(before);
    EXPECT_TRUE(QDir(startedFrom.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_TRUE(smtp.mails().isEmpty());
}

}  // namespace
