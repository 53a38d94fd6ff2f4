// The emission folder held by another gateway, or by a copy that was killed: batches end to end
// inside the program, with the real library and a scripted SMTP peer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "app/FolderLock.h"
#include "support/EmissionBatches.h"

using namespace EmissionTest;

namespace {

using EmissionLockTest = EmissionTest::EmissionFolderTest;

// Another gateway (another workstation on the share, another user) works in the emission folder:
// this one leaves it, said once, and takes it once it is free.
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
    EXPECT_FALSE(QFileInfo::exists(home.emission() + "/" + FolderLock::kEmissionLockName))
        << "the batch lets the folder go at its end";
}

// Another gateway took the folder over while this one was silent too long: the batch stops at its
// next step, said, and leaves the other's lock alone.
TEST_F(EmissionLockTest, ABatchWhoseFolderWasTakenOverStops) {
    home.drop("CAB1", "a.txt", "A\r\n");
    home.drop("CAB1", "b.txt", "B\r\n");
    const QString lock = home.emission() + "/" + FolderLock::kEmissionLockName;
    FolderLock::Holder other = FolderLock::Holder::self();
    other.host = "poste-2";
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
    EXPECT_FALSE(QFileInfo::exists(home.emission() + "/" + FolderLock::kEmissionLockName));
}

}  // namespace
