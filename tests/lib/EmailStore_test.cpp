// The message store: table-of-contents records in their three versions, the content file of
// message records, saving again, loading, blanking, the unique identifier, and what a corrupt
// table or a failed save must not do.
#include "Email.h"
#include "LibraryClock.h"
#include "ModelRandom.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace MorvResult;

// Gives each test a folder of its own, so that content files start out absent and record positions
// can be predicted.
class StoreFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mailstore-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The model is given its work folder with the closing slash.
        folder_ = root_.string() + "/";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Read in binary, as records hold NUL bytes and positions are compared exactly. A file that
    // cannot be opened gives an empty string.
    std::string file(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // A message of the given raw text, in box "boite", stored in the test folder.
    void fill(Email& email, const std::string& text) {
        // The box name decides the content file, here boite0.abx. The folder is set before and
        // after the parse so that it holds for both the parse and the later save, whatever the
        // parse does to it.
        ASSERT_EQ(email.setNomBal("boite"), kOk);
        email.setWorkFolder(folder_.c_str());
        ASSERT_EQ(email.initFromEml(text.data(), static_cast<long>(text.size())), kOk);
        email.setWorkFolder(folder_.c_str());
    }

    fs::path root_;
    std::string folder_;
};

// The size is that of the whole message, with its 14 bytes of header, so it must be at least 14:
// mailOf(1000) has a body of 986 bytes.
std::string mailOf(std::size_t size, char fill = 'x') {
    std::string text = "Subject: s\r\n\r\n";
    return text + std::string(size - text.size(), fill);
}

TEST(EmailToc, SizesByVersion) {
    EXPECT_EQ(Email::getTocSize(1), 2315);
    EXPECT_EQ(Email::getTocSize(2), 2330);
    EXPECT_EQ(Email::getTocSize(3), 2357);
    // An unknown version has size 0, and getTocContent accepts it below but writes nothing.
    EXPECT_EQ(Email::getTocSize(4), 0);
    Email email;
    unsigned char byte = 0x55;
    EXPECT_EQ(email.getTocContent(&byte, 4), kOk);
    EXPECT_EQ(byte, 0x55);
    EXPECT_EQ(email.getTocContent(nullptr, 1), kModelNullDestination);
}

TEST_F(StoreFolder, SavingAgainAppendsThenBlanksTheOldRecord) {
    Email email;
    fill(email, mailOf(1000));
    ASSERT_EQ(email.save(), kOk);
    // A position points behind the 14-byte marker, "****EMAIL****" and its NUL. The span holds 256
    // bytes besides the message text: 14 + 256 + 1000 = 1270.
    EXPECT_EQ(email.getPosDebut(), 14);
    EXPECT_EQ(email.getPosFin(), 1270);
    const std::string first = file("boite0.abx");
    ASSERT_EQ(first.size(), 1270u);
    EXPECT_EQ(first.substr(0, 14), std::string("****EMAIL****\0", 14));

    email.setSubject("changed");
    ASSERT_EQ(email.save(), kOk);
    // The new record goes behind the old one: its marker starts at 1270, its content at 1270 + 14
    // = 1284, and it ends at 1284 + 1256 = 2540.
    EXPECT_EQ(email.getPosDebut(), 1284);
    EXPECT_EQ(email.getPosFin(), 2540);
    const std::string both = file("boite0.abx");
    // The old marker stays and only the 1256 bytes behind it become zero, so the positions of
    // other records do not move.
    EXPECT_EQ(both.substr(0, 14), first.substr(0, 14));
    EXPECT_EQ(both.substr(14, 1256), std::string(1256, '\0'));
    // The new record equals the first one byte for byte: the changed subject does not reach the
    // stored text.
    EXPECT_EQ(both.substr(1270), first);
}

