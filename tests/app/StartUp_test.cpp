#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "AppFixture.h"
#include "app/Window1.h"
#include "outgoing/OutgoingPipeline.h"

namespace {

const char* const kWorkingFolders[] = {"ZoreviMV-Temp",       "ZoreviMV-Sent",
                                       "ZoreviMV-ACK-Wait",   "ZoreviMV-ACK",
                                       "ZoreviMV-DOZEDO-Rec", "ZoreviMV-DOZEDO-Env"};

class StartUp : public AppFixture {};

TEST_F(StartUp, FirstStartInAnEmptyHome) {
    ASSERT_FALSE(QFileInfo::exists(home_.documents()));
    ASSERT_TRUE(app().Event_Open());

    for (const char* name : kWorkingFolders)
        EXPECT_TRUE(QFileInfo(home_.documents() + "/" + name).isDir()) << name;
    EXPECT_EQ(app().settings().fsentfolder, home_.documents() + "/ZoreviMV-Sent");
    EXPECT_EQ(app().settings().fPepinTXFolder, home_.documents() + "/ZoreviMV-DOZEDO-Env");

    const QList<QByteArray> expected = {
        "INITIALISATION\tLancement Application Zorevi Morvella " + App::ShortVersion().toUtf8(),
        "ATTENTION\tClef de cryptage INTROUVABLE dans le dossier Clefs du dossier '" +
            QFile::encodeName(home_.program()) + "/'",
        "EMISSION MANUELLE",
        "RECEPTION MANUELLE",
    };
    EXPECT_EQ(logMessages(), expected);
    // The view holds the same entries, newest first.
    EXPECT_TRUE(app().logViewText().contains("\tRECEPTION MANUELLE\n"));
    EXPECT_TRUE(app()
                    .logViewText()
                    .section('\n', -2, -2)
                    .endsWith("INITIALISATION\tLancement Application Zorevi Morvella " +
                              App::ShortVersion()));

    EXPECT_TRUE(app().settings().f1dossierParExp);
    EXPECT_EQ(app().settings().faccents, 1);
    EXPECT_EQ(app().settings().faccentsFichierAPoster, 1);
    EXPECT_EQ(app().settings().fCR, 0);
    EXPECT_EQ(app().settings().fext, ".txt");
    EXPECT_EQ(app().settings().fmorvellafolder, home_.program());
    EXPECT_EQ(app().status().startTime(), clock_.now());
    EXPECT_TRUE(app().settings().fTxFolderItems.isEmpty());

    const std::pair<QTimer*, int> timers[] = {{app().schedulerTimer(), 30000},
                                              {app().monitorTimer(), 60000},
                                              {app().refreshTimer(), 10000},
                                              {app().sendStepTimer(), 4000}};
    for (const auto& [timer, period] : timers) {
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_FALSE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), period);
    }
    EXPECT_EQ(QFileInfo(home_.documents() + "/ZoreviMV_Devav.log").permissions() & 0x0077, 0)
        << "the log is the user's alone";
}

TEST_F(StartUp, SecondStartKeepsWorkingFoldersAndAppendsToTheLog) {
    ASSERT_TRUE(app().Event_Open());
    writeFile(home_.documents() + "/ZoreviMV-Sent/kept.txt", "kept");
    restart();
    ASSERT_TRUE(app().Event_Open());
    EXPECT_EQ(readFile(home_.documents() + "/ZoreviMV-Sent/kept.txt"), "kept");
    EXPECT_EQ(logMessages().count("EMISSION MANUELLE"), 2);
    EXPECT_EQ(logMessages().first().left(14), "INITIALISATION");
}

TEST_F(StartUp, SettingsAreReadAndModeLinesFollowThem) {
    QDir().mkpath(home_.documents());
    app().settings().fAutoSendAtLaunch = true;
    app().settings().fCheckBoxHPRIM = true;
    app().settings().fCheckBoxTxPJ = true;
    app().settings().fsmtp = "smtp.example";
    app().writeprefs();
    restart();
    ASSERT_TRUE(app().Event_Open());
    EXPECT_EQ(app().settings().fsmtp, "smtp.example");
    const QList<QByteArray> messages = logMessages();
    const QList<QByteArray> tail = messages.mid(messages.size() - 4);
    EXPECT_EQ(tail, (QList<QByteArray>{"EMISSION AUTO", "RECEPTION MANUELLE", "TRANSFERT BINAIRE",
                                       "DECODAGE HPRIM"}));
}

