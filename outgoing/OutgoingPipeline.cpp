// The emission batch: its start, the dispatch of one step, what follows a hand-over (the SMTP
// client's events close the step), the scheduler's ticks and the sent-count report.
#include "outgoing/OutgoingPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Clock.h"
#include "SmtpClient.h"
#include "app/DurableFile.h"
#include "app/FileStamp.h"
#include "app/FileVersion.h"
#include "app/FolderListing.h"
#include "app/Folders.h"
#include "app/GatewayLog.h"
#include "app/LogField.h"
#include "app/RoadHost.h"
#include "app/TextHelpers.h"
#include "app/TransferStatus.h"
#include "nevora/CopiedDocuments.h"
#include "nevora/NevoraArchive.h"
#include "nevora/NevoraEmissionStep.h"
#include "nevora/PendingArchive.h"
#include "nevora/RoutesFile.h"
#include "outgoing/HprimPreHeader.h"
#include "outgoing/LibraryText.h"
#include "outgoing/SendStep.h"
#include "outgoing/SentCountReport.h"

using namespace Qt::StringLiterals;

namespace {

// The record of held files, beside the program's other working files.
const char kHeldRecordName[] = "ZoreviMV-Retenus.txt";

constexpr double kStallSeconds = 100.0;
constexpr quint16 kSubmissionPort = 587;
constexpr quint16 kSmtpPort = 25;

QByteArray number(qint64 n) {
    return QByteArray::number(n);
}

// The server a session of settings reaches, "host:port".
QByteArray serverOf(const GatewaySettings& settings) {
    return settings.fsmtp + ':' + number(settings.fPrefsubmit ? kSubmissionPort : kSmtpPort);
}

// The emission folder as the file system spells it, as its listings name its entries.
QByteArray rootOf(const GatewaySettings& settings) {
    return QFile::encodeName(QDir(settings.fTxFolderItems).absolutePath());
}

// The record of the Nevora archive under way, beside the program's other working files.
PendingArchive pendingArchiveOf(RoadHost& host) {
    return PendingArchive(
        host.folders().inDocuments(QString::fromLatin1(PendingArchive::kFileName)));
}

// The record of the documents left in the emission folder, their copies archived, while a
// description could not tell yet whether it lists them; beside the program's other working files.
CopiedDocuments copiedDocumentsOf(RoadHost& host) {
    return CopiedDocuments(
        host.folders().inDocuments(QString::fromLatin1(CopiedDocuments::kFileName)));
}

}  // namespace

OutgoingPipeline::OutgoingPipeline(RoadHost& host, SmtpClient& smtp)
    : host_(host), log_(host.log()), smtp_(smtp) {}

OutgoingPipeline::~OutgoingPipeline() = default;

SeenUnchanged& OutgoingPipeline::nevoraSeenOf(EmissionPipeline* road) {
    return dynamic_cast<OutgoingPipeline&>(*road).nevoraRoot_.seen();
}

EmissionState& OutgoingPipeline::stateOf(EmissionPipeline* road) {
    return dynamic_cast<OutgoingPipeline&>(*road).state();
}

