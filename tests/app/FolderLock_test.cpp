// The lock file that keeps a folder to one gateway: held against a second holder, let go at the
// end, and taken over only from a holder that is gone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <utility>

#include "Clock.h"
#include "app/FolderLock.h"

namespace {

const QString kName = QString::fromLatin1(FolderLock::kEmissionLockName);

// The id of a process that has ended (and been reaped).
qint64 endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class FolderLockTest : public ::testing::Test {
protected:
    QString lockPath() const { return QDir(folder.path()).filePath(kName); }
    // A lock file as another holder left it, last written at modified.
    void leave(const QByteArray& text, const QDateTime& modified = QDateTime::currentDateTime()) {
        QFile file(lockPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.flush();
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    QByteArray lockText() const {
        QFile file(lockPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A holder as the gateway it names writes it, its clock reading confirmed.
    static FolderLock::Holder holder(const QByteArray& host, const QByteArray& boot, qint64 pid,
                                     qint64 confirmedMs) {
        FolderLock::Holder h = FolderLock::Holder::self();
        h.host = host;
        h.boot = boot;
        h.pid = pid;
        h.processStart = 0;
        h.confirmedMs = confirmedMs;
        return h;
    }

    // Looks at the lock every 20 seconds for minutes, as a waiting gateway does; the last
    // outcome.
    static FolderLock::Outcome watch(FolderLock& lock, FixedClock& clock, int minutes) {
        FolderLock::Outcome outcome = lock.acquire();
        for (int look = 0; look < minutes * 3 && outcome.result == FolderLock::Result::Busy;
             ++look) {
            clock.advanceSeconds(20);
            outcome = lock.acquire();
        }
        return outcome;
    }

    QTemporaryDir folder;
};

TEST_F(FolderLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    FolderLock first(folder.path(), kName);
    EXPECT_EQ(first.acquire().result, FolderLock::Result::Taken);
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(QFileInfo(lockPath()).fileName().startsWith('.')) << "a hidden name";

    FolderLock second(folder.path(), kName);
    const FolderLock::Outcome busy = second.acquire();
    EXPECT_EQ(busy.result, FolderLock::Result::Busy);
    EXPECT_EQ(busy.previous.pid, QCoreApplication::applicationPid());
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(first.refresh()) << "the refused holder leaves the lock as it was";

    first.release();
    EXPECT_FALSE(QFileInfo::exists(lockPath())) << "nothing is left in the folder";
    EXPECT_EQ(second.acquire().result, FolderLock::Result::Taken);
}

// A process that ends through exit() without quitting (Qt ends the program so when its display
// goes: a logout, a shutdown) lets its locks go as a quit does, so the next start on this
// workstation does not wait for them after a restart; a forked child that calls exit() holds
// none of its parent's.
TEST_F(FolderLockTest, AProcessEndedByExitLetsItsLocksGoAndAForkedChildNone) {
    FolderLock mine(folder.path(), kName);
    ASSERT_EQ(mine.acquire().result, FolderLock::Result::Taken);
    const QByteArray held = lockText();
    const pid_t child = ::fork();
    if (child == 0) std::exit(0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(lockText(), held) << "a child's exit left the parent's lock alone";
    EXPECT_TRUE(mine.refresh());
    mine.release();

    const QString other = QDir(folder.path()).filePath(QStringLiteral(".other"));
    ASSERT_TRUE(QDir().mkpath(other));
    const pid_t holder = ::fork();
    if (holder == 0) {
        FolderLock lock(other, kName);
        if (lock.acquire().result != FolderLock::Result::Taken) ::_exit(3);
        std::exit(1);  // as Qt does when the X server goes: no destructor runs
    }
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(QFileInfo::exists(QDir(other).filePath(kName))) << "left behind at exit";
}

// A forked child that takes a lock of its own (in another folder) lets only that one go at its
// exit: the parent's file stays, naming the parent, and the parent still holds its lock. Before,
// the child's exit removed the parent's file as well.
TEST_F(FolderLockTest, AForkedChildWithALockOfItsOwnLeavesItsParentsLockAlone) {
    FolderLock mine(folder.path(), kName);
    ASSERT_EQ(mine.acquire().result, FolderLock::Result::Taken);
    const QByteArray held = lockText();
    const QString other = QDir(folder.path()).filePath(QStringLiteral(".child"));
    ASSERT_TRUE(QDir().mkpath(other));
    const pid_t child = ::fork();
    if (child == 0) {
        FolderLock lock(other, kName);
        if (lock.acquire().result != FolderLock::Result::Taken) ::_exit(3);
        std::exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(lockText(), held) << "the parent's file stays its own";
    EXPECT_FALSE(QFileInfo::exists(QDir(other).filePath(kName))) << "the child's own goes";
    EXPECT_EQ(mine.check(), FolderLock::Check::Kept);
}

// The folder away at a confirmation (a NAS restarting, an SMB client reconnecting): the lock is
// lost, and taken back by itself as soon as the folder is there again, with nothing else asking
// for it; a lock let go is no longer looked for. Before, it stayed lost until something took it
// again.
TEST_F(FolderLockTest, ALockLostWhileItsFolderIsAwayIsTakenBackByItself) {
    FixedClock clock(QDateTime::currentDateTime());
    const ScopedClock scoped(clock);
    const QString share = folder.filePath(QStringLiteral("share"));
    const QString away = folder.filePath(QStringLiteral("share-away"));
    ASSERT_TRUE(QDir().mkpath(share));
    FolderLock lock(share, kName);
    lock.keepWhenLost(20);
    QList<FolderLock::Check> told;
    lock.setNotice([&told](FolderLock::Check check) { told << check; });
    ASSERT_EQ(lock.acquire().result, FolderLock::Result::Taken);

    ASSERT_TRUE(QDir().rename(share, away));
    clock.advanceSeconds(60);
    EXPECT_EQ(lock.check(), FolderLock::Check::Lost);
    EXPECT_EQ(lock.lastOutcome().result, FolderLock::Result::Failed);
    QDeadlineTimer outage(200);
    while (!outage.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(lock.held());
    ASSERT_TRUE(QDir().rename(away, share));
    QDeadlineTimer back(5000);
    while (!lock.held() && !back.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(lock.held()) << "taken back once the folder is there";
    EXPECT_EQ(lock.lastOutcome().result, FolderLock::Result::TakenBack);
    EXPECT_EQ(told.first(), FolderLock::Check::Lost);
    EXPECT_EQ(told.last(), FolderLock::Check::Retaken);
    EXPECT_EQ(told.count(FolderLock::Check::Retaken), 1);
    FolderLock second(share, kName);
    EXPECT_EQ(second.acquire().result, FolderLock::Result::Busy);

    lock.release();
    EXPECT_EQ(lock.retake(), FolderLock::Check::Kept) << "no longer wanted";
    EXPECT_FALSE(lock.held());
}

// Who left the lock file, as this machine sees it, decides whether it is taken over: at first
// sight, and once this lock has seen the same file unchanged for ten minutes of its own clock.
// The other machines' holders write their own clock's time, which is never compared with ours.
TEST_F(FolderLockTest, ALockIsTakenOverOnlyFromAHolderThatIsGone) {
    const FolderLock::Holder self = FolderLock::Holder::self();
    const qint64 ended = endedProcess();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 boot = FolderLock::bootMs();
    ASSERT_GT(boot, 0);
    const QDateTime beforeBoot = QDateTime::fromMSecsSinceEpoch(boot - 3600 * 1000);
    const qint64 minute = 60 * 1000;
    using R = FolderLock::Result;
    struct Case {
        const char* what;
        QByteArray text;
        QDateTime written;
        R atFirstSight;
        R tenMinutesUnchanged;  // asked again when the first sight was Busy
    };
    const QDateTime justNow = QDateTime::currentDateTime();
    const Case cases[] = {
        {"a killed copy on this machine", holder(self.host, self.boot, ended, now).text(), justNow,
         R::TakenOver, R::TakenOver},
        {"a running process on this machine", holder(self.host, self.boot, 1, now).text(), justNow,
         R::Busy, R::Busy},
        {"this very process (its folder was away a moment)", self.text(), justNow, R::TakenBack,
         R::TakenBack},
        // This host name in another boot cannot be told from a clone beside it by its clock.
        {"this machine before it was started again",
         holder(self.host, "old-boot", 1, boot - 60 * minute).text(), beforeBoot, R::Busy,
         R::TakenOver},
        {"a workstation cloned from this one's image, running",
         holder(self.host, "clone-boot", 1, now).text(), justNow, R::Busy, R::TakenOver},
        {"this machine renamed, its process ended",
         holder("ancien-nom", self.boot, ended, now).text(), justNow, R::TakenOver, R::TakenOver},
        {"this machine renamed, its process running",
         holder("ancien-nom", self.boot, 1, now).text(), justNow, R::Busy, R::Busy},
        {"a file left by a holder that could not remove it", FolderLock::Holder::nobody().text(),
         justNow, R::Taken, R::Taken},
        {"another machine, confirmed a minute ago", holder("poste-2", "b2", 1, now - minute).text(),
         justNow, R::Busy, R::TakenOver},
        {"another machine whose clock is eleven minutes behind this one's",
         holder("poste-2", "b2", 1, now - 11 * minute).text(), justNow, R::Busy, R::TakenOver},
        {"a file being written", "Zorevi Morvella\nhost=poste-2\npi", justNow, R::Busy,
         R::TakenOver},
        {"an empty file on this machine since its start", "", justNow, R::Busy, R::TakenOver},
        {"a file half written before this machine's start", "Zorevi Morvella\nhost=poste-2\npi",
         beforeBoot, R::TakenOver, R::TakenOver},
        {"an empty file from before this machine's start", "", beforeBoot, R::TakenOver,
         R::TakenOver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixedClock clock(QDateTime::currentDateTime());
        const ScopedClock scoped(clock);
        leave(c.text, c.written);
        FolderLock lock(folder.path(), kName);
        FolderLock::Outcome outcome = lock.acquire();
        EXPECT_EQ(outcome.result, c.atFirstSight);
        if (outcome.result == R::Busy) {
            EXPECT_EQ(lockText(), c.text) << "a held lock is left as it is";
            outcome = watch(lock, clock, 9);
            EXPECT_EQ(outcome.result, R::Busy) << "nine minutes are not enough";
            outcome = watch(lock, clock, 1);
            EXPECT_EQ(outcome.result, c.tenMinutesUnchanged);
        }
        EXPECT_EQ(lock.held(), outcome.result != R::Busy);
        lock.release();
        QFile::remove(lockPath());
    }
}

// The holder confirms its lock while it runs: another machine's file that changes is never seen
// unchanged for ten minutes.
TEST_F(FolderLockTest, AHolderThatConfirmsIsNeverTakenOver) {
    FixedClock clock(QDateTime::currentDateTime());
    const ScopedClock scoped(clock);
    FolderLock lock(folder.path(), kName);
    for (int minute = 0; minute <= 30; minute += 5) {
        SCOPED_TRACE(minute);
        // Its clock an hour behind ours.
        leave(holder("poste-2", "b2", 1, 1000 + minute * 60000LL).text());
        EXPECT_EQ(lock.acquire().result, FolderLock::Result::Busy);
        clock.advanceSeconds(5 * 60);
    }
}

// The folder away for both gateways (a NAS restarting): the holder could not confirm meanwhile,
// so the time the file was not seen does not count, whether a look met the outage or none was
// made during it. Before, the first look after an 11-minute outage took the folder.
TEST_F(FolderLockTest, ASightingCountsOnlyTimeDuringWhichTheFileWasSeen) {
    const QString share = folder.filePath(QStringLiteral("share"));
    const QString away = folder.filePath(QStringLiteral("share-away"));
    for (const bool lookedDuringOutage : {true, false}) {
        SCOPED_TRACE(lookedDuringOutage ? "looked during the outage" : "no look during it");
        FixedClock clock(QDateTime::currentDateTime());
        const ScopedClock scoped(clock);
        ASSERT_TRUE(QDir().mkpath(share));
        QFile file(share + u'/' + kName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(holder("poste-2", "b2", 1, 1000).text());
        file.close();
        FolderLock lock(share, kName);
        EXPECT_EQ(watch(lock, clock, 2).result, FolderLock::Result::Busy);

        ASSERT_TRUE(QDir().rename(share, away));
        for (int minute = 0; minute < 11; ++minute) {
            clock.advanceSeconds(60);
            if (lookedDuringOutage) {
                EXPECT_EQ(lock.acquire().result, FolderLock::Result::Failed);
            }
        }
        ASSERT_TRUE(QDir().rename(away, share));
        EXPECT_EQ(lock.acquire().result, FolderLock::Result::Busy) << "first look after it";
        EXPECT_EQ(watch(lock, clock, 9).result, FolderLock::Result::Busy);
        EXPECT_EQ(watch(lock, clock, 1).result, FolderLock::Result::TakenOver)
            << "ten minutes seen unchanged";
        lock.release();
        QDir(share).removeRecursively();
    }
}

// The holder confirms by the monotonic clock: with its wall clock set back an hour, it still
// rewrites its file every minute (before: not once in 30 minutes).
TEST_F(FolderLockTest, AHolderWhoseWallClockGoesBackStillConfirms) {
    FixedClock clock(QDateTime::currentDateTime());
    const ScopedClock scoped(clock);
    FolderLock lock(folder.path(), kName);
    ASSERT_EQ(lock.acquire().result, FolderLock::Result::Taken);
    clock.set(clock.now().addSecs(-3600));
    int rewrites = 0;
    QByteArray last = lockText();
    for (int minute = 0; minute < 30; ++minute) {
        clock.advanceSeconds(60);
        EXPECT_EQ(lock.check(), FolderLock::Check::Kept);
        if (lockText() != std::exchange(last, lockText())) ++rewrites;
    }
    EXPECT_EQ(rewrites, 30);
}

TEST_F(FolderLockTest, AHolderWhoseLockWasTakenOverKnowsIt) {
    FolderLock lock(folder.path(), kName);
    ASSERT_EQ(lock.acquire().result, FolderLock::Result::Taken);
    QFile file(lockPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(holder("poste-2", "b2", 1, 0).text());
    file.close();
    EXPECT_FALSE(lock.refresh());
    EXPECT_FALSE(lock.held());
    lock.release();
    EXPECT_TRUE(QFileInfo::exists(lockPath())) << "the other holder's file stays";
}

// A lock file deleted while its holder runs (someone cleaning hidden files, a sync client) is
// made again; one put back by a copy (its folder away a moment) names this very process and is
// taken back. Either way the holder still holds it, and a second holder is refused.
TEST_F(FolderLockTest, AHolderWhoseFileWentOrCameBackAsACopyHoldsItStill) {
    const auto deleted = [this] { QFile::remove(lockPath()); };
    const auto copiedBack = [this] {
        const QByteArray text = lockText();
        QFile::remove(lockPath());
        leave(text);
    };
    for (const auto& [what, change] :
         {std::pair<const char*, std::function<void()>>{"deleted", deleted},
          std::pair<const char*, std::function<void()>>{"put back by a copy", copiedBack}}) {
        SCOPED_TRACE(what);
        FolderLock lock(folder.path(), kName);
        ASSERT_EQ(lock.acquire().result, FolderLock::Result::Taken);
        change();
        EXPECT_EQ(lock.check(), FolderLock::Check::Remade);
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(FolderLock::Holder::parse(lockText()).pid, QCoreApplication::applicationPid());
        FolderLock second(folder.path(), kName);
        EXPECT_EQ(second.acquire().result, FolderLock::Result::Busy);
        EXPECT_EQ(lock.check(), FolderLock::Check::Kept);
        lock.release();
    }
}

// Two users share one folder: a gateway of one of them killed (its lock left behind, whatever
// its umask), the other's gateway takes the lock over, also in a sticky folder where it cannot
// remove the first one's file: it reads it and replaces it in place.
TEST_F(FolderLockTest, AnotherUsersStaleLockIsTakenOverInASharedFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user id";
    constexpr uid_t kOther = 65534;
    for (const mode_t folderMode : {mode_t(0777), mode_t(01777)}) {
        for (const mode_t umask : {mode_t(022), mode_t(077)}) {
            SCOPED_TRACE(QString::asprintf("folder %o, umask %o", folderMode, umask).toStdString());
            QFile::remove(lockPath());
            ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), folderMode), 0);
            // The first user's gateway, killed while it held the lock.
            const pid_t killed = ::fork();
            if (killed == 0) {
                ::umask(umask);
                FolderLock lock(folder.path(), kName);
                lock.acquire();
                ::_exit(lock.held() ? 0 : 1);
            }
            int status = 0;
            ::waitpid(killed, &status, 0);
            ASSERT_EQ(WEXITSTATUS(status), 0);
            // The other user's gateway.
            const pid_t other = ::fork();
            if (other == 0) {
                if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(100);
                FolderLock lock(folder.path(), kName);
                const FolderLock::Result result = lock.acquire().result;
                ::_exit(static_cast<int>(result));
            }
            ::waitpid(other, &status, 0);
            EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(FolderLock::Result::TakenOver));
            EXPECT_EQ(FolderLock::Holder::parse(lockText()).pid, other) << "its file now";
        }
    }
}

// A file the holder cannot remove when it lets the lock go (another user's file replaced in place
// in a sticky folder) names no live holder afterwards: a gateway of this machine takes the folder
// while that holder still runs, rather than wait for its end.
TEST_F(FolderLockTest, AFileThatCannotBeRemovedNamesNoHolderOnceLetGo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user id";
    constexpr uid_t kOther = 65534;
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
    leave(
        holder(FolderLock::Holder::self().host, FolderLock::Holder::self().boot, endedProcess(), 0)
            .text());
    ASSERT_EQ(::chmod(QFile::encodeName(lockPath()).constData(), 0666), 0);
    int released[2];
    int done[2];
    ASSERT_EQ(::pipe(released), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(100);
        FolderLock lock(folder.path(), kName);
        const bool tookOver = lock.acquire().result == FolderLock::Result::TakenOver;
        lock.release();
        char byte = tookOver ? 'y' : 'n';
        (void)::write(released[1], &byte, 1);
        // Still running while the other gateway looks.
        (void)::read(done[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(released[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_TRUE(QFileInfo::exists(lockPath())) << "the sticky folder kept it";
    EXPECT_TRUE(FolderLock::Holder::parse(lockText()).namesNobody());
    FolderLock lock(folder.path(), kName);
    EXPECT_EQ(lock.acquire().result, FolderLock::Result::Taken);
    (void)::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const int fd : {released[0], released[1], done[0], done[1]}) ::close(fd);
}

TEST_F(FolderLockTest, AFolderWhereNoFileCanBeMadeFails) {
    FolderLock lock(folder.filePath(QStringLiteral("missing")), kName);
    const FolderLock::Outcome outcome = lock.acquire();
    EXPECT_EQ(outcome.result, FolderLock::Result::Failed);
    EXPECT_FALSE(outcome.why.isEmpty());
}

}  // namespace
