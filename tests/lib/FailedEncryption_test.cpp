// An encryption that fails leaves every key file as it was: both keys are checked before either
// gives up a key byte, whatever the entry point (text, binary, container) and whatever key is
// at fault, a key whose header decryption would refuse included; and the key bytes of a result
// that cannot be written to its target are given back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "BinaryCrypto.h"
#include "ContainerPacking.h"
#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "ResultCodes.h"
#include "crypto.h"

namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of the "Clefs" folder, by name, with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& clefs) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(clefs)) {
        files[entry.path().filename().string()] = FileText(entry.path());
    }
    return files;
}

// One way of encrypting a 10,000-byte document: (key folder prefix, user key name) -> code.
struct EntryPoint {
    const char* name;
    std::function<std::int32_t(const TempKeyFolder&, const std::string&)> encrypt;
};

void PrintTo(const EntryPoint& entry, std::ostream* out) {
    *out << entry.name;
}

const std::string& Document() {
    static const std::string text(10000, 'd');
    return text;
}

std::string WriteDocument(const TempKeyFolder& folder) {
    const fs::path path = folder.Root() / "document.txt";
    std::ofstream(path, std::ios::binary) << Document();
    return path.string();
}

const EntryPoint kEntryPoints[] = {
    {"TextInMemory",
     [](const TempKeyFolder& folder, const std::string& user) {
         char* result = nullptr;
         char id[TextCrypto::kMessageIdBuffer] = "";
         const std::int32_t code = crypterMem4(Document().c_str(), &result, user.c_str(),
                                               folder.Prefix().c_str(), "bob", "", "", "", id);
         MorvDisposePtr(result);
         return code;
     }},
    {"TextFile",
     [](const TempKeyFolder& folder, const std::string& user) {
         const std::string source = WriteDocument(folder);
         return crypter3(source.c_str(), (source + ".mor").c_str(), user.c_str(),
                         folder.Prefix().c_str(), "bob", "", "", 0);
     }},
    {"BinaryInMemory",
     [](const TempKeyFolder& folder, const std::string& user) {
         char* result = nullptr;
         std::int32_t length = 0;
         const std::int32_t code =
             crypterbinaireMem2(Document().data(), static_cast<std::int32_t>(Document().size()),
                                &result, &length, user.c_str(), folder.Prefix().c_str(), 0);
         MorvDisposePtr(result);
         return code;
     }},
    {"BinaryFile",
     [](const TempKeyFolder& folder, const std::string& user) {
         const std::string source = WriteDocument(folder);
         return crypterbinaire2(source.c_str(), (source + ".mvb").c_str(), user.c_str(),
                                folder.Prefix().c_str(), 0);
     }},
    {"Container",
     [](const TempKeyFolder& folder, const std::string& user) {
         const std::string source = WriteDocument(folder);
         return MORCrypterPieceJointe2(source.c_str(), (source + ".mvz").c_str(), user.c_str(),
                                       folder.Prefix().c_str(), "bob", 0, 0);
     }},
};

// alice's key file "alice.114" with a header that may say otherwise.
struct HeaderFields {
    std::string owner = "alice";
    std::int32_t KeyVersion = 1;
    std::optional<std::int32_t> Year{};
    std::optional<std::int32_t> lenname{};
};

void AddAlice(const TempKeyFolder& folder, const HeaderFields& fields) {
    folder.AddKey({.owner = fields.owner,
                   .key = KeyFileWriter::PatternKey(100000, 2),
                   .KeyVersion = fields.KeyVersion,
                   .Year = fields.Year,
                   .lenname = fields.lenname,
                   .fileName = "alice." + KeyFileWriter::YearSuffix()});
}

// A key folder whose master key is sound; what the user key is like is the case's business.
struct KeyFault {
    const char* name;
    std::string user;
    std::function<void(const TempKeyFolder&)> addUserKey;
    std::int32_t expected;
};

void PrintTo(const KeyFault& fault, std::ostream* out) {
    *out << fault.name;
}

