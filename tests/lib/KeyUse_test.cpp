// A key byte encrypts one message whatever fails: an attempt that fails spends nothing (each
// write and flush of a key's header and of its use record made to fail, with no space and with
// an input/output error, on the text, binary and container roads and for both keys), a process
// stopped at any of them never makes two messages share key bytes, a key starts from the
// furthest of its header and its record, and a record written before keys were told apart is
// read by one key only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/CallFaults.h"
#include "BinaryCrypto.h"
#include "ContainerPacking.h"
#include "FileBytes.h"
#include "KeyFileWriter.h"
#include "KeyIntegrity.h"
#include "KeyNotices.h"
#include "KeyUseMarks.h"
#include "LibraryClock.h"
#include "ResultCodes.h"
#include "TypBinASCII.h"
#include "TypCrypto.h"
#include "TypUtils.h"
#include "crypto.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyBytes = 100000;
constexpr std::size_t kDocumentBytes = 3000;

enum class Form { Text, Binary, Container };

const char* NameOf(Form form) {
    switch (form) {
        case Form::Text:
            return "text";
        case Form::Binary:
            return "binary";
        case Form::Container:
            return "container";
    }
    return "";
}

// The key bytes one layer took: from start, count of them.
struct Span {
    std::int64_t start = 0;
    std::int64_t count = 0;
    std::int64_t end() const { return start + count; }
    bool overlaps(const Span& other) const { return start < other.end() && other.start < end(); }
};

struct Message {
    std::int32_t code = -1;
    Span master;  // the inner layer
    Span alice;   // the outer layer
};

class KeyUse : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }

    // New key files (Master and alice, 100,000 bytes each) and an empty records folder.
    void Fresh(std::size_t keyBytes = kKeyBytes) {
        keys_.emplace();
        master_ = keys_->AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(keyBytes, 1)});
        alice_ = keys_->AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(keyBytes, 2)});
        records_ = keys_->Root() / "Documents";
        fs::create_directories(records_);
        folder_.emplace(records_.string());
        KeyIntegrity::ForgetAll();
        notices_.clear();
    }

    // The layers an encryption in this form makes of a document of `bytes` bytes, or its code.
    std::int32_t Encrypt(Form form, Bytes& layers, std::size_t bytes = kDocumentBytes) {
        const std::string document(bytes, 'd');
        const std::string prefix = keys_->Prefix();
        layers.clear();
        switch (form) {
            case Form::Text: {
                std::string armoured;
                std::string id;
                const std::int32_t code = TextCrypto::Encrypt(
                    {document, "alice", prefix, "bob", "", "", "", false}, armoured, id);
                if (code != 0) return code;
                TypUtilsUnix utils;
                utils.InitCreate();
                TypBinASCII armour;
                armour.InitCreate(&utils);
                return armour.ASCIIToBin(armoured, layers);
            }
            case Form::Binary:
                return BinaryCrypto::Encrypt(Bytes(document.begin(), document.end()), layers,
                                             "alice", prefix, false);
            case Form::Container: {
                const fs::path source = keys_->Root() / "report.txt";
                WriteBytes(source, document);
                const fs::path mvz = keys_->Root() / "report.txt.mvz";
                fs::remove(mvz);
                const std::int32_t code = MORCrypterPieceJointe2(
                    source.c_str(), mvz.c_str(), "alice", prefix.c_str(), "bob", 0, 0);
                if (code != 0) return code;
                const std::string bytes = FileBytes(mvz);
                layers.assign(bytes.begin(), bytes.end());
                return 0;
            }
        }
        return -1;
    }

    // The key bytes each layer of an encryption took.
    Message SpansOf(const Bytes& layers) {
        Message message;
        message.code = 0;
        message.alice = {KeyFileWriter::LayerHeader(layers).offset,
                         static_cast<std::int64_t>(layers.size() - TypKeyHeader::kSize)};
        TypUtilsUnix utils;
        utils.InitCreate();
        utils.SetKeyFolderPath(keys_->Prefix());
        TypCryptoUnix crypto;
        crypto.InitCreate(&utils);
        Bytes inner;
        EXPECT_EQ(crypto.UnCrypt(layers, inner), 0);
        if (inner.size() >= TypKeyHeader::kSize) {
            message.master = {KeyFileWriter::LayerHeader(inner).offset,
                              static_cast<std::int64_t>(inner.size() - TypKeyHeader::kSize)};
        }
        return message;
    }

    Message Send(Form form, std::size_t bytes = kDocumentBytes) {
        Bytes layers;
        const std::int32_t code = Encrypt(form, layers, bytes);
        if (code != 0) return Message{code, {}, {}};
        return SpansOf(layers);
    }

    // A record of the release that named records by owner, year and ID ("TESTKEY") alone.
    fs::path EarlierRecord(const std::string& owner) const {
        return records_ / KeyUseMarks::kFolderName / (owner + ".114.544553544B4559");
    }

    // The watched folders: the key files and the records.
    std::vector<std::string> Watched() const {
        return {fs::canonical(keys_->Clefs()).string(), fs::canonical(records_).string()};
    }

    // Where both keys stand on disk, and what their records say.
    std::string State() const {
        std::string state;
        for (const fs::path& key : {master_, alice_}) {
            const TypKeyHeader header = KeyFileWriter::ReadHeader(key);
            state += std::to_string(header.offset) + "/" + std::to_string(header.nummessage) + " ";
            const std::string record = KeyUseMarks::RecordPath(header);
            state += fs::exists(record) ? FileBytes(record) : std::string("(no record)\n");
        }
        return state;
    }

    std::optional<TempKeyFolder> keys_;
    fs::path master_;
    fs::path alice_;
    fs::path records_;
    std::optional<KeyUseMarks::ScopedFolder> folder_;
    std::vector<std::string> notices_;
    KeyNotices::ScopedSink sink_{
        [this](const std::string& line, bool) { notices_.push_back(line); }};
    LibraryClock::ScopedFixedTime clock_{2014, 12, 5};
};

