#include "incoming/ReceptionRun.h"

#include "incoming/IncomingPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "Clock.h"
#include "Pop3Client.h"
#include "app/DurableFile.h"
#include "app/Folders.h"
#include "app/GatewayLog.h"
#include "app/LogField.h"
#include "app/MountPlaces.h"
#include "app/RoadHost.h"
#include "app/TransferStatus.h"
#include "app/WholeFile.h"
#include "incoming/MessageIntake.h"
#include "incoming/ReceivedMessage.h"
#include "incoming/StagedFiles.h"

namespace {

constexpr int kWatchdogTickMs = 5000;
constexpr int kMinWatchdogTickMs = 50;

// A unique id holds no blank: it never meets a size's identity.
QByteArray sizeIdentity(qint64 size) {
    return "size " + QByteArray::number(size);
}
bool isSizeIdentity(const QByteArray& identity) {
    return identity.startsWith("size ");
}

// The folders where a message's files are staged: the reception folder and its sender folders
// (not the folders of unpacked containers), the incoming error folder, the monitoring replies.
QStringList stagingFolders(const GatewaySettings& settings) {
    static const QRegularExpression containerFolder(QStringLiteral("^\\d{8}-\\d{6}-\\d+\\.f\\d*$"));
    QStringList folders{settings.fPepinFolder};
    if (!settings.fTxFolderItems.isEmpty())
        folders << QDir(settings.fTxFolderItems).filePath(QStringLiteral("Monitoring"));
    if (settings.fRxFolderItems.isEmpty()) return folders;
    folders << settings.fRxFolderItems;
    const QDir root(settings.fRxFolderItems);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (!containerFolder.match(name).hasMatch()) folders << root.filePath(name);
    return folders;
}

}  // namespace

ReceptionRun& ReceptionRun::of(ReceptionPipeline* road) {
    return dynamic_cast<IncomingPipeline&>(*road).run();
}

ReceptionRun::ReceptionRun(RoadHost& host, Pop3Client& pop3)
    : host_(host),
      pop3_(pop3),
      stagingMark_(DeliveryRecord::stagingMarkOf(
          host.folders().inDocuments(QString::fromLatin1(DeliveryRecord::kFileName)))),
      waits_(host.folders().inDocuments(QString::fromLatin1(WaitRecord::kFileName))) {
    watchdog_.setInterval(kWatchdogTickMs);
    connect(&watchdog_, &QTimer::timeout, this, &ReceptionRun::checkProgress);
    // A quit while a message is in hand waits for its deletion on the server.
    QPointer<ReceptionRun> self(this);
    host.addQuitWait([self] { return self && self->messageInHand(); });
}

bool ReceptionRun::started() {
    // Another program may run on these Documents meanwhile: its sessions and records are its own
    // (the program said so when it lost its lock).
    if (!host_.holdsDocuments()) return false;
    messageInHand_ = false;
    recordBlocked_ = false;
    uids_.clear();
    sizes_.clear();
    read_.clear();
    const GatewaySettings settings = host_.currentSettings();
    account_ = DeliveryRecord::accountOf(settings.fcomptepop3, settings.fpop3);
    record_ = std::make_unique<DeliveryRecord>(
        host_.folders().inDocuments(QString::fromLatin1(DeliveryRecord::kFileName)));
    QString why;
    if (!record_->load(&why)) {
        host_.log().line("RECEPTION ERR\tRegistre UIDL illisible\t" + logField(record_->path()) +
                         '\t' + logField(why));
        record_.reset();
        return false;
    }
    completePending();
    removeLeftovers(settings);
    progressed();
    watchdog_.start();
    return true;
}

void ReceptionRun::completePending() {
    for (const DeliveryRecord::Key& key : record_->pendingKeys())
        MessageIntake::finishPending(*this, *record_, key);
}