const KeyFault kKeyFaults[] = {
    {"UserKeyMissing", "nobody", [](const TempKeyFolder&) {}, MorvResult::kFileNotFound},
    {"UserKeyUnset", "", [](const TempKeyFolder&) {}, MorvResult::kFileNotFound},
    {"UserKeyOffsetOutside", "alice",
     [](const TempKeyFolder& folder) {
         folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(500, 2), .offset = 501});
     },
     MorvResult::kKeyOffsetOutside},
    {"UserKeyShorterThanItsHeaderSays", "alice",
     [](const TempKeyFolder& folder) {
         folder.AddKey(
             {.owner = "alice", .key = KeyFileWriter::PatternKey(500, 2), .lenkey = 900000});
     },
     MorvResult::kFailed},
    {"UserKeyWithoutBytes", "alice",
     [](const TempKeyFolder& folder) { folder.AddKey({.owner = "alice", .key = {}}); },
     MorvResult::kKeyOffsetOutside},
    // Headers that decryption refuses: a message made with them could never be read.
    {"UserKeyVersion0", "alice",
     [](const TempKeyFolder& folder) { AddAlice(folder, {.KeyVersion = 0}); },
     MorvResult::kBadKeyVersion},
    {"UserKeyVersion2", "alice",
     [](const TempKeyFolder& folder) { AddAlice(folder, {.KeyVersion = 2}); },
     MorvResult::kBadKeyVersion},
    {"UserKeyNamingAnotherOwner", "alice",
     [](const TempKeyFolder& folder) { AddAlice(folder, {.owner = "bob"}); },
     MorvResult::kLayerKeyMissing},
    {"UserKeyNamingItsOwnerInCapitals", "alice",
     [](const TempKeyFolder& folder) { AddAlice(folder, {.owner = "ALICE"}); },
     MorvResult::kLayerKeyMissing},
    {"UserKeyOfAnotherYear", "alice",
     [](const TempKeyFolder& folder) { AddAlice(folder, {.Year = 2013}); },
     MorvResult::kLayerKeyMissing},
    {"UserKeyNameLength0", "alice",
     [](const TempKeyFolder& folder) { AddAlice(folder, {.lenname = 0}); },
     MorvResult::kLayerKeyMissing},
    {"UserKeyNameLength41", "alice",
     [](const TempKeyFolder& folder) { AddAlice(folder, {.lenname = 41}); },
     MorvResult::kLayerKeyMissing},
};

class FailedEncryption : public ::testing::TestWithParam<std::tuple<EntryPoint, KeyFault>> {
protected:
    LibraryClock::ScopedFixedTime clock{2014, 12, 5, 9, 3, 7};
    TempKeyFolder folder;
};

TEST_P(FailedEncryption, LeavesEveryKeyFileAsItWas) {
    const auto& [entry, fault] = GetParam();
    folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(100000, 1)});
    fault.addUserKey(folder);
    const auto before = Snapshot(folder.Clefs());
    for (int batch = 0; batch < 3; ++batch) {
        EXPECT_EQ(entry.encrypt(folder, fault.user), fault.expected);
    }
    EXPECT_EQ(Snapshot(folder.Clefs()), before);
    EXPECT_EQ(KeyFileWriter::ReadHeader(folder.Clefs() / "Master.114").offset, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedEncryption,
                         ::testing::Combine(::testing::ValuesIn(kEntryPoints),
                                            ::testing::ValuesIn(kKeyFaults)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// The master key at fault: the user key is not touched either.
TEST(FailedEncryptionMaster, UnsoundMasterKeyLeavesTheUserKeyAsItWas) {
    const LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    const struct {
        const char* name;
        KeySpec master;
        std::int32_t expected;
    } cases[] = {
        {"OffsetOutside",
         {.owner = "Master", .key = KeyFileWriter::PatternKey(500, 1), .offset = -1},
         MorvResult::kKeyOffsetOutside},
        {"Version2",
         {.owner = "Master", .key = KeyFileWriter::PatternKey(500, 1), .KeyVersion = 2},
         MorvResult::kBadKeyVersion},
        {"NamingAnotherOwner",
         {.owner = "Maitre", .key = KeyFileWriter::PatternKey(500, 1), .fileName = "Master.114"},
         MorvResult::kLayerKeyMissing},
    };
    for (const auto& c : cases) {
        const TempKeyFolder folder;
        folder.AddKey(c.master);
        folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(100000, 2)});
        const auto before = Snapshot(folder.Clefs());
        for (const EntryPoint& entry : kEntryPoints) {
            EXPECT_EQ(entry.encrypt(folder, "alice"), c.expected) << c.name << " " << entry.name;
        }
        EXPECT_EQ(Snapshot(folder.Clefs()), before) << c.name;
    }
}