// One message, then a second one during which one write, flush or rename of a header or a
// record fails (or the process stops there), then a third with nothing failing.
class KeyUseSweep : public KeyUse {
protected:
    // The watched calls of one encryption after a first one.
    std::vector<CallFaults::Call> CallsOfOne(Form form) {
        Fresh();
        EXPECT_EQ(Send(form).code, 0);
        CallFaults::Watch(Watched());
        EXPECT_EQ(Send(form).code, 0);
        std::vector<CallFaults::Call> calls = CallFaults::Seen();
        CallFaults::Stop();
        return calls;
    }

    static std::string Row(Form form, std::size_t index, const CallFaults::Call& call,
                           const char* how) {
        return std::string(NameOf(form)) + ", call " + std::to_string(index) + " (" +
               CallFaults::Name(call.op) + " " + fs::path(call.path).filename().string() + ") " +
               how;
    }

    // No two messages share a key byte of either key.
    static void ExpectNoSharedBytes(const std::vector<Message>& sent, const std::string& row) {
        for (std::size_t i = 0; i < sent.size(); ++i) {
            for (std::size_t j = i + 1; j < sent.size(); ++j) {
                EXPECT_FALSE(sent[i].master.overlaps(sent[j].master))
                    << row << ": Master bytes of messages " << i << " and " << j;
                EXPECT_FALSE(sent[i].alice.overlaps(sent[j].alice))
                    << row << ": alice bytes of messages " << i << " and " << j;
            }
        }
    }

    void FailOne(Form form, std::size_t index, const CallFaults::Call& call, int error) {
        const std::string row = Row(form, index, call, error == ENOSPC ? "ENOSPC" : "EIO");
        Fresh();
        const Message first = Send(form);
        ASSERT_EQ(first.code, 0) << row;
        const std::string before = State();
        CallFaults::Watch(Watched());
        CallFaults::FailAt(index, error);
        const Message second = Send(form);
        CallFaults::Stop();
        std::vector<Message> sent{first};
        if (second.code == 0) {
            sent.push_back(second);
        } else {
            EXPECT_EQ(State(), before) << row << ": the failed attempt moved a key or a record";
        }
        const Message third = Send(form);
        ASSERT_EQ(third.code, 0) << row;
        sent.push_back(third);
        ExpectNoSharedBytes(sent, row);
        if (second.code != 0) {
            EXPECT_EQ(third.master.start, first.master.end()) << row << ": Master bytes skipped";
            EXPECT_EQ(third.alice.start, first.alice.end()) << row << ": alice bytes skipped";
        }
    }