TEST_F(StartUp, PluginProblemsComeRightAfterTheFirstLine) {
    app().setPluginBinder([](const QString&) {
        return QList<QByteArray>{"PLUGIN ERR\tlibMorvellaPrivate.so introuvable"};
    });
    ASSERT_TRUE(app().Event_Open());
    const QList<QByteArray> messages = logMessages();
    ASSERT_GE(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith("INITIALISATION"));
    EXPECT_EQ(messages[1], "PLUGIN ERR\tlibMorvellaPrivate.so introuvable");
    EXPECT_TRUE(app().schedulerTimer()->isActive()) << "the program keeps running";
}

TEST_F(StartUp, MonitoringConfiguration) {
    struct Case {
        const char* name;
        QByteArray content;
        QByteArray host;
        QByteArray site;
    };
    const Case cases[] = {
        {"host and site", "host\thttp://mon.example/post\nsite\tLabo A\n",
         "http://mon.example/post", "Labo A"},
        {"site only", "site\tLabo B\n", "", "Labo B"},
        {"third field ignored", "host\th1\textra\r\nsite\ts1\r\n", "h1", "s1"},
        {"last line wins", "host\tfirst\rhost\tsecond\r", "second", ""},
        {"line without TAB", "host\nsite\tS\n", "", "S"},
        {"key case ignored", "HOST\th\n", "h", ""},
        {"Mac Roman value",
         "site\tCr\x8e"
         "teil\n",
         "", "Cr\xc3\xa9teil"},
        {"unknown keys and blank lines", "\n\nport\t80\n", "", ""},
        // Saved as UTF-8 by a Windows editor: the first key is read, the values are UTF-8.
        {"UTF-8 byte order mark", "\xEF\xBB\xBFhost\th\r\nsite\tCr\xc3\xa9teil\r\n", "h",
         "Cr\xc3\xa9teil"},
        // Notepad's "Unicode", LE and BE.
        {"UTF-16 LE", QByteArray("\xFF\xFEh\0o\0s\0t\0\t\0h\0\r\0\n\0s\0i\0t\0e\0\t\0C\0r\0\xE9\0", 34),
         "h", "Cr\xc3\xa9"},
        {"UTF-16 BE", QByteArray("\xFE\xFF\0h\0o\0s\0t\0\t\0h", 14), "h", ""},
        {"UTF-8 without its mark", "site\tCr\xc3\xa9teil\r\r\nhost\th\r\r\n", "h", "Cr\xc3\xa9teil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(home_.program() + "/morzoreviwatch.conf", c.content);
        QFile::remove(home_.documents() + "/ZoreviMV_Devav.log");
        restart();
        ASSERT_TRUE(app().Event_Open());
        EXPECT_EQ(app().settings().fdbhost, c.host);
        EXPECT_EQ(app().settings().fsitename, c.site);
        EXPECT_EQ(logMessages().at(1), "Monitoring " + c.host + "\t" + c.site);
    }
}

TEST_F(StartUp, NoMonitoringLineWithoutTheFile) {
    ASSERT_TRUE(app().Event_Open());
    for (const QByteArray& m : logMessages()) EXPECT_FALSE(m.startsWith("Monitoring"));
    EXPECT_TRUE(app().settings().fdbhost.isEmpty());
}

TEST_F(StartUp, UnreadableMonitoringFileIsLoggedAndStartUpGoesOn) {
    QDir().mkpath(home_.program() + "/morzoreviwatch.conf");
    ASSERT_TRUE(app().Event_Open());
    EXPECT_TRUE(logMessages().at(1).startsWith("ATTENTION\tFichier de monitoring illisible"));
    EXPECT_TRUE(app().schedulerTimer()->isActive());
}

TEST_F(StartUp, DocumentsThatIsAFileEndsStartUpWithAnError) {
    writeFile(home_.documents(), "not a folder");
    EXPECT_FALSE(app().Event_Open());
    EXPECT_EQ(app().schedulerTimer(), nullptr) << "no timer runs";
    EXPECT_TRUE(app().logViewText().contains("Dossier Documents inutilisable"));
}

TEST_F(StartUp, WorkingFolderBlockedByAFileIsLogged) {
    QDir().mkpath(home_.documents());
    writeFile(home_.documents() + "/ZoreviMV-Sent", "in the way");
    ASSERT_TRUE(app().Event_Open());
    const QList<QByteArray> messages = logMessages();
    EXPECT_TRUE(messages[0].startsWith("INITIALISATION"));
    EXPECT_EQ(messages[1], "ATTENTION\tDossier de travail impossible à créer\t" +
                               QFile::encodeName(home_.documents()) + "/ZoreviMV-Sent");
    EXPECT_TRUE(QFileInfo(home_.documents() + "/ZoreviMV-ACK").isDir());
}

TEST_F(StartUp, PrivateTemporaryFolderIsOwnerOnlyAndGoesAtExit) {
    const QString temp = app().folders().temp();
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_TRUE(temp.startsWith(home_.path("tmp")));
    EXPECT_EQ(QFileInfo(temp).permissions() & 0x0077, 0);
    writeFile(temp + "/work", "x");
    app_.reset();
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(StartUp, SystemPathsFollowHome) {
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home_.path("h")));
    qunsetenv("XDG_CONFIG_HOME");
    const Folders::Paths paths = Folders::systemPaths();
    qputenv("HOME", oldHome);
    if (!oldConfig.isEmpty()) qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(paths.documents, home_.path("h") + "/Documents");
    EXPECT_EQ(paths.config, home_.path("h") + "/.config");
}

