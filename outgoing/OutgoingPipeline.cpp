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
#include "app/DurableFile.h"
#include "app/FolderListing.h"
#include "app/Folders.h"
#include "app/GatewayLog.h"
#include "app/LogField.h"
#include "app/RoadHost.h"
#include "app/TextHelpers.h"
#include "app/TransferStatus.h"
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

OutgoingPipeline::OutgoingPipeline(RoadHost& host, SmtpClient& smtp)
    : host_(host), log_(host.log()), smtp_(smtp) {}

EmissionState& OutgoingPipeline::stateOf(EmissionPipeline* road) {
    return dynamic_cast<OutgoingPipeline&>(*road).state();
}

void OutgoingPipeline::TXProcess() {
    const GatewaySettings settings = host_.currentSettings();
    host_.status().sendStarted(Clock::current().now().time());
    state_.batch().fcurrentfilenum = 1;
    if (!QFileInfo(settings.fTxFolderItems).isDir()) {
        // Without a folder there is no batch; the flag goes down so that a later one can start.
        if (state_.firstMissingFolder(settings.fTxFolderItems))
            log_.line("EMISSION ERR\tDossier d'émission introuvable\t" +
                      logField(settings.fTxFolderItems));
        state_.batch().fcurrentfoldernum = 0;
        host_.status().setSendInProgress(false);
        return;
    }
    state_.folderFound();
    for (const QByteArray& problem :
         state_.startBatch(host_.folders().inDocuments(QString::fromLatin1(kHeldRecordName))))
        log_.line(problem);
    state_.batch().fcurrentfoldernum =
        static_cast<qint32>(FolderListing::sorted(settings.fTxFolderItems).size());
    state_.batch().fserial = 1000;
    sendnextone();
}

void OutgoingPipeline::sendnextone() {
    if (host_.currentSettings().fFxNevora)
        SendNextOneNevora();
    else
        SendNextOneNormal();
}

void OutgoingPipeline::SendNextOneNormal() {
    SendStep(host_, smtp_, state_).run();
}

// One step of the Nevora mode: the SMTP client as for an ordinary step, then the next message
// description of the emission folder, mailed with a record of what the mail carries.
void OutgoingPipeline::SendNextOneNevora() {
    host_.status().setSendInProgress(true);
    const GatewaySettings current = host_.currentSettings();
    SendStep send(host_, smtp_, state_);
    send.configureClient();
    const NevoraEmissionSettings settings{
        current.fTxFolderItems,
        host_.folders().inDocuments(QString::fromLatin1(RoutesFile::kFileName)),
        host_.folders().temp(),
        {current.femail, current.fdefaultKey, current.fKeyFolderPath,
         current.faccentsFichierAPoster, NevoraDomains::fromBuildSettings()}};
    NevoraEmissionServices services;
    services.passesOver = [this](const QFileInfo& file) { return state_.passesOver(file); };
    services.setAside = [this](const QFileInfo& file) { state_.setAside(file.absoluteFilePath()); };
    services.hold = [this](const QFileInfo& file, const QByteArray& reason) {
        holdFile(file, reason);
    };
    services.keyOf = [current](const QByteArray& text) {
        return HprimPreHeader::keyFor(text, current.fClefLigne11, current.fdefaultKey);
    };
    services.libraryText = [](const QByteArray& data, int accents) {
        return LibraryText::fromDocument(data, accents).text;
    };
    services.handOver = [this, &send](NevoraOutgoingMail&& mail) {
        state_.batch().fmessage = std::move(mail.mail);
        state_.batch().fcurrentfile = mail.description;
        nevoraInFlight_ = std::move(mail.record);
        send.handOver(mail.stepDate);
    };
    qsizetype position = state_.batch().fcurrentfilenum;
    const NevoraEmissionStep::Outcome outcome =
        NevoraEmissionStep(settings, std::move(services), log_)
            .run(position, Clock::current().now());
    state_.batch().fcurrentfilenum = static_cast<qint32>(position);
    if (outcome != NevoraEmissionStep::Outcome::HandedOver) host_.status().setSendInProgress(false);
}