// Hidden files of a message that an interruption stopped before it was recorded pending.
void ReceptionRun::removeLeftovers(const GatewaySettings& settings) {
    if (leftoversRemoved_) return;
    leftoversRemoved_ = true;
    const QSet<QString> keep = record_->pendingHiddenPaths();
    QStringList removed;
    QStringList ignored;
    // What another mark left that nothing touched for this long is nobody's any more.
    constexpr int kStaleDays = 7;
    const QDateTime staleBefore = Clock::current().now().addDays(-kStaleDays);
    for (const QString& folder : stagingFolders(settings))
        for (const QString& left : StagedFiles::removeLeftovers(folder, stagingMark_, keep,
                                                                staleBefore, &removed, &ignored))
            host_.log().line(notRemovedLine(left));
    for (const QString& path : removed)
        host_.log().line("ATTENTION\tFichier temporaire abandonné supprimé\t" + logField(path));
    for (const QString& claim : ignored)
        host_.log().line("RECEPTION ERR\tRevendication étrangère laissée\t" + logField(claim));
    // A rewrite of the record itself that was interrupted.
    const QFileInfo record(record_->path());
    const QString prefix = '.' + record.fileName() + '.';
    for (const QString& name : record.dir().entryList({prefix + '*'}, QDir::Files | QDir::Hidden))
        if (DurableFile::isHiddenName(name)) QFile::remove(record.dir().filePath(name));
}

void ReceptionRun::connected() {
    fserialpop = 1000;
    fd = Clock::current().now();
    stampsInUse_.reset(ReceptionNames::stamp(fd, 0).chopped(1));
}

void ReceptionRun::progressed() {
    lastProgressMs_ = Clock::current().monotonicMs();
}

void ReceptionRun::ended() {
    messageInHand_ = false;
    watchdog_.stop();
}

void ReceptionRun::counted(int count) {
    fcurrentmessagenumber = count;
    count_ = count;
    ++session_;
    met_.clear();
    metNumbers_.clear();
    uids_.clear();
    listingWhole_ = false;
    sizes_.clear();
    read_.clear();
    // The sizes come before the unique ids, whose arrival starts the fetching.
    pop3_.messageSizes();
    pop3_.uniqueIds();
}

void ReceptionRun::sizesListed(const QMap<int, qint64>& sizes) {
    if (!host_.status().receiveInProgress()) return;
    progressed();
    // An empty list is a refusal: the mailbox holds messages once the sizes are asked for.
    if (!sizes.isEmpty()) readable("LIST");
    sizes_ = sizes;
}

void ReceptionRun::sizesUnreadable(const QString& why) {
    if (!host_.status().receiveInProgress()) return;
    progressed();
    tellUnreadable("LIST", "messages pris sans leur taille", why);
    sizes_.clear();
}

void ReceptionRun::uniqueIdsListed(const QMap<int, QByteArray>& uids) {
    if (!host_.status().receiveInProgress() || !record_) return;
    const QList<QByteArray> listed = uids.values();
    const QSet<QByteArray> distinct(listed.cbegin(), listed.cend());
    // One message would be taken for the other: their ids are worth nothing.
    if (distinct.size() != listed.size())
        return uniqueIdsUnreadable(QStringLiteral("unique id given twice"));
    progressed();
    // The ids of the messages the count shows are good whatever else the answer holds.
    uids_.clear();
    listingWhole_ = namesEveryMessage(uids);
    for (auto uid = uids.cbegin(); uid != uids.cend(); ++uid)
        if (uid.key() >= 1 && uid.key() <= count_) uids_.insert(uid.key(), uid.value());
    if (!listingWhole_) {
        // The messages it leaves out are known by their bytes. Nothing is forgotten by it: an id
        // of the record it does not name may be one of theirs.
        idsMissing_ =
            QStringLiteral("unique ids for %1 of %2 messages").arg(uids.size()).arg(count_);
        if (!record_->holdsEntryWithoutDigest(account_, namedIds()))
            tellUnreadable("UIDL", "messages pris sans identifiant", idsMissing_);
        startFetching();
        return;
    }
    readable("UIDL");
    toldLeftWithoutIds_.remove(account_);
    heldBackIn_.remove(account_);
    idsMissing_ = QStringLiteral("no unique id listed");
    // A message the listing no longer names is gone, or listed under a new id: its digest stays,
    // to know it by its bytes.
    forgetUnlisted(distinct);
    startFetching();
}

bool ReceptionRun::namesEveryMessage(const QMap<int, QByteArray>& uids) const {
    if (uids.isEmpty()) return count_ == 0;
    // The numbers are distinct and positive: as many as counted, the last one the count.
    return uids.size() == count_ && uids.lastKey() == count_;
}

