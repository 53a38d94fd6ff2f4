// The lock file that keeps a folder to one gateway: held against a second holder, let go at the
// end, and taken over only from a holder that is gone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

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
    // A lock file as another holder left it, its time ageMinutes ago.
    void leave(const QByteArray& text, int ageMinutes = 0) {
        QFile file(lockPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.flush();
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * ageMinutes),
                         QFileDevice::FileModificationTime);
    }
    static FolderLock::Holder holder(const QByteArray& host, const QByteArray& boot, qint64 pid,
                                     int confirmedMinutesAgo) {
        FolderLock::Holder h = FolderLock::Holder::self();
        h.host = host;
        h.boot = boot;
        h.pid = pid;
        h.processStart = 0;
        h.confirmedMs = QDateTime::currentMSecsSinceEpoch() - confirmedMinutesAgo * 60000LL;
        return h;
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

// Who left the lock file decides whether it is taken over.
TEST_F(FolderLockTest, ALockIsTakenOverOnlyFromAHolderThatIsGone) {
    const FolderLock::Holder self = FolderLock::Holder::self();
    const qint64 ended = endedProcess();
    struct Case {
        const char* what;
        QByteArray text;
        int fileAgeMinutes;
        FolderLock::Result expected;
    };
    const Case cases[] = {
        {"a killed copy on this machine", holder(self.host, self.boot, ended, 0).text(), 0,
         FolderLock::Result::TakenOver},
        {"a running process on this machine", holder(self.host, self.boot, 1, 0).text(), 0,
         FolderLock::Result::Busy},
        {"this machine before it was started again", holder(self.host, "old-boot", 1, 0).text(),
         0, FolderLock::Result::TakenOver},
        {"another machine, confirmed a minute ago", holder("poste-2", "b2", 1, 1).text(), 0,
         FolderLock::Result::Busy},
        {"another machine, silent for eleven minutes", holder("poste-2", "b2", 1, 11).text(), 11,
         FolderLock::Result::TakenOver},
        {"a file being written", "Zorevi Morvella\nhost=poste-2\npi", 0,
         FolderLock::Result::Busy},
        {"a file left half written long ago", "Zorevi Morvella\nhost=poste-2\npi", 11,
         FolderLock::Result::TakenOver},
        {"an empty file long ago", "", 11, FolderLock::Result::TakenOver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        leave(c.text, c.fileAgeMinutes);
        FolderLock lock(folder.path(), kName);
        const FolderLock::Outcome outcome = lock.acquire();
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(lock.held(), c.expected != FolderLock::Result::Busy);
        if (c.expected == FolderLock::Result::Busy) {
            QFile file(lockPath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), c.text) << "a held lock is left as it is";
        }
        lock.release();
        QFile::remove(lockPath());
    }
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

TEST_F(FolderLockTest, AFolderWhereNoFileCanBeMadeFails) {
    FolderLock lock(folder.filePath(QStringLiteral("missing")), kName);
    const FolderLock::Outcome outcome = lock.acquire();
    EXPECT_EQ(outcome.result, FolderLock::Result::Failed);
    EXPECT_FALSE(outcome.why.isEmpty());
}

}  // namespace
