// Received messages whose key on this gateway is not the one that encrypted them: a key file
// rewritten under its name (a master key reissued mid-year, a key folder restored from the wrong
// copy) or zeroed behind a sound header. Nothing is delivered; the message's text or container
// goes to the incoming error folder, a line names the key, and the message leaves the server
// once that is written. A key that cannot be read at the moment leaves the message on the server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "KeyFile.h"
#include "TypUtils.h"
#include "app/DurableFile.h"
#include "incoming/ReceptionRun.h"
#include "support/ReceptionKit.h"

using namespace reception_kit;

namespace {

constexpr char kStamp[] = "20140305-090702-1000";

enum class Form { Text, Container };
enum class Fault { Reissued, Zeroed };

struct KeyCase {
    const char* name;
    Form form;
    const char* owner;  // the key at fault: "Master", or the sender's "labo"
    Fault fault;
};

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 3,003-byte laboratory document with LF line ends.
QByteArray Document() {
    QByteArray text;
    for (int line = 0; text.size() < 3003; ++line)
        text += "Ligne " + QByteArray::number(line) + " : potassium 4.2 mmol/l, sodium 140\n";
    return text.left(3003);
}

qsizetype WrongBytes(const QByteArray& got, const QByteArray& expected) {
    qsizetype wrong = std::max<qsizetype>(0, got.size() - expected.size());
    for (qsizetype i = 0; i < std::min(got.size(), expected.size()); ++i)
        wrong += got[i] != expected[i] ? 1 : 0;
    return wrong;
}

class KeyMismatchReceptionTest : public ::testing::TestWithParam<KeyCase> {
protected:
    KeyMismatchReceptionTest() {
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(server.port());
        gateway.app().settings().fpop3 = "127.0.0.1";
        gateway.app().settings().fcomptepop3 = "dest";
        gateway.app().settings().fpassword = "secret";
    }

    std::string keyPath(const char* owner) const {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return gateway.path("keys/Clefs/" + QString::fromLatin1(owner) + '.' +
                            QString::number(local.tm_year))
            .toStdString();
    }

    // The key rewritten under its name: same owner and year, another ID, other key bytes and
    // their own sound CRC.
    void reissue(const std::string& path) const {
        std::string bytes = FileBytes(path);
        std::array<std::uint8_t, TypKeyHeader::kSize> head{};
        std::copy_n(bytes.begin(), head.size(), head.begin());
        TypKeyHeader header = TypKeyHeader::FromBytes(head);
        const std::string id = "REISSUED";
        header.ID.fill(0);
        std::copy(id.begin(), id.end(), header.ID.begin());
        header.lenid = static_cast<std::int32_t>(id.size());
        header.offset = 0;
        header.nummessage = 0;
        std::uint32_t state = 77;
        for (auto it = bytes.begin() + TypKeyHeader::kSize; it != bytes.end(); ++it) {
            state = state * 1103515245u + 12345u;
            *it = static_cast<char>(state >> 24);
        }
        const auto* key = reinterpret_cast<const std::uint8_t*>(bytes.data()) + head.size();
        header.crc = TypUtils().Get_CRC({key, bytes.size() - head.size()});
        header.ToBytes(head);
        std::copy(head.begin(), head.end(), bytes.begin());
        WriteBytes(path, bytes);
    }
    // Zeros from key byte 1,000 on, the header left as it was.
    static void zeroFrom1000(const std::string& path) {
        std::string bytes = FileBytes(path);
        std::fill(bytes.begin() + TypKeyHeader::kSize + 1000, bytes.end(), '\0');
        WriteBytes(path, bytes);
    }

    void run() {
        gateway.app().LancerReception();
        ASSERT_TRUE(waitFor([this] { return !gateway.app().status().receiveInProgress(); }));
        waitFor([] { return false; }, 100);
    }