QSet<QByteArray> ReceptionRun::namedIds() const {
    const QList<QByteArray> named = uids_.values();
    return QSet<QByteArray>(named.cbegin(), named.cend());
}

void ReceptionRun::met(int number, const QByteArray& digest) {
    if (digest.isEmpty()) return;
    met_.insert(digest);
    metNumbers_.insert(number);
}

// Once the session compared every message on the server with the record, a message the record
// knows by its bytes alone that none of them was is gone. Otherwise one it did not meet may still
// be there, unread: of those the record keeps its window, the newest.
void ReceptionRun::settleUnmet() {
    if (!record_) return;
    bool comparedAll = metNumbers_.size() >= count_;
    for (int number = 1; comparedAll && number <= count_; ++number)
        comparedAll = metNumbers_.contains(number);
    const bool changed =
        comparedAll ? record_->forgetUnmet(account_, met_) : record_->bound(account_, met_);
    if (changed) save();
    if (comparedAll) forgetGoneWaits(met_);
}

void ReceptionRun::save() {
    saveRecord(*record_);
}

bool ReceptionRun::saveRecord(DeliveryRecord& record) {
    QString why;
    if (record.save(&why)) {
        toldRecordUnwritable_ = false;
        return true;
    }
    recordBlocked_ = true;
    // Staged files the record may not name stay behind: the next start looks for them.
    leftoversRemoved_ = false;
    if (!toldRecordUnwritable_)
        host_.log().line(
            "RECEPTION ERR\tRegistre UIDL impossible à écrire, messages laissés sur "
            "le serveur\t" +
            logField(why));
    toldRecordUnwritable_ = true;
    return false;
}

namespace {

QByteArray idOf(const DeliveryRecord::Key& key) {
    return key.account + '\n' + key.uid;
}

}  // namespace

bool ReceptionRun::announce(const DeliveryRecord::Key& key) {
    const QByteArray id = idOf(key);
    if (announced_.contains(id)) return false;
    announced_.insert(id);
    return true;
}

void ReceptionRun::recordedDone(const DeliveryRecord::Key& key) {
    announced_.remove(idOf(key));
    if (!placeToRecord_) return;
    QString why;
    if (!ReceptionPlace::write(host_.folders().documents(), *placeToRecord_, &why))
        host_.log().debug("Emplacement du dossier de réception non noté\t" + logField(why));
    placeToRecord_.reset();
}

namespace {

// A key wait's cause: the key file and what is wrong with it (a text of the system's, without TAB).
constexpr QByteArrayView kKeyCause = "clef\t";

QByteArray causeOf(const KeyFolderReadable::Fault& fault) {
    return kKeyCause.toByteArray() + fault.path + '\t' + fault.why;
}

// The reception folder's wait, by its path: no digest holds a blank.
constexpr QByteArrayView kFolderSubject = "dossier ";

bool isFolderSubject(const QByteArray& subject) {
    return subject.startsWith(kFolderSubject);
}

}  // namespace

WaitRecord& ReceptionRun::waits() {
    QString why;
    if (!waits_.load(&why))
        host_.log().line(
            "RECEPTION ERR\tRegistre des attentes illisible, ses attentes recommencent leur "
            "jour\t" +
            logField(waits_.path()) + '\t' + logField(why));
    return waits_;
}

void ReceptionRun::waitsWritten(bool written, const QString& why) {
    if (written) {
        toldWaitsUnwritable_ = false;
        return;
    }
    if (toldWaitsUnwritable_) return;
    toldWaitsUnwritable_ = true;
    host_.log().line(
        "RECEPTION ERR\tRegistre des attentes impossible à écrire, elles recommenceront leur "
        "jour au prochain démarrage\t" +
        logField(waits_.path()) + '\t' + logField(why));
}

void ReceptionRun::waitFor(const QByteArray& digest, const QByteArray& cause) {
    QString why;
    waitsWritten(waits().seen(digest, cause, &why), why);
}

bool ReceptionRun::waitSaidToday(const QByteArray& digest, const QByteArray& cause) {
    // Another cause is another wait: its day begins now.
    waitFor(digest, cause);
    return waitLines_.firstToday(digest + '\n' + cause);
}

bool ReceptionRun::waitForKeys(const QByteArray& digest, const KeyFolderReadable::Fault& fault) {
    return waitSaidToday(digest, causeOf(fault));
}

