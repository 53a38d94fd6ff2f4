// The envelope of an outside mail server's queue file, kept in the file's AppleDouble sidecar:
// read from a sidecar built byte by byte from the published layouts (and recognised by `file`),
// written and read back through MorvellaPrivateClass, other entries and resources kept, and
// nothing written or lost when a value or the write is refused.
#include "QueueEnvelope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/EnvelopeFixture.h"
#include "AppleDouble.h"
#include "PluginTestHost.h"
#include "ResourceFile.h"
#include "ResultCodes.h"
#include "Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using EnvelopeFixture::Bytes;
using PluginTestHost::String;

using GetMethod = int32_t(void*, HostFolderItem, HostString*, HostString*, int32_t);
using SetMethod = int32_t(void*, HostFolderItem, HostString, HostString);

// Loads the built plug-in library on first use. Null means that the library, the class or a method
// with exactly this text was not found.
GetMethod* getMethod() {
    return PluginTestHost::method<GetMethod>(
        "MorvellaPrivate", "MorvellaPrivateClass",
        "RBGetEIMSFromDest2 (Thefile As FolderItem, ByRef from as String, ByRef dest as string, "
        "numdest as integer) as integer");
}

SetMethod* setMethod() {
    return PluginTestHost::method<SetMethod>(
        "MorvellaPrivate", "MorvellaPrivateClass",
        "RBSetEIMSFromDest (Thefile As FolderItem,  from as String,  dest as string) as integer");
}