void OutgoingPipeline::calcul() {
    const GatewaySettings settings = host_.currentSettings();
    if (settings.fdbhost.isEmpty()) return;
    SentCountReport& report = state_.report();
    const qint32 count = host_.status().sentCount() - report.foldsentcount();
    if (!report.send(settings.fdbhost, settings.fsitename, Clock::current().now(), count)) return;
    log_.debug("Monitor Info : " + SentCountReport::xml(count));
}

QByteArray OutgoingPipeline::ProcessPreentete(const QByteArray& text, QByteArray& first,
                                              QByteArray& second) const {
    return HprimPreHeader::fold(text, host_.currentSettings().faccentsFichierAPoster == 1, first,
                                second);
}

QByteArray OutgoingPipeline::keyfromligne11ifneeded(const QByteArray& text) const {
    const GatewaySettings settings = host_.currentSettings();
    return HprimPreHeader::keyFor(text, settings.fClefLigne11, settings.fdefaultKey);
}

void OutgoingPipeline::TCPSocket1_ConnectionEstablished(const QString& greeting) {
    log_.debug("ConnectionEtablished " + logField(greeting));
}

void OutgoingPipeline::TCPSocket1_MessageSent(const MailMessage&) {
    log_.debug("Message Sent, fcurrentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
               " fcurrentfilenum=" + number(state_.batch().fcurrentfilenum));
}

void OutgoingPipeline::TCPSocket1_ServerError(int, const QString& serverText, const MailMessage&) {
    log_.line("EMISSION ERR\t" + logField(serverText) + '\t' +
              logField(state_.batch().fcurrentfile.fileName()));
    state_.batch().fsenterror = true;
}

// A connection that failed (or made no progress for the client's time-out) ends the step like a
// refusal: the file stays, the batch passes over it and goes on.
void OutgoingPipeline::TCPSocket1_Error(int code) {
    log_.debug("smtp error " + number(code));
    if (!state_.mailInFlight()) return;
    log_.line("EMISSION ERR\t" + logField(smtp_.lastErrorString()) + '\t' +
              logField(state_.batch().fcurrentfile.fileName()));
    state_.setAside(state_.batch().fcurrentfile.absoluteFilePath());
    state_.outcomeKnown();
    nevoraInFlight_.reset();
    smtp_.purgeQueue();
    smtp_.disconnectFromServer();
    state_.batch().fmailsent = true;
}

// What is archived follows the mail that was handed over, not the mode at this moment.
void OutgoingPipeline::TCPSocket1_MailSent() {
    const bool ours = state_.mailInFlight();
    state_.outcomeKnown();
    const std::optional<NevoraMailRecord> nevora = std::exchange(nevoraInFlight_, std::nullopt);
    if (ours && state_.batch().fsenterror)
        state_.setAside(state_.batch().fcurrentfile.absoluteFilePath());
    if (ours && !state_.batch().fsenterror) {
        const GatewaySettings settings = host_.currentSettings();
        if (nevora)
            archiveNevoraMail(*nevora, settings);
        else
            archiveSentFile(settings);
    }
    smtp_.disconnectFromServer();
    state_.batch().fmailsent = true;
}

// Exactly the description and the documents that went into the mail leave the emission folder.
// A description that cannot be archived is held, so that it is never mailed again, also after a
// restart.
void OutgoingPipeline::archiveNevoraMail(const NevoraMailRecord& record,
                                         const GatewaySettings& settings) {
    const QFileInfo description(record.description);
    log_.line("EMISSION \t" + logField(description.fileName()));
    host_.status().countSent();
    host_.statistiquesAdd(description.absoluteDir().dirName());
    const int failed = NevoraArchive::archive(
        record, settings.fsentfolder, [this](const QByteArray& line) { log_.line(line); },
        [this](const QByteArray& line) { log_.debug(line); });
    qint32& position = state_.batch().fcurrentfilenum;
    position = std::max(1, position - NevoraArchive::goneBefore(record));
    if (failed == 0 || !QFileInfo::exists(record.description)) return;
    log_.line("ARCHIVAGE ERR\t" + logField(description.fileName()) + "\tFichier retenu");
    holdFile(description, "ARCHIVAGE ERR");
}

