// File references and the whole-file helpers: modes, existence, deletion, lengths, read-only
// files, and writes that never leave a target half written or lost.
#include "TypFileRef.h"

#include <gtest/gtest.h>

#include <fstream>

#include "KeyFileWriter.h"
#include "TypUtils.h"
#include "Unprivileged.h"

namespace {

namespace fs = std::filesystem;

Bytes FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FileRefTest : public ::testing::Test {
protected:
    FileRefTest() {
        utils.InitCreate(nullptr);
        ref.InitCreate(&utils);
    }
    ~FileRefTest() override {
        ref.CloseDF();
        ref.Kill();
    }
    void Name(const std::string& name) { ref.ffilename = (folder.Root() / name).string(); }

    TempKeyFolder folder;
    TypUtilsUnix utils;
    TypFileRefUnix ref;
};

TEST_F(FileRefTest, MissingFile) {
    Name("missing");
    EXPECT_EQ(ref.OpenDF(TypFileRef::kOpenReadOnly), -1);
    EXPECT_EQ(ref.OpenDF(TypFileRef::kOpenReadWrite), -1);
    EXPECT_EQ(ref.IsOpend(), -2);
    EXPECT_EQ(ref.Exists(), -1);
    EXPECT_EQ(ref.Delete(), 0);
}

TEST_F(FileRefTest, OpeningAnOpenReferenceKeepsItsMode) {
    Name("f");
    ASSERT_EQ(ref.OpenDF(TypFileRef::kOpenCreate), 0);
    ASSERT_EQ(ref.OpenDF(TypFileRef::kOpenReadOnly), 0);
    EXPECT_EQ(ref.IsOpend(), 0);
    EXPECT_EQ(ref.Write("abc", 3), 0);
    ASSERT_EQ(ref.CloseDF(), 0);
    EXPECT_EQ(ref.IsOpend(), -2);
    EXPECT_EQ(ref.CloseDF(), 0);
    EXPECT_EQ(FileBytes(folder.Root() / "f"), (Bytes{'a', 'b', 'c'}));
}

TEST_F(FileRefTest, UnknownModesAreRefused) {
    Name("f");
    WriteText(folder.Root() / "f", "x");
    EXPECT_EQ(ref.OpenDF(3), -1);
    EXPECT_EQ(ref.OpenDF(-1), -1);
    EXPECT_EQ(ref.IsOpend(), -2);
}

TEST_F(FileRefTest, LengthLeavesThePositionAtTheEnd) {
    Name("f");
    WriteText(folder.Root() / "f", std::string(300, 'z'));
    ASSERT_EQ(ref.OpenDF(TypFileRef::kOpenReadOnly), 0);
    std::uint64_t length = 0;
    ASSERT_EQ(ref.GetLength(length), 0);
    EXPECT_EQ(length, 300u);
    char byte = 0;
    EXPECT_EQ(ref.Read(&byte, 1), -1);
    ASSERT_EQ(ref.SetFilePos(299), 0);
    EXPECT_EQ(ref.Read(&byte, 1), 0);
    EXPECT_EQ(byte, 'z');
    // Positioned reads do not move the stream.
    std::array<std::uint8_t, 2> two{};
    EXPECT_EQ(ref.ReadAt(0, two), 0);
    EXPECT_EQ(ref.ReadAt(299, two), -1);
    EXPECT_EQ(ref.Write("q", 1), -1);  // read-only
}

TEST_F(FileRefTest, ReadOnlyFilesAreReadWithoutWriteAccess) {
    const auto path = folder.Root() / "ro";
    WriteText(path, "read me");
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder.Root(), fs::perms::all);
    Name("ro");
    EXPECT_TRUE(RunUnprivileged([&] {
        Bytes contents;
        return ref.Exists() == 0 && ref.OpenDF(TypFileRef::kOpenReadWrite) == -1 &&
               ref.OpenDF(TypFileRef::kOpenReadOnly) == 0 &&
               ReadWholeFile(path.string(), contents) == 0 &&
               contents == Bytes{'r', 'e', 'a', 'd', ' ', 'm', 'e'};
    }));
}

