// Binary encryption: two layers in memory and file to file, the key files it advances, and the
// inputs and files it must refuse or leave alone.
#include "BinaryCrypto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "TypCrypto.h"
#include "TypUtils.h"
#include "Unprivileged.h"

namespace {

namespace fs = std::filesystem;

Bytes FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes AsBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class BinaryTest : public ::testing::Test {
protected:
    BinaryTest() {
        master = folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(1000, 1)});
        alice = folder.AddKey({.owner = "Alice", .key = KeyFileWriter::PatternKey(777, 2)});
    }

    Bytes Encrypted(const Bytes& data) {
        Bytes out;
        EXPECT_EQ(BinaryCrypto::Encrypt(data, out, "Alice", folder.Prefix(), false), 0);
        return out;
    }

    LibraryClock::ScopedFixedTime clock{2014, 12, 5, 9, 3, 7};
    TempKeyFolder folder;
    fs::path master;
    fs::path alice;
};

TEST_F(BinaryTest, RoundTripAddsTwoHeadersAndAdvancesBothKeys) {
    const Bytes data = KeyFileWriter::PatternKey(2500, 7);
    const Bytes encrypted = Encrypted(data);
    ASSERT_EQ(encrypted.size(), data.size() + 448);
    EXPECT_EQ(KeyFileWriter::LayerHeader(encrypted).OwnerName(), "Alice");
    // The master layer ciphers n bytes, the user layer n + 224.
    EXPECT_EQ(KeyFileWriter::ReadHeader(master).offset, 2500 % 1000);
    EXPECT_EQ(KeyFileWriter::ReadHeader(alice).offset, (2500 + 224) % 777);

    Bytes back;
    ASSERT_EQ(BinaryCrypto::Decrypt(encrypted, back, folder.Prefix(), false), 0);
    EXPECT_EQ(back, data);

    Bytes empty;
    ASSERT_EQ(BinaryCrypto::Decrypt(Encrypted({}), empty, folder.Prefix(), false), 0);
    EXPECT_TRUE(empty.empty());
}

// The master key may also be the user's key: its bytes are taken twice, one range after the
// other, and nothing waits on itself.
TEST_F(BinaryTest, OneKeyForBothLayers) {
    const Bytes data = KeyFileWriter::PatternKey(300, 8);
    Bytes encrypted;
    ASSERT_EQ(BinaryCrypto::Encrypt(data, encrypted, "Master", folder.Prefix(), false), 0);
    const auto header = KeyFileWriter::ReadHeader(master);
    EXPECT_EQ(header.nummessage, 2);
    EXPECT_EQ(header.offset, (300 + 300 + 224) % 1000);
    EXPECT_EQ(KeyFileWriter::LayerHeader(encrypted).offset, 300);
    Bytes back;
    ASSERT_EQ(BinaryCrypto::Decrypt(encrypted, back, folder.Prefix(), false), 0);
    EXPECT_EQ(back, data);
}

// Both layers made in one pass are the very bytes of two layers made one after the other, for a
// small block and for one large enough to be written around the cache in many key chunks.
TEST_F(BinaryTest, OnePassEqualsTwoSuccessiveLayers) {
    TempKeyFolder other;
    other.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(1000, 1)});
    other.AddKey({.owner = "Alice", .key = KeyFileWriter::PatternKey(777, 2)});
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    utils.SetKeyFolderPath(other.Prefix());
    TypCryptoUnix crypto;
    crypto.InitCreate(&utils);
    for (const std::size_t size : {std::size_t{5000}, (std::size_t{9} << 20) + 3}) {
        const Bytes data = KeyFileWriter::PatternKey(size, 6);
        Bytes inner;
        Bytes outer;
        ASSERT_EQ(crypto.Crypt(data, inner, *utils.GetFileRefForOwner("Master", "114")), 0);
        ASSERT_EQ(crypto.Crypt(inner, outer, *utils.GetFileRefForOwner("Alice", "114")), 0);
        EXPECT_TRUE(Encrypted(data) == outer) << size;
    }
}