// The sent file goes to the sent folder under its new name, never over another file. A file that
// cannot be archived (its source cannot be removed) is held, so that no later batch, in this run
// or after a restart, mails it twice.
void OutgoingPipeline::archiveSentFile(const GatewaySettings& settings) {
    QByteArray hex;
    TextHelpers::myHexadecimal(state_.batch().fmd5, hex);
    const QString name = state_.batch().fcurrentfile.fileName();
    log_.line("EMISSION\t" + logField(name) + '\t' + logField(state_.batch().fnewname) + '\t' +
                  logField(state_.batch().fcurrentfolder.fileName()) + state_.batch().fextra +
                  '\t' + number(state_.batch().fcurrentdataUtilsize),
              hex);
    const QString source = state_.batch().fcurrentfile.absoluteFilePath();
    QString why;
    const bool archived =
        !settings.fsentfolder.isEmpty() &&
        DurableFile::move(source, QDir(settings.fsentfolder).filePath(state_.batch().fnewname),
                          &why);
    if (!archived) {
        log_.line("ARCHIVAGE ERR\t" + logField(name) + '\t' + logField(state_.batch().fnewname) +
                  '\t' + logField(why) + "\tFichier retenu");
        holdFile(state_.batch().fcurrentfile, "ARCHIVAGE ERR");
    }
    log_.debug("Archivage\t" + logField(name) + '\t' + number(archived ? 0 : 1));
    host_.status().countSent();
    host_.statistiquesAdd(state_.batch().fcurrentfolder.fileName());
    log_.debug("Sent, fcurrentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
               " fcurrentfilenum=" + number(state_.batch().fcurrentfilenum));
}

// Seconds since the SMTP client last moved for the step's mail (monotonic); a batch that never
// handed a mail over counts from the stored time, which is 0 then.
void OutgoingPipeline::holdFile(const QFileInfo& file, const QByteArray& reason) {
    const QByteArray problem = state_.hold(file, reason);
    if (!problem.isEmpty()) log_.line(problem);
}

double OutgoingPipeline::secondsSinceProgress() {
    if (!state_.everHandedOver())
        return static_cast<double>(Clock::current().now().toSecsSinceEpoch()) -
               state_.batch().flastsendmailtime;
    const qint64 last = std::max(state_.handOverMs(), smtp_.lastProgressMs());
    return static_cast<double>(Clock::current().monotonicMs() - last) / 1000.0;
}

void OutgoingPipeline::stopIfStalled() {
    const double elapsed = secondsSinceProgress();
    if (!(elapsed > kStallSeconds)) return;
    smtp_.purgeQueue();
    smtp_.disconnectFromServer();
    state_.outcomeKnown();
    nevoraInFlight_.reset();
    host_.status().setSendInProgress(false);
    log_.line("EMISSION ERR\tTIMEOUT", "KILL Socket\t" + QByteArray::number(std::llround(elapsed)));
}

void OutgoingPipeline::sendStepTick() {
    const bool nevora = host_.currentSettings().fFxNevora;
    const bool mailsent = state_.batch().fmailsent;
    log_.debug(nevora ? QByteArray("timer")
                      : "timer send currentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
                            "  fmailsent =" + (mailsent ? "true" : "false"));
    if (host_.quitting() || !mailsent) return;
    if (nevora || state_.batch().fcurrentfoldernum >= 1) sendnextone();
}