void OutgoingPipeline::TXProcess() {
    const GatewaySettings settings = host_.currentSettings();
    host_.status().sendStarted(Clock::current().now().time());
    batchEnded_ = false;
    state_.batch().fcurrentfilenum = 1;
    if (!QFileInfo(settings.fTxFolderItems).isDir()) {
        // Without a folder there is no batch; the flag goes down so that a later one can start.
        if (state_.firstMissingFolder(settings.fTxFolderItems))
            log_.line("EMISSION ERR\tDossier d'émission introuvable\t" +
                      logField(settings.fTxFolderItems));
        state_.batch().fcurrentfoldernum = 0;
        batchOver();
        return;
    }
    state_.folderFound();
    if (!holdEmissionFolder()) return endBatch();
    for (const QByteArray& problem :
         state_.startBatch(host_.folders().inDocuments(QString::fromLatin1(kHeldRecordName))))
        log_.line(problem);
    // What the server takes is learnt again at each batch: its limit may have been raised.
    serverSeen_.reset();
    for (const QByteArray& line : state_.loadSizeRefusals(
             host_.folders().inDocuments(QString::fromLatin1(SizeRefusals::kFileName))))
        log_.line(line);
    finishPendingArchive(settings);
    if (settings.fFxNevora) {
        settleCopiedDocuments(settings);
        QString why;
        if (!mailedDocuments().prune(&why))
            log_.line("ATTENTION\tDocuments Nevora envoyés non enregistrés\t" + logField(why));
    }
    // The steps scan the folder as these left it.
    state_.relist();
    state_.batch().fcurrentfoldernum =
        static_cast<qint32>(FolderListing::entries(settings.fTxFolderItems).size());
    state_.batch().fserial = 1000;
    sendnextone();
}

void OutgoingPipeline::sendnextone() {
    const GatewaySettings settings = host_.currentSettings();
    if (!holdEmissionFolder()) return endBatch();
    if (settings.fFxNevora)
        SendNextOneNevora();
    else
        SendNextOneNormal();
}

void OutgoingPipeline::SendNextOneNormal() {
    host_.status().setSendInProgress(true);
    const GatewaySettings settings = host_.currentSettings();
    configureClient(settings);
    const KeptMails::Shape shape = KeptMails::Shape::of(settings);
    SendStep step(
        {settings, host_.folders().temp(), host_.folders().documents(), serverLimit(settings)},
        state_, log_,
        [this, shape](OutgoingMail&& mail) {
            const FolderEntry file = mail.record.file;
            const QDateTime stepDate = mail.stepDate;
            handOver({std::move(mail), shape}, file, stepDate);
        },
        [this](const FolderEntry& file) { return serverReachedFor(file); });
    const SendStep::Outcome outcome = step.run();
    if (outcome != SendStep::Outcome::HandedOver)
        stepEnded(outcome == SendStep::Outcome::AwaitsServer);
}

SizeRefusals::ServerLimit OutgoingPipeline::serverLimit(const GatewaySettings& settings) const {
    if (smtp_.sessionReady()) return {true, smtp_.sizeLimit()};
    if (serverSeen_ && serverSeen_->server == serverOf(settings)) return {true, serverSeen_->limit};
    return {};
}

bool OutgoingPipeline::serverReachedFor(const FolderEntry& file) {
    if (smtp_.sessionReady()) return true;
    inFlightFile_ = file;
    return false;
}

void OutgoingPipeline::stepEnded(bool awaitsServer) {
    if (awaitsServer) return reachServer();
    // A session reached for files that then could not go is not kept open.
    if (smtp_.sessionReady()) smtp_.disconnectFromServer();
    batchOver();
}

void OutgoingPipeline::reachServer() {
    mailsentBeforeReaching_ = state_.batch().fmailsent;
    state_.batch().fmailsent = false;
    state_.reachingServer(Clock::current().monotonicMs());
    log_.debug("Connexion au serveur avant cryptage\t" + logField(inFlightFile_.displayName()));
    smtp_.openSession();
}

// A document refused for its size that this batch passed over before any session told the
// limit is judged again by this one's.
void OutgoingPipeline::serverTold() {
    serverSeen_ = ServerSeen{serverOf(host_.currentSettings()), smtp_.sizeLimit()};
    state_.backToSessionWaiter();
}

// The server can take a mail: the step that waited for it is taken again and builds its mail
// for this session.
void OutgoingPipeline::TCPSocket1_SessionReady() {
    if (!state_.reachingServer()) return;
    state_.outcomeKnown();
    serverTold();
    // A step that then finds nothing to send leaves the road as it found it: in the Nevora mode
    // the next tick goes on.
    state_.batch().fmailsent = mailsentBeforeReaching_;
    if (host_.quitting()) {
        smtp_.disconnectFromServer();
        state_.batch().fmailsent = true;
        batchOver();
        return;
    }
    sendnextone();
}

