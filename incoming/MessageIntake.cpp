#include "incoming/MessageIntake.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

#include "Pop3Client.h"
#include "app/DurableFile.h"
#include "app/GatewayLog.h"
#include "app/KeyFolderReadable.h"
#include "app/LogField.h"
#include "app/PluginBindings.h"
#include "app/RoadHost.h"
#include "app/TransferStatus.h"
#include "incoming/AttachmentStep.h"
#include "incoming/BodyStep.h"
#include "incoming/IncomingErrorFolder.h"
#include "incoming/MonitoringReply.h"
#include "incoming/NevoraIntake.h"
#include "incoming/ReceivedMessage.h"
#include "incoming/ReceptionNames.h"
#include "incoming/ReceptionRun.h"

namespace {

// A write wait's cause: the error's name (a text of the system's, without TAB).
constexpr QByteArrayView kWriteCause = "écriture ";

void writeLog(RoadHost& host, const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines) host.log().line(line);
}

void logLeftOnServer(RoadHost& host, const QString& stamp, const QByteArray& why) {
    host.log().line("RECEPTION ERR\tMessage laissé sur le serveur\t" + stamp.toUtf8() + '\t' + why);
}

// A staged file of the message went (removed by a tool, or by a program that took it for its
// own) before it was put in place: the message is not delivered, so nothing of it stays, neither
// hidden nor in place (what the application took already excepted), and it is taken again from
// the server.
void takeBack(RoadHost& host, const DeliveryRecord::Entry& entry,
              const QList<StagedFiles::Item>& published, const QString& missing) {
    host.log().line("RECEPTION ERR\tFichier temporaire disparu, message repris du serveur\t" +
                    entry.stamp.toUtf8() + '\t' + logField(missing));
    // What cannot be taken back under its hidden name goes from its final name below.
    StagedFiles::withdraw(published);
    QStringList left;
    for (const StagedFiles::Item& item : entry.items) {
        // Still hidden (staged, or taken back just now), it goes from there; else it was put in
        // place by an earlier attempt, or before a stop, and goes from its final name.
        const QFileInfo hidden(item.hidden);
        const bool staged = !item.hidden.isEmpty() && (hidden.exists() || hidden.isSymLink());
        const QString& path = staged ? item.hidden : item.finalPath;
        if (staged && !StagedFiles::removeReservation(item)) left << item.finalPath;
        if (!DurableFile::removeTree(path)) left << path;
    }
    for (const QString& path : left) host.log().line(notRemovedLine(path));
}

void forgetPending(ReceptionRun& run, DeliveryRecord& record, const DeliveryRecord::Key& key) {
    record.forget(key);
    run.saveRecord(record);
}

using Publish = StagedFiles::Publish;
using Renames = DeliveryRecord::Entry::Renames;

// The items a failed publish put in place are recorded so (without hidden name): a later run
// knows them delivered even once the application that polls the folder has taken them. The
// renames are recorded as not begun again when the others are seen standing, none of them linked
// under its final name too, or are known not in place (a staged name gone before its rename): the
// next attempt then tells a name gone meanwhile as removed, not as put in place.
bool notePublished(ReceptionRun& run, DeliveryRecord& record, const DeliveryRecord::Key& key,
                   DeliveryRecord::Entry entry, const QList<StagedFiles::Item>& published,
                   Publish outcome) {
    for (StagedFiles::Item& item : entry.items)
        if (published.contains(item)) item.hidden.clear();
    QString why;
    const bool notBegun =
        outcome == Publish::Missing || (StagedFiles::stand(entry.items, &why) == Publish::Done &&
                                        !StagedFiles::linkedInPlace(entry.items));
    entry.renames = notBegun ? Renames::NotBegun : Renames::Begun;
    record.setPending(key, entry);
    return run.saveRecord(record);
}

// Puts the items of a message recorded pending in place. A staged name gone while nothing but
// this call renames them takes the message back whole, once that is recorded; a failure is
// recorded so that the next run goes on from there.
Publish publishRecorded(ReceptionRun& run, DeliveryRecord& record, const DeliveryRecord::Key& key,
                        const DeliveryRecord::Entry& entry, StagedFiles::Gone gone, QString* why) {
    QList<StagedFiles::Item> published;
    const Publish outcome = StagedFiles::publish(entry.items, gone, why, &published);
    if (outcome == Publish::Done) return outcome;
    // Unrecorded, nothing is undone: the record still says the renames had begun.
    if (!notePublished(run, record, key, entry, published, outcome)) return Publish::Failed;
    if (outcome == Publish::Missing) {
        takeBack(run.host(), entry, published, *why);
        forgetPending(run, record, key);
    }
    return outcome;
}

