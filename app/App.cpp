#include "app/App.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <utility>

#include "BuildSettings.h"
#include "Clock.h"
#include "PluginHost.h"
#include "app/DefaultKey.h"
#include "app/DurableFile.h"
#include "app/EmissionHold.h"
#include "app/FolderLock.h"
#include "app/Log.h"
#include "app/MonitoringConfig.h"
#include "app/OncePerDayLines.h"
#include "app/PasswordVault.h"
#include "app/PluginBindings.h"
#include "app/ReceptionPlace.h"
#include "app/SettingsFile.h"
#include "app/UniqueIdCounter.h"
#include "app/WholeFile.h"
#include "app/Window1.h"

namespace {

App* instance = nullptr;

constexpr int kSchedulerMs = 30000;
constexpr int kMonitorMs = 60000;
constexpr int kRefreshMs = 10000;
constexpr int kSendStepMs = 4000;
constexpr int kQuitPollMs = 50;
// A settings record is a few kilobytes at most.
constexpr qint64 kMaxSettingsBytes = 64 * 1024;

const char kLogFileName[] = "ZoreviMV_Devav.log";

// The six working folders in the Documents folder, in the order they are made at start-up.
const std::pair<const char*, QString GatewaySettings::*> kWorkingFolders[] = {
    {"ZoreviMV-Temp", &GatewaySettings::ftempfolder},
    {"ZoreviMV-Sent", &GatewaySettings::fsentfolder},
    {"ZoreviMV-ACK-Wait", &GatewaySettings::fWaitAckfolder},
    {"ZoreviMV-ACK", &GatewaySettings::fAckfolder},
    {"ZoreviMV-DOZEDO-Rec", &GatewaySettings::fPepinFolder},
    {"ZoreviMV-DOZEDO-Env", &GatewaySettings::fPepinTXFolder},
};
const char kMonitoringFileName[] = "morzoreviwatch.conf";
// A file system that has no flush for folders; the library tells its own folders of one in the
// same words.
const QByteArray kFoldersNotFlushedLine =
    "ATTENTION\tSystème de fichiers ne vidant pas ses dossiers sur le disque, écritures "
    "poursuivies\t";

QList<QByteArray> bindProgramPlugins(const QString& programFolder) {
    QList<QByteArray> problems;
    for (const QString& problem : PluginBindings::bindAll(programFolder))
        problems << problem.toUtf8();
    return problems;
}

}  // namespace

App& theApp() {
    if (!instance) throw std::logic_error("no application object");
    return *instance;
}

bool hasApp() {
    return instance != nullptr;
}

App::App(Folders::Paths paths, QObject* parent)
    : QObject(parent),
      folders_(std::move(paths)),
      log_(std::make_unique<LogWriter>(folders_.inDocuments(kLogFileName))),
      pluginBinder_(bindProgramPlugins),
      emissionHold_(std::make_unique<EmissionHold>(static_cast<GatewayLog&>(*this))) {
    if (instance) throw std::logic_error("a second application object");
    instance = this;
    window1_ = std::make_unique<Window1>(status_);
    // Every record and document goes on where a file system cannot flush its folders; the log
    // says so once for each such file system.
    DurableFile::setFoldersNotFlushedNotice([this](const QString& folder) {
        AppendLogFile(kFoldersNotFlushedLine + logField(folder));
    });
}

App::~App() {
    DurableFile::setFoldersNotFlushedNotice({});
    PluginHost::setLogSink({});
    PluginHost::setRecordsFolder({});
    stopTimers();
    window1_.reset();
    instance = nullptr;
}

Window1& App::window1() {
    return *window1_;
}

QString App::ShortVersion() {
    return QString::fromUtf8(BuildSettings::kShortVersion);
}
QString App::LongVersion() {
    return QString::fromUtf8(BuildSettings::kLongVersion);
}

// ---- Start-up ----