std::optional<QByteArray> ReceptionRun::lastingCause(const QByteArray& digest) {
    std::optional<QByteArray> cause = waits().causeOf(digest);
    if (!cause || !waitedADay(digest, *cause)) return std::nullopt;
    return cause;
}

std::optional<KeyFolderReadable::Fault> ReceptionRun::lastingKeyFault(const QByteArray& digest) {
    const std::optional<QByteArray> cause = lastingCause(digest);
    if (!cause || !cause->startsWith(kKeyCause)) return std::nullopt;
    const QByteArray fault = cause->mid(kKeyCause.size());
    const qsizetype tab = fault.lastIndexOf('\t');
    return KeyFolderReadable::Fault{fault.left(tab), fault.mid(tab + 1)};
}

void ReceptionRun::waitOver(int number, const DeliveryRecord::Entry* entry) {
    if (waits().empty()) return;
    const QByteArray digest = read_.contains(number) ? digest_
                              : entry                ? entry->digest
                                                     : QByteArray();
    if (digest.isEmpty()) return;
    QString why;
    waitsWritten(waits_.forget(digest, &why), why);
}

void ReceptionRun::forgetGoneWaits(const QSet<QByteArray>& met) {
    if (waits().empty()) return;
    QString why;
    waitsWritten(waits_.forgetIf(
                     [&met](const QByteArray& subject) {
                         return !isFolderSubject(subject) && !met.contains(subject);
                     },
                     &why),
                 why);
}

std::optional<QByteArray> ReceptionRun::shareAway(const QString& folder) {
    placeToRecord_.reset();
    // A folder that is itself an automount point is mounted once entered, never by a look at it.
    enterFolder_(folder);
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    const FolderPlaces::MountPlaces mounts = FolderPlaces::MountPlaces::read(mountTable_);
    const std::optional<QByteArray> table = WholeFile::read(fileSystemTable_);
    if (const auto point = mounts.unmountedPointOver(resolved, table.value_or(QByteArray())))
        return "sur un partage non monté\t" + logField(QFile::decodeName(*point));
    const auto identity = mounts.identityOf(resolved, diskIds_);
    if (!identity) return std::nullopt;
    const ReceptionPlace::Place here{folder, identity->description, identity->id, identity->system};
    const std::optional<ReceptionPlace::Place> last =
        ReceptionPlace::read(host_.folders().documents());
    const ReceptionPlace::Change change = last && last->folder == folder
                                              ? ReceptionPlace::changeFrom(*last, here)
                                              : ReceptionPlace::Change::Unknown;
    const QByteArray subject = kFolderSubject.toByteArray() + QFile::encodeName(folder);
    if (!waits().empty()) {
        // A folder of older settings, or this one back where it was, waits no longer.
        QString why;
        waitsWritten(waits().forgetIf(
                         [&](const QByteArray& waiting) {
                             return isFolderSubject(waiting) &&
                                    (waiting != subject || change != ReceptionPlace::Change::Other);
                         },
                         &why),
                     why);
    }
    switch (change) {
        case ReceptionPlace::Change::None:
        case ReceptionPlace::Change::Unknown:
            // Recorded anew (an older record, a device under another name) at the next delivery.
            if (!last || !(*last == here)) placeToRecord_ = here;
            return std::nullopt;
        case ReceptionPlace::Change::OnSystemDisk:
            break;
        case ReceptionPlace::Change::Other:
            if (otherForADay(here)) return std::nullopt;
            break;
    }
    return "sur un autre système de fichiers qu'à la dernière réception (à confirmer en "
           "enregistrant les réglages)\t" +
           logField(QString::fromUtf8(last->fileSystem)) + '\t' +
           logField(QString::fromUtf8(here.fileSystem));
}

// Another disk or share where the folder was: a disk replaced, a share moved to another server.
// Once it has stood there a day (the program stopped and started again meanwhile or not), it is
// the folder's, as it was before such a check.
bool ReceptionRun::otherForADay(const ReceptionPlace::Place& here) {
    const QByteArray subject = kFolderSubject.toByteArray() + QFile::encodeName(here.folder);
    QString why;
    waitsWritten(waits().seen(subject, here.identity, &why), why);
    if (!waits_.ended(subject, here.identity)) return false;
    if (!ReceptionPlace::write(host_.folders().documents(), here, &why)) {
        host_.log().debug("Emplacement du dossier de réception non noté\t" + logField(why));
        return false;
    }
    waitsWritten(waits_.forget(subject, &why), why);
    host_.log().line(
        "ATTENTION\tDossier de réception sur un autre système de fichiers depuis un "
        "jour, pris pour le sien\t" +
        logField(here.folder) + '\t' + logField(QString::fromUtf8(here.fileSystem)));
    return true;
}