TEST_F(StoreFolder, RecordsOfEveryVersionReadBack) {
    Email email;
    fill(email, mailOf(500));
    email.setEmailStatus(7);
    email.setTypeEmail(2);
    email.setEtatSignatureMorvella(3);
    email.setCp("75014");
    for (long version = 1; version <= 3; ++version) {
        std::vector<unsigned char> record(static_cast<std::size_t>(Email::getTocSize(version)));
        ASSERT_EQ(email.getTocContent(record.data(), version), kOk);
        // Integers are little-endian on every machine.
        long date = 0;
        email.getDateEmail(date);
        // The date takes bytes 768 to 771, right behind the 256 bytes of the subject that start at
        // 512.
        EXPECT_EQ(record[768] | record[769] << 8 | record[770] << 16 | record[771] << 24, date);

        Email back;
        ASSERT_EQ(back.initFromToc(record.data(), "boite", "fichier", version), kOk);
        long status = 0;
        back.getEmailStatus(status);
        EXPECT_EQ(status, 7);
        std::int16_t type = 0;
        back.getTypeEmail(type);
        EXPECT_EQ(type, 2);
        EXPECT_EQ(back.getPosDebut(), email.getPosDebut());
        EXPECT_EQ(back.getPosFin(), email.getPosFin());
        char text[300];
        back.getCp(text);
        EXPECT_STREQ(text, "75014");
        char id[Email::kIdentifierBytes];
        char ownId[Email::kIdentifierBytes];
        back.getIDUnique(id);
        email.getIDUnique(ownId);
        EXPECT_STREQ(id, ownId);
        back.getContentFileName(text);
        // Version 1 names the content file after the file name passed in, later versions after the
        // box.
        EXPECT_STREQ(text, version == 1 ? "fichier0.abx" : "boite0.abx");
        std::int16_t signature = 0;
        back.getEtatSignatureMorvella(signature);
        // Only version 3 records carry the signature state; the others read back as -1, not as 0.
        EXPECT_EQ(signature, version == 3 ? 3 : -1);
        // It starts as true so that the call has to clear it: a mail just read from its record has
        // nothing to save.
        bool changed = true;
        back.isSaveNeeded(changed);
        EXPECT_FALSE(changed);
    }
}

TEST_F(StoreFolder, ALongSubjectIsReadFromTheContentFile) {
    const std::string subject(300, 's');
    Email email;
    // There is no call to save, yet the full subject is read from the content file below, so the
    // text must be in that file by the time the record is written.
    fill(email, "Subject: " + subject + "\r\n\r\nbody");
    std::vector<unsigned char> record(static_cast<std::size_t>(Email::getTocSize(3)));
    ASSERT_EQ(email.getTocContent(record.data(), 3), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[512]), 256), subject.substr(0, 256));

    // The record does not carry the work folder: it is "./" when the record is read.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process, so it is put back right after the read. The
    // subject length is asked for only then, so the content file must be read within initFromToc.
    fs::current_path(root_);
    Email back;
    back.initFromToc(record.data(), "boite", "", 3);
    fs::current_path(previous);
    long length = 0;
    back.getSubjectLenght(length);
    EXPECT_EQ(length, 300);
}

// Two records share one file, so a wrong position could reach the other message. Each span is 256
// + 400 bytes: the first runs from 14 to 670, the second from 684 to 1340.
TEST_F(StoreFolder, ATableThatDoesNotMatchTheFileReadsAndBlanksNothing) {
    Email one;
    fill(one, mailOf(400, 'a'));
    ASSERT_EQ(one.save(), kOk);
    Email two;
    fill(two, mailOf(400, 'b'));
    ASSERT_EQ(two.save(), kOk);
    const std::string before = file("boite0.abx");

    std::vector<unsigned char> record(static_cast<std::size_t>(Email::getTocSize(2)));
    two.getTocContent(record.data(), 2);
    // The last eight bytes of a version 2 record, 2322 to 2329, hold the start and the end, each
    // in four bytes with the lowest first. Everything else, the identifier included, stays that of
    // the second message.
    const auto patch = [&](long debut, long fin) {
        std::vector<unsigned char> bad = record;
        for (int i = 0; i < 4; ++i) {
            bad[2322 + i] = static_cast<unsigned char>(debut >> (8 * i));
            bad[2326 + i] = static_cast<unsigned char>(fin >> (8 * i));
        }
        return bad;
    };
    // In the last case the end minus the start is 3267415807, more than a signed 32-bit number
    // holds, so the length must be worked out in a wider type.
    const struct {
        long debut;
        long fin;
    } wrong[] = {
        {one.getPosDebut(), one.getPosFin()},          // another message's record
        {two.getPosDebut(), two.getPosFin() + 5000},   // beyond the end of the file
        {two.getPosDebut() + 1, two.getPosFin()},      // not at a marker
        {2, two.getPosFin()},                          // before any record
        {two.getPosDebut(), two.getPosDebut() + 100},  // shorter than an identifier
        {-1432905111, 1834510696},                     // a span beyond 32 bits
    };
    for (const auto& w : wrong) {
        const std::vector<unsigned char> bad = patch(w.debut, w.fin);
        Email back;
        back.initFromToc(bad.data(), "boite", "", 2);
        back.setWorkFolder(folder_.c_str());
        EXPECT_EQ(back.loadContent(), kModelRecordMismatch) << w.debut << " " << w.fin;
        EXPECT_EQ(back.erase(), kModelRecordMismatch) << w.debut << " " << w.fin;
    }
    // Comparing the whole file also shows that no refused erase has touched the first message.
    EXPECT_EQ(file("boite0.abx"), before);

    // A record without an identifier matches nothing, not even a blanked record.
    ASSERT_EQ(one.erase(), kOk);
    // The blanked record holds only zeros and this mail has no identifier, so a plain comparison
    // of the two could succeed; the load must still be refused.
    Email blank;
    blank.setNomBal("boite");
    blank.setWorkFolder(folder_.c_str());
    blank.setPosDebut(one.getPosDebut());
    blank.setPosFin(one.getPosFin());
    EXPECT_EQ(blank.loadContent(), kModelRecordMismatch);
    EXPECT_EQ(one.loadContent(), kModelRecordMismatch);

    Email back;
    // The unpatched record still loads, which shows that the refusals above came from the
    // positions alone.
    back.initFromToc(record.data(), "boite", "", 2);
    back.setWorkFolder(folder_.c_str());
    ASSERT_EQ(back.loadContent(), kOk);
    char text[500];
    back.getMailContent(text);
    EXPECT_EQ(std::string(text), mailOf(400, 'b'));
}

