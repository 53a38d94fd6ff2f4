/*
 * Checks what App does from Event_Open() to Quit(): the lock on the Documents folder, the working
 * folders, the settings and monitoring files, the first log lines and the four timers. When
 * Event_Open() returns false, start-up is either waiting for the lock or has failed;
 * waitingForDocuments() tells which, and startFailure() gives a reason such as AlreadyRunning. The
 * lock tests move clock_ by hand and call documentsWait_Action() themselves, so an hour of
 * watching takes no real hour. The quit tests, in contrast, wait real milliseconds. Much is
 * checked through the order of the log lines.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <functional>

#include "AppFixture.h"
#include "app/FolderLock.h"
#include "app/Window1.h"
#include "outgoing/OutgoingPipeline.h"

namespace {

// Event_Open() makes these directly under Documents; fsentfolder and fPepinTXFolder point to two
// of them.
const char* const kWorkingFolders[] = {"ZoreviMV-Temp",       "ZoreviMV-Sent",
                                       "ZoreviMV-ACK-Wait",   "ZoreviMV-ACK",
                                       "ZoreviMV-DOZEDO-Rec", "ZoreviMV-DOZEDO-Env"};

class StartUp : public AppFixture {};

// Start-up finding the lock of the Documents folder left by another: it goes on at once where it
// can tell the holder is gone, and otherwise watches the lock, looking at it as its timer would.
class StartUpOnALock : public AppFixture {
protected:
    QString lockPath() const { return home_.documents() + "/.ZoreviMV-Lancement.lock"; }
    void leave(const QByteArray& text) {
        // Documents does not exist yet when no app has started, and the lock lies in it.
        QDir().mkpath(home_.documents());
        writeFile(lockPath(), text);
    }
    // A program starts on Documents with the lock text left as it is; the minutes of watching
    // after which start-up went on (0: at once), or -1 when it still waits after an hour.
    // eachMinute runs as each minute ends (the holder confirming its lock).
    int minutesUntilStarted(const std::function<void()>& eachMinute = {}) {
        restart();
        // True means that the lock was taken over without any wait. On false the two checks below
        // make sure that start-up is waiting and has not been refused.
        if (app().Event_Open()) return 0;
        EXPECT_TRUE(app().waitingForDocuments());
        EXPECT_EQ(app().startFailure(), App::StartFailure::None);
        for (int minute = 1; minute <= 60; ++minute) {
            // One pass is one look of the timer. Time moves first and the look follows, so the
            // last look of minute 10 falls ten full minutes after Event_Open() when the look
            // period divides a minute evenly.
            for (int look = 0; look < 60000 / App::kDocumentsLookMs; ++look) {
                clock_.advanceMs(App::kDocumentsLookMs);
                app().documentsWait_Action();
                if (!app().waitingForDocuments()) return minute;
            }
            // Runs after the minute's looks, so a lock rewritten here is first seen one look into
            // the next minute. The waiting test relies on this for its remaining time.
            if (eachMinute) eachMinute();
        }
        return -1;
    }
    static FolderLock::Holder holder(const QByteArray& host, const QByteArray& boot, qint64 pid) {
        // Begins with self() so that the members not set here hold usable values. processStart is
        // then set to 0, as the start time of the test program would not belong to the given pid.
        FolderLock::Holder h = FolderLock::Holder::self();
        h.host = host;
        h.boot = boot;
        h.pid = pid;
        h.processStart = 0;
        return h;
    }
};

// The id of a process that has ended (and been reaped).
qint64 endedProcess() {
    const pid_t child = ::fork();
    // _exit() leaves at once, so the child does not flush output buffers or run exit handlers that
    // it shares with the test program. The waitpid() below then reaps it; until that is done the
    // pid would still exist as a zombie, and the holder would not look gone.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The one event that leaves the lock behind, nobody touching it after: starts at minutes 0, 5,
// 11, 20, 30 and 60 all run, at once where the lock names this machine's boot and a process
// that has ended, after ten minutes of watching otherwise. Before, every one of them ended.
TEST_F(StartUpOnALock, ALockLeftByAMachineThatIsGoneNeverStopsTheProgramForGood) {
    const FolderLock::Holder self = FolderLock::Holder::self();
    // The boot decides, not the host name. The renamed workstation has another host but the same
    // boot, so its ended pid can be checked and the wait is 0; the clone has the same host but
    // another boot, so its pid says nothing here and the wait is 10.
    const struct {
        const char* what;
        QByteArray lock;
        int watchedMinutes;
    } cases[] = {
        {"another workstation lost power (shared Documents)", holder("poste-2", "b2", 4242).text(),
         10},
        {"a clone of this workstation (same host name) lost power",
         holder(self.host, "clone-boot", 4242).text(), 10},
        {"this workstation renamed while the program ran, the program ended",
         holder("ancien-nom", self.boot, endedProcess()).text(), 0},
        {"Documents restored from a backup onto another workstation",
         holder("poste-remplace", "old-boot", 4242).text(), 10},
    };
    for (const auto& c : cases) {
        for (const int startMinute : {0, 5, 11, 20, 30, 60}) {
            SCOPED_TRACE(std::string(c.what) + ", start at minute " + std::to_string(startMinute));
            // The previous app is ended before the lock is written, so that its own end cannot
            // touch the text left for this case.
            app_.reset();
            leave(c.lock);
            // The lock grows old before the app starts, but that age does not shorten the wait: a
            // start at minute 60 still watches for 10 minutes, counted from its own first look.
            clock_.advanceSeconds(startMinute * 60);
            EXPECT_EQ(minutesUntilStarted(), c.watchedMinutes);
            ASSERT_NE(app().schedulerTimer(), nullptr) << "started";
            // The line quotes the former holder as the lock text gave it, so the text is parsed
            // again here to get the same wording.
            EXPECT_TRUE(logMessages().contains("INITIALISATION\tVerrou abandonné repris\t" +
                                               QFile::encodeName(lockPath()) + '\t' +
                                               FolderLock::Holder::parse(c.lock).shown()));
            // The lock now names this process, so it was really taken over and not merely passed
            // by.
            EXPECT_EQ(FolderLock::Holder::parse(readFile(lockPath())).pid,
                      QCoreApplication::applicationPid());
        }
    }
}

// The wait is said in the log (and the standard error), with a time left that counts down as
// the lock stands unchanged; a holder that confirms its lock keeps the start waiting, and a
// lock that goes lets it go on at the next look.
TEST_F(StartUpOnALock, AStartWaitsForARunningHolderOfAnotherMachineAndSaysSo) {
    qint64 confirmed = 1000;
    leave(holder("poste-2", "b2", 4242).text());
    // confirmed is captured by reference and grows with each call (61000, 121000 and so on), so
    // the lock text differs every minute. That change is what keeps the watcher waiting.
    const auto confirms = [&] {
        FolderLock::Holder h = holder("poste-2", "b2", 4242);
        h.confirmedMs = confirmed += 60000;
        writeFile(lockPath(), h.text());
    };
    EXPECT_EQ(minutesUntilStarted(confirms), -1) << "an hour and still waiting";
    EXPECT_EQ(app().schedulerTimer(), nullptr) << "nothing started";
    EXPECT_TRUE(logMessages().contains(
        "ATTENTION\tDossier Documents tenu par le Zorevi Morvella d'un autre poste, lancement en "
        "attente de l'expiration de son verrou (10 min sans changement)\t" +
        QFile::encodeName(lockPath()) + "\tpid 4242 sur poste-2"));
    // The launch line belongs to a start that went through, so it must not appear during the wait.
    EXPECT_FALSE(logMessages().contains("INITIALISATION\tLancement Application Zorevi Morvella " +
                                        App::ShortVersion().toUtf8()));
    // The confirmation written at the end of minute 60 has not been seen yet. The one before was
    // seen one look into that minute, so a little over 9 of the 10 minutes are left.
    EXPECT_GT(app().documentsWaitLeftMs(), 8 * 60000);
    for (int look = 0; look < 4 * 60000 / App::kDocumentsLookMs; ++look) {
        clock_.advanceMs(App::kDocumentsLookMs);
        app().documentsWait_Action();
    }
    // Seen unchanged since the first look after its last confirmation.
    EXPECT_EQ(app().documentsWaitLeftMs(), 6 * 60000 + App::kDocumentsLookMs);

    bool started = false;
    // Connected before the look below, because the signal comes from inside that call.
    QObject::connect(&app(), &App::documentsWaitOver, [&started](bool s) { started = s; });
    QFile::remove(lockPath());
    app().documentsWait_Action();
    EXPECT_TRUE(started);
    EXPECT_FALSE(app().waitingForDocuments());
    ASSERT_NE(app().schedulerTimer(), nullptr);
    EXPECT_TRUE(app().schedulerTimer()->isActive());
}

// Another start of this machine is refused at once, as before: its holder runs here.
TEST_F(StartUpOnALock, ASecondStartOfThisMachineEndsAtOnce) {
    // Process 1 runs as long as the machine does, so this holder is alive. The host name is an old
    // one on purpose: the same boot is enough to know that it is this machine.
    FolderLock::Holder running = holder("ancien-nom", FolderLock::Holder::self().boot, 1);
    leave(running.text());
    restart();
    EXPECT_FALSE(app().Event_Open());
    EXPECT_FALSE(app().waitingForDocuments());
    // A refusal and not a wait: with AlreadyRunning there is no lock to watch, unlike the
    // StartFailure::None of a waiting start.
    EXPECT_EQ(app().startFailure(), App::StartFailure::AlreadyRunning);
}

TEST_F(StartUp, FirstStartInAnEmptyHome) {
    ASSERT_FALSE(QFileInfo::exists(home_.documents()));
    ASSERT_TRUE(app().Event_Open());

    for (const char* name : kWorkingFolders)
        EXPECT_TRUE(QFileInfo(home_.documents() + "/" + name).isDir()) << name;
    EXPECT_EQ(app().settings().fsentfolder, home_.documents() + "/ZoreviMV-Sent");
    EXPECT_EQ(app().settings().fPepinTXFolder, home_.documents() + "/ZoreviMV-DOZEDO-Env");

    // The full log of a first start, in order. The missing key is reported but does not stop
    // anything, and the absent settings file is not mentioned.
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
    // The view ends with a line break, so section -1 is empty and section -2 is the last full
    // line, which is the oldest entry.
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
    // The start time comes from the test's clock, so it can be compared exactly.
    EXPECT_EQ(app().status().startTime(), clock_.now());
    EXPECT_TRUE(app().settings().fTxFolderItems.isEmpty());

    // Periods are in milliseconds. None of the timers is single-shot, so each goes on by itself
    // once Event_Open() has started it.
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
    // A file inside a working folder shows whether the second start leaves an existing folder
    // alone or makes it anew.
    writeFile(home_.documents() + "/ZoreviMV-Sent/kept.txt", "kept");
    restart();
    ASSERT_TRUE(app().Event_Open());
    EXPECT_EQ(readFile(home_.documents() + "/ZoreviMV-Sent/kept.txt"), "kept");
    // One line from each start: the second appends, and the first line of the log is still the one
    // from the first start.
    EXPECT_EQ(logMessages().count("EMISSION MANUELLE"), 2);
    EXPECT_EQ(logMessages().first().left(14), "INITIALISATION");
}

TEST_F(StartUp, SettingsAreReadAndModeLinesFollowThem) {
    // writeprefs() comes before any Event_Open() here, so the folder for the settings file has to
    // be made by hand.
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
    // Only the last four lines are compared, since the save above has already logged its own mode
    // lines. Receiving was left at its start-up value, hence "RECEPTION MANUELLE" among the modes
    // that were switched on.
    const QList<QByteArray> tail = messages.mid(messages.size() - 4);
    EXPECT_EQ(tail, (QList<QByteArray>{"EMISSION AUTO", "RECEPTION MANUELLE", "TRANSFERT BINAIRE",
                                       "DECODAGE HPRIM"}));
}

TEST_F(StartUp, PluginProblemsComeRightAfterTheFirstLine) {
    // Set before Event_Open(), which calls it. The lines it returns go to the log as they are, and
    // do not stop start-up.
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
    // Each line is a key, a TAB and a value; LF, CR and CR LF all end a line. Whatever the
    // encoding of the file, the values come out as UTF-8: in the Mac Roman case the single byte 8E
    // becomes C3 A9. The UTF-16 contents are full of zero bytes, so their lengths are given: 34 is
    // the mark of 2 bytes and 16 characters of 2, and 14 is the mark and 6 characters.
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
        // The line is written whenever the file could be read, even when host and site are both
        // empty.
        EXPECT_EQ(logMessages().at(1), "Monitoring " + c.host + "\t" + c.site);
    }
}

TEST_F(StartUp, NoMonitoringLineWithoutTheFile) {
    ASSERT_TRUE(app().Event_Open());
    for (const QByteArray& m : logMessages()) EXPECT_FALSE(m.startsWith("Monitoring"));
    EXPECT_TRUE(app().settings().fdbhost.isEmpty());
}

TEST_F(StartUp, UnreadableMonitoringFileIsLoggedAndStartUpGoesOn) {
    // A folder with the file's name exists but cannot be read as a file, which differs from a
    // missing file: that one logs nothing.
    QDir().mkpath(home_.program() + "/morzoreviwatch.conf");
    ASSERT_TRUE(app().Event_Open());
    EXPECT_TRUE(logMessages().at(1).startsWith("ATTENTION\tFichier de monitoring illisible"));
    EXPECT_TRUE(app().schedulerTimer()->isActive());
}

TEST_F(StartUp, DocumentsThatIsAFileEndsStartUpWithAnError) {
    writeFile(home_.documents(), "not a folder");
    EXPECT_FALSE(app().Event_Open());
    EXPECT_EQ(app().schedulerTimer(), nullptr) << "no timer runs";
    // The message is looked for in the view, because the log file would lie in the very folder
    // that cannot be used.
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
    // ZoreviMV-ACK comes after ZoreviMV-Sent in kWorkingFolders, and is made all the same: one
    // blocked folder does not end the work on the others.
    EXPECT_TRUE(QFileInfo(home_.documents() + "/ZoreviMV-ACK").isDir());
}

TEST_F(StartUp, PrivateTemporaryFolderIsOwnerOnlyAndGoesAtExit) {
    // The folder is there without Event_Open(), as it belongs to the app object itself and goes
    // when that object does.
    const QString temp = app().folders().temp();
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_TRUE(temp.startsWith(home_.path("tmp")));
    EXPECT_EQ(QFileInfo(temp).permissions() & 0x0077, 0);
    // The folder has to go even though it is not empty.
    writeFile(temp + "/work", "x");
    app_.reset();
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(StartUp, SystemPathsFollowHome) {
    // The environment belongs to the whole test process, so both values are kept and put back
    // right after the one call that needs them. XDG_CONFIG_HOME is removed in between, since it
    // would take the place of .config under HOME.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home_.path("h")));
    qunsetenv("XDG_CONFIG_HOME");
    const Folders::Paths paths = Folders::systemPaths();
    qputenv("HOME", oldHome);
    // An empty former value is treated as unset, and the variable then stays removed.
    if (!oldConfig.isEmpty()) qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(paths.documents, home_.path("h") + "/Documents");
    EXPECT_EQ(paths.config, home_.path("h") + "/.config");
}

TEST_F(StartUp, QuitWaitsForAStepInFlightThenLogsTheStop) {
    ASSERT_TRUE(app().Event_Open());
    bool busy = true;
    // The timer can fire only if Quit() lets events run while it waits. A wait that blocked the
    // thread would never see busy turn false.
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
    // This step never ends, so only the bound can bring Quit() back. Set to 100 ms, it keeps the
    // test short.
    app().addQuitWait([] { return true; });
    app().setQuitWaitBoundMs(100);
    app().Quit();
    const QList<QByteArray> messages = logMessages();
    // The unfinished step is named just before the stop line, which is still written last.
    EXPECT_EQ(messages.at(messages.size() - 2), "ARRET\tÉtape en cours non terminée à l'arrêt");
    EXPECT_EQ(messages.last(), "ARRET\tArrêt Application Zorevi Morvella");
}

TEST_F(StartUp, TransferControllerIsOneObjectWithBothClients) {
    Window1& w = theWindow1();
    EXPECT_EQ(&w, &app().window1());
    // Both clients are asked for twice and must have the same address: the accessors return
    // members that stay, not new objects.
    EXPECT_EQ(&w.TCPSocket1(), &theWindow1().TCPSocket1());
    EXPECT_EQ(&w.TCPSocket2(), &theWindow1().TCPSocket2());
    // Before anything has been sent, the batch counters are zero and the window shows the matching
    // "0" and an empty last-sent text.
    EXPECT_EQ(OutgoingPipeline::stateOf(w.emissionPipeline()).batch().fcurrentfoldernum, 0);
    EXPECT_EQ(OutgoingPipeline::stateOf(w.emissionPipeline()).batch().flastsendmailtime, 0.0);
    EXPECT_TRUE(OutgoingPipeline::stateOf(w.emissionPipeline()).batch().fnewname.isEmpty());
    EXPECT_EQ(w.statictextsentcount().text(), "0");
    EXPECT_TRUE(w.StaticTextSentLast().text().isEmpty());
    // The box acts on the settings at once, with no save needed; both directions are checked so
    // that a handler that only sets the flag would fail.
    w.checkboxdebug_Action(true);
    EXPECT_TRUE(app().settings().fdebug);
    w.checkboxdebug_Action(false);
    EXPECT_FALSE(app().settings().fdebug);
}

}  // namespace