void ReceptionRun::setSystemTables(QString mountTable, QString fileSystemTable, QString diskIds) {
    mountTable_ = std::move(mountTable);
    fileSystemTable_ = std::move(fileSystemTable);
    diskIds_ = std::move(diskIds);
}

void ReceptionRun::setFolderEntry(std::function<void(const QString&)> enter) {
    enterFolder_ = enter ? std::move(enter) : &FolderPlaces::MountPlaces::enter;
}

void ReceptionRun::mailboxEmpty() {
    toldTooLarge_.remove(account_);
    forgetGoneWaits({});
    if (!record_) return;
    const bool pruned = record_->prune(account_, {});
    if (record_->forgetUnmet(account_, {}) || pruned) save();
}

void ReceptionRun::forgetUnlisted(const QSet<QByteArray>& listed) {
    if (record_->prune(account_, listed)) save();
}

void ReceptionRun::uniqueIdsRefused(const QString& text) {
    if (!host_.status().receiveInProgress()) return;
    progressed();
    host_.log().debug("UIDL refusé\t" + logField(text));
    fetchWithoutUniqueIds(text);
}

void ReceptionRun::uniqueIdsUnreadable(const QString& why) {
    if (!host_.status().receiveInProgress()) return;
    progressed();
    if (record_ && !record_->holdsEntryWithoutDigest(account_, namedIds()))
        tellUnreadable("UIDL", "messages pris sans identifiant", why);
    fetchWithoutUniqueIds(why);
}

void ReceptionRun::fetchWithoutUniqueIds(const QString& why) {
    uids_.clear();
    idsMissing_ = why;
    startFetching();
}

// An entry an older program wrote knows its message by its unique id alone. While the listing
// does not name it, a message without id may be that one: the messages without id wait one
// session for the ids to come back, then such entries are forgotten and the messages taken.
bool ReceptionRun::knowableWithoutId() {
    const QSet<QByteArray> named = namedIds();
    if (!record_ || !record_->holdsEntryWithoutDigest(account_, named)) return true;
    // Waiting since an earlier session: taken now, until a whole listing comes again.
    if (const auto held = heldBackIn_.constFind(account_);
        held != heldBackIn_.cend() && held.value() != session_) {
        if (!record_->forgetWithoutDigest(account_, named)) return true;
        save();
        toldLeftWithoutIds_.remove(account_);
        host_.log().line(
            "ATTENTION\tMessages sans identifiant UIDL pris, le registre ancien ne peut les "
            "reconnaître\t" +
            logField(idsMissing_));
        return true;
    }
    heldBackIn_.insert(account_, session_);
    if (!toldLeftWithoutIds_.contains(account_)) {
        toldLeftWithoutIds_.insert(account_);
        host_.log().line(
            "RECEPTION ERR\tMessages sans identifiant UIDL laissés sur le serveur, le registre "
            "ne peut les reconnaître\t" +
            logField(idsMissing_));
    }
    return false;
}

void ReceptionRun::tellUnreadable(const QByteArray& listing, const QByteArray& what,
                                  const QString& why) {
    const QByteArray told = account_ + '\n' + listing;
    if (toldUnreadable_.contains(told)) return;
    toldUnreadable_.insert(told);
    host_.log().line("RECEPTION ERR\tRéponse " + listing + " illisible, " + what + '\t' +
                     logField(why));
}

void ReceptionRun::readable(const QByteArray& listing) {
    toldUnreadable_.remove(account_ + '\n' + listing);
}

std::optional<DeliveryRecord::Key> ReceptionRun::keyOf(int number) const {
    const auto uid = uids_.constFind(number);
    if (uid == uids_.cend()) return std::nullopt;
    return DeliveryRecord::Key{account_, uid.value()};
}

