// An encryption that fails leaves every key file as it was: both keys are checked before either
// gives up a key byte, whatever the entry point (text, binary, container) and whatever key is
// at fault, a key whose header decryption would refuse included; and the key bytes of a result
// that cannot be written to its target are given back, byte for byte, whatever other
// encryptions run beside it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BinaryCrypto.h"
#include "ContainerPacking.h"
#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "ResultCodes.h"
#include "TypBinASCII.h"
#include "TypCrypto.h"
#include "TypUtils.h"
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
    std::function<std::int32_t(const TempKeyFolder&, const std::string& source,
                               const std::string& target)>
        encrypt;
    std::int32_t missingFolder;     // the code for a target in a folder that does not exist
    std::int32_t folderInItsPlace;  // the code for a target that is a folder
};

void PrintTo(const FileForm& form, std::ostream* out) {
    *out << form.name;
}

const FileForm kFileForms[] = {
    {"TextFile",
     [](const TempKeyFolder& folder, const std::string& source, const std::string& target) {
         return crypter3(source.c_str(), target.c_str(), "alice", folder.Prefix().c_str(), "bob",
                         "", "", 0);
     },
     MorvResult::kFailed, MorvResult::kFailed},
    {"TextFileWithReplyTo",
     [](const TempKeyFolder& folder, const std::string& source, const std::string& target) {
         return crypterPriv3(source.c_str(), target.c_str(), "alice", folder.Prefix().c_str(),
                             "bob", "", "", "carol@example.org", 0);
     },
     MorvResult::kFailed, MorvResult::kFailed},
    {"BinaryFile",
     [](const TempKeyFolder& folder, const std::string& source, const std::string& target) {
         return crypterbinaire2(source.c_str(), target.c_str(), "alice", folder.Prefix().c_str(),
                                0);
     },
     MorvResult::kFailed, MorvResult::kFailed},
    {"Container",
     [](const TempKeyFolder& folder, const std::string& source, const std::string& target) {
         return MORCrypterPieceJointe2(source.c_str(), target.c_str(), "alice",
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
    const std::string source = WriteDocument(folder);
    EXPECT_EQ(GetParam().encrypt(folder, source, missing.string()), GetParam().missingFolder);
    EXPECT_EQ(GetParam().encrypt(folder, source, taken.string()), GetParam().folderInItsPlace);
    EXPECT_EQ(Snapshot(folder.Clefs()), before);
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    // The bytes given back are the next encryption's: it starts where the keys stood.
    const fs::path target = folder.Root() / "out.enc";
    ASSERT_EQ(GetParam().encrypt(folder, source, target.string()), MorvResult::kOk);
    EXPECT_EQ(KeyFileWriter::ReadHeader(folder.Clefs() / "Master.114").nummessage, 1);
    EXPECT_EQ(KeyFileWriter::ReadHeader(folder.Clefs() / "alice.114").nummessage, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableTarget, ::testing::ValuesIn(kFileForms),
                         [](const auto& info) { return std::string(info.param.name); });

// The fields of a key's header that an encryption changes, to read.
std::string Counters(const fs::path& key) {
    const TypKeyHeader header = KeyFileWriter::ReadHeader(key);
    return "offset " + std::to_string(header.offset) + ", nummessage " +
           std::to_string(header.nummessage);
}

// Every file form, each writing to source + suffix, the target of the forms that derive it.
struct DerivedTargetForm {
    const char* name;
    const char* suffix;
    std::function<std::int32_t(const TempKeyFolder&, const std::string& source)> encrypt;
    std::int32_t folderInItsPlace;  // the code for a target that is a folder
};

const DerivedTargetForm kEveryFileForm[] = {
    {"crypter2", ".mor",
     [](const TempKeyFolder& folder, const std::string& source) {
         return crypter2(source.c_str(), "alice", folder.Prefix().c_str(), "bob", "", "", 0);
     },
     MorvResult::kFailed},
    {"crypter3", ".mor",
     [](const TempKeyFolder& folder, const std::string& source) {
         return crypter3(source.c_str(), (source + ".mor").c_str(), "alice",
                         folder.Prefix().c_str(), "bob", "", "", 0);
     },
     MorvResult::kFailed},
    {"crypter4", ".mor",
     [](const TempKeyFolder& folder, const std::string& source) {
         return crypter4(source.c_str(), (source + ".mor").c_str(), "alice",
                         folder.Prefix().c_str(), "bob", "", "", "", 0);
     },
     MorvResult::kFailed},
    {"crypterPriv3", ".mor",
     [](const TempKeyFolder& folder, const std::string& source) {
         return crypterPriv3(source.c_str(), (source + ".mor").c_str(), "alice",
                             folder.Prefix().c_str(), "bob", "", "", "carol@example.org", 0);
     },
     MorvResult::kFailed},
    {"crypterbinaire", ".mvb",
     [](const TempKeyFolder& folder, const std::string& source) {
         return crypterbinaire(source.c_str(), "alice", folder.Prefix().c_str(), 0);
     },
     MorvResult::kFailed},
    {"crypterbinaire2", ".mvb",
     [](const TempKeyFolder& folder, const std::string& source) {
         return crypterbinaire2(source.c_str(), (source + ".mvb").c_str(), "alice",
                                folder.Prefix().c_str(), 0);
     },
     MorvResult::kFailed},
    {"MORCrypterPieceJointe", ".mvz",
     [](const TempKeyFolder& folder, const std::string& source) {
         return MORCrypterPieceJointe(source.c_str(), (source + ".mvz").c_str(), "alice",
                                      folder.Prefix().c_str(), 0, 0);
     },
     MorvResult::kContainerWriteFailed},
    {"MORCrypterPieceJointe2", ".mvz",
     [](const TempKeyFolder& folder, const std::string& source) {
         return MORCrypterPieceJointe2(source.c_str(), (source + ".mvz").c_str(), "alice",
                                       folder.Prefix().c_str(), "bob", 0, 0);
     },
     MorvResult::kContainerWriteFailed},
};

// Counts and offsets anywhere in their range, the wrapping ones included: a failed encryption
// puts back every byte of both headers, whatever the reservation made of them.
TEST(FailedEncryptionCounts, EveryHeaderComesBackByteForByte) {
    const LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kSmallest = std::numeric_limits<std::int32_t>::min();
    const struct {
        const char* name;
        std::int32_t master;
        std::int32_t user;
    } counts[] = {
        {"UserAtMinusOne", 7, -1},
        {"MasterAtMinusOne", -1, 7},
        {"BothAtTheLargest", kLargest, kLargest},
        {"BothNegative", kSmallest, -2},
    };
    for (const auto& count : counts) {
        for (const DerivedTargetForm& form : kEveryFileForm) {
            const TempKeyFolder folder;
            folder.AddKey({.owner = "Master",
                           .key = KeyFileWriter::PatternKey(100000, 1),
                           .offset = 1234,
                           .nummessage = count.master});
            folder.AddKey({.owner = "alice",
                           .key = KeyFileWriter::PatternKey(100000, 2),
                           .offset = 99990,
                           .nummessage = count.user});
            const std::string source = WriteDocument(folder);
            fs::create_directories(source + form.suffix);
            const auto before = Snapshot(folder.Clefs());
            EXPECT_EQ(form.encrypt(folder, source), form.folderInItsPlace)
                << count.name << " " << form.name;
            EXPECT_EQ(Counters(folder.Clefs() / "Master.114"),
                      "offset 1234, nummessage " + std::to_string(count.master))
                << count.name << " " << form.name;
            EXPECT_EQ(Counters(folder.Clefs() / "alice.114"),
                      "offset 99990, nummessage " + std::to_string(count.user))
                << count.name << " " << form.name;
            EXPECT_TRUE(Snapshot(folder.Clefs()) == before) << count.name << " " << form.name;
        }
    }
}

// The key bytes one result used: [start, start + count) of a key.
struct KeyRange {
    std::int64_t start;
    std::int64_t count;
    bool operator<(const KeyRange& other) const { return start < other.start; }
};

// The master and user key ranges of an encrypted file (armoured text or binary).
void RangesOf(const TempKeyFolder& folder, const fs::path& path, bool armoured,
              std::vector<KeyRange>& master, std::vector<KeyRange>& user) {
    const std::string contents = FileText(path);
    TypUtilsUnix utils;
    utils.InitCreate();
    utils.SetKeyFolderPath(folder.Prefix());
    Bytes layers(contents.begin(), contents.end());
    if (armoured) {
        TypBinASCII armour;
        armour.InitCreate(&utils);
        ASSERT_EQ(armour.ASCIIToBin(contents, layers), MorvResult::kOk) << path;
        armour.Kill();
    }
    ASSERT_GE(layers.size(), 2 * TypKeyHeader::kSize) << path;
    TypCryptoUnix crypto;
    crypto.InitCreate(&utils);
    Bytes inner;
    ASSERT_EQ(crypto.UnCrypt(layers, inner), MorvResult::kOk) << path;
    const auto size = static_cast<std::int64_t>(layers.size());
    user.push_back({KeyFileWriter::LayerHeader(layers).offset, size - 224});
    master.push_back({KeyFileWriter::LayerHeader(inner).offset, size - 448});
}

// Whether the ranges follow each other from key byte 0 without a gap or an overlap; the
// gaps (key bytes spent on no result) are counted.
std::int64_t Tiled(std::vector<KeyRange> ranges, std::int64_t& gaps, std::int64_t& wasted) {
    std::sort(ranges.begin(), ranges.end());
    std::int64_t end = 0;
    gaps = 0;
    wasted = 0;
    for (const KeyRange& range : ranges) {
        if (range.start > end) {
            ++gaps;
            wasted += range.start - end;
        }
        EXPECT_GE(range.start, end) << "key bytes used twice at " << range.start;
        end = std::max(end, range.start + range.count);
    }
    return end;
}

// What one encryption of a side-by-side run came to.
struct Outcome {
    std::int32_t form;
    std::int32_t failing;
    std::int32_t code;
    std::int32_t runner;
    std::int32_t index;
};

// Runners (processes or threads) encrypt with the same keys at once, every third encryption to
// a target that is a folder: each failure gives back its key bytes even while others take
// theirs, so the results use the keys from byte 0 without a gap, never the same byte twice,
// and the headers end exactly where the successes alone would have put them.
class FailedEncryptionBeside : public ::testing::Test {
protected:
    static constexpr int kEach = 24;

    FailedEncryptionBeside() {
        folder.AddKey(masterSpec);
        folder.AddKey(userSpec);
    }

    std::string SourceOf(int runner, int index) const {
        return (folder.Root() / ("doc-" + std::to_string(runner) + "-" + std::to_string(index)))
            .string();
    }

    static Outcome Planned(int runner, int index) {
        const auto forms = static_cast<int>(std::size(kEveryFileForm));
        return {(runner + index) % forms, (runner + index) % 3 == 0, 0, runner, index};
    }

    // The documents of a runner, and a folder in the place of each target meant to fail.
    void Prepare(int runner) const {
        for (int i = 0; i < kEach; ++i) {
            const Outcome plan = Planned(runner, i);
            const std::string source = SourceOf(runner, i);
            std::ofstream(source, std::ios::binary)
                << std::string(300 + 37 * runner + i, static_cast<char>('a' + runner));
            if (plan.failing) fs::create_directories(source + kEveryFileForm[plan.form].suffix);
        }
    }

    // One runner's encryptions, each outcome handed to report as it comes.
    void Run(int runner, const std::function<void(const Outcome&)>& report) const {
        for (int i = 0; i < kEach; ++i) {
            Outcome outcome = Planned(runner, i);
            outcome.code = kEveryFileForm[outcome.form].encrypt(folder, SourceOf(runner, i));
            report(outcome);
        }
    }

    void ExpectKeysUsedOnceWithoutGaps(const std::vector<Outcome>& outcomes, std::size_t runs) {
        ASSERT_EQ(outcomes.size(), runs * kEach);
        std::vector<KeyRange> master;
        std::vector<KeyRange> user;
        for (const Outcome& done : outcomes) {
            const DerivedTargetForm& form = kEveryFileForm[done.form];
            if (done.failing) {
                EXPECT_EQ(done.code, form.folderInItsPlace) << form.name;
                continue;
            }
            ASSERT_EQ(done.code, MorvResult::kOk) << form.name;
            RangesOf(folder, SourceOf(done.runner, done.index) + form.suffix,
                     std::string_view(form.suffix) == ".mor", master, user);
        }
        std::int64_t gaps = 0;
        std::int64_t wasted = 0;
        const std::int64_t masterEnd = Tiled(master, gaps, wasted);
        EXPECT_EQ(gaps, 0) << wasted << " master key bytes spent on no result";
        const std::int64_t userEnd = Tiled(user, gaps, wasted);
        EXPECT_EQ(gaps, 0) << wasted << " user key bytes spent on no result";

        // Both key files, byte for byte, as the successes alone would have left them.
        const auto successes = static_cast<std::int32_t>(master.size());
        const TempKeyFolder expected;
        KeySpec masterAfter = masterSpec;
        masterAfter.offset = static_cast<std::int32_t>(masterEnd);
        masterAfter.nummessage = successes;
        KeySpec userAfter = userSpec;
        userAfter.offset = static_cast<std::int32_t>(userEnd);
        userAfter.nummessage = successes;
        expected.AddKey(masterAfter);
        expected.AddKey(userAfter);
        for (const char* name : {"Master.114", "alice.114"}) {
            EXPECT_EQ(Counters(folder.Clefs() / name), Counters(expected.Clefs() / name)) << name;
            EXPECT_TRUE(FileText(folder.Clefs() / name) == FileText(expected.Clefs() / name))
                << name;
        }
    }

    LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    TempKeyFolder folder;
    const KeySpec masterSpec{.owner = "Master", .key = KeyFileWriter::PatternKey(1000000, 1)};
    const KeySpec userSpec{.owner = "alice", .key = KeyFileWriter::PatternKey(1000000, 2)};
};

TEST_F(FailedEncryptionBeside, InSeveralProcesses) {
    constexpr int kProcesses = 6;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        Prepare(p);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            Run(p, [&](const Outcome& outcome) {
                if (::write(pipeFds[1], &outcome, sizeof outcome) != sizeof outcome) ::_exit(2);
            });
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(pipeFds[1]);
    std::vector<Outcome> outcomes;
    Outcome outcome{};
    while (::read(pipeFds[0], &outcome, sizeof outcome) == sizeof outcome) {
        outcomes.push_back(outcome);
    }
    ::close(pipeFds[0]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectKeysUsedOnceWithoutGaps(outcomes, kProcesses);
}

TEST_F(FailedEncryptionBeside, InSeveralThreads) {
    constexpr int kThreads = 4;
    std::vector<std::vector<Outcome>> byThread(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            Prepare(t);
            threads.emplace_back([this, t, &byThread] {
                Run(t, [&](const Outcome& outcome) { byThread[t].push_back(outcome); });
            });
        }
    }
    std::vector<Outcome> outcomes;
    for (const auto& done : byThread) outcomes.insert(outcomes.end(), done.begin(), done.end());
    ExpectKeysUsedOnceWithoutGaps(outcomes, kThreads);
}

}  // namespace