// A file that cannot be opened gives no bytes, so a comparison with the original sidecar fails and
// does not pass by accident.
Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the bytes can be read back at once.
void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The -b option leaves out the file name, so the answer is the type and a line end. It is empty
// when the pipe cannot be opened.
std::string fileType(const fs::path& path) {
    std::string out;
    FILE* pipe = ::popen(("file -b '" + path.string() + "'").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

// Each test gets a queue file and may put a sidecar beside it. The folder name holds the process
// id, so test processes running at the same time do not share it.
class QueueEnvelopeTest : public ::testing::Test {
protected:
    QueueEnvelopeTest() {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        // The envelope lives in the sidecar, not in these bytes, but the file has to exist:
        // without it ReadEnvelope returns kEnvelopeNoFile.
        writeBytes(queueFile, Bytes{'m', 'a', 'i', 'l'});
    }
    ~QueueEnvelopeTest() override { fs::remove_all(folder); }

    void writeSidecar(const Bytes& bytes) { writeBytes(sidecar, bytes); }

    struct Read {
        std::int32_t code;
        std::string from, dest;
    };
    // Calls ReadEnvelope directly with fresh empty strings, so text found in from or dest was put
    // there by this call.
    Read read(std::int32_t numdest) {
        Read r{};
        r.code = QueueEnvelope::ReadEnvelope(queueFile.string(), numdest, r.from, r.dest);
        return r;
    }

    fs::path folder = fs::temp_directory_path() / ("envelope-" + std::to_string(::getpid()));
    fs::path queueFile = folder / "Q12345.qf";
    // AppleDouble pairs a file with a sidecar of the same name prefixed by "._".
    fs::path sidecar = folder / "._Q12345.qf";
};

TEST_F(QueueEnvelopeTest, ReadsTheHandmadeSidecarThatFileRecognises) {
    writeSidecar(EnvelopeFixture::Sidecar());
    EXPECT_EQ(fileType(sidecar), "AppleDouble encoded Macintosh file\n");
    // numdest counts from 1, so 0 and -1 are refused just like 3, which is one past the two
    // recipients. The sender is filled in even then, and the loop checks it for each case.
    const struct {
        std::int32_t numdest;
        std::int32_t code;
        std::string dest;
    } cases[] = {{1, 0, EnvelopeFixture::kFirst},
                 {2, 0, EnvelopeFixture::kSecond},
                 {3, MorvResult::kEnvelopeNoSuchRecipient, ""},
                 {0, MorvResult::kEnvelopeNoSuchRecipient, ""},
                 {-1, MorvResult::kEnvelopeNoSuchRecipient, ""}};
    for (const auto& c : cases) {
        const Read r = read(c.numdest);
        EXPECT_EQ(r.code, c.code) << c.numdest;
        EXPECT_EQ(r.from, EnvelopeFixture::kSender) << c.numdest;
        EXPECT_EQ(r.dest, c.dest) << c.numdest;
    }
}

TEST_F(QueueEnvelopeTest, ReportsWhatTheEnvelopeLacks) {
    using EnvelopeFixture::Contents;
    Contents noSender;
    noSender.withSender = false;
    Contents noList;
    noList.withRecipients = false;
    Contents longSender;
    longSender.sender.assign(200, 'a');
    Contents emptySender;
    emptySender.sender.clear();
    // With no list the sender has still been found and is returned beside the error, whereas a
    // missing, empty or 200-byte sender leaves from empty.
    const struct {
        std::string name;
        Bytes sidecar;
        std::int32_t code;
        std::string from;
    } cases[] = {
        {"no sender", EnvelopeFixture::Sidecar(EnvelopeFixture::ResourceFork(noSender)),
         MorvResult::kEnvelopeNoSender, ""},
        {"no list", EnvelopeFixture::Sidecar(EnvelopeFixture::ResourceFork(noList)),
         MorvResult::kEnvelopeNoRecipients, EnvelopeFixture::kSender},
        {"200-byte sender", EnvelopeFixture::Sidecar(EnvelopeFixture::ResourceFork(longSender)),
         MorvResult::kEnvelopeSenderSize, ""},
        {"empty sender", EnvelopeFixture::Sidecar(EnvelopeFixture::ResourceFork(emptySender)),
         MorvResult::kEnvelopeSenderSize, ""},
        {"not AppleDouble", Bytes(100, 0), MorvResult::kEnvelopeNoFork, ""},
        {"fork cut short",
         [] {
             Bytes b = EnvelopeFixture::Sidecar();
             // One byte short of the whole sidecar is enough for kEnvelopeNoFork; no part of the
             // envelope is returned from a cut fork.
             b.resize(b.size() - 1);
             return b;
         }(),
         MorvResult::kEnvelopeNoFork, ""},
    };
    for (const auto& c : cases) {
        writeSidecar(c.sidecar);
        const Read r = read(1);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.from, c.from) << c.name;
        EXPECT_EQ(r.dest, "") << c.name;
    }
    // The order tells the two codes apart: a queue file without its sidecar has no fork, and once
    // the queue file goes too, the missing file is what gets reported.
    fs::remove(sidecar);
    EXPECT_EQ(read(1).code, MorvResult::kEnvelopeNoFork);
    fs::remove(queueFile);
    EXPECT_EQ(read(1).code, MorvResult::kEnvelopeNoFile);
}

TEST_F(QueueEnvelopeTest, ListIsWalkedByItsUnsignedCountWithinItsBytes) {
    EnvelopeFixture::Contents c;
    c.recipients.clear();
    // Big-endian 300 is the bytes 0x01 and 0x2C (1 * 256 + 44), so a reader that took a single
    // byte would see 1 or 44.
    EnvelopeFixture::be(c.recipients, 300, 2);  // more than the bytes hold; 300 > 255
    // Taken as a signed char, the length 200 would be -56 and the walk would step backwards.
    const std::string longRecipient(200, 'r');  // a length byte above 127
    EnvelopeFixture::pascal(c.recipients, "first@x.example");
    EnvelopeFixture::pascal(c.recipients, longRecipient);
    c.recipients.push_back(250);  // a third string that runs past the end
    c.recipients.push_back('x');
    writeSidecar(EnvelopeFixture::Sidecar(EnvelopeFixture::ResourceFork(c)));
    EXPECT_EQ(read(1).dest, "first@x.example");
    EXPECT_EQ(read(2).dest, longRecipient);
    EXPECT_EQ(read(3).code, MorvResult::kEnvelopeNoSuchRecipient);
    // 300 is within the stated count, but the bytes run out in the third string, so the walk has
    // to stop there and report no such recipient.
    EXPECT_EQ(read(300).code, MorvResult::kEnvelopeNoSuchRecipient);
}

TEST_F(QueueEnvelopeTest, SetThenGetThroughThePluginKeepsEverythingElse) {
    writeSidecar(EnvelopeFixture::Sidecar());
    MorvFolderItem item{queueFile.string()};
    String from("new-sender@b.example");
    String dest("new-recipient@c.example");
    ASSERT_NE(setMethod(), nullptr);
    ASSERT_EQ(setMethod()(nullptr, &item, from.get(), dest.get()), 0);

    String gotFrom("stale");
    String gotDest("stale");
    ASSERT_NE(getMethod(), nullptr);
    EXPECT_EQ(getMethod()(nullptr, &item, gotFrom.ref(), gotDest.ref(), 1), 0);
    EXPECT_EQ(gotFrom.text(), "new-sender@b.example");
    EXPECT_EQ(gotDest.text(), "new-recipient@c.example");
    // The write replaced the list of two recipients by a list of one, so number 2, present before,
    // is gone.
    EXPECT_EQ(getMethod()(nullptr, &item, gotFrom.ref(), gotDest.ref(), 2),
              MorvResult::kEnvelopeNoSuchRecipient);

    EXPECT_EQ(fileType(sidecar), "AppleDouble encoded Macintosh file\n");
    const auto file = AppleDouble::Parse(readBytes(sidecar));
    ASSERT_TRUE(file);
    // Entry 9 is the Finder Info of AppleDouble; a write has to carry it over byte for byte.
    ASSERT_NE(file->Find(9), nullptr);
    EXPECT_EQ(file->Find(9)->bytes, EnvelopeFixture::FinderInfo());
    const auto fork = ResourceFile::Parse(file->Find(AppleDouble::kResourceForkEntry)->bytes);
    ASSERT_TRUE(fork);
    const auto* note = fork->Find(ResourceFile::TypeCode("TEXT"), 128);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->name, "note");
    EXPECT_EQ(std::string(note->data.begin(), note->data.end()), EnvelopeFixture::kNote);
    const auto* list = fork->Find(ResourceFile::TypeCode("STR#"), 8192);
    ASSERT_NE(list, nullptr);
    // The count is written as the standard 16-bit big-endian 1.
    EXPECT_EQ(list->data[0], 0);
    EXPECT_EQ(list->data[1], 1);
    const auto* body = fork->Find(ResourceFile::TypeCode("BODY"), 8192);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->data, (Bytes{0x20, 0x32, 0x32, 0x38}));
    // The exact total shows that the write replaced resources and did not add a second copy beside
    // them.
    EXPECT_EQ(fork->resources.size(), 4u);

    // No work file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);
}