void ReceptionRun::fetchFrom(int number) {
    // Once quitting has begun no further message is taken; the deletions so far are kept by QUIT.
    for (; number > 0; --number) {
        // A record that cannot be written takes no message: each would be left half done. Nor
        // does a program that lost its Documents lock: another may have opened its own session.
        if (host_.quitting() || recordBlocked_ || !host_.holdsDocuments()) return endSession(false);
        const std::optional<DeliveryRecord::Key> key = keyOf(number);
        const DeliveryRecord::Entry* entry =
            key && record_ ? record_->find(key->account, key->uid) : nullptr;
        fcurrentmessagenumber = number;
        if (entry) met(number, entry->digest);
        if (!entry) {
            if (leftAsTooLarge(number)) continue;
            // Delivered before, it could not be told from a new message once read.
            if (!key && !knowableWithoutId()) continue;
            pop3_.retrieve(number);
            return;
        }
        if (takeRecorded(number, *entry)) return;
    }
    endSession(true);
}

bool ReceptionRun::takeRecorded(int number, const DeliveryRecord::Entry& entry) {
    if (entry.done) {
        // Delivered by an earlier session whose deletion was lost: deleted, not delivered.
        host_.log().line("RECEPTION DEJA REMIS\t\t" + entry.stamp.toUtf8());
        remove(number);
        return true;
    }
    host_.log().line("RECEPTION ERR\tMessage en attente laissé sur le serveur\t" +
                     entry.stamp.toUtf8());
    return false;
}

void ReceptionRun::messageTaken(int number) {
    messageInHand_ = true;
    read_.insert(number);
}

bool ReceptionRun::knownByItsBytes(int number, const MailMessage& mail) {
    if (!record_) return false;
    const QByteArray bytes = mail.asReceived();
    digest_ = DeliveryRecord::digestOf(bytes);
    met(number, digest_);
    const DeliveryRecord::Entry* found = record_->findByDigest(account_, digest_);
    // A record written before the fields that stores rewrite were left out of the digest keeps
    // that of all the bytes.
    if (const QByteArray whole = DeliveryRecord::wholeDigestOf(bytes); whole != digest_) {
        met(number, whole);
        if (!found) found = record_->findByDigest(account_, whole);
    }
    if (!found) return false;
    const DeliveryRecord::Entry entry = *found;
    // Under a new id a delivered message is recorded again, so that the next session knows it
    // without reading it; a pending one keeps its place under the id its files are recorded by.
    if (const std::optional<DeliveryRecord::Key> key = keyOf(number); key && entry.done)
        recordUnderNewId(*key, entry);
    if (!takeRecorded(number, entry)) skip(number);
    return true;
}

void ReceptionRun::recordUnderNewId(const DeliveryRecord::Key& key,
                                    const DeliveryRecord::Entry& entry) {
    record_->setDone(key, entry);
    save();
}

std::optional<DeliveryRecord::Key> ReceptionRun::recordKeyOf(int number) const {
    if (!record_) return std::nullopt;
    if (std::optional<DeliveryRecord::Key> key = keyOf(number)) return key;
    return DeliveryRecord::Key{account_, DeliveryRecord::byBytes(digest_)};
}

// The only way a message leaves the server. Read in this session, or in an earlier one whose
// record names its unique id (which the listing gives to this message alone): never unread.
void ReceptionRun::remove(int number) {
    const std::optional<DeliveryRecord::Key> key = keyOf(number);
    const DeliveryRecord::Entry* entry =
        key && record_ ? record_->find(key->account, key->uid) : nullptr;
    if (read_.contains(number) || (entry && entry->done)) {
        waitOver(number, entry);
        pop3_.deleteMessage(number);
        return;
    }
    host_.log().line("RECEPTION ERR\tMessage non lu laissé sur le serveur\t" +
                     QByteArray::number(number));
    skip(number);
}

void ReceptionRun::startFetching() {
    tellTooLarge();
    fetchFrom(fcurrentmessagenumber);
}

bool ReceptionRun::overBound(int number) const {
    const auto size = sizes_.constFind(number);
    return size != sizes_.cend() && size.value() > pop3_.maxMessageBytes();
}

// A message over the bound would be read to its end only to be refused there, at every run.
bool ReceptionRun::leftAsTooLarge(int number) const {
    if (overBound(number)) return true;
    const std::optional<DeliveryRecord::Key> key = keyOf(number);
    return key && toldTooLarge_.value(account_).contains(key->uid);
}

