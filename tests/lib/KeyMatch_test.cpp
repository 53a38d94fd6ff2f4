// A key decrypts only what it made, and no key byte carries two messages: a key replaced under
// its own name, or whose bytes were lost behind a sound header, is refused with its own code and
// a notice naming it (text, binary and container alike, sending side too); a key folder brought
// back from an older copy starts from the recorded use of each key; a layer header with a year
// far out of range is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "BinaryCrypto.h"
#include "ContainerPacking.h"
#include "FileBytes.h"
#include "KeyFileWriter.h"
#include "KeyIntegrity.h"
#include "KeyNotices.h"
#include "KeyUseMarks.h"
#include "LibraryClock.h"
#include "PluginTestHost.h"
#include "ResultCodes.h"
#include "TypBinASCII.h"
#include "TypUtils.h"
#include "crypto.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyBytes = 20000;
constexpr std::size_t kDocumentBytes = 3003;

// A document of printable text with line ends, as a laboratory sends it.
std::string Document() {
    std::string text;
    for (int line = 0; text.size() < kDocumentBytes; ++line)
        text += "Ligne " + std::to_string(line) + " : potassium 4.2 mmol/l, sodium 140\n";
    text.resize(kDocumentBytes);
    return text;
}

std::size_t WrongBytes(const std::string& got, const std::string& expected) {
    std::size_t wrong = got.size() > expected.size() ? got.size() - expected.size() : 0;
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        wrong += got[i] != expected[i] ? 1 : 0;
    return wrong;
}

enum class Form { Text, Binary, Container };
enum class Fault { Reissued, Zeroed };

const char* NameOf(Form form) {
    switch (form) {
        case Form::Text: return "text";
        case Form::Binary: return "binary";
        case Form::Container: return "container";
    }
    return "";
}

class KeyMatch : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = keys_.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(kKeyBytes, 1)});
        alice_ = keys_.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(kKeyBytes, 2)});
        fs::create_directories(keys_.Root() / "out");
        KeyIntegrity::ForgetAll();
    }

    // The key file rewritten under its name as a reissued key: same owner and year, another
    // ID and other key bytes, a sound CRC.
    void Reissue(const fs::path& key, std::uint32_t seed) {
        const TypKeyHeader old = KeyFileWriter::ReadHeader(key);
        KeyFileWriter::WriteTo(key, {.owner = old.OwnerName(),
                                     .key = KeyFileWriter::PatternKey(kKeyBytes, seed),
                                     .id = "REISSUED"});
    }
    // Every key byte from byte 1,000 on set to zero behind the header, as an interrupted copy
    // leaves it.
    static void ZeroFrom1000(const fs::path& key) {
        std::string bytes = FileBytes(key);
        std::fill(bytes.begin() + TypKeyHeader::kSize + 1000, bytes.end(), '\0');
        WriteBytes(key, bytes);
    }
    void Damage(const fs::path& key, Fault fault) {
        if (fault == Fault::Reissued) {
            Reissue(key, 9);
        } else {
            ZeroFrom1000(key);
        }
    }

    // Encrypts the document in the given form; decrypts it after the damage. The code, and
    // what came out (the document, or the container's one file).
    std::int32_t RoundTrip(Form form, const fs::path& damaged, Fault fault, std::string& out) {
        const std::string document = Document();
        const std::string prefix = keys_.Prefix();
        out.clear();
        switch (form) {
            case Form::Text: {
                std::string armoured;
                std::string id;
                EXPECT_EQ(TextCrypto::Encrypt({document, "alice", prefix, "bob", "", "", "", false},
                                              armoured, id),
                          0);
                Damage(damaged, fault);
                TextCrypto::Decrypted decrypted;
                const std::int32_t code = TextCrypto::Decrypt(armoured, prefix, decrypted);
                out = decrypted.plain;
                return code;
            }
            case Form::Binary: {
                Bytes encrypted;
                const Bytes data(document.begin(), document.end());
                EXPECT_EQ(BinaryCrypto::Encrypt(data, encrypted, "alice", prefix, false), 0);
                Damage(damaged, fault);
                Bytes plain;
                const std::int32_t code = BinaryCrypto::Decrypt(encrypted, plain, prefix, false);
                out.assign(plain.begin(), plain.end());
                return code;
            }
            case Form::Container: {
                const fs::path source = keys_.Root() / "report.txt";
                WriteBytes(source, document);
                const fs::path mvz = keys_.Root() / "report.txt.mvz";
                EXPECT_EQ(MORCrypterPieceJointe2(source.c_str(), mvz.c_str(), "alice",
                                                 prefix.c_str(), "bob", 0, 0),
                          0);
                Damage(damaged, fault);
                const std::string folder = (keys_.Root() / "out").string() + "/";
                const std::int32_t code = MORDecrypterPJ(mvz.c_str(), folder.c_str(),
                                                         prefix.c_str(), 0);
                if (fs::exists(keys_.Root() / "out" / "report.txt"))
                    out = FileBytes(keys_.Root() / "out" / "report.txt");
                return code;
            }
        }
        return MorvResult::kFailed;
    }

    TempKeyFolder keys_;
    fs::path master_;
    fs::path alice_;
    std::vector<std::string> notices_;
    KeyNotices::ScopedSink sink_{
        [this](const std::string& line, bool) { notices_.push_back(line); }};
    LibraryClock::ScopedFixedTime clock_{2014, 12, 5};
};