TEST_F(StoreFolder, AFailedSaveKeepsTheStoredMessage) {
    Email email;
    fill(email, mailOf(300));
    ASSERT_EQ(email.save(), kOk);
    const long debut = email.getPosDebut();
    const long fin = email.getPosFin();
    email.setSubject("new");
    // This folder does not exist, so the content file cannot be opened.
    email.setWorkFolder((folder_ + "missing/").c_str());
    EXPECT_EQ(email.save(), kModelContentOpen);
    // The positions must still be those of the stored record, and the change must stay marked so
    // that a later save can be tried.
    EXPECT_EQ(email.getPosDebut(), debut);
    EXPECT_EQ(email.getPosFin(), fin);
    bool changed = false;
    email.isSaveNeeded(changed);
    EXPECT_TRUE(changed);
    email.setWorkFolder(folder_.c_str());
    // The copy takes over the folder, positions and identifier, and loading through it proves that
    // the stored record can still be read.
    Email copy(email);
    EXPECT_EQ(copy.loadContent(), kOk);
}

TEST(EmailStoreNames, NamesFromCallersAreOneName) {
    Email email;
    // The name becomes part of a path, so an empty name, a parent folder, a slash and a control
    // character are each refused.
    for (const char* bad : {"", "..", "../boite", "a/b", "x\ny"}) {
        EXPECT_EQ(email.setNomBal(bad), kModelBadName) << bad;
        EXPECT_EQ(email.setNomFichier(bad), kModelBadName) << bad;
    }
    char name[300];
    email.getContentFileName(name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(email.setNomFichier(std::string(250, 'f').c_str()), kModelTooLong);
    EXPECT_EQ(email.setNomFichier("boite.2026"), kOk);
    email.getContentFileName(name);
    // The name is followed by "0.abx", so "boite.2026" becomes "boite.20260.abx"; the dot in it is
    // not taken as the start of an extension.
    EXPECT_STREQ(name, "boite.20260.abx");
}

TEST(EmailStoreIdentifier, TimeRandomSubjectCrcAndNumber) {
    // The clock and the random number both go into the identifier, so both are fixed to make it
    // predictable.
    const LibraryClock::ScopedFixedTime at(2026, 12, 15, 9, 2, 44);
    ModelRandom::Install([] { return 4242; });
    Email email;
    const std::string text = "Subject: abc\r\n\r\nbody";
    email.initFromEml(text.data(), static_cast<long>(text.size()));
    char id[Email::kIdentifierBytes];
    email.getIDUnique(id);
    // An empty function takes the fixed number away again, so that it does not last beyond this
    // test.
    ModelRandom::Install({});
    chksum_crc32gentab();
    char crc[16];
    std::snprintf(crc, sizeof crc, "%X",
                  chksum_crc32(reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<std::uint32_t>(text.size())));
    // The date and time are written without padding and with months counted from 0: 15, 11 for
    // December, 2026, 9, 2, 44. Then come the random number, the subject length 3 and a dot, the
    // checksum of the whole raw message in hexadecimal, and the mail number after ".M".
    EXPECT_EQ(std::string(id),
              "151120269244"
              "4242"
              "3." +
                  std::string(crc) + ".M" + std::to_string(email.numeroMail()));
    const unsigned char digits[] = "123456789";
    // This is the well-known check value of the standard CRC-32 for these nine digits, so it
    // verifies the algorithm independently of the identifier.
    EXPECT_EQ(email.chksum_crc32(digits, 9), 0xCBF43926u);
    EXPECT_EQ(chksum_crc32(digits, 0), 0u);
}

}  // namespace
