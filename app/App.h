// The application object: the gateway's settings, its transfer status, its timers and the
// statistics store, and the operations that the whole program shares. It lends the two roads
// what they need through RoadHost.
//
// One instance exists while the program runs; the program's wiring and the core reach it
// through theApp(), the roads only through the RoadHost they were given. It lives
// beside the framework's QApplication (created first by main) rather than deriving from it, so
// that tests can build and destroy application objects inside their own QApplication.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/FolderLock.h"
#include "app/FolderPlaces.h"
#include "app/Folders.h"
#include "app/GatewayLog.h"
#include "app/GatewaySettings.h"
#include "app/LogField.h"
#include "app/OncePerDayLines.h"
#include "app/RoadHost.h"
#include "app/SettingsFile.h"
#include "app/StatisticsStore.h"
#include "app/TextHelpers.h"
#include "app/TransferStatus.h"

class Window1;
class LogWriter;
class EmissionHold;

// The text helpers (TextHelpers) are operations of the application object too: App::mystr.
class App : public QObject, public GatewayLog, public RoadHost, public TextHelpers {
    Q_OBJECT

public:
    // Finds the program's plug-ins in the program folder and binds their methods; returns one
    // text per problem (missing plug-in, missing method), logged right after "INITIALISATION".
    using PluginBinder = std::function<QList<QByteArray>(const QString& programFolder)>;

    explicit App(Folders::Paths paths = Folders::systemPaths(), QObject* parent = nullptr);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- Operations ----

    // The open handler: runs start-up once. False when start-up ended with an error (no
    // Documents folder, or another program running on it): the settings were not read and no
    // timer runs; startFailure says which. False too while start-up waits for the Documents
    // folder's lock (waitingForDocuments); documentsWaitOver says when that wait ends.
    bool Event_Open();
    enum class StartFailure { None, NoDocuments, AlreadyRunning };
    StartFailure startFailure() const { return startFailure_; }
    // A lock of another machine (or one that says nothing readable) on the Documents folder:
    // start-up looks at it every kDocumentsLookMs and goes on once the lock is free or its
    // holder gone (unchanged for FolderLock::kForeignStaleMs as this machine sees it), rather
    // than end: a machine that lost power never stops the program for good.
    static constexpr int kDocumentsLookMs = 2000;
    bool waitingForDocuments() const { return documentsWait_ != nullptr; }
    // At most how long the wait may still last, as this machine has seen the lock so far.
    qint64 documentsWaitLeftMs() const;
    // One look of the wait (its timer's action).
    void documentsWait_Action();
    bool _preferences_Action();
    bool _about_Action();
    bool _OpenStatWindows_Action();
    void readprefs();
    void writeprefs();
    void SetDefaultKey();
    // One log line: file line "date TAB time TAB message TAB extra", view entry without extra.
    // Values that come from outside go through logField() before they are put in a message.
    void AppendLogFile(const QByteArray& message, const QByteArray& extra = {});
    void LancerEmission();
    void LancerReception();
    void logsendrecmode();
    void statistiquesAdd(const QString& folderName) override;
    bool doopenstatwindow();
    // The next unique identifier, or nothing (with a log line) when the counter file cannot be
    // read or written: a counter is never silently restarted.
    std::optional<QString> getnevorauniqueid() override;

    // ---- Program-wide services ----

    static QString ShortVersion();
    static QString LongVersion();
    // The main window's transfer controller; lives as long as the application object.
    Window1& window1();
    const Folders& folders() const override { return folders_; }
    // The live settings. The settings window and the settings file write them; the roads take a
    // copy at each step (see GatewaySettings).
    GatewaySettings& settings() { return settings_; }
    const GatewaySettings& settings() const { return settings_; }
    GatewaySettings currentSettings() const override { return settings_; }
    GatewayLog& log() override { return *this; }
    // The run flags and counts of the two roads.
    TransferStatus& status() override { return status_; }
    const TransferStatus& status() const { return status_; }
    // The log view: newest entry first, at most 5000 characters of older text.
    const QString& logViewText() const { return logView_; }
    // Replaces the default binder (the plug-ins of the program folder); tests bind nothing.
    void setPluginBinder(PluginBinder binder) { pluginBinder_ = std::move(binder); }

    // Quit: stops the timers, waits (up to the bound) while a registered step is in flight,
    // logs the stop and ends the event loop. Pipelines register a predicate that is true while
    // a mail is being handed over or a received message is being handled.
    void Quit();
    void addQuitWait(std::function<bool()> busy) override { quitWaits_.push_back(std::move(busy)); }
    void setQuitWaitBoundMs(int ms) { quitWaitBoundMs_ = ms; }
    bool quitting() const override { return quitting_; }
    bool emissionFolderUsable() override;
    bool holdEmissionFolder() override;
    bool holdsDocuments() override;
    // The Documents lock while start-up waits for it or the program holds it (tests confirm it
    // and look for it as its timers do); nullptr otherwise.
    FolderLock* documentsLock() { return documentsLock_.get(); }
    // Another program holds this Documents folder (the roads are stopped): who, for the user.
    const std::optional<FolderLock::Holder>& documentsHeldByAnother() const {
        return documentsHeldByAnother_;
    }
    EmissionHold& emissionHold() { return *emissionHold_; }
    // The debug box, read live.
    bool debugOn() const override { return settings_.fdebug; }

