// A key file cut short or rewritten while encryptions and decryptions use it: each call ends
// with a result code (an error, or the round trip), never with a signal that kills the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "BinaryCrypto.h"
#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "crypto.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyBytes = 4u << 20;
constexpr std::size_t kDataBytes = 16u << 20;
constexpr int kWorkers = 10;
constexpr int kRunsPerWorker = 3;
constexpr auto kTimeLimit = std::chrono::seconds(120);

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Empties the file and writes it again, as a copy over it does.
void CutAndRestore(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return;
    constexpr std::size_t kPiece = 1u << 20;
    for (std::size_t done = 0; done < bytes.size(); done += kPiece) {
        const std::size_t take = std::min(kPiece, bytes.size() - done);
        if (::write(fd, bytes.data() + done, take) < 0) break;
    }
    ::close(fd);
    // Whole for a while, so that readers also start on the whole file and meet the cut later.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

// Encryptions and decryptions, binary and text, whatever their results.
[[noreturn]] void RunEncryptions(const std::string& prefix) {
    const Bytes data(kDataBytes, 0x5A);
    const std::string text(kDataBytes / 8, 't');
    for (int run = 0; run < kRunsPerWorker; ++run) {
        Bytes encrypted;
        Bytes plain;
        if (BinaryCrypto::Encrypt(data, encrypted, "alice", prefix, false) == 0) {
            BinaryCrypto::Decrypt(encrypted, plain, prefix, false);
        }
        char* armoured = nullptr;
        if (crypterMem2(text.c_str(), &armoured, "alice", prefix.c_str(), "bob", "", "") == 0) {
            char* back = nullptr;
            decrypterMem2(armoured, &back, prefix.c_str());
            MorvDisposePtr(back);
        }
        MorvDisposePtr(armoured);
    }
    ::_exit(0);
}

TEST(KeyFileChange, CutShortOrRewrittenKeyNeverKillsTheProgram) {
    const LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    const TempKeyFolder folder;
    const fs::path master =
        folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(kKeyBytes, 1)});
    const fs::path alice =
        folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(kKeyBytes, 2)});
    const std::string masterBytes = FileBytes(master);
    const std::string aliceBytes = FileBytes(alice);

    std::vector<pid_t> workers;
    for (int i = 0; i < kWorkers; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) RunEncryptions(folder.Prefix());
        workers.push_back(pid);
    }
    int killed = 0;
    int finished = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    for (int round = 0; finished < kWorkers; ++round) {
        CutAndRestore(round % 2 == 0 ? master : alice, round % 2 == 0 ? masterBytes : aliceBytes);
        for (pid_t& pid : workers) {
            int status = 0;
            if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) continue;
            ++finished;
            if (WIFSIGNALED(status)) {
                ++killed;
                ADD_FAILURE() << "a worker was killed by signal " << WTERMSIG(status);
            }
            pid = 0;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    for (pid_t pid : workers) {
        if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(finished, kWorkers) << "workers still running at the time limit";
    EXPECT_EQ(killed, 0) << killed << " of " << kWorkers << " workers killed";
}

}  // namespace
