// The emission batch: its start, the dispatch of one step, what follows a hand-over (the SMTP
// client's events close the step), the scheduler's ticks and the sent-count report.
#include "outgoing/OutgoingPipeline.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Clock.h"
#include "SmtpClient.h"
#include "app/App.h"
#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "app/Window1.h"
#include "nevora/NevoraArchive.h"
#include "nevora/NevoraEmissionStep.h"
#include "nevora/RoutesFile.h"
#include "outgoing/HprimPreHeader.h"
#include "outgoing/LibraryText.h"
#include "outgoing/SendStep.h"
#include "outgoing/SentCountReport.h"

namespace {

// The record of held files, beside the program's other working files.
const char kHeldRecordName[] = "ZoreviMV-Retenus.txt";

constexpr double kStallSeconds = 100.0;

QByteArray number(qint64 n) {
    return QByteArray::number(n);
}

}  // namespace

OutgoingPipeline::OutgoingPipeline(App& app, Window1& window) : app_(app), w_(window) {}

EmissionState& OutgoingPipeline::stateOf(Window1& window) {
    return dynamic_cast<OutgoingPipeline&>(*window.emissionPipeline()).state();
}

void OutgoingPipeline::TXProcess() {
    const QTime now = Clock::current().now().time();
    w_.StaticTextSentLast().setText(App::mystr(now.hour()) + ':' + App::mystr(now.minute()) + ':' +
                                    App::mystr(now.second()));
    state_.batch().fcurrentfilenum = 1;
    if (!QFileInfo(app_.fTxFolderItems).isDir()) {
        // Without a folder there is no batch; the flag goes down so that a later one can start.
        if (state_.firstMissingFolder(app_.fTxFolderItems))
            app_.AppendLogFile("EMISSION ERR\tDossier d'émission introuvable\t" +
                               logField(app_.fTxFolderItems));
        state_.batch().fcurrentfoldernum = 0;
        app_.fSendInProgress = false;
        return;
    }
    state_.folderFound();
    for (const QByteArray& problem :
         state_.startBatch(app_.folders().inDocuments(QString::fromLatin1(kHeldRecordName))))
        app_.AppendLogFile(problem);
    state_.batch().fcurrentfoldernum =
        static_cast<qint32>(FolderListing::sorted(app_.fTxFolderItems).size());
    state_.batch().fserial = 1000;
    sendnextone();
}

void OutgoingPipeline::sendnextone() {
    if (app_.fFxNevora)
        SendNextOneNevora();
    else
        SendNextOneNormal();
}

void OutgoingPipeline::SendNextOneNormal() {
    SendStep(app_, w_, state_).run();
}

// One step of the Nevora mode: the SMTP client as for an ordinary step, then the next message
// description of the emission folder, mailed with a record of what the mail carries.
void OutgoingPipeline::SendNextOneNevora() {
    app_.fSendInProgress = true;
    SendStep send(app_, w_, state_);
    send.configureClient();
    const NevoraEmissionSettings settings{
        app_.fTxFolderItems,
        app_.folders().inDocuments(QString::fromLatin1(RoutesFile::kFileName)),
        app_.folders().temp(),
        {app_.femail, app_.fdefaultKey, app_.fKeyFolderPath, app_.faccentsFichierAPoster,
         NevoraDomains::fromBuildSettings()}};
    NevoraEmissionServices services;
    services.passesOver = [this](const QFileInfo& file) { return state_.passesOver(file); };
    services.setAside = [this](const QFileInfo& file) { state_.setAside(file.absoluteFilePath()); };
    services.hold = [this](const QFileInfo& file, const QByteArray& reason) {
        const QByteArray problem = state_.hold(file, reason);
        if (!problem.isEmpty()) app_.AppendLogFile(problem);
    };
    services.keyOf = [this](const QByteArray& text) { return keyfromligne11ifneeded(text); };
    services.libraryText = [](const QByteArray& data, int accents) {
        return LibraryText::fromDocument(data, accents).text;
    };
    services.handOver = [this, &send](NevoraOutgoingMail&& mail) {
        state_.batch().fmessage = std::move(mail.mail);
        state_.batch().fcurrentfile = mail.description;
        nevora_.inFlight = std::move(mail.record);
        send.handOver(mail.stepDate);
    };
    qsizetype position = state_.batch().fcurrentfilenum;
    const NevoraEmissionStep::Outcome outcome =
        NevoraEmissionStep(settings, std::move(services), app_)
            .run(position, Clock::current().now());
    state_.batch().fcurrentfilenum = static_cast<qint32>(position);
    if (outcome != NevoraEmissionStep::Outcome::HandedOver) app_.fSendInProgress = false;
}