void OutgoingPipeline::endBatch() {
    batchEnded_ = true;
    state_.batch().fcurrentfoldernum = 0;
    batchOver();
}

void OutgoingPipeline::batchOver() {
    host_.status().setSendInProgress(false);
}

// The folder stays held after the batch, until the program ends: another gateway never mails
// a file whose fate only this one knows (held, kept for a later attempt, refused for its size).
bool OutgoingPipeline::holdEmissionFolder() {
    return host_.holdEmissionFolder();
}

void OutgoingPipeline::configureClient(const GatewaySettings& settings) {
    smtp_.setHost(QString::fromUtf8(settings.fsmtp));
    smtp_.setPort(settings.fPrefsubmit ? kSubmissionPort : kSmtpPort);
    if (settings.fCheckBoxAuth) {
        smtp_.setUsername(QString::fromUtf8(settings.fcomptepop3));
        smtp_.setPassword(QString::fromUtf8(settings.fpassword));
        log_.debug("SMTP Auth ON");
    } else {
        // Without authentication no account of an earlier setting goes to the server.
        smtp_.clearCredentials();
    }
}

void OutgoingPipeline::handOver(KeptMails::Kept&& mail, const FolderEntry& file,
                                const QDateTime& stepDate) {
    inFlightFile_ = file;
    refusedForSize_ = false;
    state_.batch().fmailsent = false;
    smtp_.appendMessage(KeptMails::messageOf(mail.mail));
    inFlight_ = std::move(mail);
    state_.batch().fsenterror = false;
    state_.batch().flastsendmailtime = static_cast<double>(stepDate.toSecsSinceEpoch());
    state_.handedOver(Clock::current().monotonicMs());
    state_.triedDespiteSize(file.path);
    smtp_.sendMail();
    log_.debug("sendmail");
}

void OutgoingPipeline::keepInFlight() {
    if (inFlight_ && state_.keptMails().keep(std::move(*inFlight_)) == KeptMails::Keeping::LeftOut)
        log_.line(
            "ATTENTION\tMessage non gardé après l'échec de l'envoi (limite atteinte), crypté "
            "à nouveau au prochain envoi\t" +
            logField(inFlightFile_.displayName()));
    inFlight_.reset();
}

// Only a file that still stands as the mail read it holds the refused content; one changed in
// flight is a new version, which goes at the next batch.
void OutgoingPipeline::rememberRefusedForSize() {
    const std::optional<KeptMails::Kept> refused = std::exchange(inFlight_, std::nullopt);
    if (!refused) return;
    QByteArray path;
    QList<QByteArray> alongWith;
    bool stands = false;
    if (const auto* nevora = std::get_if<NevoraOutgoingMail>(&refused->mail)) {
        path = nevora->record.description;
        for (const QByteArray& document : nevora->record.documents) {
            if (document != path && nevora->versions.contains(document)) alongWith << document;
        }
        stands = FileVersion::allStand(nevora->versions);
    }
    if (const auto* ordinary = std::get_if<OutgoingMail>(&refused->mail)) {
        path = ordinary->record.file.path;
        stands = ordinary->record.version.standsAt(path);
    }
    if (!stands) return;
    const std::optional<QByteArray> digest =
        SizeRefusals::digestOf(QList<QByteArray>{path} + alongWith);
    if (!digest) return;
    log_.line(
        "EMISSION ERR\tRefusé par le serveur pour sa taille, retenu jusqu'à sa modification ou un "
        "serveur annonçant une limite plus grande\t" +
        logField(FolderEntry::named(path).shownName()));
    const QByteArray problem = state_.refuseForSize(path, alongWith, *digest, refusedUnder_);
    if (!problem.isEmpty()) log_.line(problem);
}

