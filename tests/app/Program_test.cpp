// The gateway program itself, started in a temporary home and stopped like a service is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "../incoming/support/GatewayHome.h"
#include "../incoming/support/ReceptionKit.h"
#include "../support/ChildSignal.h"
#include "../support/MailPeers.h"
#include "../support/ProgramHome.h"
#include "app/FolderLock.h"
#include "app/GatewaySettings.h"
#include "app/PasswordVault.h"
#include "app/SettingsFile.h"
#include "incoming/ReceptionRun.h"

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
    static QByteArray readLock(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList privateTemps() const {
        return QDir(home_.filePath("tmp")).entryList({"RerOzaviv-*"}, QDir::Dirs);
    }
    // A gateway's keys and settings in home: automatic emission from emission to smtp.
    static void prepareGateway(const QString& homePath, const QString& emission,
                               const QByteArray& smtp) {
        const QDir home(homePath);
        home.mkpath("keys/Clefs");
        reception_kit::writeKey(home.filePath("keys/Clefs"), "Master", 256 * 1024, 1);
        reception_kit::writeKey(home.filePath("keys/Clefs"), "labo", 256 * 1024, 2);
        home.mkpath("Reception");
        home.mkpath("Documents");
        GatewaySettings settings;
        settings.fTxFolderItems = emission;
        settings.fRxFolderItems = home.filePath("Reception");
        settings.fsmtp = smtp;
        settings.femail = "labo@example.test";
        settings.fAutoSendAtLaunch = true;
        settings.fKeyFolderPath = QFile::encodeName(home.filePath("keys")) + '/';
        QList<QByteArray> problems;
        const PasswordVault vault(PasswordVault::keyFileIn(home.filePath(".config")));
        const std::optional<QByteArray> record = SettingsFile::encode(settings, vault, problems);
        ASSERT_TRUE(record.has_value());
        QFile prefs(home.filePath("Documents/TunMOR-devav.prf"));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(*record);
    }
    static void writeOld(const QString& path, const QByteArray& content) {
        QFile document(path);
        ASSERT_TRUE(document.open(QIODevice::WriteOnly));
        document.write(content);
        document.flush();
        document.setFileTime(QDateTime::currentDateTime().addSecs(-400),
                             QFileDevice::FileModificationTime);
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
    // Without a screen to show the message on, the program ends by itself with an error; it may
    // have ended while its message was read (waitForFinished is false for a process that ended).
    ASSERT_TRUE(process_.state() == QProcess::NotRunning || process_.waitForFinished(20000));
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

// A logout or a shutdown ends the X server first, and Qt then ends the program with exit status 1,
// before its own quit: the start lock goes all the same, so that the next start on this
// workstation after a restart does not wait for a lock of its own.
TEST_F(Program, AProgramWhoseDisplayGoesLeavesNoLockBehind) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) GTEST_SKIP() << "no Xvfb";
    QProcess display;
    display.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    ASSERT_TRUE(display.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&display] {
        display.waitForReadyRead(50);
        return display.peek(64).contains('\n');
    }));
    const QByteArray number = display.readLine().trimmed();
    QProcessEnvironment env = process_.processEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", ":" + QString::fromLatin1(number));
    process_.setProcessEnvironment(env);
    process_.start(kProgram, {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    const QString lock = documents() + "/" + FolderLock::kDocumentsLockName;
    ASSERT_TRUE(waitFor([this] { return log().contains("\tRECEPTION MANUELLE\t"); }))
        << log().toStdString();
    ASSERT_TRUE(QFileInfo::exists(lock));

    ASSERT_TRUE(signalChild(display, SIGTERM));
    ASSERT_TRUE(display.waitForFinished(20000));
    ASSERT_TRUE(process_.waitForFinished(20000));
    EXPECT_EQ(process_.exitCode(), 1) << "ended by Qt, not by its own quit";
    EXPECT_FALSE(log().contains("\tARRET\t"));
    EXPECT_FALSE(QFileInfo::exists(lock)) << "left behind";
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
    home.mkpath("Emission/CAB1");
    writeOld(home.filePath("Emission/CAB1/resultat.txt"), QByteArray(4096, 'a') + "\r\n");
    prepareGateway(home_.path(), home.filePath("Emission"), smtp.host());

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

// The start lock left by a workstation that is gone (it lost power, its user logged out with
// the program running): a start on another machine cannot tell it from a running holder at
// once, so it waits, said on the standard error and in the log, rather than end; it goes on as
// soon as the lock is free (or, nobody touching it, after ten minutes), and a stop request ends
// the wait. Before, every start ended, for good.
TEST_F(Program, AStartOnAnotherMachinesLockWaitsForItRatherThanEnd) {
    QDir().mkpath(documents());
    const QString lock = documents() + "/.ZoreviMV-Lancement.lock";
    FolderLock::Holder other = FolderLock::Holder::self();
    other.host = "poste-2";
    other.boot = "b2";
    other.pid = 4242;
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(other.text());
    file.close();
    const QByteArray waitLine =
        "Dossier Documents tenu par le Zorevi Morvella d'un autre poste, lancement en attente";

    process_.start(kProgram, {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    ASSERT_TRUE(waitFor([this, &waitLine] { return log().contains(waitLine); }))
        << log().toStdString();
    QThread::msleep(3000);
    EXPECT_EQ(process_.state(), QProcess::Running) << "waits rather than ends";
    signalChild(process_, SIGTERM);
    ASSERT_TRUE(process_.waitForFinished(20000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(process_.readAllStandardError().contains(waitLine));
    EXPECT_FALSE(log().contains("\tINITIALISATION\tLancement Application"));
    QFile kept(lock);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), other.text()) << "the other's lock is left as it is";

    process_.start(kProgram, {});
    ASSERT_TRUE(waitFor([this, &waitLine] { return log().count(waitLine) == 2; }));
    // The other program ended and removed its lock.
    ASSERT_TRUE(QFile::remove(lock));
    ASSERT_TRUE(waitFor([this] { return log().contains("\tRECEPTION MANUELLE\t"); }))
        << log().toStdString();
    EXPECT_TRUE(QFileInfo::exists(lock)) << "this program's own now";
    signalChild(process_, SIGTERM);
    ASSERT_TRUE(process_.waitForFinished(20000));
    EXPECT_EQ(process_.exitCode(), 0);
}

// This workstation renamed while the program ran, the program then ended without removing its
// lock: the lock names this machine's boot and a process that has ended, whatever its host
// name, so the next start takes it over at once (before: refused until minute 11).
TEST_F(Program, AStartOnThisMachinesLockUnderAnOldHostNameTakesItOver) {
    QDir().mkpath(documents());
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    FolderLock::Holder renamed = FolderLock::Holder::self();
    renamed.host = "ancien-nom";
    renamed.pid = ended;
    renamed.processStart = 0;
    QFile file(documents() + "/.ZoreviMV-Lancement.lock");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(renamed.text());
    file.close();

    process_.start(kProgram, {});
    ASSERT_TRUE(waitFor([this] { return log().contains("\tRECEPTION MANUELLE\t"); }))
        << log().toStdString();
    EXPECT_TRUE(log().contains("\tINITIALISATION\tVerrou abandonné repris\t" +
                               QFile::encodeName(documents()) + "/.ZoreviMV-Lancement.lock\tpid " +
                               QByteArray::number(ended) + " sur ancien-nom"));
    signalChild(process_, SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(20000));
}

// Two users' gateways given one emission folder, the correspondent's folder made by the first
// user (mode 755, the default umask): the second user's gateway cannot take a document out of it.
// It holds the folder from its first batch (it started first) and mails nothing it could not
// archive, said once; the first user's gateway waits, said once, and mails the document once the
// other has ended. Before, the second mailed the document and held it in its own record, and
// the first mailed it again: two mails for one document.
TEST_F(Program, TwoUsersGatewaysOnOneEmissionFolderMailADocumentOnce) {
    constexpr uid_t kOther = 65534;
    if (::geteuid() != 0) GTEST_SKIP() << "needs to start a program under a second user id";
    if (QStandardPaths::findExecutable("setpriv").isEmpty()) GTEST_SKIP() << "no setpriv here";
    MailPeers::FakeSmtp smtp;
    QTemporaryDir share;
    QTemporaryDir otherHome;
    const QString emission = share.filePath("Emission");
    QDir().mkpath(emission + "/CAB1");
    ASSERT_EQ(::chmod(QFile::encodeName(share.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(emission).constData(), 0777), 0);
    const QString document = emission + "/CAB1/resultat.txt";
    writeOld(document, QByteArray(4096, 'a') + "\r\n");
    prepareGateway(home_.path(), emission, smtp.host());
    prepareGateway(otherHome.path(), emission, smtp.host());
    QProcess other;
    other.setProcessEnvironment(programEnvironment(otherHome.path()));
    ASSERT_EQ(QProcess::execute("chown", {"-R", "65534:65534", otherHome.path()}), 0);
    const auto otherLog = [&] {
        QFile file(otherHome.filePath("Documents/ZoreviMV_Devav.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    other.start("setpriv", {"--reuid=" + QString::number(kOther),
                            "--regid=" + QString::number(kOther), "--clear-groups", "--",
                            kProgram});
    // Its first tick comes 30 seconds after its start.
    ASSERT_TRUE(reception_kit::waitFor([&] { return otherLog().contains("resultat.txt"); }, 60000))
        << otherLog().toStdString();
    process_.start(kProgram, {});
    reception_kit::waitFor(
        [&] { return smtp.mails().size() > 1 || log().contains("utilisé par un autre"); },
        60000);
    signalChild(other, SIGTERM);
    ASSERT_TRUE(other.waitForFinished(20000));
    // Taken over at the first gateway's next tick.
    reception_kit::waitFor([&] { return !QFileInfo::exists(document); }, 60000);
    reception_kit::waitFor([] { return false; }, 5000);
    RecordProperty("mails", int(smtp.mails().size()));
    EXPECT_EQ(smtp.mails().size(), 1) << log().toStdString() << otherLog().toStdString();
    EXPECT_FALSE(QFileInfo::exists(document));
    EXPECT_EQ(otherLog().count("EMISSION ERR\tDossier non modifiable pour cet utilisateur, envoi "
                               "impossible\tresultat.txt"),
              1);
    EXPECT_EQ(log().count("\tEMISSION\tDossier d'émission utilisé par un autre Zorevi Morvella"), 1);
    EXPECT_EQ(QDir(documents() + "/ZoreviMV-Sent").entryList(QDir::Files).size(), 1);
    signalChild(process_, SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(20000));
}

// The start lock's file deleted while the program runs (someone cleaning hidden files, a sync
// client): the program makes it again at once and says so, and a second start still ends.
// Before, the second start ran beside the first and neither said a word.
TEST_F(Program, TheStartLockDeletedWhileRunningIsMadeAgain) {
    const QString lock = documents() + "/.ZoreviMV-Lancement.lock";
    process_.start(kProgram, {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    ASSERT_TRUE(waitFor([this] { return log().contains("\tRECEPTION MANUELLE\t"); }));
    ASSERT_TRUE(QFile::remove(lock));
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(lock); }, 5000)) << "made again";
    EXPECT_TRUE(waitFor([this] {
        return log().contains("\tATTENTION\tVerrou de lancement disparu, refait\t");
    }, 5000));

    QProcess second;
    second.setProcessEnvironment(process_.processEnvironment());
    second.start(kProgram, {});
    ASSERT_TRUE(second.waitForFinished(20000)) << "the second program ends by itself";
    EXPECT_EQ(second.exitCode(), 2);
    EXPECT_EQ(process_.state(), QProcess::Running);
    signalChild(process_, SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(20000));
}

// The lock file replaced by another workstation's (deleted, and that workstation's start made its
// own): the program says so on the standard error and in the log, stops, and takes its lock back
// by itself within moments of the other program's end. Before, it said "un autre lancement a pu
// démarrer" and ran on, and never held its lock again.
TEST_F(Program, ALockFileNowAnotherWorkstationsStopsItUntilTheLockIsItsOwnAgain) {
    const QString lock = documents() + "/" + FolderLock::kDocumentsLockName;
    process_.start(kProgram, {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    ASSERT_TRUE(waitFor([this] { return log().contains("\tRECEPTION MANUELLE\t"); }));
    // Workstation 2's lock, held as its program holds it, put in place at once.
    FolderLock::Holder other = FolderLock::Holder::self();
    other.host = "poste-2";
    other.boot = "b2";
    const QString made = documents() + "/.poste-2.tmp";
    const int fd = ::open(QFile::encodeName(made).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct flock region {};
    region.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &region), 0);
    const QByteArray text = other.text();
    ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(lock).constData()),
              0);

    const QByteArray stopped =
        "\tATTENTION\tDossier Documents tenu par un autre Zorevi Morvella, "
        "émission et réception arrêtées";
    QByteArray errors;
    EXPECT_TRUE(waitFor([&] {
        process_.waitForReadyRead(50);
        errors += process_.readAllStandardError();
        return log().contains(stopped);
    })) << log().toStdString();
    EXPECT_TRUE(errors.contains("Dossier Documents tenu par un autre Zorevi Morvella"));
    QThread::msleep(3000);
    QFile kept(lock);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), text) << "the other's lock is left as it is";

    // Workstation 2's program ends.
    ASSERT_TRUE(QFile::remove(lock));
    ::close(fd);
    EXPECT_TRUE(waitFor(
        [this] {
            return log().contains(
                "\tATTENTION\tVerrou de lancement repris, émission et réception "
                "reprennent\t");
        },
        10000))
        << log().toStdString();
    EXPECT_EQ(FolderLock::Holder::parse(readLock(lock)).pid, process_.processId());
    EXPECT_EQ(process_.state(), QProcess::Running);
    signalChild(process_, SIGTERM);
    ASSERT_TRUE(process_.waitForFinished(20000));
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(lock));
}

// The running program (its real start-up, scheduler and reception road, in this process, on a
// fixed clock) beside a start of workstation 2 on the same shared Documents: that start looks at
// the lock every two seconds as a waiting start does, from workstation 2's identity, and would
// open sessions of its own on the same mailbox once it holds the lock.
class RunningProgram : public ::testing::Test {
protected:
    RunningProgram() {
        ReceptionRun::of(gateway.window().receptionPipeline()).setPort(server.port());
        App& app = gateway.app();
        app.settings().fpop3 = "127.0.0.1";
        app.settings().fcomptepop3 = "dest";
        app.settings().fpassword = "secret";
        app.settings().fAutoReceiveAtLaunch = true;
        server.onCommand = [this](const QByteArray& line) {
            if (!line.startsWith("USER")) return;
            ++sessions;
            if (second.held()) ++sessionsBesideTheSecond;
        };
    }

    App& app() { return gateway.app(); }
    QString lockPath() const {
        return gateway.path("Documents/" + QString::fromLatin1(FolderLock::kDocumentsLockName));
    }
    static FolderLock::Holder workstation2() {
        FolderLock::Holder other = FolderLock::Holder::self();
        other.host = "poste-2";
        other.boot = "b2";
        return other;
    }
    // A new message in the mailbox, encrypted beforehand (the sender's library keeps its records
    // in Documents, which may be away).
    void newMessage() {
        while (encrypted.size() <= mailed)
            encrypted << reception_kit::composeMail(
                             gateway.encrypt("message " + QByteArray::number(encrypted.size()) +
                                             '\n'))
                             .toBytes();
        server.mailbox << encrypted[mailed++];
    }
    // Two seconds of both programs' lives: the program's timers (a lost lock looked for, its
    // confirmation each minute, the scheduler's tick with its reception session each 30 s, a new
    // message each minute) and the look of workstation 2's start while it waits.
    void twoSeconds() {
        clock.advanceMs(App::kDocumentsLookMs);
        elapsedMs += App::kDocumentsLookMs;
        FolderLock& lock = *app().documentsLock();
        lock.retake();
        if (lock.held() && elapsedMs % FolderLock::kRefreshMs == 0) lock.check();
        if (secondStarts && !second.held()) second.acquire();
        if (elapsedMs % 60000 == 0) newMessage();
        if (elapsedMs % 30000 != 0) return;
        app().TimerTx_Action();
        ASSERT_TRUE(reception_kit::waitFor([this] { return !app().status().receiveInProgress(); }));
        reception_kit::waitFor([] { return false; }, 30);
    }
    void live(int minutes) {
        for (int look = 0; look < minutes * 30; ++look) twoSeconds();
    }
    int documents() const { return int(reception_kit::entries(gateway.reception()).size()); }

    FixedClock clock{QDateTime::currentDateTime()};
    ScopedClock scoped{clock};
    reception_kit::Gateway gateway;
    MailPeers::FakePop3Server server;
    FolderLock second{gateway.path("Documents"),
                      QString::fromLatin1(FolderLock::kDocumentsLockName), workstation2()};
    bool secondStarts = false;
    qint64 elapsedMs = 0;
    QList<QByteArray> encrypted;
    int mailed = 0;
    int sessions = 0;
    int sessionsBesideTheSecond = 0;
};

// The share holding Documents away for 70 s at one of the program's confirmations (a NAS
// restarting): the program stops its sessions meanwhile, takes its lock back as soon as the
// folder is there, and confirms it again; workstation 2's start, made once the share is back,
// still waits after 12 minutes. Before, the lock stayed lost, its file stood unchanged, and
// workstation 2 started after 10 minutes beside the running program, both draining the mailbox.
TEST_F(RunningProgram, ItsShareAwayAtAConfirmationItTakesItsLockBackAndAnotherStartWaits) {
    const QString documentsFolder = gateway.path("Documents");
    const QString away = gateway.path("Documents.away");
    for (int message = 0; message < 16; ++message) newMessage();
    server.mailbox.clear();
    mailed = 0;
    newMessage();
    live(1);
    ASSERT_EQ(documents(), 2);
    ASSERT_TRUE(app().documentsLock()->held());
    // Away from just before the confirmation at minute 2 to 70 s later.
    for (int look = 0; look < 25; ++look) twoSeconds();
    ASSERT_TRUE(QDir().rename(documentsFolder, away));
    const int sessionsBefore = sessions;
    for (int look = 0; look < 35; ++look) twoSeconds();
    EXPECT_EQ(sessions, sessionsBefore) << "no session while the lock is not held";
    EXPECT_FALSE(app().documentsLock()->held());
    EXPECT_TRUE(app().logViewText().contains(
        "ATTENTION\tVerrou de lancement perdu, dossier Documents inaccessible, émission et "
        "réception arrêtées jusqu'à son retour"));
    ASSERT_TRUE(QDir().rename(away, documentsFolder));

    secondStarts = true;
    live(12);
    EXPECT_FALSE(second.held()) << "workstation 2 started beside the running program";
    EXPECT_EQ(second.lastOutcome().result, FolderLock::Result::Busy);
    EXPECT_TRUE(app().documentsLock()->held());
    EXPECT_EQ(sessionsBesideTheSecond, 0);
    EXPECT_GT(sessions, sessionsBefore + 20) << "the program drains the mailbox again";
    EXPECT_EQ(gateway.loggedStartingWith(
                  "ATTENTION\tVerrou de lancement repris, émission et réception reprennent\t"),
              1);
    EXPECT_EQ(documents(), mailed) << "each message once";
}

// Workstation 2's program takes the lock while a session is under way: the session takes no
// further message, and keeps the deletion of the one it delivered. Before, it drained the
// mailbox beside the other program.
TEST_F(RunningProgram, ALockTakenDuringASessionEndsItBeforeTheNextMessage) {
    for (int message = 0; message < 3; ++message) newMessage();
    server.onCommand = [this](const QByteArray& line) {
        if (line != "DELE 3") return;
        QFile::remove(lockPath());
        second.acquire();
    };
    app().TimerTx_Action();
    ASSERT_TRUE(reception_kit::waitFor([this] { return !app().status().receiveInProgress(); }));
    reception_kit::waitFor([] { return false; }, 100);
    ASSERT_TRUE(second.held());
    EXPECT_EQ(documents(), 1);
    EXPECT_EQ(server.retrievals(2), 0) << "no message taken beside the other program";
    EXPECT_EQ(server.mailbox.size(), 2) << "the delivered message's deletion is kept";
    EXPECT_EQ(server.commands.last(), "QUIT");
    EXPECT_FALSE(app().documentsLock()->held());
}

// The lock file deleted while workstation 2's start waits (a sync client, a user cleaning hidden
// files; on a share the running program is not told): workstation 2 makes its own lock and
// starts. The running program finds another's lock at its next check: it stops its sessions,
// says so, and goes on once the lock is its own again (workstation 2's program ended). Before,
// it ran on beside workstation 2's program, both draining the mailbox.
TEST_F(RunningProgram, ItsLockFileDeletedWhileAnotherStartWaitsItStopsUntilTheLockIsItsOwnAgain) {
    newMessage();
    secondStarts = true;
    live(1);
    ASSERT_EQ(second.lastOutcome().result, FolderLock::Result::Busy);
    ASSERT_EQ(documents(), 2);
    for (int look = 0; look < 5; ++look) twoSeconds();
    ASSERT_TRUE(QFile::remove(lockPath()));
    ASSERT_EQ(second.acquire().result, FolderLock::Result::Taken) << "workstation 2 starts";

    const int sessionsBefore = sessions;
    live(5);
    EXPECT_EQ(sessionsBesideTheSecond, 0);
    EXPECT_EQ(sessions, sessionsBefore);
    EXPECT_FALSE(app().documentsLock()->held());
    ASSERT_TRUE(app().documentsHeldByAnother().has_value());
    EXPECT_EQ(app().documentsHeldByAnother()->host, "poste-2");
    EXPECT_EQ(gateway.loggedStartingWith(
                  "ATTENTION\tDossier Documents tenu par un autre Zorevi Morvella, émission et "
                  "réception arrêtées jusqu'à ce que son verrou revienne à ce programme\t" +
                  QFile::encodeName(lockPath()) + "\tpid "),
              1);
    EXPECT_EQ(FolderLock::Holder::parse(reception_kit::readFile(lockPath())).host, "poste-2")
        << "the other's lock is left alone";
    // Said again each day while it lasts.
    clock.advanceSeconds(24 * 3600);
    twoSeconds();
    EXPECT_EQ(gateway.loggedStartingWith("ATTENTION\tDossier Documents tenu par un autre"), 2);

    second.release();
    secondStarts = false;
    live(2);
    EXPECT_TRUE(app().documentsLock()->held());
    EXPECT_FALSE(app().documentsHeldByAnother().has_value());
    EXPECT_EQ(gateway.loggedStartingWith(
                  "ATTENTION\tVerrou de lancement repris, émission et réception reprennent\t"),
              1);
    EXPECT_GT(sessions, sessionsBefore);
    EXPECT_EQ(documents(), mailed) << "each message once";
    EXPECT_EQ(FolderLock::Holder::parse(reception_kit::readFile(lockPath())).pid,
              QCoreApplication::applicationPid());
}

}  // namespace