TEST_F(QueueEnvelopeTest, RefusedValuesWriteNothing) {
    const Bytes original = EnvelopeFixture::Sidecar();
    writeSidecar(original);
    const std::string ok = "a@b.example";
    // Each row pairs one bad value with a good one, so the code can only come from the bad one.
    const struct {
        std::string name, from, dest;
        std::int32_t code;
    } cases[] = {
        {"long sender", std::string(100, 's'), ok, MorvResult::kEnvelopeValueTooLong},
        {"long recipient", ok, std::string(100, 'r'), MorvResult::kEnvelopeValueTooLong},
        {"NUL", std::string("a\0b", 3), ok, MorvResult::kTextHoldsNul},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueueEnvelope::WriteEnvelope(queueFile.string(), c.from, c.dest), c.code)
            << c.name;
        EXPECT_EQ(readBytes(sidecar), original) << c.name;
    }
    // 99 bytes fit.
    EXPECT_EQ(QueueEnvelope::WriteEnvelope(queueFile.string(), std::string(99, 's'), ok), 0);
    EXPECT_EQ(read(1).from, std::string(99, 's'));

    fs::remove(sidecar);
    // Writing needs a sidecar that is already there; it reports the missing fork and does not
    // create one.
    EXPECT_EQ(QueueEnvelope::WriteEnvelope(queueFile.string(), ok, ok),
              MorvResult::kEnvelopeNoFork);
    EXPECT_FALSE(fs::exists(sidecar));
    MorvFolderItem missing{(folder / "absent.qf").string()};
    // The file is absent and both strings are null, and the code is the one for the file. A null
    // item gives the same code.
    EXPECT_EQ(setMethod()(nullptr, &missing, nullptr, nullptr), MorvResult::kEnvelopeNoFile);
    EXPECT_EQ(setMethod()(nullptr, nullptr, nullptr, nullptr), MorvResult::kEnvelopeNoFile);
}

TEST_F(QueueEnvelopeTest, FailedWriteLeavesTheOldSidecar) {
    const Bytes original = EnvelopeFixture::Sidecar();
    writeSidecar(original);
    ::chmod(sidecar.c_str(), 0644);
    ::chmod(queueFile.c_str(), 0644);
    // A folder the writer may not create its work file in.
    fs::permissions(folder, fs::perms(0555));
    // Root is not held back by permission bits, so the write runs without privileges; otherwise
    // the work file could be created and the expected failure would not occur. Mode 0555 still
    // lets the old sidecar be read.
    EXPECT_TRUE(RunUnprivileged([&] {
        return QueueEnvelope::WriteEnvelope(queueFile.string(), "s@x.example", "r@x.example") ==
               MorvResult::kEnvelopeWriteFailed;
    }));
    // Write permission has to come back before the test ends, as the destructor deletes the files
    // in this folder.
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(readBytes(sidecar), original);
    std::string from, dest;
    EXPECT_EQ(QueueEnvelope::ReadEnvelope(queueFile.string(), 1, from, dest), 0);
    EXPECT_EQ(from, EnvelopeFixture::kSender);
}

}  // namespace
