// The emission folder lying where the program writes: batches end to end inside the program,
// with the real library and a scripted SMTP peer.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QProcess>
#include <optional>

#include "support/EmissionBatches.h"

using namespace EmissionTest;

namespace {

// Set in a run of a test inside a mount namespace of its own, where its bind mounts show nowhere
// else.
constexpr char kPrivateMounts[] = "MORV_TEST_PRIVATE_MOUNTS";

bool inPrivateMounts() {
    return qEnvironmentVariableIsSet(kPrivateMounts);
}

// The current test run again by this program in a mount namespace of its own: its exit code, or
// nothing when no such namespace can be made here.
std::optional<int> rerunInPrivateMounts() {
    const QStringList unshare{"-m", "--propagation", "private"};
    QProcess probe;
    probe.start("unshare", unshare + QStringList{"true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return std::nullopt;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kPrivateMounts, "1");
    env.remove("GTEST_OUTPUT");  // the report is this run's
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString filter =
        QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
    run.start("unshare", unshare + QStringList{QFile::symLinkTarget("/proc/self/exe"), filter});
    if (!run.waitForFinished(120000) || run.exitStatus() != QProcess::NormalExit) return -1;
    return run.exitCode();
}

// What a received document becomes after one batch when the emission and reception folders
// overlap: it stays where the reception put it, and nothing is mailed.
TEST_F(EmissionFolderTest, AReceivedDocumentIsNeverMailedFromAnOverlappingFolder) {
    struct Case {
        const char* what;
        QString reception;
        QString received;  // where the reception wrote the document
    };
    const Case cases[] = {
        {"emission = reception, one folder per sender", home.emission(),
         home.emission() + "/labnord/20240301-101010-1000.txt"},
        {"reception inside emission", home.emission() + "/Reception",
         home.emission() + "/Reception/20240301-101010-1000.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int said = logCount("ATTENTION\tDossier d'émission refusé");
        app().settings().fRxFolderItems = c.reception;
        place(c.received, "Compte rendu du laboratoire\r\n");
        EXPECT_EQ(runBatches(1), 1);
        EXPECT_TRUE(smtp.recipients().isEmpty()) << smtp.recipients().join(' ').constData();
        EXPECT_TRUE(QFileInfo::exists(c.received)) << "the document stays for its reader";
        EXPECT_TRUE(entries(home.sent()).isEmpty());
        EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), said + 1);
        // Said once while the settings stay as they are.
        runBatches(1);
        EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), said + 1);
        QDir(home.emission()).removeRecursively();
        QDir().mkpath(home.emission());
        app().settings().fRxFolderItems.clear();
        runBatches(1);
    }
}

// A settings file written by hand with the reception folder in the emission folder: said once at
// the start, no batch mails, and every other setting is read and kept.
TEST_F(EmissionFolderTest, ASettingsFileThatOverlapsIsSaidOnceAndKeepsItsOtherSettings) {
    app().settings().fRxFolderItems = home.emission() + "/Reception";
    ASSERT_TRUE(QDir().mkpath(app().settings().fRxFolderItems));
    app().writeprefs();
    home.restart();
    EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), 1);
    EXPECT_EQ(app().settings().fsmtp, smtp.host());
    EXPECT_EQ(app().settings().fRxFolderItems, home.emission() + "/Reception");
    place(home.emission() + "/Reception/20240301-101010-1000.txt", "Compte rendu\r\n");
    runBatches(2);
    EXPECT_TRUE(smtp.mails().isEmpty());
    EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), 1);
    EXPECT_FALSE(app().status().sendInProgress());
}

