#include "ContainerPacking.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "../support/CaseFoldingPairs.h"
#include "BinaryCrypto.h"
#include "ContainerRules.h"
#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "PluginTestHost.h"
#include "ResultCodes.h"
#include "TypPieceJointe.h"

namespace {

namespace fs = std::filesystem;

std::string be32(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// One file of a hand-made container: its record, name length, name and data.
std::string fileEntry(const std::string& name, const std::string& data,
                      std::int32_t nameLength = -2, std::int32_t dataLength = -2) {
    std::string info(48, '\0');
    info.replace(24, 8, "????????");
    info.replace(40, 4,
                 be32(dataLength == -2 ? static_cast<std::int32_t>(data.size()) : dataLength));
    return info + be32(nameLength == -2 ? static_cast<std::int32_t>(name.size()) : nameLength) +
           name + data;
}

std::string containerOf(const std::string& files, std::int32_t count, std::int32_t format = 1,
                        std::int32_t recipientsLength = 0) {
    std::string sender = "alice";
    sender.resize(64, '\0');
    return "MORV-200" + be32(format) + sender + be32(recipientsLength) + be32(count) + files +
           be32(0);
}

// Keys, sources and a destination folder under one temporary folder.
class ContainerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        keys_.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(4099, 1)});
        keys_.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(5003, 2)});
        fs::create_directories(sources());
        fs::create_directories(destination());
    }

    fs::path sources() const { return keys_.Root() / "sources"; }
    fs::path destination() const { return keys_.Root() / "out"; }
    std::string destinationPrefix() const { return destination().string() + "/"; }
    std::string mvz() const { return (keys_.Root() / "pack.mvz").string(); }

    std::string source(const std::string& name, const std::string& bytes) const {
        const fs::path path = sources() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::set<std::string> extracted() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(destination())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::int32_t pack(const std::string& list, const std::string& user = "alice") const {
        return MORCrypterPieceJointe2(list.c_str(), mvz().c_str(), user.c_str(),
                                      keys_.Prefix().c_str(), "dr@x.test", 0, 0);
    }
    std::int32_t unpack(std::int16_t verbose = 0) const {
        return MORDecrypterPJ(mvz().c_str(), destinationPrefix().c_str(), keys_.Prefix().c_str(),
                              verbose);
    }
    // Encrypts a hand-made serialised container into the ".mvz" file.
    void writeEncrypted(const std::string& serialised) const {
        Bytes encrypted;
        ASSERT_EQ(BinaryCrypto::Encrypt(Bytes(serialised.begin(), serialised.end()), encrypted,
                                        "alice", keys_.Prefix(), false),
                  0);
        std::ofstream(mvz(), std::ios::binary)
            .write(reinterpret_cast<const char*>(encrypted.data()),
                   static_cast<std::streamsize>(encrypted.size()));
    }
    // The container inside the ".mvz" file.
    void load(TypPieceJointe& container) const {
        const std::string encrypted = read(mvz());
        Bytes plain;
        ASSERT_EQ(BinaryCrypto::Decrypt(Bytes(encrypted.begin(), encrypted.end()), plain,
                                        keys_.Prefix(), false),
                  0);
        container.InitCreate(nullptr);
        ASSERT_EQ(container.LoadStruct(plain), 0);
    }

    TempKeyFolder keys_;
};

class ContainerPacking : public ContainerFiles {
protected:
    LibraryClock::ScopedFixedTime clock_{2024, 5, 6, 10, 0, 0};
};

std::string binaryData(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919) >> 3);
    return data;
}