TEST_F(BinaryTest, ExportedMemoryFunctionsRoundTrip) {
    const std::string text = "binary\0data#DESTBEGIN#a,b,c#DESTEND#tail";
    const Bytes data(text.begin(), text.end());
    char* result = reinterpret_cast<char*>(1);
    std::int32_t length = -1;
    ASSERT_EQ(crypterbinaireMem2(reinterpret_cast<const char*>(data.data()),
                                 static_cast<std::int32_t>(data.size()), &result, &length, "Alice",
                                 folder.Prefix().c_str(), 0),
              0);
    ASSERT_EQ(length, static_cast<std::int32_t>(data.size() + 448));
    char* plain = nullptr;
    std::int32_t plainLength = 0;
    ASSERT_EQ(
        decrypterbinaireMem2(result, length, &plain, &plainLength, folder.Prefix().c_str(), 0), 0);
    // Nothing is cut: "#DESTBEGIN#" is data like any other.
    ASSERT_EQ(plainLength, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(std::memcmp(plain, data.data(), data.size()), 0);
    std::free(result);
    std::free(plain);
}

TEST_F(BinaryTest, MissingOrRefusedKeysGiveMinus43) {
    const Bytes data = {1, 2, 3};
    Bytes out = {9};
    EXPECT_EQ(BinaryCrypto::Encrypt(data, out, "Bob", folder.Prefix(), false), -43);
    EXPECT_TRUE(out.empty());
    // Both keys are looked for before either is used: the master key is as it was.
    EXPECT_EQ(KeyFileWriter::ReadHeader(master).nummessage, 0);

    // A user name that leaves "Clefs" is refused, even when a key file lies where it points.
    KeyFileWriter::WriteTo(folder.Root() / "Evil.114", {.owner = "Evil", .key = {1, 2, 3}});
    for (const std::string user : {"../Evil", "", "..", "Alice/x"}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(BinaryCrypto::Encrypt(data, out, user, folder.Prefix(), false), -43);
    }
    EXPECT_EQ(KeyFileWriter::ReadHeader(folder.Root() / "Evil.114").nummessage, 0);

    fs::remove(master);
    EXPECT_EQ(BinaryCrypto::Encrypt(data, out, "Alice", folder.Prefix(), false), -43);
    EXPECT_EQ(KeyFileWriter::ReadHeader(alice).nummessage, 0);
}

TEST_F(BinaryTest, ExportedFunctionsRefuseBadArguments) {
    char* result = reinterpret_cast<char*>(1);
    std::int32_t length = 5;
    const char data[4] = {1, 2, 3, 4};
    const std::string prefix = folder.Prefix();
    EXPECT_EQ(crypterbinaireMem2(data, -1, &result, &length, "Alice", prefix.c_str(), 0), -1);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(crypterbinaireMem2(nullptr, 4, &result, &length, "Alice", prefix.c_str(), 0), -1);
    EXPECT_EQ(crypterbinaireMem2(data, 4, nullptr, &length, "Alice", prefix.c_str(), 0), -1);
    EXPECT_EQ(crypterbinaireMem2(data, 4, &result, &length, nullptr, prefix.c_str(), 0), -1);
    EXPECT_EQ(decrypterbinaireMem2(data, -448, &result, &length, prefix.c_str(), 0), -1);
    EXPECT_EQ(decrypterbinaireMem2(data, 4, &result, &length, prefix.c_str(), 0), -4);
    EXPECT_EQ(result, nullptr);
    // Nothing was consumed from the keys.
    EXPECT_EQ(KeyFileWriter::ReadHeader(master).nummessage, 0);
}

TEST_F(BinaryTest, DamagedInputGivesItsCode) {
    const Bytes encrypted = Encrypted(Bytes(100, 0x33));
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes copy = encrypted;
        copy[at] = value;
        return copy;
    };
    struct Case {
        const char* what;
        Bytes data;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"shorter than a header", Bytes(encrypted.begin(), encrypted.begin() + 100), -4},
        // The outer layer comes off, the inner one is too short.
        {"inner layer truncated", Bytes(encrypted.begin(), encrypted.begin() + 300), -4},
        {"outer version", changed(3, 2), -6},
        {"inner version", changed(224 + 3, 2), -6},
        {"outer key absent", changed(48, 'X'), -5},
        {"outer offset outside", changed(92, 0x7F), -8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out = {1};
        EXPECT_EQ(BinaryCrypto::Decrypt(c.data, out, folder.Prefix(), false), c.expected);
        EXPECT_TRUE(out.empty());
    }
}