TEST_F(StartUp, QuitWaitsForAStepInFlightThenLogsTheStop) {
    ASSERT_TRUE(app().Event_Open());
    bool busy = true;
    QTimer::singleShot(200, [&busy] { busy = false; });
    app().addQuitWait([&busy] { return busy; });
    app().Quit();
    EXPECT_FALSE(busy) << "quit returned before the step ended";
    EXPECT_FALSE(app().schedulerTimer()->isActive());
    EXPECT_FALSE(app().sendStepTimer()->isActive());
    EXPECT_EQ(logMessages().last(), "ARRET\tArrêt Application Zorevi Morvella");
}

TEST_F(StartUp, QuitWaitIsBounded) {
    ASSERT_TRUE(app().Event_Open());
    app().addQuitWait([] { return true; });
    app().setQuitWaitBoundMs(100);
    app().Quit();
    const QList<QByteArray> messages = logMessages();
    EXPECT_EQ(messages.at(messages.size() - 2), "ARRET\tÉtape en cours non terminée à l'arrêt");
    EXPECT_EQ(messages.last(), "ARRET\tArrêt Application Zorevi Morvella");
}

TEST_F(StartUp, TransferControllerIsOneObjectWithBothClients) {
    Window1& w = theWindow1();
    EXPECT_EQ(&w, &app().window1());
    EXPECT_EQ(&w.TCPSocket1(), &theWindow1().TCPSocket1());
    EXPECT_EQ(&w.TCPSocket2(), &theWindow1().TCPSocket2());
    EXPECT_EQ(OutgoingPipeline::stateOf(w.emissionPipeline()).batch().fcurrentfoldernum, 0);
    EXPECT_EQ(OutgoingPipeline::stateOf(w.emissionPipeline()).batch().flastsendmailtime, 0.0);
    EXPECT_TRUE(OutgoingPipeline::stateOf(w.emissionPipeline()).batch().fnewname.isEmpty());
    EXPECT_EQ(w.statictextsentcount().text(), "0");
    EXPECT_TRUE(w.StaticTextSentLast().text().isEmpty());
    w.checkboxdebug_Action(true);
    EXPECT_TRUE(app().settings().fdebug);
    w.checkboxdebug_Action(false);
    EXPECT_FALSE(app().settings().fdebug);
}

}  // namespace
