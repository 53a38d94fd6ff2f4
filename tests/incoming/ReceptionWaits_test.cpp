// A message left on the server for a cause that should pass, or the reception folder found on
// another disk, waits a day counted from the first sighting, across restarts: a practice
// workstation is switched off every evening, a nightly job restarts the program. A wall clock set
// back at a restart never makes the wait endless, and the record of the waits forgets the
// messages that wait no longer.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Clock.h"
#include "app/DurableFile.h"
#include "incoming/ReceptionRun.h"
#include "support/ReceptionKit.h"

using namespace reception_kit;

namespace {

const QDateTime kMonday(QDate(2014, 3, 5), QTime(9, 7, 2));
const QByteArray kWaits = "RECEPTION ERR\tMessage laissé sur le serveur\t";
const QByteArray kKeyLasting =
    "RECEPTION ERR\tClef illisible depuis un jour, message traité sans l'attendre\t";

class ReceptionWaitsTest : public ::testing::Test {
protected:
    // The program started (again) on the same home, the wall clock at at; the monotonic clock
    // does not count the time it was off.
    Gateway& start(const QDateTime& at) {
        gateway.reset();
        clock.set(at);
        gateway = std::make_unique<Gateway>(400000, home.path());
        GatewaySettings& settings = gateway->app().settings();
        settings.fpop3 = "127.0.0.1";
        settings.fcomptepop3 = "dest";
        settings.fpassword = "secret";
        ReceptionRun::of(gateway->window().receptionPipeline()).setPort(server.port());
        return *gateway;
    }
    void run() { ASSERT_TRUE(runReception(gateway->app())); }

    // The master key of this year (the library's plug-ins read the system clock) cut short, as
    // a copy onto a full disk leaves it; every start writes it whole again.
    void cutMasterKey() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const std::string path =
            gateway->path("keys/Clefs/Master." + QString::number(local.tm_year)).toStdString();
        std::ifstream in(path, std::ios::binary);
        const std::string whole(std::istreambuf_iterator<char>(in), {});
        in.close();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, 150);
    }
    QByteArray waitRecord() const {
        return readFile(gateway->path("Documents/ZoreviMV-Attentes.txt"));
    }
    int copiesOf(const QByteArray& text) const {
        int copies = 0;
        for (const QString& name : entries(gateway->reception()))
            copies += readFile(gateway->reception(name)) == text ? 1 : 0;
        return copies;
    }

    QTemporaryDir home;
    FixedClock clock{kMonday};
    ScopedClock scoped{clock};
    FakePop3Server server;
    std::unique_ptr<Gateway> gateway;
};

// A message waits for a key it names that cannot be read (cut short). The program is stopped and
// started again between the runs; after a day counted from the first sighting the damage is taken
// as lasting: the message goes to the error folder, the key named, and leaves the server.
TEST_F(ReceptionWaitsTest, AKeyWaitEndsADayAfterItsFirstSightingAcrossRestarts) {
    struct Row {
        const char* name;
        // The wall time of each start, in seconds from the first; a run follows each. The wait
        // ends at the last.
        QList<qint64> starts;
    };
    const Row rows[] = {
        {"switched off each evening", {0, 10 * 3600, 23 * 3600, 24 * 3600 + 60}},
        {"restarted every hour", {0, 3600, 2 * 3600, 12 * 3600, 24 * 3600}},
        {"clock set back a year at a restart",
         {0, -365 * 24 * 3600, -365 * 24 * 3600 + 12 * 3600, -364 * 24 * 3600 + 60}},
    };
    QDateTime first = kMonday;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(first);
        server.mailbox = {composeMail(gateway->encrypt("Kaliemie 4,1 mmol/l\n")).toBytes()};
        const int waits = gateway->loggedStartingWith(kWaits);
        const int lasting = gateway->loggedStartingWith(kKeyLasting);
        const qsizetype kept = entries(gateway->errorFolder()).size();
        for (qsizetype i = 0; i < row.starts.size(); ++i) {
            const bool last = i == row.starts.size() - 1;
            start(first.addSecs(row.starts[i]));
            cutMasterKey();
            run();
            EXPECT_EQ(server.mailbox.size(), last ? 0 : 1) << "start " << i;
            EXPECT_EQ(gateway->loggedStartingWith(kKeyLasting), lasting + (last ? 1 : 0))
                << "start " << i;
        }
        EXPECT_EQ(entries(gateway->errorFolder()).size(), kept + 1);
        EXPECT_GE(gateway->loggedStartingWith(kWaits), waits + 1);
        // Nothing waits any more.
        EXPECT_EQ(waitRecord(), "");
        first = first.addDays(30);
    }
}