    FixedClock clock{QDateTime(QDate(2014, 3, 5), QTime(9, 7, 2))};
    ScopedClock scoped{clock};
    Gateway gateway;
    FakePop3Server server;
};

TEST_P(KeyMismatchReceptionTest, NothingIsDeliveredAndTheMessageIsKeptWithALineNamingTheKey) {
    const KeyCase& c = GetParam();
    const QByteArray document = Document();
    MailMessage mail;
    if (c.form == Form::Text) {
        mail = composeMail(gateway.encrypt(document));
    } else {
        mail = composeMail("", "", {{"report.txt.mvz", gateway.pack("report.txt", document)}});
    }
    server.mailbox << mail.toBytes();
    // The sending side recorded its use of the keys with the program's records.
    EXPECT_EQ(entries(gateway.path("Documents/ZoreviMV-Clefs-Usage")).size(), 2) << c.name;
    const std::string key = keyPath(c.owner);
    if (c.fault == Fault::Reissued) {
        reissue(key);
    } else {
        zeroFrom1000(key);
    }
    run();

    // What was delivered, and how much of it is wrong.
    const QString text = gateway.reception(QString(kStamp) + ".txt");
    const QString report = gateway.reception(QString(kStamp) + ".f0/report.txt");
    QByteArray expected = document;
    if (c.form == Form::Text) expected.replace('\n', '\r');
    const QString delivered = c.form == Form::Text ? text : report;
    const QByteArray got = readFile(delivered);
    EXPECT_FALSE(QFileInfo::exists(delivered))
        << c.name << ": " << got.size() << " bytes delivered, " << WrongBytes(got, expected)
        << " wrong";
    EXPECT_TRUE(entries(gateway.reception()).isEmpty())
        << c.name << ": " << entries(gateway.reception()).join(' ').toStdString();
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION\t"), 0) << c.name;
    EXPECT_EQ(gateway.app().status().receiveCount(), 0) << c.name;

    // Kept whole in the error folder, with the reason and the key named.
    if (c.form == Form::Text) {
        EXPECT_EQ(readFile(gateway.errorFolder() + '/' + kStamp), received(mail).plainTextBody())
            << c.name;
        EXPECT_TRUE(gateway.logged("RECEPTION ERR DECRYPT\t\t" + QByteArray(kStamp))) << c.name;
    } else {
        EXPECT_TRUE(QFileInfo::exists(gateway.errorFolder() + '/' + kStamp + ".0.report.txt.mvz"))
            << c.name << ": " << entries(gateway.errorFolder()).join(' ').toStdString();
        EXPECT_TRUE(gateway.logged("RECEPTIONPJERR\t\t" + QByteArray(kStamp) + ".f0\t")) << c.name;
    }
    const QByteArray keyLine =
        c.fault == Fault::Reissued
            ? "ATTENTION\tClef différente de celle qui a chiffré le message, message refusé\t"
            : "ATTENTION\tClef endommagée, ses octets ne correspondent plus à son CRC, clef "
              "refusée\t";
    EXPECT_EQ(gateway.loggedStartingWith(keyLine + QByteArray(c.owner) + '\t'), 1) << c.name;
    // It leaves the server, now that it is kept.
    EXPECT_TRUE(server.mailbox.isEmpty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    KeyCases, KeyMismatchReceptionTest,
    ::testing::Values(KeyCase{"TextMasterReissued", Form::Text, "Master", Fault::Reissued},
                      KeyCase{"TextMasterZeroed", Form::Text, "Master", Fault::Zeroed},
                      KeyCase{"SenderLayerReissued", Form::Text, "labo", Fault::Reissued},
                      KeyCase{"SenderLayerZeroed", Form::Text, "labo", Fault::Zeroed},
                      KeyCase{"ContainerMasterReissued", Form::Container, "Master",
                              Fault::Reissued},
                      KeyCase{"ContainerMasterZeroed", Form::Container, "Master", Fault::Zeroed}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A key that cannot be read at the moment (the key folder on a share that blinks; a key file
// being copied in, shorter than its header says) says nothing of the message: it stays on the
// server, said once, nothing is written to the error folder, and the run after the key is back
// delivers it.
enum class Unreadable { FolderGone, KeyCutShort };

class KeyUnreadableReceptionTest : public KeyMismatchReceptionTest {};

TEST_F(KeyUnreadableReceptionTest, TheMessageWaitsOnTheServerUntilTheKeyCanBeRead) {
    for (const Form form : {Form::Text, Form::Container}) {
        for (const Unreadable cause : {Unreadable::FolderGone, Unreadable::KeyCutShort}) {
            const std::string row =
                std::string(form == Form::Text ? "text" : "container") +
                (cause == Unreadable::FolderGone ? ", folder gone" : ", key cut short");
            const QByteArray document = Document();
            const MailMessage mail =
                form == Form::Text
                    ? composeMail(gateway.encrypt(document))
                    : composeMail("", "",
                                  {{"report.txt.mvz", gateway.pack("report.txt", document)}});
            server.mailbox.clear();
            server.mailbox << mail.toBytes();
            const QString clefs = gateway.path("keys/Clefs");
            const QString away = gateway.path("keys/Clefs.away");
            const std::string master = keyPath("Master");
            const std::string whole = FileBytes(master);
            if (cause == Unreadable::FolderGone) {
                ASSERT_TRUE(QDir().rename(clefs, away));
            } else {
                WriteBytes(master, whole.substr(0, whole.size() / 2));
            }
            const int waits =
                gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur");
            const auto errorFolder = [this] {
                return entries(gateway.errorFolder()).join(' ').toStdString();
            };
            const std::string errors = errorFolder();
            for (int run = 0; run < 2; ++run) this->run();
            EXPECT_EQ(server.mailbox.size(), 1) << row;
            EXPECT_EQ(errorFolder(), errors) << row;
            EXPECT_EQ(entries(gateway.reception()).join(' ').toStdString(), "") << row;
            EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur"),
                      waits + 1)
                << row;

            if (cause == Unreadable::FolderGone) {
                ASSERT_TRUE(QDir().rename(away, clefs));
            } else {
                WriteBytes(master, whole);
            }
            this->run();
            EXPECT_TRUE(server.mailbox.isEmpty()) << row;
            EXPECT_EQ(errorFolder(), errors) << row;
            EXPECT_FALSE(entries(gateway.reception()).isEmpty()) << row;
            for (const QString& item : entries(gateway.reception())) {
                const QString path = gateway.reception() + '/' + item;
                if (QFileInfo(path).isDir()) {
                    QDir(path).removeRecursively();
                } else {
                    QFile::remove(path);
                }
            }
        }
    }
}

// A key file of "Clefs" damaged for good (a copy cut short, empty after a copy onto a full disk, a
// link to a USB stick that was removed) that the message does not name says nothing of it: a
// message that cannot be decrypted for a reason of its own (its key reissued) takes the road it
// always took, kept in the error folder with its key named, and leaves the server.
enum class Damage { CutShort, Empty, DanglingLink };

TEST_F(KeyUnreadableReceptionTest, AKeyTheMessageDoesNotNameNeverHoldsItBack) {
    const std::string other = keyPath("autre");
    for (const Form form : {Form::Text, Form::Container}) {
        for (const bool fileByFile : {false, true}) {
            if (form == Form::Text && fileByFile) continue;
            for (const Damage damage : {Damage::CutShort, Damage::Empty, Damage::DanglingLink}) {
                const std::string row =
                    std::string(form == Form::Text ? "text" : fileByFile ? "files" : "container") +
                    (damage == Damage::CutShort ? ", other key cut short"
                     : damage == Damage::Empty  ? ", other key empty"
                                                : ", other key a dangling link");
                gateway.app().settings().fCheckBoxTxPJ = fileByFile;
                const std::string labo = keyPath("labo");
                const QByteArray document = Document();
                server.mailbox.clear();
                server.mailbox << (form == Form::Text
                                       ? composeMail(gateway.encrypt(document))
                                       : composeMail("", "",
                                                     {{"report.txt.mvz",
                                                       gateway.pack("report.txt", document)}}))
                                      .toBytes();
                const std::string sound = FileBytes(labo);
                reissue(labo);
                std::remove(other.c_str());
                if (damage == Damage::DanglingLink) {
                    ASSERT_EQ(::symlink("/media/cle-retiree/autre", other.c_str()), 0);
                } else {
                    const std::string whole = FileBytes(keyPath("Master"));
                    WriteBytes(other, damage == Damage::Empty ? std::string()
                                                              : whole.substr(0, 100));
                }
                // The road it took before: text and container are said so; each file's
                // container is kept as it is.
                const QByteArray oldRoad = form == Form::Text ? "RECEPTION ERR DECRYPT\t\t"
                                           : fileByFile       ? "\x01"
                                                              : "RECEPTIONPJERR\t\t";
                const QByteArray keyNamed =
                    "ATTENTION\tClef différente de celle qui a chiffré le message, message "
                    "refusé\tlabo\t";
                const int said = gateway.loggedStartingWith(oldRoad);
                const int named = gateway.loggedStartingWith(keyNamed);
                const qsizetype errors = entries(gateway.errorFolder()).size();
                run();
                EXPECT_TRUE(server.mailbox.isEmpty()) << row;
                EXPECT_EQ(entries(gateway.errorFolder()).size(), errors + 1) << row;
                if (!fileByFile) {
                    EXPECT_EQ(gateway.loggedStartingWith(oldRoad), said + 1) << row;
                }
                EXPECT_EQ(gateway.loggedStartingWith(keyNamed), named + 1) << row;
                EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tMessage laissé sur le serveur"),
                          0)
                    << row;
                WriteBytes(labo, sound);
                (void)DurableFile::removeTree(gateway.reception());
                QDir().mkdir(gateway.reception());
            }
        }
    }
    std::remove(other.c_str());
}

// A key the message names that cannot be read is named in the wait's line; the wait is said again
// once a day, and after a day of runs the damage is taken as lasting: the message takes the road
// it took before such a wait, the error folder, the key named.
TEST_F(KeyUnreadableReceptionTest, AWaitForAKeyIsSaidOnceADayAndEndsAfterADay) {
    const QByteArray document = Document();
    const MailMessage mail = composeMail(gateway.encrypt(document));
    server.mailbox << mail.toBytes();
    const std::string master = keyPath("Master");
    WriteBytes(master, FileBytes(master).substr(0, 150));
    const QByteArray waits = "RECEPTION ERR\tMessage laissé sur le serveur\t";
    const QByteArray named = "\t" + QByteArray::fromStdString(master) + "\ten-tête incomplet";
    run();
    clock.advanceSeconds(30);
    run();
    EXPECT_EQ(gateway.loggedStartingWith(waits), 1);
    const QList<QByteArray> lines = gateway.logMessages();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray& line) {
        return line.startsWith(waits) && line.endsWith(named);
    }));
    clock.advanceSeconds(15 * 3600);  // the next morning
    run();
    EXPECT_EQ(gateway.loggedStartingWith(waits), 2);
    EXPECT_EQ(server.mailbox.size(), 1);
    EXPECT_TRUE(entries(gateway.errorFolder()).isEmpty());

    clock.advanceSeconds(9 * 3600);
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(gateway.loggedStartingWith(waits), 2);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR\tClef illisible depuis un jour, message "
                                         "traité sans l'attendre\t"),
              1);
    EXPECT_EQ(gateway.loggedStartingWith("RECEPTION ERR DECRYPT\t\t"), 1);
    EXPECT_EQ(entries(gateway.errorFolder()).size(), 1);
    EXPECT_TRUE(entries(gateway.reception()).isEmpty());
}

}  // namespace