// What follows the renames of a message's files: its log lines and, when it delivered
// something, its count; once, however many runs of the program it takes to record it done.
void announce(ReceptionRun& run, const DeliveryRecord::Key& key,
              const DeliveryRecord::Entry& entry) {
    if (!run.announce(key)) return;
    writeLog(run.host(), entry.logLines);
    if (entry.delivered) run.host().status().countReceived();
}

bool notFinished(RoadHost& host, const DeliveryRecord::Entry& entry, const QString& why) {
    host.log().line("RECEPTION ERR\tMessage en attente non terminé\t" + entry.stamp.toUtf8() +
                    '\t' + logField(why));
    return false;
}

// The message is done: false when that cannot be recorded, and it waits on the server.
bool recordDone(ReceptionRun& run, DeliveryRecord& record, const DeliveryRecord::Key& key,
                const DeliveryRecord::Entry& entry) {
    record.setDone(key, entry);
    if (!run.saveRecord(record)) return false;
    run.recordedDone(key);
    return true;
}

}  // namespace

void ReceivedMessage::debug(const QByteArray& line) {
    if (host.log().debugOn()) log(line);
}

void ReceivedMessage::remove(const QString& path) {
    if (!DurableFile::removeTree(path)) log(notRemovedLine(path));
}

QByteArray notRemovedLine(const QString& path) {
    return "RECEPTION ERR\tSuppression impossible\t" + logField(path);
}

QByteArray writeWaitCause(int error) {
    const char* name = strerrorname_np(error);
    return kWriteCause.toByteArray() + (name ? QByteArray(name) : QByteArray::number(error));
}

bool ReceivedMessage::refusedForGood(int error) {
    if (DurableFile::refusedForGood(error)) return true;
    if (lastingWriteCause != writeWaitCause(error)) return false;
    if (!toldLastingWrite)
        log("RECEPTION ERR\tÉcriture impossible depuis un jour, message traité sans l'attendre\t" +
            stamp.toUtf8() + '\t' + lastingWriteCause->mid(kWriteCause.size()));
    toldLastingWrite = true;
    return true;
}

QByteArray refusedLine(const QByteArray& item, const QString& why) {
    return "RECEPTION ERR\tRefusé par le disque de réception\t" + item + '\t' + logField(why);
}

KeyUnreadableNow::KeyUnreadableNow(std::int32_t code, KeyFolderReadable::Fault fault)
    : ReceptionFailure("Clefs illisibles pour le moment, message repris plus tard\t" +
                       QByteArray::number(code) + GatewayLog::meaningOf(code) + '\t' +
                       logField(QFile::decodeName(fault.path)) + '\t' + fault.why),
      fault_(std::move(fault)) {}

void ReceivedMessage::waitIfKeysUnreadable(std::int32_t code, const QList<QByteArray>& keys) {
    if (code == 0) return;
    std::optional<KeyFolderReadable::Fault> fault =
        KeyFolderReadable::firstFault(settings.fKeyFolderPath, keys);
    if (!fault) return;
    if (fault != lastingKeyFault) throw KeyUnreadableNow(code, std::move(*fault));
    log("RECEPTION ERR\tClef illisible depuis un jour, message traité sans l'attendre\t" +
        stamp.toUtf8() + '\t' + logField(QFile::decodeName(fault->path)) + '\t' + fault->why);
}

QList<QByteArray> ReceivedMessage::linesWhenGivenUp() const {
    QList<QByteArray> lines = logLines;
    for (const QByteArray& published : publishedOnly) lines.removeOne(published);
    return lines;
}

MessageIntake::MessageIntake(ReceptionRun& run, const MailMessage& mail, DeliveryRecord* record,
                             std::optional<DeliveryRecord::Key> key)
    : run_(run), host_(run.host()), mail_(mail), record_(record), key_(std::move(key)) {}