// Keys large enough to be read through their mapping, each starting near its end: the key
// streams go back to key byte 0 in the middle of the data, at a different place for each layer.
class LargeKeyTest : public ::testing::Test {
protected:
    static constexpr std::int32_t kMasterStart = (600 << 10) - 1000;
    static constexpr std::int32_t kAliceStart = (300 << 10) + 7 - 100;

    LargeKeyTest() {
        master = folder.AddKey({.owner = "Master", .key = masterKey, .offset = kMasterStart});
        alice = folder.AddKey({.owner = "Alice", .key = aliceKey, .offset = kAliceStart});
    }

    // Key byte (start + i) modulo the key's length: the stream as a reader sees it.
    static std::uint8_t StreamByte(const Bytes& key, std::int64_t start, std::size_t i) {
        return key[static_cast<std::size_t>((start + static_cast<std::int64_t>(i)) %
                                            static_cast<std::int64_t>(key.size()))];
    }

    // Data bytes of a two-layer block that differ from data under both keys' streams from
    // their starts.
    std::size_t WrongBytes(const Bytes& data, const Bytes& encrypted) const {
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < data.size(); ++p) {
            const std::uint8_t expected = data[p] ^ StreamByte(masterKey, kMasterStart, p) ^
                                          StreamByte(aliceKey, kAliceStart, 224 + p);
            wrong += encrypted[448 + p] != expected ? 1 : 0;
        }
        return wrong;
    }

    LibraryClock::ScopedFixedTime clock{2014, 12, 5, 9, 3, 7};
    TempKeyFolder folder;
    Bytes masterKey = KeyFileWriter::PatternKey(600 << 10, 11);
    Bytes aliceKey = KeyFileWriter::PatternKey((300 << 10) + 7, 12);
    fs::path master;
    fs::path alice;
};