    // The statistics of the files sent since start-up.
    StatisticsStore& statistics() { return statistics_; }
    const StatisticsStore& statistics() const { return statistics_; }

    // The about box and the statistics window, while open: the user interface reports their
    // opening and closing; a request for an open one brings it to the front.
    QPointer<QWidget> aboutWindow() const { return fAboutWindow; }
    bool aboutWindowOpen() const { return faboutopened; }
    void aboutWindowOpened(QWidget* window) {
        fAboutWindow = window;
        faboutopened = true;
    }
    void aboutWindowClosed() { faboutopened = false; }
    QPointer<QWidget> statisticsWindow() const { return fStatWindow; }
    bool statisticsWindowOpen() const { return fstatwindowopened; }
    void statisticsWindowOpened(QWidget* window) {
        fStatWindow = window;
        fstatwindowopened = true;
    }
    void statisticsWindowClosed() { fstatwindowopened = false; }

    // The four timers, made at start-up (none before, nor after a start-up that failed).
    QTimer* schedulerTimer() const { return fTimerTX.get(); }
    QTimer* monitorTimer() const { return fmonitortimer.get(); }
    QTimer* refreshTimer() const { return fTimerRefresh.get(); }
    QTimer* sendStepTimer() const { return ftimerSendNextOne.get(); }
    // Stops the four timers (quit; tests that drive the ticks themselves).
    void stopTimers();

    // Timer ticks: the scheduler, the send step, the sent-count report.
    void TimerTx_Action();
    void monitortimer_Action();
    void TimerRefresh_Action();
    void TimerSendNextOne_Action();

signals:
    void logViewChanged(const QString& text);
    // A count was added, or the refresh timer ticked while the statistics window is open: the
    // window reloads its list.
    void statisticsChanged();
    // The windows are the user interface's: the application object only asks for them. Each
    // request opens the window, or brings the open one to the front (the settings window: a new
    // one every time).
    void settingsWindowWanted();
    void aboutWindowWanted();
    void statisticsWindowWanted();
    // Quit has stopped everything; the event loop ends next.
    void quitFinished();
    // The wait for the Documents folder's lock is over: start-up went on (started), or ended
    // (startFailure says why).
    void documentsWaitOver(bool started);
    // Another program came to hold this Documents folder, or the lock is this program's again
    // (documentsHeldByAnother says which).
    void documentsHolderChanged();

private:
    void writeLine(const QByteArray& message, const QByteArray& extra) override {
        AppendLogFile(message, extra);
    }
    void applyDefaults();
    enum class DocumentsHold { Held, Waiting, Refused };
    DocumentsHold holdDocuments();
    DocumentsHold judgeDocumentsLock(const FolderLock::Outcome& outcome);
    void startDocumentsWait(const FolderLock::Outcome& outcome);
    // What the running program's Documents lock told: made again, lost, taken back.
    void documentsLockNoticed(FolderLock::Check check);
    void documentsLockLost(const FolderLock::Outcome& outcome);
    void setDocumentsHeldByAnother(std::optional<FolderLock::Holder> holder);
    // Start-up from the moment the Documents folder is held.
    bool openHeld();
    QList<QByteArray> createWorkingFolders();
    void readMonitoringConfig();
    void startTimers();
    void logPluginProblems();
    bool anyQuitWaitBusy() const;

    Folders folders_;
    GatewaySettings settings_;
    TransferStatus status_;
    StatisticsStore statistics_;
    bool faboutopened = false;
    QPointer<QWidget> fAboutWindow;
    bool fstatwindowopened = false;
    QPointer<QWidget> fStatWindow;
    std::unique_ptr<QTimer> fTimerTX;
    std::unique_ptr<QTimer> fmonitortimer;
    std::unique_ptr<QTimer> fTimerRefresh;
    std::unique_ptr<QTimer> ftimerSendNextOne;
    QString fPrefFileName = QString::fromLatin1(SettingsFile::kFileName);
    std::unique_ptr<LogWriter> log_;
    std::unique_ptr<Window1> window1_;
    QString logView_;
    PluginBinder pluginBinder_;
    std::vector<std::function<bool()>> quitWaits_;
    int quitWaitBoundMs_ = 120000;
    bool quitting_ = false;
    bool logFailing_ = false;
    StartFailure startFailure_ = StartFailure::None;
    QByteArray takenOverLine_;
    // Held from start-up to the end: one program at a time on this Documents folder.
    std::unique_ptr<FolderLock> documentsLock_;
    std::unique_ptr<QTimer> documentsWait_;
    // The loss of the Documents lock last said, so that it is said once until it changes.
    QByteArray documentsLossSaid_;
    OncePerDayLines documentsLossDays_;
    std::optional<FolderLock::Holder> documentsHeldByAnother_;
    // The emission folder, from the first batch until the program ends.
    std::unique_ptr<EmissionHold> emissionHold_;
    // The clash of the emission folder last logged, so that it is said once until mended.
    std::optional<FolderPlaces::Clash> clashSaid_;
};

// The one application object of the program.
App& theApp();
// Whether an application object exists (log calls from code that may run without one).
bool hasApp();