// The file forms with sound keys and a target that cannot be written: the key bytes of an
// encryption that never reaches its target are given back.
struct FileForm {
    const char* name;
    std::function<std::int32_t(const TempKeyFolder&, const std::string& target)> encrypt;
    std::int32_t missingFolder;     // the code for a target in a folder that does not exist
    std::int32_t folderInItsPlace;  // the code for a target that is a folder
};

void PrintTo(const FileForm& form, std::ostream* out) {
    *out << form.name;
}

const FileForm kFileForms[] = {
    {"TextFile",
     [](const TempKeyFolder& folder, const std::string& target) {
         return crypter3(WriteDocument(folder).c_str(), target.c_str(), "alice",
                         folder.Prefix().c_str(), "bob", "", "", 0);
     },
     MorvResult::kFailed, MorvResult::kFailed},
    {"TextFileWithReplyTo",
     [](const TempKeyFolder& folder, const std::string& target) {
         return crypterPriv3(WriteDocument(folder).c_str(), target.c_str(), "alice",
                             folder.Prefix().c_str(), "bob", "", "", "carol@example.org", 0);
     },
     MorvResult::kFailed, MorvResult::kFailed},
    {"BinaryFile",
     [](const TempKeyFolder& folder, const std::string& target) {
         return crypterbinaire2(WriteDocument(folder).c_str(), target.c_str(), "alice",
                                folder.Prefix().c_str(), 0);
     },
     MorvResult::kFailed, MorvResult::kFailed},
    {"Container",
     [](const TempKeyFolder& folder, const std::string& target) {
         return MORCrypterPieceJointe2(WriteDocument(folder).c_str(), target.c_str(), "alice",
                                       folder.Prefix().c_str(), "bob", 0, 0);
     },
     MorvResult::kContainerCannotCreate, MorvResult::kContainerWriteFailed},
};

class UnwritableTarget : public ::testing::TestWithParam<FileForm> {
protected:
    LibraryClock::ScopedFixedTime clock{2014, 12, 5, 9, 3, 7};
    TempKeyFolder folder;

    void SetUp() override {
        folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(100000, 1)});
        folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(100000, 2)});
    }
};

TEST_P(UnwritableTarget, LeavesEveryKeyFileAsItWas) {
    const fs::path missing = folder.Root() / "missing" / "out.enc";
    const fs::path taken = folder.Root() / "taken";
    fs::create_directories(taken / "inside");
    const auto before = Snapshot(folder.Clefs());
    EXPECT_EQ(GetParam().encrypt(folder, missing.string()), GetParam().missingFolder);
    EXPECT_EQ(GetParam().encrypt(folder, taken.string()), GetParam().folderInItsPlace);
    EXPECT_EQ(Snapshot(folder.Clefs()), before);
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    // The bytes given back are the next encryption's: it starts where the keys stood.
    const fs::path target = folder.Root() / "out.enc";
    ASSERT_EQ(GetParam().encrypt(folder, target.string()), MorvResult::kOk);
    EXPECT_EQ(KeyFileWriter::ReadHeader(folder.Clefs() / "Master.114").nummessage, 1);
    EXPECT_EQ(KeyFileWriter::ReadHeader(folder.Clefs() / "alice.114").nummessage, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableTarget, ::testing::ValuesIn(kFileForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