TEST_F(KeyMatch, AKeyReplacedOrDamagedBehindItsHeaderDecryptsNothing) {
    const struct {
        Form form;
        bool master;  // the master key is at fault, else the sender's (alice)
        Fault fault;
    } cases[] = {
        {Form::Text, true, Fault::Reissued},       {Form::Text, false, Fault::Reissued},
        {Form::Text, true, Fault::Zeroed},         {Form::Text, false, Fault::Zeroed},
        {Form::Binary, true, Fault::Reissued},     {Form::Binary, false, Fault::Zeroed},
        {Form::Container, true, Fault::Reissued},  {Form::Container, false, Fault::Reissued},
        {Form::Container, true, Fault::Zeroed},    {Form::Container, false, Fault::Zeroed},
    };
    for (const auto& c : cases) {
        SetUp();
        notices_.clear();
        const fs::path key = c.master ? master_ : alice_;
        const std::string owner = c.master ? "Master" : "alice";
        std::string out;
        const std::int32_t code = RoundTrip(c.form, key, c.fault, out);
        const std::string what = std::string(NameOf(c.form)) + ", " + owner +
                                 (c.fault == Fault::Reissued ? " reissued" : " zeroed from 1000");
        const std::int32_t expected = c.fault == Fault::Reissued ? MorvResult::kKeyNotTheLayers
                                                                 : MorvResult::kCrcMismatch;
        EXPECT_EQ(code, expected) << what << ": " << out.size() << " bytes out, "
                                  << WrongBytes(out, Document()) << " wrong";
        EXPECT_TRUE(out.empty()) << what;
        EXPECT_TRUE(fs::is_empty(keys_.Root() / "out")) << what;
        // One line names the key that was refused.
        const std::string named = owner + "\t2014";
        EXPECT_EQ(std::count_if(notices_.begin(), notices_.end(),
                                [&](const std::string& line) {
                                    return line.starts_with("ATTENTION\tClef ") &&
                                           line.ends_with(named);
                                }),
                  1)
            << what;
    }
}

TEST_F(KeyMatch, ADamagedKeyNeverEncryptsAndStaysAsItWas) {
    for (const bool master : {true, false}) {
        SetUp();
        notices_.clear();
        const fs::path key = master ? master_ : alice_;
        ZeroFrom1000(key);
        const std::string before = FileBytes(key);
        std::string armoured;
        std::string id;
        EXPECT_EQ(TextCrypto::Encrypt({Document(), "alice", keys_.Prefix(), "bob", "", "", "", false},
                                      armoured, id),
                  MorvResult::kCrcMismatch)
            << (master ? "Master" : "alice");
        EXPECT_TRUE(armoured.empty());
        Bytes encrypted;
        EXPECT_EQ(BinaryCrypto::Encrypt(Bytes(10, 'x'), encrypted, "alice", keys_.Prefix(), false),
                  MorvResult::kCrcMismatch);
        EXPECT_EQ(FileBytes(key), before);
        EXPECT_EQ(FileBytes(master ? alice_ : master_).substr(92, 8),
                  std::string(8, '\0'))  // the sound key's offset and count did not move
            << (master ? "Master" : "alice");
        ASSERT_FALSE(notices_.empty());
        EXPECT_TRUE(notices_.front().starts_with("ATTENTION\tClef endommagée"));
    }
}