// The record holds each waiting message while it waits, and forgets the one that someone
// removed from the server and the one that was delivered once its key could be read again.
TEST_F(ReceptionWaitsTest, TheRecordForgetsTheMessagesThatWaitNoLonger) {
    start(kMonday);
    server.mailbox = {composeMail(gateway->encrypt("premier\n")).toBytes(),
                      composeMail(gateway->encrypt("second\n")).toBytes()};
    cutMasterKey();
    run();
    EXPECT_EQ(server.mailbox.size(), 2);
    EXPECT_EQ(waitRecord().count('\n'), 2) << waitRecord().toStdString();

    // Removed from the server with a webmail while it waited.
    server.mailbox.removeFirst();
    clock.advanceSeconds(3600);
    run();
    EXPECT_EQ(server.mailbox.size(), 1);
    EXPECT_EQ(waitRecord().count('\n'), 1) << waitRecord().toStdString();

    // Started again, the key whole again: delivered, and nothing waits.
    start(kMonday.addSecs(2 * 3600));
    run();
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(copiesOf("second\r"), 1);
    EXPECT_FALSE(QFileInfo::exists(gateway->path("Documents/ZoreviMV-Attentes.txt")));
}

// The reception folder on another disk than at its last delivery (a disk replaced): the messages
// wait, and a day after the first sighting, the program restarted meanwhile, the disk is taken as
// the folder's own.
TEST_F(ReceptionWaitsTest,
       AReceptionFolderOnAnotherDiskIsTakenADayAfterItsFirstSightingAcrossRestarts) {
    QTemporaryDir tables;
    QDir(tables.path()).mkpath("dev/disk/by-uuid");
    writeFile(tables.filePath("dev/sdb1"), "");
    writeFile(tables.filePath("dev/sdc1"), "");
    writeFile(tables.filePath("fstab"), "/dev/sda1 / ext4 defaults 0 1\n");
    const auto disk = [&](const char* node, const char* uuid) {
        const QString folder = QFileInfo(gateway->reception()).canonicalFilePath();
        for (const QString& old : entries(tables.filePath("dev/disk/by-uuid")))
            QFile::remove(tables.filePath("dev/disk/by-uuid/" + old));
        EXPECT_TRUE(QFile::link("../../" + QString::fromLatin1(node),
                                tables.filePath("dev/disk/by-uuid/") + uuid));
        writeFile(tables.filePath("mountinfo"),
                  "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n41 22 8:17 / " + QFile::encodeName(folder) +
                      " rw - ext4 " + QFile::encodeName(tables.filePath("dev/")) + node + " rw\n");
    };
    const auto startOn = [&](const QDateTime& at) {
        start(at);
        ReceptionRun::of(gateway->window().receptionPipeline())
            .setSystemTables(tables.filePath("mountinfo"), tables.filePath("fstab"),
                             tables.filePath("dev/disk/by-uuid"));
    };
    startOn(kMonday);
    disk("sdb1", "2f3c-a1");
    server.mailbox = {composeMail(gateway->encrypt("premier\n")).toBytes()};
    run();
    ASSERT_EQ(copiesOf("premier\r"), 1);

    const QByteArray waits = "RECEPTION ERR\tDossier de réception sur un autre système de fichiers";
    const QByteArray taken =
        "ATTENTION\tDossier de réception sur un autre système de fichiers "
        "depuis un jour, pris pour le sien\t";
    disk("sdc1", "5e6f-b2");
    server.mailbox = {composeMail(gateway->encrypt("second\n")).toBytes()};
    for (const qint64 hours : {1, 11, 23}) {
        startOn(kMonday.addSecs(hours * 3600));
        run();
        EXPECT_EQ(server.mailbox.size(), 1) << hours << " h";
    }
    EXPECT_GE(gateway->loggedStartingWith(waits), 1);
    EXPECT_EQ(gateway->loggedStartingWith(taken), 0);
    startOn(kMonday.addSecs(24 * 3600 + 3600 + 60));
    run();
    EXPECT_EQ(gateway->loggedStartingWith(taken), 1);
    EXPECT_TRUE(server.mailbox.isEmpty());
    EXPECT_EQ(copiesOf("second\r"), 1);
    EXPECT_EQ(waitRecord(), "");
}

}  // namespace