TEST_F(FileRefTest, ExistsAndDelete) {
    Name("f");
    WriteText(folder.Root() / "f", "x");
    EXPECT_EQ(ref.Exists(), 0);
    EXPECT_EQ(ref.Delete(), 0);
    EXPECT_FALSE(fs::exists(folder.Root() / "f"));
    // A folder is not a file.
    Name("Clefs");
    EXPECT_EQ(ref.Exists(), -1);
    EXPECT_EQ(ref.Delete(), -1);
}

TEST(PrivateErrorTest, OnlyNotFoundPassesThrough) {
    EXPECT_EQ(TypFileRefUnix::MacOStoPrivateError(0), 0);
    EXPECT_EQ(TypFileRefUnix::MacOStoPrivateError(-43), -43);
    EXPECT_EQ(TypFileRefUnix::MacOStoPrivateError(-39), -1);
}

TEST(WholeFileTest, ReadWholeFileRefusesMissingFoldersAndOversizedFiles) {
    TempKeyFolder folder;
    Bytes contents = {1};
    EXPECT_EQ(ReadWholeFile((folder.Root() / "missing").string(), contents), -1);
    EXPECT_TRUE(contents.empty());
    EXPECT_EQ(ReadWholeFile(folder.Root().string(), contents), -1);
    WriteText(folder.Root() / "ten", std::string(10, 'a'));
    EXPECT_EQ(ReadWholeFile((folder.Root() / "ten").string(), contents, 9), -1);
    EXPECT_EQ(ReadWholeFile((folder.Root() / "ten").string(), contents, 10), 0);
    EXPECT_EQ(contents.size(), 10u);
}

// A target whose name takes the file system's whole 255 bytes is written all the same: the hidden
// name it is written under first is cut to fit.
TEST(WholeFileTest, AtomicWriteTakesTheLongestNames) {
    TempKeyFolder folder;
    const auto target = folder.Root() / (std::string(251, 'a') + ".txt");
    AtomicFileWriter writer;
    ASSERT_EQ(writer.Begin(target.string()), 0);
    ASSERT_EQ(writer.Write(Bytes{'o', 'k'}), 0);
    ASSERT_EQ(writer.Commit(), 0);
    EXPECT_EQ(FileBytes(target), (Bytes{'o', 'k'}));
    EXPECT_EQ(Names(folder.Root()),
              (std::vector<std::string>{"Clefs", target.filename().string()}));
}

TEST(WholeFileTest, AtomicWriteReplacesOnlyOnCommit) {
    TempKeyFolder folder;
    const auto target = folder.Root() / "doc.txt";
    WriteText(target, "old");
    {
        AtomicFileWriter writer;
        ASSERT_EQ(writer.Begin(target.string()), 0);
        ASSERT_EQ(writer.Write(Bytes{'n', 'e', 'w'}), 0);
        // Until the commit, the old contents stand and the new ones are in a hidden file.
        EXPECT_EQ(FileBytes(target), (Bytes{'o', 'l', 'd'}));
        const auto names = Names(folder.Root());
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0].rfind(".doc.txt.", 0), 0u);
        EXPECT_TRUE(names[0].ends_with(".tmp"));
    }
    // Abandoned: the target is untouched and no temporary file is left.
    EXPECT_EQ(FileBytes(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Names(folder.Root()), (std::vector<std::string>{"Clefs", "doc.txt"}));

    ASSERT_EQ(WriteFileAtomically(target.string(), Bytes{'n', 'e', 'w'}), 0);
    EXPECT_EQ(FileBytes(target), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(Names(folder.Root()), (std::vector<std::string>{"Clefs", "doc.txt"}));
}

TEST(WholeFileTest, AtomicWriteFailsWithoutTouchingAnything) {
    TempKeyFolder folder;
    EXPECT_EQ(WriteFileAtomically((folder.Root() / "no" / "such").string(), Bytes{1}), -1);
    // The target is a folder: the rename fails and the temporary file goes.
    EXPECT_EQ(WriteFileAtomically(folder.Clefs().string(), Bytes{1}), -1);
    EXPECT_TRUE(fs::is_directory(folder.Clefs()));
    EXPECT_EQ(Names(folder.Root()), (std::vector<std::string>{"Clefs"}));
    EXPECT_EQ(WriteFileAtomically((folder.Root() / "").string(), Bytes{1}), -1);
}

}  // namespace