// Each message left on the server for its size is told once. Without a unique id a message is
// known only by its size, so the server's messages of one size are counted: those beyond the
// count already told are new, and new messages take the highest numbers.
void ReceptionRun::tellTooLarge() {
    QHash<QByteArray, int>& told = toldTooLarge_[account_];
    // Only a whole listing tells that a message is no longer there.
    if (!uids_.isEmpty() && listingWhole_) {
        const QList<QByteArray> listed = uids_.values();
        const QSet<QByteArray> shownIds(listed.cbegin(), listed.cend());
        told.removeIf([&shownIds](const auto& entry) {
            return !isSizeIdentity(entry.key()) && !shownIds.contains(entry.key());
        });
    }
    if (sizes_.isEmpty()) return;  // the server showed no sizes: what was told by size stays told
    QHash<QByteArray, int> shown;
    for (auto size = sizes_.cbegin(); size != sizes_.cend(); ++size) {
        const int number = size.key();
        if (!overBound(number)) continue;
        const std::optional<DeliveryRecord::Key> key = keyOf(number);
        if (key && record_ && record_->find(key->account, key->uid)) continue;  // fetched before
        const QByteArray identity = key ? key->uid : sizeIdentity(size.value());
        if (++shown[identity] <= told.value(identity)) continue;
        tellLeftTooLarge(number, size.value());
    }
    told.removeIf([](const auto& entry) { return isSizeIdentity(entry.key()); });
    told.insert(shown);
}

void ReceptionRun::foundTooLarge(int number, qint64 bytes) {
    if (!host_.status().receiveInProgress()) return;
    if (rememberLeft(number)) {
        tellLeftTooLarge(number, bytes);
    } else {
        host_.log().line("RECEPTION ERR\tmessage " + QByteArray::number(number) +
                         " is larger than " + QByteArray::number(pop3_.maxMessageBytes()) +
                         " bytes");
    }
    skip(number);
}

// The messages below it are still fetched: the session was kept in step.
void ReceptionRun::foundLineTooLong(int number, qint64 bytes) {
    if (!host_.status().receiveInProgress()) return;
    rememberLeft(number);
    host_.log().line("RECEPTION ERR\tMessage à ligne trop longue laissé sur le serveur\t" +
                     QByteArray::number(number) + '\t' + QByteArray::number(bytes) + " octets");
    skip(number);
}

bool ReceptionRun::rememberLeft(int number) {
    const std::optional<DeliveryRecord::Key> key = keyOf(number);
    if (!key) return false;
    toldTooLarge_[account_].insert(key->uid, 1);
    return true;
}

void ReceptionRun::tellLeftTooLarge(int number, qint64 bytes) {
    host_.log().line("RECEPTION ERR\tMessage trop volumineux laissé sur le serveur\t" +
                     QByteArray::number(number) + '\t' + QByteArray::number(bytes) + " octets");
}

void ReceptionRun::skip(int number) {
    messageInHand_ = false;
    fetchFrom(number - 1);
}

void ReceptionRun::deleted() {
    messageInHand_ = false;
    fetchFrom(fcurrentmessagenumber - 1);
}

void ReceptionRun::endSession(bool passedOver) {
    if (passedOver) settleUnmet();
    fcurrentmessagenumber = 0;
    host_.status().setReceiveInProgress(false);
    ended();
    pop3_.quit();
}

void ReceptionRun::checkProgress() {
    if (!host_.status().receiveInProgress()) {
        ended();
        return;
    }
    // Bytes that move count: a long message on a slow link is progress, only silence is not.
    const qint64 lastMs = std::max(lastProgressMs_, pop3_.lastProgressMs());
    const qint64 silentMs = Clock::current().monotonicMs() - lastMs;
    if (silentMs <= noProgressBoundMs_) return;
    // Nothing of the session goes on once the run is over: no fetch, no deletion, no file.
    pop3_.leave();
    emit stalled(QStringLiteral("TIMEOUT %1 s").arg(silentMs / 1000));
}

void ReceptionRun::setNoProgressBoundMs(int ms) {
    noProgressBoundMs_ = ms;
    watchdog_.setInterval(std::clamp(ms / 4, kMinWatchdogTickMs, kWatchdogTickMs));
}
