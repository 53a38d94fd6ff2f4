// The application object: every setting, run flag, counter, working folder, timer and the
// statistics store of the gateway, and the operations that the whole program shares.
//
// One instance exists while the program runs; every part reaches it through theApp(). It lives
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

#include "app/Folders.h"
#include "app/GatewayLog.h"

class Window1;
class LogWriter;

class App : public QObject, public GatewayLog {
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
    // Documents folder): the settings were not read and no timer runs.
    bool Event_Open();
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
    static QString mystr(qint32 n);
    void LancerReception();
    static QByteArray GetAFNORMESID(const QByteArray& data);
    void logsendrecmode();
    static QString myTimeToStamp(const QDateTime& date);
    void statistiquesAdd(const QString& folderName);
    bool doopenstatwindow();
    static QByteArray ExtractXMLValue(const QByteArray& data, const QByteArray& tag);
    static bool ExtractParamFromParam(const QByteArray& parameters, const QByteArray& name,
                                      QByteArray& value);
    // The next unique identifier, or nothing (with a log line) when the counter file cannot be
    // read or written: a counter is never silently restarted.
    std::optional<QString> getnevorauniqueid();
    static void deletecodepatient(QByteArray& text);
    static void myHexadecimal(const QByteArray& data, QByteArray& result);

    // ---- Program-wide services ----

    static QString ShortVersion();
    static QString LongVersion();
    // The main window's transfer controller; lives as long as the application object.
    Window1& window1();
    const Folders& folders() const { return folders_; }
    // The log view: newest entry first, at most 5000 characters of older text.
    const QString& logViewText() const { return logView_; }
    // Replaces the default binder (the plug-ins of the program folder); tests bind nothing.
    void setPluginBinder(PluginBinder binder) { pluginBinder_ = std::move(binder); }

    // Quit: stops the timers, waits (up to the bound) while a registered step is in flight,
    // logs the stop and ends the event loop. Pipelines register a predicate that is true while
    // a mail is being handed over or a received message is being handled.
    void Quit();
    void addQuitWait(std::function<bool()> busy) { quitWaits_.push_back(std::move(busy)); }
    void setQuitWaitBoundMs(int ms) { quitWaitBoundMs_ = ms; }
    bool quitting() const { return quitting_; }
    // The debug box, read live.
    bool debugOn() const override { return fdebug; }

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

public:
    // ---- Settings, run flags, counters, timers and the statistics store ----
    // Texts that cross into the library, the settings file or the log are byte strings.
    // A folder is its absolute path; an empty path is an unset folder.

    bool faboutopened = false;
    QPointer<QWidget> fAboutWindow;
    QString fTxFolderItems;
    QString fRxFolderItems;
    QString fPrefFileName = QStringLiteral("TunMOR-devav.prf");
    QByteArray fsmtp;
    QByteArray fpop3;
    QByteArray fcomptepop3;
    QByteArray fpassword;
    QByteArray femail;
    QByteArray fKeyFolderPath;
    QByteArray fdefaultKey;
    std::unique_ptr<QTimer> fTimerTX;
    bool fAutoSendAtLaunch = false;
    bool fAutoReceiveAtLaunch = false;
    bool fSendInProgress = false;
    QString fsentfolder;
    qint32 fsentcount = 0;
    bool fCheckBoxCrypted = false;
    QString fAckfolder;
    QString fWaitAckfolder;
    bool fAutoAFNORVQS = false;
    qint32 fReceiveCount = 0;
    bool fReceiveInProgress = false;
    bool fdebug = false;
    std::unique_ptr<QTimer> ftimerSendNextOne;
    bool fmailsent = false;
    bool fCheckBoxAuth = false;
    bool fCheckBoxHPRIM = false;
    QByteArray fDestHPRIM;
    QByteArray fClefHPRIM;
    bool fCheckBoxTxPJ = false;
    QString fPepinFolder;
    QString fPepinTXFolder;
    bool fmonitoringOK = false;
    QDateTime fStartTime;
    bool fstatwindowopened = false;
    QPointer<QWidget> fStatWindow;
    // Statistics store: index 0 is a placeholder, folders use 1..n (n = size() - 1).
    QList<QString> fDossiers{QString()};
    QList<qint32> fDossierQte{0};
    QList<QDateTime> fDossierMin{QDateTime()};
    std::unique_ptr<QTimer> fTimerRefresh;
    bool fOpenStatAtLaunch = false;
    bool f1dossierParExp = true;
    bool fFxNevora = false;
    QString ftempfolder;
    bool fTxTXTouMVZ = false;
    qint32 fCR = 0;
    bool fgenererxmlksw = false;
    qint32 faccents = 1;
    bool fproxymorvella = false;
    bool fLZO = false;
    qint32 faccentsFichierAPoster = 1;
    bool fprehprim = false;
    bool fquotedprintable = false;
    QByteArray fsitename;
    QByteArray fdbhost;
    qint32 foldsentcount = 0;
    std::unique_ptr<QTimer> fmonitortimer;
    bool fClefLigne11 = false;
    bool fcheckboxinfo = false;
    bool fdeletecodepatient = false;
    bool fdecodequotedprintable = false;
    bool fPrefsubmit = false;
    QString fmorvellafolder;
    bool fNFichierSujet = false;
    QByteArray fext = QByteArrayLiteral(".txt");

private:
    void writeLine(const QByteArray& message, const QByteArray& extra) override {
        AppendLogFile(message, extra);
    }
    void applyDefaults();
    QList<QByteArray> createWorkingFolders();
    void readMonitoringConfig();
    void startTimers();
    void stopTimers();
    void logPluginProblems();
    bool anyQuitWaitBusy() const;

    Folders folders_;
    std::unique_ptr<LogWriter> log_;
    std::unique_ptr<Window1> window1_;
    QString logView_;
    PluginBinder pluginBinder_;
    std::vector<std::function<bool()>> quitWaits_;
    int quitWaitBoundMs_ = 120000;
    bool quitting_ = false;
    bool logFailing_ = false;
};

// The one application object of the program.
App& theApp();
// Whether an application object exists (log calls from code that may run without one).
bool hasApp();

// A value from outside (server reply, file name, header text) made safe for one log field:
// CR, LF and TAB become blanks, so no line or field can be forged.
QByteArray logField(QByteArray value);
QByteArray logField(const QString& value);