    void StopAtOne(Form form, std::size_t index, const CallFaults::Call& call) {
        const std::string row = Row(form, index, call, "process stopped");
        Fresh();
        const Message first = Send(form);
        ASSERT_EQ(first.code, 0) << row;
        const fs::path made = keys_->Root() / "second.bin";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CallFaults::Watch(Watched());
            CallFaults::StopAt(index);
            Bytes layers;
            const std::int32_t code = Encrypt(form, layers);
            CallFaults::Stop();
            if (code == 0) WriteBytes(made, std::string(layers.begin(), layers.end()));
            ::_exit(code == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << row;
        EXPECT_EQ(WEXITSTATUS(status), CallFaults::kStopped) << row << ": not stopped there";
        std::vector<Message> sent{first};
        if (fs::exists(made)) {
            const std::string bytes = FileBytes(made);
            sent.push_back(SpansOf(Bytes(bytes.begin(), bytes.end())));
        }
        KeyIntegrity::ForgetAll();
        const Message third = Send(form);
        ASSERT_EQ(third.code, 0) << row;
        sent.push_back(third);
        const Message fourth = Send(form);
        ASSERT_EQ(fourth.code, 0) << row;
        sent.push_back(fourth);
        ExpectNoSharedBytes(sent, row);
    }
};

TEST_F(KeyUseSweep, AFailedWriteOrFlushSpendsNothingAndAStopNeverReusesAByte) {
    for (const Form form : {Form::Text, Form::Binary, Form::Container}) {
        const std::vector<CallFaults::Call> calls = CallsOfOne(form);
        std::string rows;
        for (std::size_t index = 0; index < calls.size(); ++index)
            rows += Row(form, index, calls[index], "") + ";";
        RecordProperty(NameOf(form), rows);
        // Both keys' headers and records: written and flushed each.
        const auto count = [&](CallFaults::Op op) {
            return std::count_if(calls.begin(), calls.end(),
                                 [&](const auto& call) { return call.op == op; });
        };
        ASSERT_GE(count(CallFaults::Op::Write), 4) << NameOf(form);
        ASSERT_GE(count(CallFaults::Op::Flush), 4) << NameOf(form);
        for (std::size_t index = 0; index < calls.size(); ++index) {
            for (const int error : {ENOSPC, EIO}) FailOne(form, index, calls[index], error);
            StopAtOne(form, index, calls[index]);
        }
    }
}

// The volume holding the key folder is full: the Master key's header cannot be written for six
// attempts (three batches, each trying the line-11 key, then the default key), then space is
// freed. The next message takes the bytes that follow the last one sent, without a word about a
// key behind its record.
TEST_F(KeyUse, AttemptsWhileAHeaderCannotBeWrittenSpendNothing) {
    for (const Form form : {Form::Text, Form::Binary, Form::Container}) {
        for (const bool master : {true, false}) {
            const std::string row = std::string(NameOf(form)) + (master ? ", Master" : ", alice");
            Fresh(20000);
            const Message first = Send(form);
            ASSERT_EQ(first.code, 0) << row;
            CallFaults::Watch({fs::canonical(master ? master_ : alice_).string()});
            CallFaults::FailAt(0, ENOSPC, true);
            for (int attempt = 1; attempt <= 6; ++attempt)
                EXPECT_NE(Send(form).code, 0) << row << ", attempt " << attempt;
            CallFaults::Stop();
            notices_.clear();
            const Message next = Send(form);
            ASSERT_EQ(next.code, 0) << row;
            EXPECT_EQ(next.master.start, first.master.end()) << row;
            EXPECT_EQ(next.alice.start, first.alice.end()) << row;
            EXPECT_EQ(notices_, std::vector<std::string>{}) << row;
        }
    }
}

// The same when the records folder's volume is full (Documents on a full disk): -3002 at each
// attempt, nothing spent.
TEST_F(KeyUse, AttemptsWhileARecordCannotBeWrittenSpendNothing) {
    const Message first = Send(Form::Binary);
    ASSERT_EQ(first.code, 0);
    CallFaults::Watch({fs::canonical(records_).string()});
    CallFaults::FailAt(0, ENOSPC, true);
    for (int attempt = 1; attempt <= 6; ++attempt)
        EXPECT_EQ(Send(Form::Binary).code, MorvResult::kKeyUseUnrecorded) << attempt;
    CallFaults::Stop();
    const Message next = Send(Form::Binary);
    ASSERT_EQ(next.code, 0);
    EXPECT_EQ(next.master.start, first.master.end());
    EXPECT_EQ(next.alice.start, first.alice.end());
}

// Documents on a file system that has no flush for folders (CIFS before Linux 4.17, some Ceph
// volumes, 9p, a virtual machine's shared folder: a folder's fsync answers EINVAL, or EBADF):
// three messages in a row are encrypted in every form, each key's use recorded, each message
// after the last, and the file system is said once.
TEST_F(KeyUse, AFileSystemThatCannotFlushAFolderRecordsEveryUse) {
    for (const int error : {EINVAL, EBADF}) {
        for (const Form form : {Form::Text, Form::Binary, Form::Container}) {
            const std::string row =
                std::string(NameOf(form)) + (error == EINVAL ? ", EINVAL" : ", EBADF");
            Fresh();
            // A sink installed anew is told each file system afresh.
            KeyNotices::Install(
                [this](const std::string& line, bool) { notices_.push_back(line); });
            CallFaults::FailFolderFlushesUnder(fs::canonical(keys_->Root()).string(), error);
            std::vector<Message> sent;
            for (int i = 0; i < 3; ++i) sent.push_back(Send(form));
            CallFaults::Stop();
            for (std::size_t i = 0; i < sent.size(); ++i)
                ASSERT_EQ(sent[i].code, 0) << row << ", message " << i + 1;
            for (std::size_t i = 1; i < sent.size(); ++i) {
                EXPECT_EQ(sent[i].master.start, sent[i - 1].master.end()) << row;
                EXPECT_EQ(sent[i].alice.start, sent[i - 1].alice.end()) << row;
            }
            const TypKeyHeader master = KeyFileWriter::ReadHeader(master_);
            EXPECT_EQ(master.offset, sent.back().master.end()) << row;
            ASSERT_TRUE(fs::exists(KeyUseMarks::RecordPath(master))) << row;
            EXPECT_TRUE(FileBytes(KeyUseMarks::RecordPath(master))
                            .starts_with(std::to_string(master.offset) + " "))
                << row;
            const auto told = std::count_if(notices_.begin(), notices_.end(), [](const auto& line) {
                return line.starts_with(
                    "ATTENTION\tSystème de fichiers ne vidant pas ses dossiers sur le disque");
            });
            EXPECT_EQ(told, 1) << row;
        }
    }
}

// There, the record's own flush and its rename are still required: either failing is -3002 and
// spends nothing.
TEST_F(KeyUse, WithoutFolderFlushesARecordStillNeedsItsOwnFlushAndRename) {
    const Message first = Send(Form::Binary);
    ASSERT_EQ(first.code, 0);
    const std::string records = fs::canonical(records_).string();
    const std::string root = fs::canonical(keys_->Root()).string();
    CallFaults::Watch({records});
    CallFaults::FailFolderFlushesUnder(root, EINVAL);
    const Message second = Send(Form::Binary);
    const std::vector<CallFaults::Call> calls = CallFaults::Seen();
    CallFaults::Stop();
    ASSERT_EQ(second.code, 0);
    for (const CallFaults::Op op : {CallFaults::Op::Flush, CallFaults::Op::Rename}) {
        const auto call = std::find_if(calls.begin(), calls.end(),
                                       [&](const CallFaults::Call& c) { return c.op == op; });
        ASSERT_NE(call, calls.end()) << CallFaults::Name(op);
        const std::string before = State();
        CallFaults::Watch({records});
        CallFaults::FailFolderFlushesUnder(root, EINVAL);
        CallFaults::FailAt(static_cast<std::size_t>(call - calls.begin()), EIO);
        EXPECT_EQ(Send(Form::Binary).code, MorvResult::kKeyUseUnrecorded) << CallFaults::Name(op);
        CallFaults::Stop();
        EXPECT_EQ(State(), before) << CallFaults::Name(op);
    }
    const Message next = Send(Form::Binary);
    ASSERT_EQ(next.code, 0);
    EXPECT_EQ(next.master.start, second.master.end());
    EXPECT_EQ(next.alice.start, second.alice.end());
}

// Where a key starts: the furthest of what its header and its record say, the record counting
// every byte given (a second pass over the key included), whatever the message counts say.
TEST_F(KeyUse, AKeyStartsFromTheFurthestOfItsHeaderAndItsRecord) {
    const struct {
        const char* why;
        std::int32_t headerOffset;
        std::int32_t headerCount;
        std::string record;  // Master's own record: offset, count, length, CRC, bytes given
        std::int32_t expected;
    } cases[] = {
        {"key folder brought back", 4000, 1, "5000 2 10000 CRC 5000", 5000},
        {"another workstation used the key since", 6000, 3, "5000 2 10000 CRC 5000", 6000},
        {"more messages recorded, the header further on", 16000 % 10000, 3,
         "5000 50 10000 CRC 5000", 6000},
        {"second pass, key folder brought back", 4000, 1, "5000 9 10000 CRC 25000", 5000},
        {"second pass, header further on", 6000, 9, "5000 9 10000 CRC 25000", 6000},
        {"record of the previous release (no bytes given)", 4000, 1, "5000 2 10000 CRC", 5000},
        {"record of the previous release, header further on", 6000, 1, "5000 2 10000 CRC", 6000},
        // The header at the key's end: the next byte is key byte 0, after the record's 5,000.
        {"header at the key's end", 10000, 3, "5000 2 10000 CRC 5000", 10000},
    };
    for (const auto& c : cases) {
        SetUp();
        KeyFileWriter::WriteTo(master_, {.owner = "Master",
                                         .key = KeyFileWriter::PatternKey(10000, 1),
                                         .offset = c.headerOffset,
                                         .nummessage = c.headerCount});
        const TypKeyHeader header = KeyFileWriter::ReadHeader(master_);
        std::string record = c.record;
        record.replace(record.find("CRC"), 3, std::to_string(header.crc));
        const fs::path path = KeyUseMarks::RecordPath(header);
        fs::create_directories(path.parent_path());
        WriteBytes(path, record + "\n");
        const Message message = Send(Form::Binary, 100);
        ASSERT_EQ(message.code, 0) << c.why;
        EXPECT_EQ(message.master.start, c.expected) << c.why;
        EXPECT_EQ(KeyFileWriter::ReadHeader(master_).offset, (c.expected + 100) % 10000) << c.why;
    }
}

// A Master key reissued under the same owner, year and ID after the upgrade from the release
// that named records by owner, year and ID alone (the old key stood at 3,000,000 of 4 MiB): the
// old key adopted that record, so the new key starts from its own header. Also when the release
// before this one left the old record beside the old key's own record.
TEST_F(KeyUse, ARecordOfThePreviousReleaseIsReadByOneKeyOnly) {
    constexpr std::size_t kFourMiB = 4 << 20;
    for (const bool leftBeside : {false, true}) {
        Fresh(kFourMiB);
        const fs::path earlier = EarlierRecord("Master");
        KeyFileWriter::WriteTo(master_, {.owner = "Master",
                                         .key = KeyFileWriter::PatternKey(kFourMiB, 1),
                                         .offset = 3000000,
                                         .nummessage = 57});
        fs::create_directories(earlier.parent_path());
        WriteBytes(earlier, "3000000 57\n");
        if (leftBeside) {
            const TypKeyHeader old = KeyFileWriter::ReadHeader(master_);
            WriteBytes(KeyUseMarks::RecordPath(old), "3000100 58 " + std::to_string(kFourMiB) +
                                                         " " + std::to_string(old.crc) + "\n");
            WriteBytes(earlier, "3000000 57\n");
        } else {
            const Message old = Send(Form::Text);
            ASSERT_EQ(old.code, 0);
            EXPECT_EQ(old.master.start, 3000000);
            EXPECT_FALSE(fs::exists(earlier)) << "the record adopted stays to be read again";
        }
        // Reissued: same owner, year and ID, other key bytes.
        KeyFileWriter::WriteTo(master_,
                               {.owner = "Master", .key = KeyFileWriter::PatternKey(kFourMiB, 9)});
        KeyIntegrity::ForgetAll();
        const Message first = Send(Form::Text, 20000);
        ASSERT_EQ(first.code, 0) << leftBeside;
        EXPECT_EQ(first.master.start, 0) << leftBeside;
        EXPECT_EQ(KeyFileWriter::ReadHeader(master_).offset, first.master.count) << leftBeside;
    }
}

// The same with a key folder that two workstations share: the other one used the reissued key
// first (bytes 0 to 15,999); this one, whose old record of the key's name stood at 15,000 after
// more messages, goes on from 16,000.
TEST_F(KeyUse, AKeyUsedByAnotherWorkstationNeverGoesBackToAnOldRecord) {
    const fs::path earlier = EarlierRecord("Master");
    KeyFileWriter::WriteTo(master_, {.owner = "Master",
                                     .key = KeyFileWriter::PatternKey(kKeyBytes, 9),
                                     .offset = 16000,
                                     .nummessage = 3});
    fs::create_directories(earlier.parent_path());
    WriteBytes(earlier, "15000 50\n");
    const Message message = Send(Form::Text, 100);
    ASSERT_EQ(message.code, 0);
    EXPECT_EQ(message.master.start, 16000);
}

}  // namespace