bool MessageIntake::handle() {
    const GatewaySettings settings = host_.currentSettings();
    MorvellaClass library;
    MorvellaPrivateClass privateLibrary;
    const QByteArray replyTo = ReceptionNames::replyToLocalPart(mail_.replyTo());
    ReceivedMessage message{.mail = mail_,
                            .settings = settings,
                            .host = host_,
                            .body = mail_.plainTextBody(),
                            .stamp = takeStamp(settings, replyTo),
                            .replyTo = replyTo,
                            .senderFolder = {},
                            .root = {},
                            .library = &library,
                            .privateLibrary = &privateLibrary,
                            .files = StagedFiles(run_.stagingMark()),
                            .logLines = {},
                            .publishedOnly = {},
                            .lastingKeyFault = lastingKeyFault(),
                            .lastingWriteCause = lastingWriteCause()};
    try {
        if (MonitoringReply::isRequest(message.body)) {
            MonitoringReply::answer(message);
            IncomingErrorFolder::keepRequestAttachments(message);
        } else if (settings.fFxNevora) {
            NevoraIntake::handle(message);
        } else {
            ordinary(message);
        }
        // Nothing the message carried is dropped silently.
        const QList<MailAttachment> texts = mail_.otherTextParts();
        for (int i = 0; i < texts.size(); ++i)
            IncomingErrorFolder::keepTextPart(message, i, texts[i]);
        IncomingErrorFolder::keepMessageWithUnreadContent(message);
    } catch (const KeyUnreadableNow& failure) {
        // Said once a day while the message waits: the next runs take it again without a word.
        if (run_.waitForKeys(digestOfMail(), failure.fault()))
            return giveUp(message, QByteArray(failure.what()));
        message.files.discard();
        return false;
    } catch (const WriteFailure& failure) {
        // A cause that may pass: the message waits on the server, said when the wait begins. A
        // day later the same cause is judged lasting (ReceivedMessage::refusedForGood) and the
        // message takes the road of a refused item; only a road that fails too (the error folder
        // on the same full disk) keeps it here, said once a day, nothing lost.
        if (run_.waitSaidToday(digestOfMail(), writeWaitCause(failure.error())))
            return giveUp(message, QByteArray(failure.what()));
        for (const QString& path : message.files.discard()) host_.log().line(notRemovedLine(path));
        return false;
    } catch (const ReceptionFailure& failure) {
        return giveUp(message, QByteArray(failure.what()));
    }
    return deliver(message);
}

std::optional<KeyFolderReadable::Fault> MessageIntake::lastingKeyFault() {
    if (!run_.anyWaits()) return std::nullopt;
    return run_.lastingKeyFault(digestOfMail());
}

std::optional<QByteArray> MessageIntake::lastingWriteCause() {
    if (!run_.anyWaits()) return std::nullopt;
    std::optional<QByteArray> cause = run_.lastingCause(digestOfMail());
    if (!cause || !cause->startsWith(kWriteCause)) return std::nullopt;
    return cause;
}

const QByteArray& MessageIntake::digestOfMail() {
    if (digest_.isEmpty()) digest_ = DeliveryRecord::digestOf(mail_.asReceived());
    return digest_;
}

// The message stays on the server: what it wrote is removed, what it did is logged.
bool MessageIntake::giveUp(ReceivedMessage& message, const QByteArray& why) {
    const QStringList left = message.files.discard();
    writeLog(host_, message.linesWhenGivenUp());
    for (const QString& path : left) host_.log().line(notRemovedLine(path));
    logLeftOnServer(host_, message.stamp, why);
    return false;
}

bool MessageIntake::deliver(ReceivedMessage& message) {
    // A message known by its bytes has its digest for place in the record already.
    const QByteArray digest =
        key_ && DeliveryRecord::isByBytes(key_->uid) ? key_->uid.mid(1) : digestOfMail();
    const DeliveryRecord::Entry entry{.stamp = message.stamp,
                                      .done = false,
                                      .delivered = message.delivered,
                                      .renames = Renames::Begun,
                                      .items = message.files.items(),
                                      .logLines = message.logLines,
                                      .digest = digest};
    if (!record_ || !key_) return deliverUnrecorded(message, entry);
    QString why;
    if (!entry.items.isEmpty()) {
        // The renames begin once every staged name was seen standing and that is recorded.
        if (const Publish standing = StagedFiles::stand(entry.items, &why);
            standing != Publish::Done)
            return giveUp(message, (standing == Publish::Missing ? "Fichier temporaire disparu\t"
                                                                 : "Fichiers non mis en place\t") +
                                       logField(why));
        record_->setPending(*key_, entry);
        // The line may stand all the same: the staged files stay for the record to complete, or
        // for the next run's start to remove when it does not name them.
        message.files.release();
        if (!run_.saveRecord(*record_)) return false;
    }
    const Publish outcome =
        publishRecorded(run_, *record_, *key_, entry, StagedFiles::Gone::Missing, &why);
    if (outcome == Publish::Failed)
        logLeftOnServer(host_, message.stamp, "Fichiers non mis en place\t" + logField(why));
    if (outcome != Publish::Done) return false;
    announce(run_, *key_, entry);
    return recordDone(run_, *record_, *key_, entry);
}

