// The private temporary folder and the removal, at start, of the folders that killed programs
// left behind. A second process holds or held the lock, as another gateway would.
#include "app/PrivateTempFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "../support/ChildSignal.h"
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// A process that takes the lock of a folder and keeps it until it ends.
class LockHolder {
public:
    explicit LockHolder(const QString& folder) {
        // The folder goes in as $0, the first argument after bash's command text. The last exec
        // turns bash itself into sleep, which inherits descriptor 9, so the one process that gets
        // the signal is also the one that holds the lock. If another process has the lock, flock
        // -n fails at once and nothing is printed.
        process_.start(QStringLiteral("bash"),
                       {QStringLiteral("-c"),
                        QStringLiteral("exec 9<>\"$0/lock\" && flock -x -n 9 && echo locked && "
                                       "exec sleep 60"),
                        folder});
        // Waiting for the word makes sure the lock is taken before a test goes on; the end of the
        // process without output gives false.
        locked_ = process_.waitForReadyRead(10000) && process_.readAll().startsWith("locked");
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return locked_; }
    // Killed, as a program is when it gets no chance to clean up.
    void kill() {
        // The destructor calls this again after a test has killed the holder itself.
        if (process_.state() == QProcess::NotRunning) return;
        signalChild(process_, SIGKILL);
        // The lock goes only when the process has ended and its descriptor is closed, so a test
        // may look at the folder only after this wait.
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
    bool locked_ = false;
};

class PrivateTempFolderTest : public ::testing::Test {
protected:
    // A folder as a program leaves it: its lock file and some work.
    QString leftover(const QString& name, bool withLock = true) {
        const QString folder = parent.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder + "/work"));
        QFile text(folder + "/work/decrypted.txt");
        EXPECT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("secret");
        // The temporary QFile closes at the end of the statement: the lock file stays, empty and
        // locked by nobody.
        if (withLock) QFile(folder + "/lock").open(QIODevice::WriteOnly);
        return folder;
    }
    // To be called once the folder is filled, since making an entry in a folder renews its
    // modification time.
    static void age(const QString& path, int seconds) {
        const time_t then = std::time(nullptr) - seconds;
        const utimbuf times{then, then};
        ::utime(QFile::encodeName(path).constData(), &times);
    }

    QTemporaryDir parent;
};

TEST_F(PrivateTempFolderTest, OwnFolderIsPrivateLockedAndGoesAtExit) {
    auto own = std::make_unique<PrivateTempFolder>(parent.path());
    const QString work = own->path();
    ASSERT_FALSE(work.isEmpty());
    // path() gives the work folder; the lock file lies beside it, in the folder above.
    const QString folder = QFileInfo(work).absolutePath();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("RerOzaviv-"));
    // Qt keeps one hexadecimal digit per class of user, the last two for group and others: mode
    // 0700 reads as 0x7700, and the mask leaves 0.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(work).permissions() & 0x0077, 0);
    EXPECT_TRUE(QFileInfo::exists(folder + "/lock"));
    EXPECT_TRUE(PrivateTempFolder::removeAbandoned(parent.path()).isEmpty())
        << "a running program's folder is kept";

    own.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(PrivateTempFolderTest, FoldersOfKilledProgramsGoThoseOfRunningProgramsStay) {
    const QString killed = leftover("RerOzaviv-Kill01");
    const QString running = leftover("RerOzaviv-Runs01");
    LockHolder killedHolder(killed);
    LockHolder runningHolder(running);
    ASSERT_TRUE(killedHolder.locked() && runningHolder.locked());
    killedHolder.kill();

    // Without a lock file the age decides: ten minutes old goes, just made stays, as its program
    // may not have made its lock yet.
    const QString oldWithoutLock = leftover("RerOzaviv-Old001", false);
    age(oldWithoutLock, 600);
    const QString startingWithoutLock = leftover("RerOzaviv-New001", false);
    // Seven characters after the prefix where the removed folders have six; nobody holds its lock,
    // so only the name keeps it.
    const QString otherName = leftover("RerOzaviv-toolong", true);
    const QString otherProgram = leftover("Other-abc123", true);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), parent.filePath("RerOzaviv-Link01")));

    const QStringList removed = PrivateTempFolder::removeAbandoned(parent.path());
    // The comparison includes the order, Kill01 before Old001.
    EXPECT_EQ(removed, (QStringList{killed, oldWithoutLock}));
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_FALSE(QFileInfo::exists(oldWithoutLock));
    for (const QString& kept : {running, startingWithoutLock, otherName, otherProgram})
        EXPECT_TRUE(QFileInfo::exists(kept + "/work/decrypted.txt")) << kept.toStdString();
    EXPECT_TRUE(QFileInfo(elsewhere.path()).isDir()) << "a link is never followed";
}

// Decrypted files named in another character set go with their folder, at exit and at the next
// start alike.
TEST_F(PrivateTempFolderTest, FilesNamedInAnyCharacterSetGoWithTheFolder) {
    const auto putWindowsNamedFile = [](const QString& work) {
        // The byte E9 is é in Latin-1 but not valid UTF-8 before an s, so the name is built as
        // bytes and the file made with fopen rather than through a QString.
        const QByteArray name = QFile::encodeName(work) + "/r\xE9sultat.pdf";
        std::FILE* file = std::fopen(name.constData(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    };
    auto own = std::make_unique<PrivateTempFolder>(parent.path());
    const QString folder = QFileInfo(own->path()).absolutePath();
    putWindowsNamedFile(own->path());
    own.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));

    // The same file now goes through removeAbandoned instead of the destructor.
    const QString killed = leftover("RerOzaviv-Kill02");
    putWindowsNamedFile(killed + "/work");
    LockHolder holder(killed);
    ASSERT_TRUE(holder.locked());
    holder.kill();
    EXPECT_EQ(PrivateTempFolder::removeAbandoned(parent.path()), QStringList{killed});
    EXPECT_FALSE(QFileInfo::exists(killed));
}

}  // namespace