// Documents chosen as the emission folder: the program's archive and every other folder of
// Documents would be correspondents, and an archived file would go again at each batch.
TEST_F(EmissionFolderTest, DocumentsAsTheEmissionFolderMailsNothing) {
    const QString documents = home.path("Documents");
    app().settings().fTxFolderItems = documents;
    place(documents + "/CAB1/resultat.txt", "Résultat\r\n");
    const int ended = runBatches(4, 200);
    EXPECT_EQ(ended, 4);
    EXPECT_EQ(smtp.mails().size(), 0) << smtp.recipients().join(' ').constData();
    EXPECT_TRUE(QFileInfo::exists(documents + "/CAB1/resultat.txt"));
    EXPECT_EQ(logCount("ATTENTION\tDossier d'émission refusé"), 1);

    // Mended: the road runs again from the next batch.
    app().settings().fTxFolderItems = home.emission();
    home.drop("CAB1", "resultat.txt", "Résultat\r\n");
    runBatches(1);
    EXPECT_EQ(smtp.mails().size(), 1);
    EXPECT_EQ(logCount("EMISSION\tDossier d'émission de nouveau utilisable"), 1);
}

// Whatever the settings say: a folder of the emission folder that is one the program writes, or
// lies inside one (a link making the emission's CAB2 the reception's CAB2, "one folder per
// correspondent both ways"), is nobody's mailbox, said once. Before, the received document was
// mailed back and left the reception folder for the archive. A bind mount shows the same
// folder without a link; it is made only in a mount namespace of the test's own.
TEST_F(EmissionFolderTest, AFolderTheProgramWritesIsNeverTakenForACorrespondent) {
    struct Case {
        const char* what;
        QString target;  // what the link or bind mount in the emission folder shows
        QString name;    // the link's or mount point's name there
        QString inside;  // a file already in the target
        bool bind = false;
    };
    const QString reception = home.path("Reception");
    const Case cases[] = {
        {"a link to the archive", home.sent(), "archive",
         home.sent() + "/20240301-101010-1000.txt"},
        {"a link to a correspondent's folder of the reception folder", reception + "/CAB2", "CAB2",
         reception + "/CAB2/20240301-101010-1000.txt"},
        {"a bind mount of a correspondent's folder of the reception folder", reception + "/CAB3",
         "CAB3", reception + "/CAB3/20240301-101010-1000.txt", true},
    };
    for (const Case& c : cases) {
        if (c.bind && !inPrivateMounts()) continue;
        SCOPED_TRACE(c.what);
        home.restart();
        app().settings().fsmtp = smtp.host();
        app().settings().femail = "labo@example.test";
        app().settings().faccentsFichierAPoster = 2;
        app().settings().fRxFolderItems = reception;
        const qsizetype mailed = smtp.recipients().size();
        place(c.inside, "Déjà là\r\n");
        const QString shown = home.emission() + "/" + c.name;
        if (c.bind) {
            ASSERT_TRUE(QDir().mkpath(shown));
            ASSERT_EQ(::mount(QFile::encodeName(c.target).constData(),
                              QFile::encodeName(shown).constData(), nullptr, MS_BIND, nullptr),
                      0);
        } else {
            ASSERT_TRUE(QFile::link(c.target, shown));
        }
        home.drop("CAB1", "resultat.txt", "Résultat\r\n");
        runBatches(2);
        RecordProperty(c.what, int(smtp.recipients().size() - mailed));
        EXPECT_EQ(smtp.recipients().size(), mailed + 1);
        EXPECT_TRUE(smtp.recipients().value(mailed).startsWith("CAB1@"));
        EXPECT_TRUE(QFileInfo::exists(c.inside));
        EXPECT_EQ(logCount("ATTENTION\tDossier de correspondant dans un dossier du programme, pas "
                           "d'envoi\t" +
                           c.name.toUtf8()),
                  1);
        if (c.bind) {
            ::umount(QFile::encodeName(shown).constData());
            QDir().rmdir(shown);
        } else {
            QFile::remove(shown);
        }
    }
    if (inPrivateMounts()) return;
    const std::optional<int> bound = rerunInPrivateMounts();
    if (!bound) {
        RecordProperty("bind mount", "not made: no mount namespace here");
        return;
    }
    EXPECT_EQ(*bound, 0) << "the cases run again with a bind mount failed";
}

}  // namespace