// Without a record (a test's intake): nothing stays, neither hidden nor in place, unless the
// message is delivered whole.
bool MessageIntake::deliverUnrecorded(ReceivedMessage& message,
                                      const DeliveryRecord::Entry& entry) {
    QString why;
    QList<StagedFiles::Item> published;
    const Publish outcome =
        StagedFiles::publish(entry.items, StagedFiles::Gone::Missing, &why, &published);
    if (outcome == Publish::Done) {
        message.files.release();
        writeLog(host_, entry.logLines);
        if (entry.delivered) host_.status().countReceived();
        return true;
    }
    QStringList left = StagedFiles::withdraw(published);
    left << message.files.discard();
    for (const QString& path : left) host_.log().line(notRemovedLine(path));
    logLeftOnServer(host_, message.stamp, "Fichiers non mis en place\t" + logField(why));
    return false;
}

bool MessageIntake::finishPending(ReceptionRun& run, DeliveryRecord& record,
                                  const DeliveryRecord::Key& key) {
    const DeliveryRecord::Entry* pending = record.find(key.account, key.uid);
    if (!pending || pending->done) return true;
    DeliveryRecord::Entry entry = *pending;
    QString why;
    // Renames that had begun: a staged name gone was put in place. Otherwise this run begins
    // them, once the names are seen standing and that is recorded.
    StagedFiles::Gone gone = StagedFiles::Gone::InPlace;
    if (entry.renames == Renames::NotBegun) {
        const Publish standing = StagedFiles::stand(entry.items, &why);
        if (standing == Publish::Missing) {
            takeBack(run.host(), entry, {}, why);
            forgetPending(run, record, key);
            return false;
        }
        if (standing == Publish::Failed) return notFinished(run.host(), entry, why);
        entry.renames = Renames::Begun;
        record.setPending(key, entry);
        if (!run.saveRecord(record)) return false;
        gone = StagedFiles::Gone::Missing;
    }
    const Publish outcome = publishRecorded(run, record, key, entry, gone, &why);
    if (outcome == Publish::Failed) return notFinished(run.host(), entry, why);
    if (outcome != Publish::Done) return false;
    announce(run, key, entry);
    return recordDone(run, record, key, entry);
}

void MessageIntake::ordinary(ReceivedMessage& message) {
    message.root = message.settings.fRxFolderItems;
    if (!message.replyTo.isEmpty()) {
        if (const auto safe = ReceptionNames::senderFolder(message.replyTo)) {
            message.senderFolder = *safe;
        } else {
            // The items go to the root rather than to a folder the name could designate.
            message.log("RECEPTION ERR REPLYTO\t\t" + message.stamp.toUtf8() + '\t' +
                        logField(message.replyTo));
        }
    }
    AttachmentStep(message).run();
    BodyStep(message).run();
}

// The stamp of the next message; a stamp whose names are already in use (a run within the same
// second as an earlier one, a message still pending) takes the next free serial, so nothing is
// ever overwritten.
QString MessageIntake::takeStamp(const GatewaySettings& settings, const QByteArray& replyTo) {
    QStringList folders{settings.fRxFolderItems, settings.fPepinFolder};
    if (!settings.fTxFolderItems.isEmpty())
        folders << QDir(settings.fTxFolderItems).filePath(QStringLiteral("Monitoring"));
    if (const auto safe = ReceptionNames::senderFolder(replyTo);
        safe && !settings.fRxFolderItems.isEmpty())
        folders << QDir(settings.fRxFolderItems).filePath(*safe);
    const QSet<QString> pending = record_ ? record_->pendingStamps() : QSet<QString>();
    ReceptionNames::StampsInUse& given = run_.stampsInUse();
    const auto inUse = [&folders, &pending, &given](const QString& stamp) {
        if (pending.contains(stamp)) return true;
        for (const QString& folder : folders)
            if (given.inUse(folder, stamp)) return true;
        return false;
    };
    QString stamp = ReceptionNames::stamp(run_.fd, run_.fserialpop);
    while (inUse(stamp)) stamp = ReceptionNames::stamp(run_.fd, ++run_.fserialpop);
    run_.fserialpop += 1;
    return stamp;
}