void OutgoingPipeline::calcul() {
    if (app_.fdbhost.isEmpty()) return;
    const qint32 count = app_.fsentcount - app_.foldsentcount;
    if (!state_.report().send(app_.fdbhost, app_.fsitename, Clock::current().now(), count)) return;
    app_.debug("Monitor Info : " + SentCountReport::xml(count));
}

QByteArray OutgoingPipeline::ProcessPreentete(const QByteArray& text, QByteArray& first,
                                              QByteArray& second) const {
    return HprimPreHeader::fold(text, app_.faccentsFichierAPoster == 1, first, second);
}

QByteArray OutgoingPipeline::keyfromligne11ifneeded(const QByteArray& text) const {
    if (!app_.fClefLigne11) return app_.fdefaultKey;
    return HprimPreHeader::keyOnLine11(text);
}

void OutgoingPipeline::TCPSocket1_ConnectionEstablished(const QString& greeting) {
    app_.debug("ConnectionEtablished " + logField(greeting));
}

void OutgoingPipeline::TCPSocket1_MessageSent(const MailMessage&) {
    app_.debug("Message Sent, fcurrentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
               " fcurrentfilenum=" + number(state_.batch().fcurrentfilenum));
}

void OutgoingPipeline::TCPSocket1_ServerError(int, const QString& serverText, const MailMessage&) {
    app_.AppendLogFile("EMISSION ERR\t" + logField(serverText) + '\t' +
                       logField(state_.batch().fcurrentfile.fileName()));
    state_.batch().fsenterror = true;
}

// A connection that failed (or made no progress for the client's time-out) ends the step like a
// refusal: the file stays, the batch passes over it and goes on.
void OutgoingPipeline::TCPSocket1_Error(int code) {
    app_.debug("smtp error " + number(code));
    if (!state_.mailInFlight()) return;
    SmtpClient& smtp = w_.TCPSocket1();
    app_.AppendLogFile("EMISSION ERR\t" + logField(smtp.lastErrorString()) + '\t' +
                       logField(state_.batch().fcurrentfile.fileName()));
    state_.setAside(state_.batch().fcurrentfile.absoluteFilePath());
    state_.outcomeKnown();
    nevora_.inFlight.reset();
    smtp.purgeQueue();
    smtp.disconnectFromServer();
    app_.fmailsent = true;
}

// What is archived follows the mail that was handed over, not the mode at this moment.
void OutgoingPipeline::TCPSocket1_MailSent() {
    const bool ours = state_.mailInFlight();
    state_.outcomeKnown();
    const std::optional<NevoraMailRecord> nevora = std::exchange(nevora_.inFlight, std::nullopt);
    if (ours && state_.batch().fsenterror)
        state_.setAside(state_.batch().fcurrentfile.absoluteFilePath());
    if (ours && !state_.batch().fsenterror) {
        if (nevora)
            archiveNevoraMail(*nevora);
        else
            archiveSentFile();
    }
    w_.TCPSocket1().disconnectFromServer();
    app_.fmailsent = true;
}