// One step of the Nevora mode: the SMTP client as for an ordinary step, then the next message
// description of the emission folder, mailed with a record of what the mail carries.
void OutgoingPipeline::SendNextOneNevora() {
    // A step the timer runs after the batch ended looks at the folder as it stands now.
    if (!host_.status().sendInProgress()) state_.relist();
    host_.status().setSendInProgress(true);
    const GatewaySettings current = host_.currentSettings();
    configureClient(current);
    const QString routes = host_.folders().inDocuments(QString::fromLatin1(RoutesFile::kFileName));
    // The routes as the step will read them: mails kept under other routes are built afresh.
    const KeptMails::Shape shape =
        KeptMails::Shape::of(current, FileVersion::digestOfFile(QFile::encodeName(routes)));
    const NevoraEmissionSettings settings{
        current.fTxFolderItems,
        routes,
        host_.folders().temp(),
        {current.femail, current.fdefaultKey, current.fKeyFolderPath,
         current.faccentsFichierAPoster, NevoraDomains::fromBuildSettings()},
        smtp_.sessionReady() ? smtp_.sizeLimit() : std::optional<qint64>(),
        host_.folders().documents(),
        current.fsentfolder};
    NevoraEmissionServices services;
    // A document whose copy was archived while a description could not tell yet whether it lists
    // it is no description of its own.
    const CopiedDocuments copied = loadCopiedDocuments();
    services.passesOver = [this, copied, server = serverLimit(current)](const FolderEntry& file) {
        return state_.passesOver(file) || copied.holds(file.path) ||
               state_.refusedForSize(file, server) || waitsForItsDescription(file);
    };
    services.setAside = [this](const FolderEntry& file) { state_.setAside(file.path); };
    services.hold = [this](const FolderEntry& file, const QByteArray& reason,
                           const QList<QByteArray>& documents) {
        holdFile(file, reason, documents);
    };
    services.keyOf = [current](const QByteArray& text) {
        return HprimPreHeader::keyFor(text, current.fClefLigne11, current.fdefaultKey);
    };
    services.libraryText = [](const QByteArray& data, int accents) {
        return LibraryText::fromDocument(data, accents);
    };
    services.handOver = [this, shape](NevoraOutgoingMail&& mail) {
        const FolderEntry description = mail.description;
        const QDateTime stepDate = mail.stepDate;
        handOver({std::move(mail), shape}, description, stepDate);
    };
    services.keptMail = [this, shape](const FolderEntry& description) {
        return state_.keptMails().take<NevoraOutgoingMail>(description.path, shape);
    };
    services.serverReached = [this](const FolderEntry& description) {
        return serverReachedFor(description);
    };
    services.listed = &nevoraRoot_.listed();
    services.seen = &nevoraRoot_.seen();
    const QByteArray root = rootOf(current);
    services.listing = [this, root]() -> const QList<FolderEntry>& {
        QList<FolderEntry>& listing = nevoraListing(root);
        // Unwatched, the archive looks at the whole folder before each mail's files move, and a
        // description is looked at when it is taken.
        nevoraRoot_.lookAgain(root, listing, Clock::current().now(),
                              WatchedRoot::Unwatched::LookAtWhatIsTaken);
        return listing;
    };
    services.standsAsListed = [this, root](const FolderEntry& entry) {
        return nevoraRoot_.standsAsListed(entry, nevoraListing(root), Clock::current().now());
    };
    qsizetype position = state_.batch().fcurrentfilenum;
    const NevoraEmissionStep::Outcome outcome =
        NevoraEmissionStep(settings, std::move(services), log_, nevoraNotices_)
            .run(position, Clock::current().now());
    state_.batch().fcurrentfilenum = static_cast<qint32>(position);
    if (outcome != NevoraEmissionStep::Outcome::HandedOver)
        stepEnded(outcome == NevoraEmissionStep::Outcome::AwaitsServer);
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

void OutgoingPipeline::TCPSocket1_ServerError(int code, const QString& serverText,
                                              const MailMessage& mail) {
    // A refusal that may pass keeps its mail for the next batches: said again only the next day.
    const QByteArray line =
        "EMISSION ERR\t" + logField(serverText) + '\t' + logField(inFlightFile_.displayName());
    if (refusalLines_.firstToday(line)) log_.line(line);
    state_.batch().fsenterror = true;
    refusedUnder_ = smtp_.sizeLimit();
    refusedForSize_ = saysTooBig(code, serverText, mail);
}

// A refusal for size is one the server names as such, by the enhanced code of a message too big
// (5.3.4, and 5.2.3 "message length exceeds administrative limit", as large providers answer;
// qmail writes it "#5.3.4" inside brackets), or one of a mail over the limit it advertised. A 552
// that says neither (a bare one, a mailbox over its quota, qmail's "(#5.2.2 ...)") may pass: the
// mail is kept as it was built and goes again at a later batch.
bool OutgoingPipeline::saysTooBig(int code, const QString& serverText,
                                  const MailMessage& mail) const {
    static const QRegularExpression tooBig(u"(^|[\\s(#])5\\.(3\\.4|2\\.3)(\\s|\\)|$)"_s);
    if (tooBig.match(serverText).hasMatch()) return true;
    return code >= 500 && refusedUnder_ && SmtpClient::wireSize(mail) > *refusedUnder_;
}

// A connection that failed (or made no progress for the client's time-out), or a session refused
// before it could take the mail, ends the step like a refusal: the file stays, passed over. It
// ends the batch too: the server is away, and no further step builds a mail for it.
void OutgoingPipeline::TCPSocket1_Error(int code) {
    log_.debug("smtp error " + number(code));
    if (!state_.mailInFlight()) return;
    log_.line("EMISSION ERR\t" + logField(smtp_.lastErrorString()) + '\t' +
              logField(inFlightFile_.displayName()));
    state_.setAside(inFlightFile_.path);
    state_.outcomeKnown();
    keepInFlight();
    smtp_.purgeQueue();
    smtp_.disconnectFromServer();
    state_.batch().fmailsent = true;
    endBatch();
}

// What is archived follows the mail that was handed over, not the mode at this moment.
void OutgoingPipeline::TCPSocket1_MailSent() {
    const bool ours = state_.mailInFlight();
    state_.outcomeKnown();
    if (ours && state_.batch().fsenterror) {
        state_.setAside(inFlightFile_.path);
        if (std::exchange(refusedForSize_, false))
            rememberRefusedForSize();
        else
            keepInFlight();
    }
    const std::optional<KeptMails::Kept> sent = std::exchange(inFlight_, std::nullopt);
    if (ours && !state_.batch().fsenterror && sent) {
        const GatewaySettings settings = host_.currentSettings();
        if (const auto* nevora = std::get_if<NevoraOutgoingMail>(&sent->mail)) {
            state_.sentDespiteSize(nevora->record.description);
            archiveNevoraMail(*nevora, settings);
        }
        if (const auto* ordinary = std::get_if<OutgoingMail>(&sent->mail)) {
            state_.sentDespiteSize(ordinary->record.file.path);
            archiveSentFile(ordinary->record, settings);
        }
    }
    // A kept mail goes without a step waiting for the session: its session tells the limit too.
    if (ours) serverTold();
    smtp_.disconnectFromServer();
    state_.batch().fmailsent = true;
}

// Exactly the description and the documents that went into the mail leave the emission folder.
// What the mail carried is recorded first, so that a program stopped before the archive is done
// finishes it at its next start.
void OutgoingPipeline::archiveNevoraMail(const NevoraOutgoingMail& mail,
                                         const GatewaySettings& settings) {
    const NevoraMailRecord& record = mail.record;
    // Whatever stays of the mail's documents stays known as such, also after a restart.
    const auto remembered = qScopeGuard([&] { rememberMailed(record.documents); });
    const auto counted = [&] {
        log_.line("EMISSION \t" + logField(FolderEntry::named(record.description).shownName()));
        host_.status().countSent();
        // Counted under the name of the folder the description lay in, the emission root.
        host_.statistiquesAdd(
            QFileInfo(QFile::decodeName(record.description)).absoluteDir().dirName());
    };
    // A description or a document rewritten since the mail read it: the description goes again
    // with every document it lists, so none of them leaves the emission folder. One whose
    // metadata alone was touched is the one the mail carried.
    const QList<QByteArray> changed = FileVersion::changed(mail.versions);
    if (!changed.isEmpty()) {
        counted();
        for (const QByteArray& path : changed) leaveChanged(path);
        state_.setAside(record.description);
        return;
    }
    const PendingArchive pending = pendingArchiveOf(host_);
    listRootAsItStands(record.description);
    const NevoraArchive::Plan plan =
        NevoraArchive::plan(record, settings.fsentfolder, {}, mail.versions, &nevoraRoot_.listed());
    QString why;
    if (!pending.begin(plan, &why))
        log_.line("ATTENTION\tArchivage non enregistré\t" + logField(why));
    counted();
    moveNevoraFiles(plan, settings, false);
    qint32& position = state_.batch().fcurrentfilenum;
    position = std::max(1, position - NevoraArchive::goneBefore(record));
    // What left the emission folder leaves the batch's listing of it.
    for (const QByteArray& path : record.documents + QList<QByteArray>{record.description})
        if (!FolderEntry::at(path)) state_.left(path);
    if (!pending.end(&why)) log_.line("ATTENTION\tArchivage non effacé\t" + logField(why));
}

// The batch's listing of the emission folder, with the files that landed since and without those
// gone, each description changed since read again (only what changed is looked at, where the
// kernel tells what did), is what the archive judges by: a description written or rewritten since
// that lists a document keeps it for its own mail.
void OutgoingPipeline::listRootAsItStands(const QByteArray& description) {
    const QByteArray root = description.left(description.lastIndexOf('/'));
    nevoraRoot_.lookAgain(root, nevoraListing(root), Clock::current().now());
}

QList<FolderEntry>& OutgoingPipeline::nevoraListing(const QByteArray& root) {
    return state_.listingOf(root, [&] { return nevoraRoot_.list(root, Clock::current().now()); });
}

// The mail was sent and counted before the program stopped: only its files are left to move.
void OutgoingPipeline::finishPendingArchive(const GatewaySettings& settings) {
    const PendingArchive pending = pendingArchiveOf(host_);
    const PendingArchive::Reading reading = pending.read();
    if (reading.state == PendingArchive::Reading::State::None) return;
    if (reading.state == PendingArchive::Reading::State::Damaged) {
        // Nothing in it can be trusted: it is said once, and the next mail's record replaces it.
        if (!std::exchange(pendingArchiveDamageSaid_, true))
            log_.line("ATTENTION\tArchivage en cours illisible\t" + logField(pending.path()) +
                      '\t' + logField(reading.why));
        return;
    }
    QString why;
    QList<QByteArray> documents = reading.remaining.moves.documents + reading.changed;
    for (const NevoraArchive::Copy& c : reading.remaining.copies) documents << c.document;
    const auto remembered = qScopeGuard([&] { rememberMailed(documents); });
    for (const QByteArray& path : reading.changed) leaveChanged(path);
    if (!reading.keptBack.isEmpty()) state_.setAside(reading.keptBack);
    if (!reading.remaining.moves.description.isEmpty()) {
        log_.line("ARCHIVAGE REPRIS\t" +
                  logField(FolderEntry::named(reading.remaining.moves.description).shownName()));
        // Copies planned into the sent folder stay as planned; what was to move is planned again
        // (a record written before copies were planned decides only now which of its documents
        // are copied).
        const NevoraArchive::Plan plan =
            NevoraArchive::plan(reading.remaining.moves, settings.fsentfolder,
                                reading.remaining.copies, reading.remaining.carried);
        if (!pending.begin(plan, &why))
            log_.line("ATTENTION\tArchivage non enregistré\t" + logField(why));
        moveNevoraFiles(plan, settings, true);
    }
    if (!pending.end(&why)) log_.line("ATTENTION\tArchivage non effacé\t" + logField(why));
}

// A description that cannot be archived is held, so that it is never mailed again, also after a
// restart. A document copied although no other description lists it is recorded before its copy
// is made, so that it is settled once the descriptions can tell, also after a stop.
void OutgoingPipeline::moveNevoraFiles(const NevoraArchive::Plan& plan,
                                       const GatewaySettings& settings, bool listRoot) {
    const QByteArray& description = plan.moves.description;
    if (listRoot) listRootAsItStands(description);
    CopiedDocuments copied = loadCopiedDocuments();
    QString why;
    if (!copied.recordUnclaimed(plan, nevoraRoot_.listed(), &why)) copiedDocumentsNotSaved(why);
    const int failed = NevoraArchive::archive(
        plan, settings.fsentfolder, [this](const QByteArray& line) { log_.line(line); },
        [this](const QByteArray& line) { log_.debug(line); },
        [&](const QByteArray& path) {
            leaveChanged(path);
            // The description stays to go again, with the next batch.
            state_.setAside(description);
        });
    if (!copied.forget(plan.moves.documents, &why)) copiedDocumentsNotSaved(why);
    if (failed == 0) return;
    const std::optional<FolderEntry> left = FolderEntry::at(plan.moves.description);
    if (!left) return;
    // Held as the mail carried it, when it still is; rewritten since, it goes as a new version.
    const auto carried = plan.carried.constFind(description);
    if (carried != plan.carried.cend() && !carried->standsAt(description)) return;
    log_.line("ARCHIVAGE ERR\t" + logField(left->shownName()) + "\tFichier retenu");
    holdFile(*left, "ARCHIVAGE ERR", {},
             carried == plan.carried.cend() ? std::nullopt : std::optional<FileVersion>(*carried));
}

CopiedDocuments OutgoingPipeline::loadCopiedDocuments() {
    CopiedDocuments copied = copiedDocumentsOf(host_);
    QString why;
    // Nothing in it can be trusted: it is said once, and the next record replaces it.
    if (!copied.load(&why) && !std::exchange(copiedDocumentsDamageSaid_, true))
        log_.line("ATTENTION\tCopies Nevora illisibles\t" + logField(copied.path()) + '\t' +
                  logField(why));
    return copied;
}

void OutgoingPipeline::copiedDocumentsNotSaved(const QString& why) {
    log_.line("ATTENTION\tCopies Nevora non enregistrées\t" + logField(why));
}

// A document copied while a description could not tell whether it lists it leaves the emission
// folder once every description can tell and none lists it.
void OutgoingPipeline::settleCopiedDocuments(const GatewaySettings& settings) {
    CopiedDocuments copied = loadCopiedDocuments();
    if (copied.isEmpty()) return;
    const QList<FolderEntry> entries = FolderListing::entries(settings.fTxFolderItems);
    nevoraRoot_.seen().look(entries);
    nevoraRoot_.listed().update(entries, Clock::current().now(), &nevoraRoot_.seen());
    QString why;
    if (!copied.settle(
            entries, nevoraRoot_.listed(), [this](const QByteArray& line) { log_.line(line); },
            &why))
        copiedDocumentsNotSaved(why);
}

// The sent file goes to the sent folder under its new name, never over another file. A file that
// cannot be archived (its source cannot be removed) is held, so that no later batch, in this run
// or after a restart, mails it twice.
void OutgoingPipeline::archiveSentFile(const OutgoingMailRecord& record,
                                       const GatewaySettings& settings) {
    QByteArray hex;
    TextHelpers::myHexadecimal(record.md5, hex);
    const QString name = record.file.displayName();
    log_.line("EMISSION\t" + logField(name) + '\t' + logField(record.newName) + '\t' +
                  logField(record.folder) + record.extra + '\t' + number(record.size),
              hex);
    // Rewritten or replaced since the mail read it (a file gone fails the move, as it did); its
    // metadata alone touched, it is the document the mail carried.
    const std::optional<FileStamp> now = FileStamp::of(record.file.path);
    if (now && !record.version.standsAs(record.file.path, now)) {
        leaveChanged(record.file.path);
    } else {
        QString why;
        const bool archived =
            !settings.fsentfolder.isEmpty() &&
            DurableFile::move(record.file.path, QDir(settings.fsentfolder).filePath(record.newName),
                              &why);
        if (!archived) {
            log_.line("ARCHIVAGE ERR\t" + logField(name) + '\t' + logField(record.newName) + '\t' +
                      logField(why) + "\tFichier retenu");
            holdFile(record.file, "ARCHIVAGE ERR", {}, record.version);
        } else {
            // The same index of the folder now holds the next file.
            state_.left(record.file.path);
        }
        log_.debug("Archivage\t" + logField(name) + '\t' + number(archived ? 0 : 1));
    }
    host_.status().countSent();
    host_.statistiquesAdd(record.folder);
    log_.debug("Sent, fcurrentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
               " fcurrentfilenum=" + number(state_.batch().fcurrentfilenum));
}

MailedDocuments& OutgoingPipeline::mailedDocuments() {
    if (nevoraMailed_) return *nevoraMailed_;
    nevoraMailed_.emplace(
        host_.folders().inDocuments(QString::fromLatin1(MailedDocuments::kFileName)));
    QString why;
    // Nothing in it can be trusted: it is said, and the next change replaces it.
    if (!nevoraMailed_->load(&why))
        log_.line("ATTENTION\tDocuments Nevora envoyés illisibles\t" +
                  logField(nevoraMailed_->path()) + '\t' + logField(why));
    return *nevoraMailed_;
}

void OutgoingPipeline::rememberMailed(const QList<QByteArray>& documents) {
    QString why;
    if (!mailedDocuments().add(documents, &why))
        log_.line("ATTENTION\tDocuments Nevora envoyés non enregistrés\t" + logField(why));
}

bool OutgoingPipeline::waitsForItsDescription(const FolderEntry& file) {
    if (!mailedDocuments().contains(file.path)) return false;
    const QByteArray line =
        "EMISSION ERR\tDocument d'un message déjà envoyé, en attente d'une description qui le "
        "liste\t" +
        logField(file.shownName());
    if (nevoraNotices_.waits(file, line)) log_.line(line);
    return true;
}

// The mail went with the file as it was read; what lies there now was never mailed.
void OutgoingPipeline::leaveChanged(const QByteArray& path) {
    log_.line("ATTENTION\tFichier modifié pendant l'envoi, laissé pour le prochain envoi\t" +
              logField(FolderEntry::named(path).shownName()));
    state_.setAside(path);
}

// Holds a file that retrying cannot help, logging what keeps the record from taking it.
void OutgoingPipeline::holdFile(const FolderEntry& file, const QByteArray& reason,
                                const QList<QByteArray>& alongWith,
                                const std::optional<FileVersion>& version) {
    const QByteArray problem = state_.hold(file, reason, alongWith, version);
    if (!problem.isEmpty()) log_.line(problem);
}

// Seconds since the SMTP client last moved for the step's mail (monotonic); a batch that never
// handed a mail over counts from the stored time, which is 0 then.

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
    keepInFlight();
    batchOver();
    log_.line("EMISSION ERR\tTIMEOUT", "KILL Socket\t" + QByteArray::number(std::llround(elapsed)));
}

void OutgoingPipeline::sendStepTick() {
    const bool nevora = host_.currentSettings().fFxNevora;
    const bool mailsent = state_.batch().fmailsent;
    log_.debug(nevora ? QByteArray("timer")
                      : "timer send currentfoldernum=" + number(state_.batch().fcurrentfoldernum) +
                            "  fmailsent =" + (mailsent ? "true" : "false"));
    if (host_.quitting() || !mailsent || batchEnded_) return;
    if (nevora || state_.batch().fcurrentfoldernum >= 1) sendnextone();
}