TEST_F(LargeKeyTest, LayersWrapAroundTheKeysAndComeBackOff) {
    const Bytes data = KeyFileWriter::PatternKey((1 << 20) + 5, 13);
    Bytes encrypted;
    ASSERT_EQ(BinaryCrypto::Encrypt(data, encrypted, "Alice", folder.Prefix(), false), 0);
    ASSERT_EQ(encrypted.size(), data.size() + 448);
    EXPECT_EQ(KeyFileWriter::LayerHeader(encrypted).offset, kAliceStart);
    Bytes inner(encrypted.begin() + 224, encrypted.begin() + 448);
    for (std::size_t j = 0; j < inner.size(); ++j) inner[j] ^= StreamByte(aliceKey, kAliceStart, j);
    EXPECT_EQ(KeyFileWriter::LayerHeader(inner).offset, kMasterStart);
    EXPECT_EQ(WrongBytes(data, encrypted), 0u);

    // Another encryption moves both keys on; the first one still comes off, by every road.
    Bytes later;
    ASSERT_EQ(BinaryCrypto::Encrypt(data, later, "Alice", folder.Prefix(), false), 0);
    Bytes back;
    ASSERT_EQ(BinaryCrypto::Decrypt(encrypted, back, folder.Prefix(), false), 0);
    EXPECT_TRUE(back == data);
    char* plain = nullptr;
    std::int32_t plainLength = 0;
    ASSERT_EQ(decrypterbinaireMem2(reinterpret_cast<const char*>(encrypted.data()),
                                   static_cast<std::int32_t>(encrypted.size()), &plain,
                                   &plainLength, folder.Prefix().c_str(), 0),
              0);
    ASSERT_EQ(plainLength, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(std::memcmp(plain, data.data(), data.size()), 0);
    std::free(plain);

    // One layer alone, through the same key stream.
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    utils.SetKeyFolderPath(folder.Prefix());
    TypCryptoUnix crypto;
    crypto.InitCreate(&utils);
    const std::int64_t start = KeyFileWriter::ReadHeader(master).offset;
    Bytes layer;
    ASSERT_EQ(crypto.Crypt(data, layer, *utils.GetFileRefForOwner("Master", "114")), 0);
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < data.size(); ++p) {
        wrong += layer[224 + p] != (data[p] ^ StreamByte(masterKey, start, p)) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
    Bytes single;
    ASSERT_EQ(crypto.UnCrypt(layer, single), 0);
    EXPECT_TRUE(single == data);
}

// A block large enough to be shared among threads: every part meets its own key bytes, the
// parts' streams wrapping round both keys many times.
TEST_F(LargeKeyTest, LargeBlocksMeetTheSameKeyBytesInEveryPart) {
    const Bytes data = KeyFileWriter::PatternKey((40 << 20) + 5, 15);
    Bytes encrypted;
    ASSERT_EQ(BinaryCrypto::Encrypt(data, encrypted, "Alice", folder.Prefix(), false), 0);
    EXPECT_EQ(WrongBytes(data, encrypted), 0u);
    Bytes back;
    ASSERT_EQ(BinaryCrypto::Decrypt(encrypted, back, folder.Prefix(), false), 0);
    EXPECT_TRUE(back == data);
    // Both keys moved on by exactly the bytes taken.
    EXPECT_EQ(KeyFileWriter::ReadHeader(master).offset,
              static_cast<std::int32_t>((kMasterStart + data.size()) % masterKey.size()));
    EXPECT_EQ(KeyFileWriter::ReadHeader(alice).offset,
              static_cast<std::int32_t>((kAliceStart + data.size() + 224) % aliceKey.size()));
}

// A key file cut short after it was used: its missing bytes are a read failure, never a fault.
TEST_F(LargeKeyTest, KeyFileCutShortGivesAReadFailure) {
    const Bytes data = KeyFileWriter::PatternKey(400 << 10, 14);
    Bytes encrypted;
    ASSERT_EQ(BinaryCrypto::Encrypt(data, encrypted, "Alice", folder.Prefix(), false), 0);
    fs::resize_file(master, 224 + (100 << 10));
    Bytes back = {1};
    EXPECT_EQ(BinaryCrypto::Decrypt(encrypted, back, folder.Prefix(), false), -1);
    EXPECT_TRUE(back.empty());
    char* plain = reinterpret_cast<char*>(1);
    std::int32_t plainLength = -1;
    EXPECT_EQ(decrypterbinaireMem2(reinterpret_cast<const char*>(encrypted.data()),
                                   static_cast<std::int32_t>(encrypted.size()), &plain,
                                   &plainLength, folder.Prefix().c_str(), 0),
              -1);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(plainLength, 0);
}

TEST_F(BinaryTest, VerboseTraceOfMemoryEncryption) {
    Bytes out;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(BinaryCrypto::Encrypt(Bytes(10, 1), out, "Alice", folder.Prefix(), true), 0);
    const std::string trace = ::testing::internal::GetCapturedStdout();
    const std::string expected =
        "Master Key: " + folder.Prefix() + "Clefs/Master.114\nCrypt datalen2: 234\n" +
        "GetKeyComment: $MORVELLA initial, clef v1 Master.114 MID 1\n\n" +
        "User Key: " + folder.Prefix() + "Clefs/Alice.114\nCrypt datalen: 458\n" +
        "GetKeyComment: $MORVELLA initial, clef v1 Alice.114 MID 1\n\n" +
        "End of encoding process\n";
    EXPECT_EQ(trace, expected);

    fs::remove(master);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(BinaryCrypto::Encrypt(Bytes(10, 1), out, "Alice", folder.Prefix(), true), -43);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "MORVELLA ERR - Crypt (Master) failed \n\rEnd of encoding process\n");
}