// Exactly the description and the documents that went into the mail leave the emission folder.
// A description that cannot be archived is held, so that it is never mailed again, also after a
// restart.
void OutgoingPipeline::archiveNevoraMail(const NevoraMailRecord& record) {
    const QFileInfo description(record.description);
    app_.AppendLogFile("EMISSION \t" + logField(description.fileName()));
    ++app_.fsentcount;
    w_.statictextsentcount().setText(QString::number(app_.fsentcount));
    app_.statistiquesAdd(description.absoluteDir().dirName());
    const int failed = NevoraArchive::archive(
        record, app_.fsentfolder, [this](const QByteArray& line) { app_.AppendLogFile(line); },
        [this](const QByteArray& line) { app_.debug(line); });
    qint32& position = state_.batch().fcurrentfilenum;
    position = std::max(1, position - NevoraArchive::goneBefore(record));
    if (failed == 0 || !QFileInfo::exists(record.description)) return;
    app_.AppendLogFile("ARCHIVAGE ERR\t" + logField(description.fileName()) + "\tFichier retenu");
    const QByteArray problem = state_.hold(QFileInfo(record.description), "ARCHIVAGE ERR");
    if (!problem.isEmpty()) app_.AppendLogFile(problem);
}

// The sent file goes to the sent folder under its new name, never over another file. A file that
// cannot be archived (its source cannot be removed) is held, so that no later batch, in this run
// or after a restart, mails it twice.
void OutgoingPipeline::archiveSentFile() {
    QByteArray hex;
    App::myHexadecimal(state_.batch().fmd5, hex);
    const QString name = state_.batch().fcurrentfile.fileName();
    app_.AppendLogFile("EMISSION\t" + logField(name) + '\t' + logField(state_.batch().fnewname) +
                           '\t' + logField(state_.batch().fcurrentfolder.fileName()) +
                           state_.batch().fextra + '\t' +
                           number(state_.batch().fcurrentdataUtilsize),
                       hex);
    const QString source = state_.batch().fcurrentfile.absoluteFilePath();
    QString why;
    const bool archived =
        !app_.fsentfolder.isEmpty() &&
        DurableFile::move(source, QDir(app_.fsentfolder).filePath(state_.batch().fnewname), &why);
    if (!archived) {
        app_.AppendLogFile("ARCHIVAGE ERR\t" + logField(name) + '\t' +
                           logField(state_.batch().fnewname) + '\t' + logField(why) +
                           "\tFichier retenu");
        const QByteArray problem = state_.hold(state_.batch().fcurrentfile, "ARCHIVAGE ERR");
        if (!problem.isEmpty()) app_.AppendLogFile(problem);
    }
    app_.debug("Archivage\t" + logField(name) + '\t' + number(archived ? 0 : 1));
    ++app_.fsentcount;
    w_.statictextsentcount().setText(QString::number(app_.fsentcount));
    app_.statistiquesAdd(state_.batch().fcurrentfolder.fileName());
    app_.debug("Sent, fcurrentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
               " fcurrentfilenum=" + number(state_.batch().fcurrentfilenum));
}

// Seconds since the SMTP client last moved for the step's mail (monotonic); a batch that never
// handed a mail over counts from the stored time, which is 0 then.
double OutgoingPipeline::secondsSinceProgress() {
    if (!state_.everHandedOver())
        return static_cast<double>(Clock::current().now().toSecsSinceEpoch()) -
               state_.batch().flastsendmailtime;
    const qint64 last = std::max(state_.handOverMs(), w_.TCPSocket1().lastProgressMs());
    return static_cast<double>(Clock::current().monotonicMs() - last) / 1000.0;
}

void OutgoingPipeline::stopIfStalled() {
    const double elapsed = secondsSinceProgress();
    if (!(elapsed > kStallSeconds)) return;
    SmtpClient& smtp = w_.TCPSocket1();
    smtp.purgeQueue();
    smtp.disconnectFromServer();
    state_.outcomeKnown();
    nevora_.inFlight.reset();
    app_.fSendInProgress = false;
    app_.AppendLogFile("EMISSION ERR\tTIMEOUT",
                       "KILL Socket\t" + QByteArray::number(std::llround(elapsed)));
}

void OutgoingPipeline::sendStepTick() {
    app_.debug(app_.fFxNevora
                   ? QByteArray("timer")
                   : "timer send currentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
                         "  fmailsent =" + (app_.fmailsent ? "true" : "false"));
    if (app_.quitting() || !app_.fmailsent) return;
    if (app_.fFxNevora || state_.batch().fcurrentfoldernum >= 1) sendnextone();
}