bool App::Event_Open() {
    settings_.fmorvellafolder = folders_.program();
    status_.setStartTime(Clock::current().now());
    applyDefaults();
    if (!folders_.ensureDocuments()) {
        // Without Documents there is no log file: the view and the standard error say it.
        const QByteArray line =
            "ATTENTION\tDossier Documents inutilisable, démarrage interrompu\t" +
            logField(folders_.documents());
        qCritical("%s", line.constData());
        AppendLogFile(line);
        startFailure_ = StartFailure::NoDocuments;
        return false;
    }
    if (holdDocuments() != DocumentsHold::Held) return false;
    return openHeld();
}

bool App::openHeld() {
    const QList<QByteArray> folderProblems = createWorkingFolders();
    AppendLogFile("INITIALISATION\tLancement Application Zorevi Morvella " +
                  ShortVersion().toUtf8());
    logPluginProblems();
    if (!takenOverLine_.isEmpty()) AppendLogFile(std::exchange(takenOverLine_, {}));
    for (const QByteArray& problem : folderProblems) AppendLogFile(problem);
    for (const QString& folder : folders_.abandonedTemps())
        AppendLogFile("INITIALISATION\tDossier temporaire abandonné supprimé\t" + logField(folder));
    for (const QString& folder : folders_.stuckTemps())
        AppendLogFile("ATTENTION\tDossier temporaire abandonné impossible à supprimer\t" +
                      logField(folder));
    readMonitoringConfig();
    readprefs();
    SetDefaultKey();
    emissionFolderUsable();
    startTimers();
    logsendrecmode();
    if (settings_.fOpenStatAtLaunch) doopenstatwindow();
    return true;
}

// One program at a time on a Documents folder: a second one would read the same settings and
// mail every waiting document again. A second start on this machine ends before it touches a
// folder or a record; what it says goes to the log and the standard error. The lock of another
// machine is waited for, said the same way, since only a watch can tell a running holder (it
// confirms its lock) from one that is gone. A lock left by a program that was killed is taken
// over, said once the log is under way.
App::DocumentsHold App::holdDocuments() {
    documentsLock_ = std::make_unique<FolderLock>(
        folders_.documents(), QString::fromLatin1(FolderLock::kDocumentsLockName));
    const FolderLock::Outcome outcome = documentsLock_->acquire();
    const DocumentsHold hold = judgeDocumentsLock(outcome);
    if (hold == DocumentsHold::Waiting) startDocumentsWait(outcome);
    return hold;
}

void App::startDocumentsWait(const FolderLock::Outcome& outcome) {
    const QByteArray line =
        "ATTENTION\tDossier Documents tenu par le Zorevi Morvella d'un autre poste, lancement en "
        "attente de l'expiration de son verrou (" +
        QByteArray::number(FolderLock::kForeignStaleMs / 60000) + " min sans changement)\t" +
        logField(documentsLock_->path()) + '\t' + outcome.previous.shown();
    qCritical("%s", line.constData());
    AppendLogFile(line);
    documentsWait_ = std::make_unique<QTimer>();
    documentsWait_->setInterval(kDocumentsLookMs);
    connect(documentsWait_.get(), &QTimer::timeout, this, &App::documentsWait_Action);
    documentsWait_->start();
}

