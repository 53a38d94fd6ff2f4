// A key's bytes are read whole once per change made by someone else: the header rewrite of every
// encryption is the system's own and costs no read, in either plug-in (the Nevora road encrypts
// through both), nor does a key installed a moment before the first message once it has been
// read. A change by anyone else is still found at the next message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "BinaryCrypto.h"
#include "KeyFileWriter.h"
#include "KeyIntegrity.h"
#include "PluginDeclarations.h"
#include "PluginTestHost.h"
#include "../support/ProcessReads.h"
#include "ResultCodes.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyBytes = 8u << 20;

std::uint64_t BytesRead() {
    const std::uint64_t read = processBytesRead();
    EXPECT_NE(read, 0u) << "no rchar in /proc/self/io";
    return read;
}

using PluginDeclarations::kRBCrypterMem4;
using PluginDeclarations::kRBDecrypterMem4;

using Crypter = std::int32_t(void*, HostString, HostString*, HostString, HostString, HostString,
                             HostString, HostString*);
using Decrypter = std::int32_t(void*, HostString, HostString*, HostString, HostString*);

// One text encryption through a plug-in's RBCrypterMem4; the armoured text in armoured.
std::int32_t Encrypt(Crypter* crypter, const TempKeyFolder& folder, std::string& armoured) {
    using PluginTestHost::String;
    String text("Potassium 4.2 mmol/l"), result, user("alice"), keyFolder(folder.Prefix()),
        to("bob"), param, id;
    const std::int32_t code = crypter(nullptr, text.get(), result.ref(), user.get(),
                                      keyFolder.get(), to.get(), param.get(), id.ref());
    armoured = result.text();
    return code;
}

std::int32_t Decrypt(Decrypter* decrypter, const TempKeyFolder& folder,
                     const std::string& armoured) {
    using PluginTestHost::String;
    String data(armoured), result, keyFolder(folder.Prefix()), id;
    return decrypter(nullptr, data.get(), result.ref(), keyFolder.get(), id.ref());
}

TEST(KeyCheckReads, BothPluginsShareWhatWasCheckedAndTheirOwnHeaderWritesCostNoRead) {
    const TempKeyFolder folder;
    folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(kKeyBytes, 1)});
    folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(kKeyBytes, 2)});
    auto* privateCrypter =
        PluginTestHost::method<Crypter>("MorvellaPrivate", "MorvellaPrivateClass", kRBCrypterMem4);
    auto* crypter = PluginTestHost::method<Crypter>("Morvella", "MorvellaClass", kRBCrypterMem4);
    auto* decrypter = PluginTestHost::method<Decrypter>("Morvella", "MorvellaClass", kRBDecrypterMem4);
    ASSERT_TRUE(privateCrypter && crypter && decrypter);
    // Old enough that no rule about fresh changes comes into play.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::string armoured;
    // The first message of each plug-in may read the keys.
    ASSERT_EQ(Encrypt(privateCrypter, folder, armoured), 0);
    ASSERT_EQ(Encrypt(crypter, folder, armoured), 0);

    constexpr int kRounds = 10;
    const std::uint64_t before = BytesRead();
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(Encrypt(privateCrypter, folder, armoured), 0) << round;
        ASSERT_EQ(Decrypt(decrypter, folder, armoured), 0) << round;
        ASSERT_EQ(Encrypt(crypter, folder, armoured), 0) << round;
    }
    const std::uint64_t read = BytesRead() - before;
    // 30 messages of a few hundred bytes: far below one whole key.
    EXPECT_LT(read, kKeyBytes / 2) << read / kKeyBytes << " whole keys read for "
                                   << 3 * kRounds << " messages";
}

class KeyCheckLibrary : public ::testing::Test {
protected:
    void SetUp() override { KeyIntegrity::ForgetAll(); }

    void Install() {
        master_ = folder_.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(kKeyBytes, 1)});
        alice_ = folder_.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(kKeyBytes, 2)});
    }
    std::int32_t Encrypt(Bytes& out) {
        return BinaryCrypto::Encrypt(Bytes(300, 'x'), out, "alice", folder_.Prefix(), false);
    }

    TempKeyFolder folder_;
    fs::path master_;
    fs::path alice_;
};

// Keys copied into the folder a moment before a run of messages: read once, then the run's own
// header writes keep the check.
TEST_F(KeyCheckLibrary, KeysInstalledJustBeforeARunAreReadOnce) {
    Install();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    constexpr int kMessages = 20;
    const std::uint64_t before = BytesRead();
    Bytes out;
    for (int message = 0; message < kMessages; ++message) ASSERT_EQ(Encrypt(out), 0) << message;
    const std::uint64_t read = BytesRead() - before;
    EXPECT_LT(read, 3 * kKeyBytes) << read / kKeyBytes << " whole keys read for " << kMessages
                                   << " messages with two keys";
}

// After a run of the system's own header writes, key bytes changed in place (the header as it
// was, the file's size too) are found by the next message, to encrypt and to decrypt.
TEST_F(KeyCheckLibrary, KeyBytesChangedAfterOwnWritesAreFoundAtOnce) {
    for (const bool master : {true, false}) {
        SetUp();
        Install();
        Bytes out;
        Bytes encrypted;
        ASSERT_EQ(Encrypt(encrypted), 0);
        for (int message = 0; message < 3; ++message) ASSERT_EQ(Encrypt(out), 0);
        // A later tick of the file system's clock than the last header write: within the same
        // tick, a change that leaves the header and the size as they were has the same stamp.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            std::fstream key(master ? master_ : alice_,
                             std::ios::binary | std::ios::in | std::ios::out);
            key.seekp(static_cast<std::streamoff>(TypKeyHeader::kSize + kKeyBytes / 2));
            key.write(std::string(4096, '\0').data(), 4096);
        }
        EXPECT_EQ(Encrypt(out), MorvResult::kCrcMismatch) << (master ? "Master" : "alice");
        Bytes plain;
        EXPECT_EQ(BinaryCrypto::Decrypt(encrypted, plain, folder_.Prefix(), false),
                  MorvResult::kCrcMismatch)
            << (master ? "Master" : "alice");
    }
}

}  // namespace
