// Encryptions with one key never overlap, in one process or across several: the key's header
// is read, advanced and rewritten under an exclusive lock, so no key byte is handed out twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "KeyFile.h"
#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "TypCrypto.h"
#include "TypUtils.h"

namespace {

// Whether another open file description can take the lock right now.
bool CanLock(const std::filesystem::path& path, int operation) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, operation | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

class KeyLockTest : public ::testing::Test {
protected:
    KeyLockTest() {
        utils.InitCreate(nullptr);
        utils.SetKeyFolderPath(folder.Prefix());
        crypto.InitCreate(&utils);
    }

    // One encryption of n bytes in this process; the layer's start offset, or -1.
    std::int32_t EncryptOnce(std::size_t n) {
        const auto key = utils.GetFileRefForOwner("Master", "114");
        Bytes layer;
        if (crypto.Crypt(Bytes(n, 0x55), layer, *key) != 0) return -1;
        return KeyFileWriter::LayerHeader(layer).offset;
    }

    LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    TempKeyFolder folder;
    TypUtilsUnix utils;
    TypCryptoUnix crypto;
};

TEST_F(KeyLockTest, UpdateHoldsAnExclusiveLockAndReadingASharedOne) {
    const auto path = folder.AddKey({.key = KeyFileWriter::PatternKey(32)});
    auto ref = utils.GetFileRefForOwner("Master", "114");
    {
        KeyFile file(*ref);
        ASSERT_EQ(file.OpenForUpdate(), 0);
        EXPECT_FALSE(CanLock(path, LOCK_SH));
        EXPECT_FALSE(CanLock(path, LOCK_EX));
    }
    EXPECT_TRUE(CanLock(path, LOCK_EX));
    {
        KeyFile file(*ref);
        ASSERT_EQ(file.OpenForReading(), 0);
        EXPECT_TRUE(CanLock(path, LOCK_SH));
        EXPECT_FALSE(CanLock(path, LOCK_EX));
    }
    EXPECT_TRUE(CanLock(path, LOCK_EX));
}

TEST_F(KeyLockTest, EncryptionInAnotherProcessWaitsForTheLock) {
    const auto path = folder.AddKey({.key = KeyFileWriter::PatternKey(100)});
    // The child starts before the lock is taken, so that it does not inherit the locked file.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        ::close(go[1]);
        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
        ::_exit(EncryptOnce(10) == 0 ? 0 : 1);
    }
    ::close(go[0]);

    auto ref = utils.GetFileRefForOwner("Master", "114");
    auto file = std::make_unique<KeyFile>(*ref);
    ASSERT_EQ(file->OpenForUpdate(), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child did not wait for the lock";
    EXPECT_EQ(KeyFileWriter::ReadHeader(path).nummessage, 0);

    file.reset();
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto header = KeyFileWriter::ReadHeader(path);
    EXPECT_EQ(header.nummessage, 1);
    EXPECT_EQ(header.offset, 10);
}

TEST_F(KeyLockTest, ConcurrentProcessesNeverShareKeyBytes) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 25;
    constexpr std::int32_t kLength = 7;
    const auto path = folder.AddKey({.key = KeyFileWriter::PatternKey(10007)});
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            for (int i = 0; i < kEach; ++i) {
                const std::int32_t start = EncryptOnce(kLength);
                if (::write(pipeFds[1], &start, sizeof start) != sizeof start) ::_exit(2);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(pipeFds[1]);
    std::multiset<std::int32_t> starts;
    std::int32_t start = 0;
    while (::read(pipeFds[0], &start, sizeof start) == sizeof start) starts.insert(start);
    ::close(pipeFds[0]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::multiset<std::int32_t> expected;
    for (int i = 0; i < kProcesses * kEach; ++i) expected.insert(i * kLength);
    EXPECT_EQ(starts, expected);
    const auto header = KeyFileWriter::ReadHeader(path);
    EXPECT_EQ(header.nummessage, kProcesses * kEach);
    EXPECT_EQ(header.offset, kProcesses * kEach * kLength);
}

// An encryption holds both its keys from the reservation until its result is delivered. It
// never waits for one while it holds the other: a decryption that holds the first (its outer
// layer's key) while it waits for the second would wait on it for ever.
TEST_F(KeyLockTest, BothKeysAreTakenWithoutWaitingWhileOneIsHeld) {
    const auto master = folder.AddKey({.key = KeyFileWriter::PatternKey(32)});
    const auto user = folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(32, 2)});
    auto readerRef = utils.GetFileRefForOwner("Master", "114");
    auto reader = std::make_unique<KeyFile>(*readerRef);
    ASSERT_EQ(reader->OpenForReading(), 0);

    auto masterRef = utils.GetFileRefForOwner("Master", "114");
    auto userRef = utils.GetFileRefForOwner("alice", "114");
    KeyFile masterFile(*masterRef);
    KeyFile userFile(*userRef);
    std::atomic<bool> done = false;
    std::int32_t result = -99;
    std::jthread encryption([&] {
        KeyFile* atFault = nullptr;
        result = OpenBothForUpdate(userFile, masterFile, atFault);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the master key was taken while a reader held it";
    EXPECT_TRUE(CanLock(user, LOCK_SH)) << "the user key is held while the master key is awaited";

    reader.reset();
    encryption.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(CanLock(user, LOCK_SH));
    EXPECT_FALSE(CanLock(master, LOCK_SH));
}

}  // namespace