App::DocumentsHold App::judgeDocumentsLock(const FolderLock::Outcome& outcome) {
    QByteArray line;
    if (outcome.result == FolderLock::Result::Busy) {
        const bool thisMachine =
            outcome.previous.readable && outcome.previous.sameMachineAs(FolderLock::Holder::self());
        if (!thisMachine) return DocumentsHold::Waiting;
        startFailure_ = StartFailure::AlreadyRunning;
        line = "ATTENTION\tZorevi Morvella est déjà lancé pour ce dossier Documents, ce second "
               "lancement s'arrête\t" +
               logField(folders_.documents()) + '\t' + outcome.previous.shown();
    } else if (outcome.result == FolderLock::Result::Failed) {
        startFailure_ = StartFailure::NoDocuments;
        line = "ATTENTION\tDossier Documents inutilisable, démarrage interrompu\t" +
               logField(folders_.documents()) + '\t' + logField(outcome.why);
    }
    if (!line.isEmpty()) {
        documentsLock_.reset();
        qCritical("%s", line.constData());
        AppendLogFile(line);
        return DocumentsHold::Refused;
    }
    if (outcome.result == FolderLock::Result::TakenOver)
        takenOverLine_ = "INITIALISATION\tVerrou abandonné repris\t" +
                         logField(documentsLock_->path()) + '\t' + outcome.previous.shown();
    // Lost while the program runs (its share away at a confirmation), the lock is looked for as
    // the waiting start looks, and taken back as soon as the folder is there again.
    documentsLock_->keepWhenLost(kDocumentsLookMs);
    documentsLock_->setNotice([this](FolderLock::Check check) { documentsLockNoticed(check); });
    return DocumentsHold::Held;
}

// Deleted while the program runs (someone cleaning hidden files, a sync client), the file is
// made again at once, so that a second start still finds this program. Lost (the folder away,
// another program's file there: the deletion on a share is not told to this workstation), the
// roads stop until the lock is this program's again.
void App::documentsLockNoticed(FolderLock::Check check) {
    const QByteArray path = logField(documentsLock_->path());
    const FolderLock::Outcome& outcome = documentsLock_->lastOutcome();
    switch (check) {
        case FolderLock::Check::Kept:
            return;
        case FolderLock::Check::Remade:
            AppendLogFile("ATTENTION\tVerrou de lancement disparu, refait\t" + path);
            return;
        case FolderLock::Check::Retaken:
            documentsLossSaid_.clear();
            AppendLogFile(
                "ATTENTION\tVerrou de lancement repris, émission et réception reprennent\t" + path +
                (outcome.result == FolderLock::Result::TakenOver ? '\t' + outcome.previous.shown()
                                                                 : QByteArray()));
            setDocumentsHeldByAnother(std::nullopt);
            return;
        case FolderLock::Check::Lost:
            documentsLockLost(outcome);
            return;
    }
}

// Said when it changes, and again each day while it lasts.
void App::documentsLockLost(const FolderLock::Outcome& outcome) {
    const QByteArray path = logField(documentsLock_->path());
    const bool another = outcome.result == FolderLock::Result::Busy;
    const QByteArray said = another
                                ? "busy\t" + outcome.previous.shown() + '\t' + outcome.previous.boot
                                : "away\t" + outcome.why.toUtf8();
    const bool changed = std::exchange(documentsLossSaid_, said) != said;
    const QByteArray line =
        another ? "ATTENTION\tDossier Documents tenu par un autre Zorevi Morvella, émission et "
                  "réception arrêtées jusqu'à ce que son verrou revienne à ce programme\t" +
                      path + '\t' + outcome.previous.shown()
                : "ATTENTION\tVerrou de lancement perdu, dossier Documents inaccessible, émission "
                  "et réception arrêtées jusqu'à son retour\t" +
                      path + '\t' + logField(outcome.why);
    const bool firstToday = documentsLossDays_.firstToday(line);
    if (!changed && !firstToday) return;
    if (another) qWarning("%s", line.constData());
    AppendLogFile(line);
    if (!changed || !another) return;
    // The other program reads the same settings: the emission folder is its to mail from.
    emissionHold_->release();
    setDocumentsHeldByAnother(outcome.previous);
}

void App::setDocumentsHeldByAnother(std::optional<FolderLock::Holder> holder) {
    if (holder == documentsHeldByAnother_) return;
    documentsHeldByAnother_ = std::move(holder);
    emit documentsHolderChanged();
}

bool App::holdsDocuments() {
    if (!documentsLock_ || waitingForDocuments()) return false;
    if (documentsLock_->held()) return documentsLock_->check() != FolderLock::Check::Lost;
    return documentsLock_->retake() == FolderLock::Check::Retaken;
}