TEST_F(KeyMatch, AKeyCheckedOnceIsCheckedAgainWhenItsFileChanges) {
    std::string armoured;
    std::string id;
    ASSERT_EQ(TextCrypto::Encrypt({Document(), "alice", keys_.Prefix(), "bob", "", "", "", false},
                                  armoured, id),
              0);
    // Old enough for its check to be kept with its stamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    TextCrypto::Decrypted decrypted;
    ASSERT_EQ(TextCrypto::Decrypt(armoured, keys_.Prefix(), decrypted), 0);
    EXPECT_EQ(decrypted.plain, Document());
    ZeroFrom1000(master_);
    EXPECT_EQ(TextCrypto::Decrypt(armoured, keys_.Prefix(), decrypted), MorvResult::kCrcMismatch);
}

TEST_F(KeyMatch, ALayerHeaderWithAYearFarOutOfRangeIsRefused) {
    for (const std::int32_t year :
         {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        Bytes encrypted;
        ASSERT_EQ(BinaryCrypto::Encrypt(Bytes(100, 'x'), encrypted, "alice", keys_.Prefix(), false),
                  0);
        TypKeyHeader outer = KeyFileWriter::LayerHeader(encrypted);
        outer.Year = year;
        KeyFileWriter::SetLayerHeader(encrypted, outer);
        Bytes plain;
        EXPECT_EQ(BinaryCrypto::Decrypt(encrypted, plain, keys_.Prefix(), false),
                  MorvResult::kLayerKeyMissing)
            << year;
        EXPECT_TRUE(plain.empty());
    }
}

// The key folder copied away, a message, the copy put back: the next message starts where the
// first ended, not where the copy says.
class KeyFolderRestore : public KeyMatch {
protected:
    // The offset of alice's (the outer) layer of an encrypted text: its first key byte.
    static std::int32_t AliceOffsetOf(const std::string& armoured) {
        TypUtilsUnix utils;
        utils.InitCreate();
        TypBinASCII armour;
        armour.InitCreate(&utils);
        Bytes layers;
        if (armour.ASCIIToBin(armoured, layers) != 0) return -1;
        return KeyFileWriter::LayerHeader(layers).offset;
    }

    std::string Encrypt() {
        std::string armoured;
        std::string id;
        EXPECT_EQ(TextCrypto::Encrypt({Document().substr(0, 3000), "alice", keys_.Prefix(), "bob",
                                       "", "", "", false},
                                      armoured, id),
                  0);
        return armoured;
    }

    fs::path records_ = keys_.Root() / "Documents";
};

TEST_F(KeyFolderRestore, AKeyBehindItsRecordedUseStartsFromTheRecord) {
    fs::create_directories(records_);
    const KeyUseMarks::ScopedFolder folder(records_.string());
    const std::string copy = FileBytes(alice_);
    const std::string masterCopy = FileBytes(master_);

    const std::string first = Encrypt();
    const std::int32_t end = KeyFileWriter::ReadHeader(alice_).offset;
    WriteBytes(alice_, copy);
    WriteBytes(master_, masterCopy);
    notices_.clear();
    const std::string second = Encrypt();

    EXPECT_EQ(AliceOffsetOf(first), 0);
    EXPECT_EQ(AliceOffsetOf(second), end) << "the second message reuses alice's key bytes";
    const auto caughtUp = std::count_if(notices_.begin(), notices_.end(), [](const auto& line) {
        return line.starts_with("ATTENTION\tClef en retard");
    });
    EXPECT_EQ(caughtUp, 2);  // alice and Master, once each, with both offsets
    EXPECT_NE(std::find(notices_.begin(), notices_.end(),
                        "ATTENTION\tClef en retard sur son usage enregistré, reprise à la position "
                        "enregistrée\talice\t2014\t0\t" +
                            std::to_string(end)),
              notices_.end());
    // Both messages still decrypt, and a third goes on without a word.
    TextCrypto::Decrypted decrypted;
    EXPECT_EQ(TextCrypto::Decrypt(first, keys_.Prefix(), decrypted), 0);
    EXPECT_EQ(TextCrypto::Decrypt(second, keys_.Prefix(), decrypted), 0);
    notices_.clear();
    const std::string third = Encrypt();
    EXPECT_EQ(AliceOffsetOf(third), 2 * end);
    EXPECT_TRUE(notices_.empty());
}

TEST_F(KeyFolderRestore, KeyBytesGivenBackTakeTheirRecordBackToo) {
    fs::create_directories(records_);
    const KeyUseMarks::ScopedFolder folder(records_.string());
    Encrypt();
    const TypKeyHeader before = KeyFileWriter::ReadHeader(alice_);
    // The target cannot be written: the encryption fails after its key bytes were taken.
    const fs::path source = keys_.Root() / "data.bin";
    WriteBytes(source, "data");
    const fs::path target = keys_.Root() / "nofolder" / "out.mvb";
    EXPECT_NE(crypterbinaire2(source.c_str(), target.c_str(), "alice", keys_.Prefix().c_str(), 0),
              0);
    EXPECT_EQ(KeyFileWriter::ReadHeader(alice_).offset, before.offset);
    notices_.clear();
    // The bytes given back are the next ones used, without a word about a restored key.
    EXPECT_EQ(AliceOffsetOf(Encrypt()), before.offset);
    EXPECT_TRUE(notices_.empty());
}

TEST_F(KeyFolderRestore, ARecordThatCannotBeWrittenRefusesTheKey) {
    // The records folder is a file: no record can be made in it.
    WriteBytes(records_, "not a folder");
    const KeyUseMarks::ScopedFolder folder(records_.string());
    const TypKeyHeader before = KeyFileWriter::ReadHeader(master_);
    std::string armoured;
    std::string id;
    EXPECT_EQ(TextCrypto::Encrypt({"x", "alice", keys_.Prefix(), "bob", "", "", "", false},
                                  armoured, id),
              MorvResult::kKeyUseUnrecorded);
    EXPECT_EQ(KeyFileWriter::ReadHeader(master_).offset, before.offset);
    EXPECT_EQ(KeyFileWriter::ReadHeader(master_).nummessage, before.nummessage);
}

// A key reissued under the same owner, year and ID is another key: it starts from its own
// header, at every batch, whatever the old key's record says; the old key, put back, starts from
// its own record again.
class ReissuedKey : public KeyFolderRestore {
protected:
    void SetUp() override {
        KeyFolderRestore::SetUp();
        fs::remove_all(records_);
        fs::create_directories(records_);
    }
    std::int32_t EncryptBytes(std::size_t count) {
        Bytes out;
        return BinaryCrypto::Encrypt(Bytes(count, 'x'), out, "alice", keys_.Prefix(), false);
    }
    // The key file rewritten as a reissued key of 10,000 bytes: same owner, year and ID.
    static void ReissueSmaller(const fs::path& key) {
        const TypKeyHeader old = KeyFileWriter::ReadHeader(key);
        KeyFileWriter::WriteTo(key, {.owner = old.OwnerName(),
                                     .key = KeyFileWriter::PatternKey(10000, 9)});
    }
    fs::path LegacyRecord(const std::string& owner) const {
        return records_ / KeyUseMarks::kFolderName / (owner + ".114.544553544B4559");
    }
};

TEST_F(ReissuedKey, StartsFromItsOwnHeaderAtEveryBatch) {
    for (const bool master : {true, false}) {
        SetUp();
        const KeyUseMarks::ScopedFolder folder(records_.string());
        const fs::path key = master ? master_ : alice_;
        // The old key used past byte 12,000 of both keys.
        ASSERT_EQ(EncryptBytes(12100), 0);
        ReissueSmaller(key);
        notices_.clear();
        // Each layer moves its key by the data it covers: the outer (alice's) one covers the
        // master layer's header too.
        const std::int32_t step = master ? 100 : 324;
        for (int batch = 1; batch <= 3; ++batch) {
            EXPECT_EQ(EncryptBytes(100), 0) << (master ? "Master" : "alice") << ", batch " << batch;
            EXPECT_EQ(KeyFileWriter::ReadHeader(key).offset, batch * step)
                << (master ? "Master" : "alice") << ", batch " << batch;
        }
        EXPECT_EQ(notices_, std::vector<std::string>{}) << (master ? "Master" : "alice");
    }
}

TEST_F(ReissuedKey, TheOldKeyPutBackStartsFromItsOwnRecord) {
    const KeyUseMarks::ScopedFolder folder(records_.string());
    const std::string oldCopy = FileBytes(alice_);
    ASSERT_EQ(EncryptBytes(3000), 0);
    const std::int32_t oldEnd = KeyFileWriter::ReadHeader(alice_).offset;
    ReissueSmaller(alice_);
    ASSERT_EQ(EncryptBytes(100), 0);
    // The old key comes back from a copy made before its use.
    WriteBytes(alice_, oldCopy);
    ASSERT_EQ(EncryptBytes(100), 0);
    EXPECT_EQ(KeyFileWriter::ReadHeader(alice_).offset, oldEnd + 324)
        << "the old key's bytes after its copy's offset carried a message already";
}

// Records written before keys were told apart name the key by owner, year and ID only.
TEST_F(ReissuedKey, ARecordThatNamesNoKeyLengthIsTakenOnlyWhereItFitsTheKey) {
    const struct {
        const char* record;
        std::int32_t expectedOffset;  // alice's after one encryption of 100 bytes
    } cases[] = {
        {"12100 3\n", 324},         // past the key's 10,000 bytes: another key's
        {"5000 3\n", 5000 + 324},   // may be this key's: never go back behind it
    };
    for (const auto& c : cases) {
        SetUp();
        const KeyUseMarks::ScopedFolder folder(records_.string());
        ReissueSmaller(alice_);
        fs::create_directories(LegacyRecord("alice").parent_path());
        WriteBytes(LegacyRecord("alice"), c.record);
        EXPECT_EQ(EncryptBytes(100), 0) << c.record;
        EXPECT_EQ(KeyFileWriter::ReadHeader(alice_).offset, c.expectedOffset) << c.record;
    }
}

// Each reason a record stops a key (-3002) says itself, naming the key and the record.
TEST_F(ReissuedKey, EachReasonARecordStopsTheKeyHasItsOwnLine) {
    const struct {
        const char* name;
        const char* expected;
        const char* owner;  // the key whose record is at fault (Master's is written first)
    } cases[] = {
        {"unreadable", "ATTENTION\tUsage enregistré de la clef illisible, clef refusée\t",
         "alice"},
        {"unwritable", "ATTENTION\tUsage de la clef impossible à enregistrer, clef refusée\t",
         "Master"},
        {"another key's",
         "ATTENTION\tUsage enregistré d'une autre clef sous le nom de celle-ci, clef refusée\t",
         "alice"},
    };
    for (const auto& c : cases) {
        SetUp();
        const std::string name = c.name;
        fs::path records = records_;
        if (name == "unwritable") {
            fs::remove_all(records_);
            WriteBytes(records_, "not a folder");
        }
        const KeyUseMarks::ScopedFolder folder(records.string());
        const std::string owner = c.owner;
        const std::string path =
            KeyUseMarks::RecordPath(KeyFileWriter::ReadHeader(owner == "alice" ? alice_ : master_));
        if (name == "unreadable") fs::create_directories(path);
        if (name == "another key's") {
            fs::create_directories(fs::path(path).parent_path());
            WriteBytes(path, "10 1 999 12345678\n");
        }
        notices_.clear();
        EXPECT_EQ(EncryptBytes(100), MorvResult::kKeyUseUnrecorded) << name;
        const std::string expected = std::string(c.expected) + owner + "\t2014\t" + path;
        EXPECT_NE(std::find(notices_.begin(), notices_.end(), expected), notices_.end())
            << name << ": " << (notices_.empty() ? "no line" : notices_.back());
    }
}

// Through the plug-in: the records go to the folder the host names (the program's Documents
// folder), one per key.
TEST(KeyUseMarksPlugin, RecordsGoToTheHostsRecordsFolder) {
    const TempKeyFolder folder;
    const fs::path alice =
        folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(5000, 2)});
    folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(5000, 1)});
    const fs::path records = folder.Root() / "Documents";
    fs::create_directories(records);
    PluginTestHost::recordsFolder() = records.string();
    using Crypter = std::int32_t(void*, HostString, HostString*, HostString, HostString, HostString,
                                 HostString, HostString*);
    auto* crypter = PluginTestHost::method<Crypter>(
        "MorvellaPrivate", "MorvellaPrivateClass",
        "RBCrypterMem4(rdonnees as string, byref rresultat as string, rusername as string, "
        "rkeyfolderpath as string, rfieldto as string, rparam as string, byref rmessageid as "
        "string) as integer");
    ASSERT_NE(crypter, nullptr);
    using PluginTestHost::String;
    String text("hello"), result, user("alice"), keyFolder(folder.Prefix()), to("bob"), param, id;
    const std::int32_t code = crypter(nullptr, text.get(), result.ref(), user.get(),
                                      keyFolder.get(), to.get(), param.get(), id.ref());
    PluginTestHost::recordsFolder().clear();
    ASSERT_EQ(code, 0);
    const TypKeyHeader header = KeyFileWriter::ReadHeader(alice);
    // "TESTKEY" in hexadecimal names the key's ID; then come its length and CRC-32.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", header.crc);
    const fs::path record = records / KeyUseMarks::kFolderName /
                            ("alice." + TypUtils::YearText(header.Year) + ".544553544B4559.5000." +
                             crc);
    // Then the key bytes given in all.
    EXPECT_EQ(FileBytes(record), std::to_string(header.offset) + " 1 5000 " +
                                     std::to_string(header.crc) + " " +
                                     std::to_string(header.offset) + "\n");
}

}  // namespace