TEST_F(ContainerPacking, PacksAndUnpacksSeveralFiles) {
    const std::string pdf = binaryData(100'000);
    const std::string list =
        source("a/x.txt", "hello\n") + "|" + source("b/y.pdf", pdf) + "|" + source("c/empty", "");
    ASSERT_EQ(MORCrypterPieceJointe2(list.c_str(), mvz().c_str(), "alice", keys_.Prefix().c_str(),
                                     "dr@x.test,dr@y.test", 2, 0),
              0);

    TypPieceJointe container;
    load(container);
    EXPECT_EQ(container.GetFormat(), 1);
    EXPECT_EQ(container.GetExpediteur(), "alice");
    EXPECT_EQ(container.GetDestinataire(), "dr@x.test,dr@y.test");
    ASSERT_EQ(container.GetNbFiles(), 3);
    const auto& entries = container.Entries();
    EXPECT_EQ(entries[0].name, "x.txt");
    EXPECT_EQ(entries[1].name, "y.pdf");
    EXPECT_EQ(entries[2].name, "empty");
    EXPECT_EQ(entries[1].info.fileType, TypPieceJointe::kUnknownType);
    EXPECT_EQ(entries[1].info.fileCreator, TypPieceJointe::kUnknownType);
    EXPECT_EQ(entries[1].info.dataLength, 100'000);

    ASSERT_EQ(unpack(), 0);
    EXPECT_EQ(extracted(), (std::set<std::string>{"x.txt", "y.pdf", "empty"}));
    EXPECT_EQ(read(destination() / "x.txt"), "hello\n");
    EXPECT_EQ(read(destination() / "y.pdf"), pdf);
    EXPECT_EQ(read(destination() / "empty"), "");
}

// Files and keys larger than the chunks that packing and unpacking stream through: every key
// stream wraps and every chunk boundary falls inside a file; the container reads back the same
// through the decryption of the whole file in memory.
TEST_F(ContainerPacking, LargeFilesCrossEveryChunkBoundary) {
    keys_.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(300'007, 3)});
    keys_.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(400'009, 4)});
    const std::string big = binaryData(2'500'003);
    const std::string list = source("big.bin", big) + "|" + source("tail.txt", "tail");
    ASSERT_EQ(pack(list), 0);
    TypPieceJointe container;
    load(container);
    ASSERT_EQ(container.GetNbFiles(), 2);
    const auto data = container.Entries()[0].data;
    EXPECT_TRUE(std::string(data.begin(), data.end()) == big);
    ASSERT_EQ(unpack(), 0);
    EXPECT_EQ(read(destination() / "big.bin"), big);
    EXPECT_EQ(read(destination() / "tail.txt"), "tail");
}

// The ".mvz" file is decrypted where it lies: a damaged layer header gives the decryption's code
// and nothing is written.
TEST_F(ContainerPacking, DamagedLayersGiveTheDecryptionCodes) {
    ASSERT_EQ(pack(source("x.txt", "some text")), 0);
    const std::string good = read(mvz());
    auto patched = [&](std::size_t at, const std::string& bytes) {
        std::string damaged = good;
        damaged.replace(at, bytes.size(), bytes);
        return damaged;
    };
    // Header fields: KeyVersion at 0, the owner's name at 48, offset at 92; the inner header
    // follows at 224 under the outer key stream.
    const struct {
        const char* name;
        std::string bytes;
        std::int32_t expected;
    } cases[] = {
        {"ShorterThanAHeader", good.substr(0, 100), MorvResult::kLayerTooShort},
        {"NoInnerHeader", good.substr(0, 300), MorvResult::kLayerTooShort},
        {"KeyVersion", patched(0, be32(2)), MorvResult::kBadKeyVersion},
        {"UnknownKey", patched(48, "zzzzz"), MorvResult::kLayerKeyMissing},
        {"OffsetOutsideTheKey", patched(92, be32(0x7FFFFFFF)), MorvResult::kKeyOffsetOutside},
        {"InnerKeyVersion", patched(224, std::string(1, static_cast<char>(good[224] ^ 1))),
         MorvResult::kBadKeyVersion},
    };
    for (const auto& c : cases) {
        std::ofstream(mvz(), std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(unpack(), c.expected) << c.name;
        EXPECT_TRUE(extracted().empty()) << c.name;
    }
}

TEST_F(ContainerPacking, ReadOnlySourceAndContainerAreEnough) {
    const std::string path = source("ro.txt", "read only");
    fs::permissions(path, fs::perms::owner_read);
    ASSERT_EQ(pack(path), 0);
    fs::permissions(mvz(), fs::perms::owner_read);
    ASSERT_EQ(unpack(), 0);
    EXPECT_EQ(read(destination() / "ro.txt"), "read only");
}

TEST_F(ContainerPacking, UnpackingReplacesAFileOfTheSameName) {
    std::ofstream(destination() / "x.txt") << "older and longer";
    ASSERT_EQ(pack(source("x.txt", "new")), 0);
    ASSERT_EQ(unpack(), 0);
    EXPECT_EQ(read(destination() / "x.txt"), "new");
}

struct PackFailure {
    const char* name;
    std::string list;  // "@" stands for the sources folder
    std::string user;
    std::int32_t expected;
};

class ContainerPackingFailure : public ContainerPacking,
                                public ::testing::WithParamInterface<PackFailure> {};

TEST_P(ContainerPackingFailure, WritesNoContainer) {
    source("x.txt", "x");
    source("bad\nname", "x");
    std::string list = GetParam().list;
    for (std::size_t at = list.find('@'); at != std::string::npos; at = list.find('@')) {
        list.replace(at, 1, sources().string());
    }
    std::ofstream(mvz()) << "previous";
    EXPECT_EQ(pack(list, GetParam().user), GetParam().expected);
    EXPECT_EQ(read(mvz()), "previous");
    fs::remove(mvz());
    EXPECT_EQ(pack(list, GetParam().user), GetParam().expected);
    EXPECT_FALSE(fs::exists(mvz()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerPackingFailure,
    ::testing::Values(
        PackFailure{"EmptyList", "", "alice", MorvResult::kContainerNoSource},
        PackFailure{"MissingSource", "@/x.txt|@/missing", "alice", MorvResult::kFileNotFound},
        PackFailure{"TrailingBar", "@/x.txt|", "alice", MorvResult::kFileNotFound},
        PackFailure{"EmptyPathBetweenBars", "@/x.txt||@/x.txt", "alice",
                    MorvResult::kContainerBadName},
        PackFailure{"Folder", "@", "alice", MorvResult::kContainerReadFailed},
        PackFailure{"RefusedName", "@/x.txt|@/bad\nname", "alice", MorvResult::kContainerBadName},
        PackFailure{"PathTooLong", "@/" + std::string(1100, 'p'), "alice", MorvResult::kFailed},
        PackFailure{"MissingUserKey", "@/x.txt", "bob", MorvResult::kFileNotFound},
        PackFailure{"SenderTooLong", "@/x.txt", std::string(64, 'u'), MorvResult::kFailed}),
    [](const auto& info) { return info.param.name; });

// The rules a caller checks before it packs are the packer's own: each refusal they foresee is
// the one the packer gives, and what they let through is packed.
TEST_F(ContainerPacking, TheRulesCallersCheckAreThePackersOwn) {
    const std::string bar = source("CR|2026.pdf", "x");
    const std::string longPath = sources().string() + "/" + std::string(1100, 'p');
    const std::string badName = source("bad\nname", "x");
    const std::string endingBar = source("end|", "x");
    const std::string sound = source("sound.pdf", "x");
    for (const auto& [path, refused] : std::initializer_list<std::pair<std::string, std::int32_t>>{
             {bar, MorvResult::kFileNotFound},
             {longPath, MorvResult::kFailed},
             {badName, MorvResult::kContainerBadName},
             {endingBar, MorvResult::kOk},
             {sound, MorvResult::kOk}}) {
        SCOPED_TRACE(path);
        const auto foreseen = ContainerRules::sourceRefusal(path, 1);
        EXPECT_EQ(foreseen ? foreseen->code : MorvResult::kOk, refused);
        EXPECT_EQ(pack(path), refused);
    }
    const std::string recipients(ContainerRules::kMaxRecipientsBytes + 1, 'r');
    ASSERT_TRUE(ContainerRules::recipientsRefusal(recipients));
    EXPECT_EQ(ContainerRules::recipientsRefusal(recipients)->code, MorvResult::kFailed);
    EXPECT_EQ(MORCrypterPieceJointe2(sound.c_str(), mvz().c_str(), "alice", keys_.Prefix().c_str(),
                                     recipients.c_str(), 0, 0),
              MorvResult::kFailed);
    EXPECT_FALSE(ContainerRules::recipientsRefusal(recipients.substr(1)));
}

TEST_F(ContainerPacking, MoreThan1000FilesAreRefused) {
    const std::string one = source("one", "1");
    std::string list = one;
    for (int i = 1; i < 1001; ++i) list += "|" + one;
    EXPECT_EQ(pack(list), MorvResult::kFailed);
    EXPECT_FALSE(fs::exists(mvz()));
}

TEST_F(ContainerPacking, SizeLimitIsCheckedBeforeReading) {
    const std::string huge = source("huge", "");
    fs::resize_file(huge, kMaxContainerFileBytes + 1);
    EXPECT_EQ(pack(huge), MorvResult::kContainerTooLarge);
    EXPECT_FALSE(fs::exists(mvz()));

    std::ofstream(mvz()).close();
    fs::resize_file(mvz(), 200'000'000);
    EXPECT_EQ(unpack(), MorvResult::kContainerTooLarge);
    EXPECT_TRUE(extracted().empty());
}

TEST_F(ContainerPacking, UnreadableContainers) {
    EXPECT_EQ(unpack(), MorvResult::kFileNotFound);
    std::ofstream(mvz()) << std::string(100, 'n');
    EXPECT_NE(unpack(), 0);
    EXPECT_TRUE(extracted().empty());
}

struct UnpackFailure {
    const char* name;
    std::string serialised;
    std::int32_t expected;
};

class ContainerUnpackingFailure : public ContainerPacking,
                                  public ::testing::WithParamInterface<UnpackFailure> {};

TEST_P(ContainerUnpackingFailure, WritesNothing) {
    writeEncrypted(GetParam().serialised);
    EXPECT_EQ(unpack(), GetParam().expected);
    EXPECT_TRUE(extracted().empty());
}

const std::string kGood = fileEntry("good.txt", "good");

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerUnpackingFailure,
    ::testing::Values(
        UnpackFailure{"CutInsideData",
                      containerOf(kGood + fileEntry("b", std::string(100, 'd')).substr(0, 103), 2),
                      MorvResult::kContainerMalformed},
        UnpackFailure{"DataLengthBeyondTheEnd", containerOf(kGood + fileEntry("b", "d", -2, 99), 2),
                      MorvResult::kContainerMalformed},
        UnpackFailure{"NegativeNameLength", containerOf(kGood + fileEntry("b", "d", -7), 2),
                      MorvResult::kContainerMalformed},
        UnpackFailure{"NegativeDataLength", containerOf(kGood + fileEntry("b", "d", -2, -1), 2),
                      MorvResult::kContainerMalformed},
        UnpackFailure{"MoreThan1000Files", containerOf(kGood, 1001),
                      MorvResult::kContainerMalformed},
        UnpackFailure{"MoreFilesCountedThanHeld", containerOf(kGood, 2),
                      MorvResult::kContainerMalformed},
        UnpackFailure{"RecipientsLengthOutOfRange", containerOf(kGood, 1, 1, 10000),
                      MorvResult::kContainerEmpty},
        UnpackFailure{"NoFile", containerOf("", 0), MorvResult::kContainerEmpty},
        UnpackFailure{"Format2", containerOf(kGood, 1, 2), MorvResult::kContainerFormat2},
        UnpackFailure{"NoMarker", std::string(200, 'z'), MorvResult::kContainerEmpty},
        UnpackFailure{"MarkerAtByte70", std::string(70, ' ') + containerOf(kGood, 1),
                      MorvResult::kContainerEmpty},
        UnpackFailure{"LaterNameRefused", containerOf(kGood + fileEntry("..", "x"), 2),
                      MorvResult::kContainerBadName},
        UnpackFailure{"NameEndingWithSlash", containerOf(kGood + fileEntry("dir/", "x"), 2),
                      MorvResult::kContainerBadName},
        UnpackFailure{"ControlByteInName", containerOf(fileEntry("a\tb", "x") + kGood, 2),
                      MorvResult::kContainerBadName}),
    [](const auto& info) { return info.param.name; });

TEST_F(ContainerPacking, EntryNamesStayInTheFolderAndNeverCollide) {
    const std::string longName = std::string(76, 'L') + ".pdf";
    const std::string longExtension = "x." + std::string(58, 'e');
    const std::string entries =
        fileEntry("../x", "1") + fileEntry("/etc/y", "2") + fileEntry(longName, "3") +
        fileEntry("d.txt", "4") + fileEntry("sub/d.txt", "5") + fileEntry("d.txt", "6") +
        fileEntry(std::string(60, 'M') + "1", "7") + fileEntry(std::string(60, 'M') + "2", "8") +
        fileEntry(longExtension, "9") + fileEntry(longExtension, "10");
    writeEncrypted(containerOf(entries, 10));
    ASSERT_EQ(unpack(), 0);
    const std::string cut(60, 'L');
    EXPECT_EQ(extracted(),
              (std::set<std::string>{"x", "y", cut, "d.txt", "d-2.txt", "d-3.txt",
                                     std::string(60, 'M'), std::string(58, 'M') + "-2",
                                     longExtension, longExtension.substr(0, 58) + "-2"}));
    EXPECT_EQ(read(destination() / cut), "3");
    EXPECT_EQ(read(destination() / "d.txt"), "4");
    EXPECT_EQ(read(destination() / "d-2.txt"), "5");
    EXPECT_EQ(read(destination() / "d-3.txt"), "6");
    EXPECT_EQ(read(destination() / (std::string(58, 'M') + "-2")), "8");
    EXPECT_EQ(read(destination() / (longExtension.substr(0, 58) + "-2")), "10");
    EXPECT_FALSE(fs::exists(keys_.Root() / "x"));
}

// On a share that ignores case, a name that differs from an earlier one only in case would
// replace it: it is numbered as a name stored twice is.
TEST_F(ContainerPacking, NamesThatDifferOnlyInCaseGetNamesOfTheirOwn) {
    const std::string entries = fileEntry("Report.pdf", "1") + fileEntry("report.pdf", "2") +
                                fileEntry("REPORT-2.PDF", "3") +
                                fileEntry("R\xC3\xA9sultat.txt", "4") +
                                fileEntry("R\xC3\x89SULTAT.TXT", "5");
    writeEncrypted(containerOf(entries, 5));
    ASSERT_EQ(unpack(), 0);
    EXPECT_EQ(extracted(), (std::set<std::string>{"Report.pdf", "report-2.pdf", "REPORT-2-2.PDF",
                                                  "R\xC3\xA9sultat.txt", "R\xC3\x89SULTAT-2.TXT"}));
    EXPECT_EQ(read(destination() / "report-2.pdf"), "2");
    EXPECT_EQ(read(destination() / "REPORT-2-2.PDF"), "3");
    EXPECT_EQ(read(destination() / "R\xC3\x89SULTAT-2.TXT"), "5");
}

// The same for the letters of every script that has cases.
TEST_F(ContainerPacking, NamesThatDifferOnlyInCaseInAnyScriptGetNamesOfTheirOwn) {
    for (const auto& pair : kCaseFoldingPairs) {
        fs::remove_all(destination());
        fs::create_directories(destination());
        writeEncrypted(containerOf(fileEntry(pair.capital, "1") + fileEntry(pair.small, "2"), 2));
        ASSERT_EQ(unpack(), 0) << pair.script;
        const std::string numbered = pair.small.substr(0, pair.small.size() - 4) + "-2.pdf";
        EXPECT_EQ(extracted(), (std::set<std::string>{pair.capital, numbered})) << pair.script;
        EXPECT_EQ(read(destination() / pair.capital), "1") << pair.script;
        EXPECT_EQ(read(destination() / numbered), "2") << pair.script;
    }
}

TEST_F(ContainerPacking, ExtractionIntoAMissingFolderFails) {
    ASSERT_EQ(pack(source("x.txt", "x")), 0);
    EXPECT_EQ(MORDecrypterPJ(mvz().c_str(), (keys_.Root() / "missing/").string().c_str(),
                             keys_.Prefix().c_str(), 0),
              MorvResult::kContainerCannotCreate);
}

TEST_F(ContainerPacking, VerboseLines) {
    const std::string path = source("v.txt", "abc");
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(MORCrypterPieceJointe2(path.c_str(), mvz().c_str(), "alice", keys_.Prefix().c_str(),
                                     "", 2, 1),
              0);
    const std::string packing = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(packing.find("userKey = alice\nsource filename = " + path + "\nlength = 3\n"),
              std::string::npos);
    EXPECT_NE(packing.find("Cryptage OK, fichier resultat : " + mvz() + ", length="),
              std::string::npos);
    EXPECT_NE(packing.find("\nCompression LZO\n"), std::string::npos);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(unpack(1), 0);
    const std::string unpacking = ::testing::internal::GetCapturedStdout();
    for (const std::string& line :
         {"MORDecrypterPJ\nSource file : " + mvz() + "\n", std::string("Decryptage OK\n"),
          std::string("LoadStruct OK\nnb file(s) ds .mvz : 1\nfilename[0] len: 5\n"
                      "filename[0] : v.txt\nfilename[0] : ") +
              destinationPrefix() + "v.txt\nwrite ok\nMORExtractFiles OK\n"}) {
        EXPECT_NE(unpacking.find(line), std::string::npos) << line << "\nin:\n" << unpacking;
    }
    ::testing::internal::CaptureStdout();
    MORCrypterPieceJointe2(path.c_str(), mvz().c_str(), "alice", keys_.Prefix().c_str(), "", 0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

struct PathCase {
    std::string path;
    std::string name;
    std::string extension;
};

class ContainerPathNames : public ::testing::TestWithParam<PathCase> {};

TEST_P(ContainerPathNames, NameAndExtension) {
    EXPECT_EQ(MORGetFichierNameFromFullPath(GetParam().path), GetParam().name);
    EXPECT_EQ(MORGetExtension(GetParam().name), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerPathNames,
                         ::testing::Values(PathCase{"/a/x.txt", "x.txt", "txt"},
                                           PathCase{"y.tar.gz", "y.tar.gz", "gz"},
                                           PathCase{"/x", "/x", ""}, PathCase{"/a/b/", "/a/b/", ""},
                                           PathCase{"a/.profile", ".profile", ""},
                                           PathCase{"a/b.", "b.", ""}));

// The same round trip through MorvellaClass of the companion plug-in, which reads the system
// clock of its own copy of the library: the keys carry the current year.
using PackMethod = int32_t(void*, HostString, HostString, HostString, HostString, HostString,
                           int32_t);
using UnpackMethod = int32_t(void*, HostString, HostString, HostString);

TEST_F(ContainerFiles, ThroughThePlugInMethods) {
    using PluginTestHost::String;
    auto* packMethod = PluginTestHost::method<PackMethod>(
        "Morvella", "MorvellaClass",
        "RBCrypterPieceJointe2(rfileNameSourceFile as string, rfileNameDestFile as "
        "string,rusername as string, rkeyfolderpath as string, rfieldto as string, format as "
        "integer) as integer");
    auto* unpackMethod = PluginTestHost::method<UnpackMethod>(
        "Morvella", "MorvellaClass",
        "RBDecrypterPieceJointe2(rfileNameSourceFile as string, rpathDestFiles as "
        "string,rkeyfolderpath as string ) as integer");
    ASSERT_NE(packMethod, nullptr);
    ASSERT_NE(unpackMethod, nullptr);
    const String list(source("p.txt", "plug") + "|" + source("q.bin", binaryData(3000)));
    const String target(mvz());
    const String user("alice");
    const String keyFolder(keys_.Prefix());
    const String to("dr@x.test");
    ASSERT_EQ(
        packMethod(nullptr, list.get(), target.get(), user.get(), keyFolder.get(), to.get(), 0), 0);
    const String folder(destinationPrefix());
    ASSERT_EQ(unpackMethod(nullptr, target.get(), folder.get(), keyFolder.get()), 0);
    EXPECT_EQ(read(destination() / "p.txt"), "plug");
    EXPECT_EQ(read(destination() / "q.bin"), binaryData(3000));

    const String missing((keys_.Root() / "missing.mvz").string());
    EXPECT_EQ(unpackMethod(nullptr, missing.get(), folder.get(), keyFolder.get()),
              MorvResult::kFileNotFound);
    const String withNul(std::string("a\0b", 3));
    EXPECT_EQ(
        packMethod(nullptr, withNul.get(), target.get(), user.get(), keyFolder.get(), to.get(), 0),
        MorvResult::kTextHoldsNul);
}

}  // namespace