qint64 App::documentsWaitLeftMs() const {
    if (!waitingForDocuments() || !documentsLock_) return 0;
    return std::max<qint64>(0, FolderLock::kForeignStaleMs - documentsLock_->unchangedForMs());
}

void App::documentsWait_Action() {
    if (!waitingForDocuments()) return;
    if (!documentsLock_) return;
    const FolderLock::Outcome outcome = documentsLock_->acquire();
    // The folder away a moment (a share restarting): the lock's watch starts again once it is
    // back.
    if (outcome.result == FolderLock::Result::Failed) return;
    const DocumentsHold hold = judgeDocumentsLock(outcome);
    if (hold == DocumentsHold::Waiting) return;
    // Ended from the timer's own signal.
    documentsWait_->stop();
    documentsWait_.release()->deleteLater();
    if (hold == DocumentsHold::Held && !takenOverLine_.isEmpty())
        qWarning("%s", takenOverLine_.constData());
    emit documentsWaitOver(hold == DocumentsHold::Held && openHeld());
}

bool App::emissionFolderUsable() {
    const std::optional<FolderPlaces::Clash> clash =
        FolderPlaces::emissionClash(settings_, folders_.documents());
    if (clash == clashSaid_) return !clash;
    if (clash)
        AppendLogFile("ATTENTION\tDossier d'émission refusé, pas d'émission jusqu'à correction\t" +
                      logField(clash->text()));
    else
        AppendLogFile("EMISSION\tDossier d'émission de nouveau utilisable\t" +
                      logField(settings_.fTxFolderItems));
    clashSaid_ = clash;
    return !clash;
}

bool App::holdEmissionFolder() {
    if (!holdsDocuments()) return false;
    if (!emissionFolderUsable()) {
        emissionHold_->release();
        return false;
    }
    return emissionHold_->hold(settings_.fTxFolderItems);
}

void App::applyDefaults() {
    status_.reset();
    faboutopened = false;
    fstatwindowopened = false;
    fPrefFileName = QString::fromLatin1(SettingsFile::kFileName);
    // Every setting back to its default, but the key folder (the key lookup starts from it) and
    // what start-up finds stay as they are until start-up sets them again.
    GatewaySettings defaults;
    defaults.fKeyFolderPath = settings_.fKeyFolderPath;
    defaults.fdefaultKey = settings_.fdefaultKey;
    defaults.fdbhost = settings_.fdbhost;
    defaults.fsitename = settings_.fsitename;
    for (const auto& [name, member] : kWorkingFolders) defaults.*member = settings_.*member;
    defaults.fmorvellafolder = settings_.fmorvellafolder;
    settings_ = defaults;
}

// The six working folders; an existing folder and its content are left as they are. A folder
// that cannot be made is reported (logged after the first line) and whatever uses it fails.
QList<QByteArray> App::createWorkingFolders() {
    QList<QByteArray> problems;
    for (const auto& [name, member] : kWorkingFolders) {
        const QString path = folders_.inDocuments(QString::fromLatin1(name));
        settings_.*member = path;
        QDir().mkdir(path);
        if (!QFileInfo(path).isDir())
            problems << "ATTENTION\tDossier de travail impossible à créer\t" + logField(path);
    }
    return problems;
}

void App::logPluginProblems() {
    // The plug-ins' own lines (their notices about the key files) go to the log too; a notice
    // that asks for it is written once a day.
    PluginHost::setLogSink([this, daily = std::make_shared<OncePerDayLines>()](
                               const QByteArray& line, bool oncePerDay) {
        // A file system without folder flushes is said once, whoever met it first.
        if (line.startsWith(kFoldersNotFlushedLine))
            return DurableFile::tellFoldersNotFlushed(
                QFile::decodeName(line.mid(kFoldersNotFlushedLine.size())));
        if (!oncePerDay || daily->firstToday(line)) AppendLogFile(line);
    });
    // How far each key has been used is kept with the program's records, away from the key
    // folder that a restore may bring back to an older state.
    PluginHost::setRecordsFolder(folders_.documents());
    if (!pluginBinder_) return;
    for (const QByteArray& problem : pluginBinder_(folders_.program())) AppendLogFile(problem);
}

