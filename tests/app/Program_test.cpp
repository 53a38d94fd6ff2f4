// The gateway program itself, started in a temporary home and stopped like a service is.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "../incoming/support/GatewayHome.h"
#include "../incoming/support/ReceptionKit.h"
#include "../support/MailPeers.h"
#include "../support/ChildSignal.h"
#include "../support/ProgramHome.h"
#include "app/GatewaySettings.h"
#include "app/PasswordVault.h"
#include "app/SettingsFile.h"

namespace {

const QString kProgram = QStringLiteral(MORV_BINARY_DIR "/bin/RerOzaviv");

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(kProgram).isExecutable()) GTEST_SKIP() << "RerOzaviv is not built";
        process_.setProcessEnvironment(programEnvironment(home_.path()));
    }

    void TearDown() override {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    QString documents() const { return home_.filePath("Documents"); }
    QByteArray log() const {
        QFile file(documents() + "/ZoreviMV_Devav.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool waitFor(const std::function<bool()>& done, int ms = 20000) {
        const QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
        return true;
    }
    QStringList privateTemps() const {
        return QDir(home_.filePath("tmp")).entryList({"RerOzaviv-*"}, QDir::Dirs);
    }

    QTemporaryDir home_;
    QProcess process_;
};

TEST_F(Program, StartsInAnEmptyHomeAndStopsCleanlyOnSigterm) {
    process_.start(kProgram, {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    ASSERT_TRUE(waitFor([this] { return log().contains("\tRECEPTION MANUELLE\t"); }))
        << log().toStdString();
    const QList<QByteArray> lines = log().split('\n');
    EXPECT_TRUE(lines[0].contains("\tINITIALISATION\tLancement Application Zorevi Morvella "));
    EXPECT_TRUE(QFileInfo(documents() + "/ZoreviMV-DOZEDO-Env").isDir());
    ASSERT_EQ(privateTemps().size(), 1);
    EXPECT_EQ(QFileInfo(home_.filePath("tmp/" + privateTemps()[0])).permissions() & 0x0077, 0);

    signalChild(process_, SIGTERM);
    ASSERT_TRUE(process_.waitForFinished(20000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_TRUE(log().endsWith("\tARRET\tArrêt Application Zorevi Morvella\t\n"));
    EXPECT_TRUE(privateTemps().isEmpty()) << "the private temporary folder goes at exit";
}

TEST_F(Program, DocumentsThatIsAFileIsReportedAndNothingStarts) {
    QFile blocker(documents());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    process_.start(kProgram, {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    QByteArray errors;
    ASSERT_TRUE(waitFor([&] {
        process_.waitForReadyRead(50);
        errors += process_.readAllStandardError();
        return errors.contains("Dossier Documents inutilisable");
    }));
    // Without a screen to show the message on, the program ends by itself with an error.
    ASSERT_TRUE(process_.waitForFinished(20000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "no crash";
    EXPECT_EQ(process_.exitCode(), 1);
}

// Two gateways side by side (two users, each with their own Documents) keep their private
// folders; the folder of one that was killed (it may hold decrypted text) goes at the next start.
TEST_F(Program, KilledProgramsTemporaryFolderGoesAtTheNextStart) {
    const auto started = [this](int count) {
        return waitFor([this, count] { return log().count("\tRECEPTION MANUELLE\t") == count; });
    };
    process_.start(kProgram, {});
    ASSERT_TRUE(started(1)) << log().toStdString();
    ASSERT_EQ(privateTemps().size(), 1);
    const QString killedFolder = privateTemps()[0];
    QTemporaryDir otherHome;
    QProcessEnvironment otherUser = programEnvironment(otherHome.path());
    otherUser.insert("TMPDIR", home_.filePath("tmp"));
    QProcess beside;
    beside.setProcessEnvironment(otherUser);
    beside.start(kProgram, {});
    ASSERT_TRUE(waitFor([&] {
        QFile other(otherHome.filePath("Documents/ZoreviMV_Devav.log"));
        return other.open(QIODevice::ReadOnly) && other.readAll().contains("RECEPTION MANUELLE");
    }));
    EXPECT_EQ(privateTemps().size(), 2) << "a running gateway's folder is kept";

    signalChild(process_, SIGKILL);
    ASSERT_TRUE(process_.waitForFinished(20000));
    signalChild(beside, SIGTERM);
    ASSERT_TRUE(beside.waitForFinished(20000));
    EXPECT_EQ(privateTemps(), QStringList{killedFolder});

    process_.start(kProgram, {});
    ASSERT_TRUE(started(2));
    EXPECT_EQ(privateTemps().size(), 1);
    EXPECT_FALSE(privateTemps().contains(killedFolder));
    EXPECT_TRUE(log().contains("\tINITIALISATION\tDossier temporaire abandonné supprimé\t" +
                               QFile::encodeName(home_.filePath("tmp/" + killedFolder)) + "\t"));
    signalChild(process_, SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(20000));
}

// An autostart entry and a click on the icon: the second program for the same Documents says so
// and ends with an error, before it touches a folder or a record; the first runs on.
TEST_F(Program, ASecondStartForTheSameDocumentsEnds) {
    process_.start(kProgram, {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    ASSERT_TRUE(waitFor([this] { return log().contains("\tRECEPTION MANUELLE\t"); }));
    const QByteArray before = log();

    QProcess second;
    second.setProcessEnvironment(process_.processEnvironment());
    second.start(kProgram, {});
    ASSERT_TRUE(second.waitForFinished(20000)) << "the second program ends by itself";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 2);
    EXPECT_TRUE(second.readAllStandardError().contains("déjà lancé pour ce dossier Documents"));
    const QByteArray after = log();
    ASSERT_TRUE(after.startsWith(before));
    const QByteArray added = after.mid(before.size());
    EXPECT_EQ(added.count('\n'), 1) << added.toStdString();
    EXPECT_TRUE(added.contains("\tATTENTION\tZorevi Morvella est déjà lancé pour ce dossier "
                               "Documents, ce second lancement s'arrête\t"));
    EXPECT_EQ(privateTemps().size(), 1) << "the second program's own folder went with it";
    EXPECT_EQ(process_.state(), QProcess::Running);

    signalChild(process_, SIGTERM);
    ASSERT_TRUE(process_.waitForFinished(20000));
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(documents() + "/.ZoreviMV-Lancement.lock"))
        << "the lock goes with the program";
}

// Both programs would list the same emission folder at their first tick and mail the waiting
// document each: the second start ends instead, and the document goes once.
TEST_F(Program, TwoStartsMailAWaitingDocumentOnce) {
    MailPeers::FakeSmtp smtp;
    const QDir home(home_.path());
    home.mkpath("keys/Clefs");
    reception_kit::writeKey(home.filePath("keys/Clefs"), "Master", 256 * 1024, 1);
    reception_kit::writeKey(home.filePath("keys/Clefs"), "labo", 256 * 1024, 2);
    home.mkpath("Emission/CAB1");
    home.mkpath("Reception");
    home.mkpath("Documents");
    QFile document(home.filePath("Emission/CAB1/resultat.txt"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write(QByteArray(4096, 'a') + "\r\n");
    document.flush();
    document.setFileTime(QDateTime::currentDateTime().addSecs(-400),
                         QFileDevice::FileModificationTime);
    document.close();
    GatewaySettings settings;
    settings.fTxFolderItems = home.filePath("Emission");
    settings.fRxFolderItems = home.filePath("Reception");
    settings.fsmtp = smtp.host();
    settings.femail = "labo@example.test";
    settings.fAutoSendAtLaunch = true;
    settings.fKeyFolderPath = QFile::encodeName(home.filePath("keys")) + '/';
    QList<QByteArray> problems;
    const PasswordVault vault(PasswordVault::keyFileIn(home.filePath(".config")));
    const std::optional<QByteArray> record = SettingsFile::encode(settings, vault, problems);
    ASSERT_TRUE(record.has_value());
    QFile prefs(documents() + "/TunMOR-devav.prf");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(*record);
    prefs.close();

    process_.start(kProgram, {});
    QProcess second;
    second.setProcessEnvironment(process_.processEnvironment());
    second.start(kProgram, {});
    // The first tick comes 30 seconds after the start; the mail and its archive follow.
    ASSERT_TRUE(reception_kit::waitFor(
        [&] {
            return !smtp.mails().isEmpty() &&
                   !QFileInfo::exists(home.filePath("Emission/CAB1/resultat.txt"));
        },
        90000))
        << log().toStdString();
    // A second copy's tick would have come within moments of the first's.
    reception_kit::waitFor([] { return false; }, 10000);
    EXPECT_EQ(smtp.mails().size(), 1) << log().toStdString();
    EXPECT_FALSE(log().contains("ARCHIVAGE ERR"));
    if (second.state() != QProcess::NotRunning) {
        second.kill();
        second.waitForFinished(5000);
    }
}

// A program that was killed (or a machine that lost power) leaves its lock behind: the next start
// takes it over and says so.
TEST_F(Program, TheLockOfAKilledProgramIsTakenOverAtTheNextStart) {
    process_.start(kProgram, {});
    ASSERT_TRUE(waitFor([this] { return log().contains("\tRECEPTION MANUELLE\t"); }));
    signalChild(process_, SIGKILL);
    ASSERT_TRUE(process_.waitForFinished(20000));
    ASSERT_TRUE(QFileInfo::exists(documents() + "/.ZoreviMV-Lancement.lock"));

    process_.start(kProgram, {});
    ASSERT_TRUE(waitFor([this] { return log().count("\tRECEPTION MANUELLE\t") == 2; }))
        << log().toStdString();
    EXPECT_TRUE(log().contains("\tINITIALISATION\tVerrou abandonné repris\t" +
                               QFile::encodeName(documents()) + "/.ZoreviMV-Lancement.lock\tpid "));
    signalChild(process_, SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(20000));
}

}  // namespace
