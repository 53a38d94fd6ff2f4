// The gateway program itself, started in a temporary home and stopped like a service is.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "../support/ProgramHome.h"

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

    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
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
    EXPECT_EQ(process_.state(), QProcess::Running) << "no crash";
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(20000));
}

// Two gateways side by side keep their private folders; the folder of one that was killed (it
// may hold decrypted text) goes at the next start.
TEST_F(Program, KilledProgramsTemporaryFolderGoesAtTheNextStart) {
    const auto started = [this](int count) {
        return waitFor([this, count] { return log().count("\tRECEPTION MANUELLE\t") == count; });
    };
    process_.start(kProgram, {});
    ASSERT_TRUE(started(1)) << log().toStdString();
    ASSERT_EQ(privateTemps().size(), 1);
    const QString killedFolder = privateTemps()[0];
    QProcess beside;
    beside.setProcessEnvironment(process_.processEnvironment());
    beside.start(kProgram, {});
    ASSERT_TRUE(started(2));
    EXPECT_EQ(privateTemps().size(), 2) << "a running gateway's folder is kept";

    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    ASSERT_TRUE(process_.waitForFinished(20000));
    ::kill(static_cast<pid_t>(beside.processId()), SIGTERM);
    ASSERT_TRUE(beside.waitForFinished(20000));
    EXPECT_EQ(privateTemps(), QStringList{killedFolder});

    process_.start(kProgram, {});
    ASSERT_TRUE(started(3));
    EXPECT_EQ(privateTemps().size(), 1);
    EXPECT_FALSE(privateTemps().contains(killedFolder));
    EXPECT_TRUE(log().contains("\tINITIALISATION\tDossier temporaire abandonné supprimé\t" +
                               QFile::encodeName(home_.filePath("tmp/" + killedFolder)) + "\t"));
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    EXPECT_TRUE(process_.waitForFinished(20000));
}

}  // namespace