void App::readMonitoringConfig() {
    settings_.fdbhost.clear();
    settings_.fsitename.clear();
    const QString path = QDir(folders_.program()).filePath(kMonitoringFileName);
    if (!QFileInfo::exists(path)) return;
    const std::optional<QByteArray> text = WholeFile::read(path);
    if (!text) {
        AppendLogFile("ATTENTION\tFichier de monitoring illisible\t" + logField(path));
        return;
    }
    const MonitoringConfig config = MonitoringConfig::parse(*text);
    settings_.fdbhost = config.host;
    settings_.fsitename = config.site;
    AppendLogFile("Monitoring " + logField(settings_.fdbhost) + '\t' +
                  logField(settings_.fsitename));
}

void App::logsendrecmode() {
    AppendLogFile(settings_.fAutoSendAtLaunch ? "EMISSION AUTO" : "EMISSION MANUELLE");
    AppendLogFile(settings_.fAutoReceiveAtLaunch ? "RECEPTION AUTO" : "RECEPTION MANUELLE");
    if (settings_.fCheckBoxTxPJ) AppendLogFile("TRANSFERT BINAIRE");
    if (settings_.fCheckBoxHPRIM) AppendLogFile("DECODAGE HPRIM");
}

// ---- Settings file ----

void App::readprefs() {
    const QString path = folders_.inDocuments(fPrefFileName);
    if (!QFileInfo::exists(path)) return;
    const std::optional<QByteArray> record = WholeFile::head(path, kMaxSettingsBytes);
    if (!record) {
        AppendLogFile("ATTENTION\tFichier de préférences illisible\t" + logField(path));
        return;
    }
    QList<QByteArray> problems;
    const PasswordVault vault(PasswordVault::keyFileIn(folders_.config()));
    SettingsFile::decode(*record, settings_, vault, problems);
    for (const QByteArray& problem : problems) AppendLogFile(problem);
}

void App::writeprefs() {
    QList<QByteArray> problems;
    const PasswordVault vault(PasswordVault::keyFileIn(folders_.config()));
    const auto record = SettingsFile::encode(settings_, vault, problems);
    for (const QByteArray& problem : problems) AppendLogFile(problem);
    if (!record) return;
    QString why;
    if (!DurableFile::write(folders_.inDocuments(fPrefFileName), *record, 0600,
                            DurableFile::Existing::Replace, &why)) {
        AppendLogFile("ATTENTION\tPréférences non enregistrées\t" + logField(why));
        return;
    }
    // Saved settings vouch for the reception folder as it now lies.
    ReceptionPlace::forget(folders_.documents());
    logsendrecmode();
}

// ---- Unique identifiers ----

std::optional<QString> App::getnevorauniqueid() {
    QString why;
    const auto id =
        UniqueIdCounter::next(folders_.inDocuments(QStringLiteral("NevoraUniqueID.txt")), &why);
    if (id) return QString::number(*id);
    AppendLogFile("ATTENTION\tCompteur d'identifiants inutilisable\t" + logField(why));
    return std::nullopt;
}

// ---- Default key ----

void App::SetDefaultKey() {
    const int year = Clock::current().now().date().year() - 1900;
    settings_.fdefaultKey.clear();
    const DefaultKey found =
        DefaultKey::lookup(settings_.fKeyFolderPath, settings_.fmorvellafolder, year);
    settings_.fKeyFolderPath = found.keyFolderPath;
    settings_.fdefaultKey = found.name;
    if (settings_.fdefaultKey.isEmpty()) {
        AppendLogFile("ATTENTION\tClef de cryptage INTROUVABLE dans le dossier Clefs du dossier '" +
                      logField(settings_.fKeyFolderPath) + "'");
        return;
    }
    AppendLogFile("CLEF\t" + logField(settings_.fdefaultKey));
    AppendLogFile("CHEMIN CLEFS = '\t" + logField(settings_.fKeyFolderPath) + "'");
}