class BinaryFileTest : public BinaryTest {
protected:
    fs::path Doc(const std::string& name) const { return folder.Root() / name; }
    std::int32_t EncryptFile(const fs::path& source) {
        return crypterbinaire(source.c_str(), "Alice", folder.Prefix().c_str(), 0);
    }
    std::int32_t DecryptFile(const fs::path& source) {
        return decrypterbinaire(source.c_str(), folder.Prefix().c_str(), 0);
    }
};

TEST_F(BinaryFileTest, FileRoundTripKeepsEveryByte) {
    const Bytes data = AsBytes("part one#DESTBEGIN#x,y,z#DESTEND#part two");
    WriteBytes(Doc("x"), data);
    ASSERT_EQ(EncryptFile(Doc("x")), 0);
    EXPECT_EQ(FileBytes(Doc("x.mvb")).size(), data.size() + 448);
    fs::remove(Doc("x"));
    ASSERT_EQ(DecryptFile(Doc("x.mvb")), 0);
    EXPECT_EQ(FileBytes(Doc("x")), data);
    EXPECT_TRUE(fs::exists(Doc("x.mvb")));
}

TEST_F(BinaryFileTest, FailuresLeaveTargetAndSourceAsTheyWere) {
    WriteBytes(Doc("x"), AsBytes("plain"));
    WriteBytes(Doc("x.mvb"), AsBytes("older target"));
    EXPECT_EQ(crypterbinaire(Doc("x").c_str(), "Bob", folder.Prefix().c_str(), 0), -43);
    EXPECT_EQ(FileBytes(Doc("x.mvb")), AsBytes("older target"));

    // Decryption of a damaged file keeps the file it would have replaced, and the source.
    WriteBytes(Doc("y.mvb"), Bytes(300, 0));
    WriteBytes(Doc("y"), AsBytes("keep me"));
    EXPECT_EQ(DecryptFile(Doc("y.mvb")), -6);
    EXPECT_EQ(FileBytes(Doc("y")), AsBytes("keep me"));
    EXPECT_EQ(FileBytes(Doc("y.mvb")), Bytes(300, 0));

    EXPECT_EQ(DecryptFile(Doc("missing.mvb")), -1);
    EXPECT_EQ(EncryptFile(Doc("missing")), -1);
    EXPECT_FALSE(fs::exists(Doc("missing.mvb")));
    EXPECT_EQ(crypterbinaire2(Doc("x").c_str(), Doc("no/such/folder").c_str(), "Alice",
                              folder.Prefix().c_str(), 0),
              -1);
}

TEST_F(BinaryFileTest, ShortPathIsDecryptedInPlace) {
    WriteBytes(Doc("ab"), AsBytes("short"));
    ASSERT_EQ(crypterbinaire2(Doc("ab").c_str(), Doc("s.mv").c_str(), "Alice",
                              folder.Prefix().c_str(), 0),
              0);
    const fs::path before = fs::current_path();
    fs::current_path(folder.Root());
    const std::int32_t result = decrypterbinaire("s.mv", folder.Prefix().c_str(), 0);
    fs::current_path(before);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(FileBytes(Doc("s.mv")), AsBytes("short"));
}

TEST_F(BinaryFileTest, ReadOnlySourcesAreEncryptedAndDecrypted) {
    WriteBytes(Doc("doc"), AsBytes("read-only document"));
    ASSERT_EQ(EncryptFile(Doc("doc")), 0);
    const fs::perms readOnly =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(Doc("doc"), readOnly);
    fs::permissions(Doc("doc.mvb"), readOnly);
    fs::rename(Doc("doc.mvb"), Doc("copy.mvb"));
    // Keys and the folder must be usable by the unprivileged check.
    fs::permissions(folder.Root(), fs::perms::all);
    fs::permissions(folder.Clefs(), fs::perms::all);
    fs::permissions(master, fs::perms::all);
    fs::permissions(alice, fs::perms::all);
    EXPECT_TRUE(RunUnprivileged([&] {
        return EncryptFile(Doc("doc")) == 0 && DecryptFile(Doc("copy.mvb")) == 0 &&
               FileBytes(Doc("copy")) == AsBytes("read-only document");
    }));
}

}  // namespace