// ---- Log ----

void App::AppendLogFile(const QByteArray& message, const QByteArray& extra) {
    const QDateTime at = Clock::current().now();
    QString why;
    if (log_->appendLine(at, message, extra, &why)) {
        logFailing_ = false;
    } else if (!logFailing_) {
        // Said once per failure streak, in the view only (the file is what fails).
        logFailing_ = true;
        const QByteArray warning = "ATTENTION\tJournal impossible à écrire\t" +
                                   logField(log_->path()) + '\t' + logField(why);
        qWarning("%s", warning.constData());
        logView_ = LogWriter::prependEntry(at, warning, logView_);
    }
    logView_ = LogWriter::prependEntry(at, message, logView_);
    emit logViewChanged(logView_);
}

// ---- Launchers and timers ----

// The launchers and the scheduler's, send-step and report ticks live in app/Scheduler.cpp.
// The open statistics window shows the waiting files and the minutes as they are now.
void App::TimerRefresh_Action() {
    if (fstatwindowopened) emit statisticsChanged();
}

void App::startTimers() {
    const auto start = [this](std::unique_ptr<QTimer>& timer, int ms, void (App::*action)()) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(false);
        timer->setInterval(ms);
        connect(timer.get(), &QTimer::timeout, this, action);
        timer->start();
    };
    start(fTimerTX, kSchedulerMs, &App::TimerTx_Action);
    start(fmonitortimer, kMonitorMs, &App::monitortimer_Action);
    start(fTimerRefresh, kRefreshMs, &App::TimerRefresh_Action);
    start(ftimerSendNextOne, kSendStepMs, &App::TimerSendNextOne_Action);
}

void App::stopTimers() {
    for (QTimer* timer :
         {fTimerTX.get(), fmonitortimer.get(), fTimerRefresh.get(), ftimerSendNextOne.get()}) {
        if (timer) timer->stop();
    }
}

// ---- Statistics ----

void App::statistiquesAdd(const QString& folderName) {
    statistics_.add(folderName, Clock::current().now());
    if (fstatwindowopened) emit statisticsChanged();
}

// True when a new window is made, false when the open one is brought to the front.
bool App::doopenstatwindow() {
    const bool opens = !fstatwindowopened || fStatWindow.isNull();
    emit statisticsWindowWanted();
    return opens;
}

// ---- Menu commands ----

// A new settings window at every choice.
bool App::_preferences_Action() {
    emit settingsWindowWanted();
    return true;
}

// One about box at a time: the open one comes to the front (and the command is not handled).
bool App::_about_Action() {
    const bool opens = !faboutopened || fAboutWindow.isNull();
    emit aboutWindowWanted();
    return opens;
}

bool App::_OpenStatWindows_Action() {
    return doopenstatwindow();
}

// ---- Quit ----

bool App::anyQuitWaitBusy() const {
    for (const auto& busy : quitWaits_) {
        if (busy()) return true;
    }
    return false;
}

void App::Quit() {
    if (quitting_) return;
    quitting_ = true;
    stopTimers();
    documentsWait_.reset();
    if (anyQuitWaitBusy()) {
        // The step in flight finishes on the event loop; the bound keeps a dead peer from
        // holding the program forever.
        const QDeadlineTimer deadline(quitWaitBoundMs_);
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!anyQuitWaitBusy() || deadline.hasExpired()) loop.quit();
        });
        poll.start(kQuitPollMs);
        loop.exec();
        if (anyQuitWaitBusy()) AppendLogFile("ARRET\tÉtape en cours non terminée à l'arrêt");
    }
    AppendLogFile("ARRET\tArrêt Application Zorevi Morvella");
    emit quitFinished();
    QCoreApplication::exit(0);
}
