// What a reception run keeps: where it stands (the current message, the stamps' time and
// serial), whether a message is in hand (from its arrival to the confirmation of its deletion, for
// the quit wait), the POP3 port, the watchdog that ends a run that no longer makes progress like a
// server error, and the delivery record with the unique ids the server gave for this session.
//
// A message whose unique id is recorded done is deleted without being fetched again; one still
// pending (its files could not all be put in place) stays on the server, and so does one that the
// server's sizes show over the POP3 client's bound, or that a read found so or holding a line over
// the client's line bound (known again by its unique id), without being fetched. A message is
// deleted only once it was read, in this session or, as the record shows, in an earlier one.
//
// Without its unique id (UIDL refused or unreadable, or an answer that leaves it out: the ids it
// names are still taken) a message is fetched and known by the digest of its bytes: one the
// record holds is deleted without being delivered again, or left while pending; a new one is
// recorded by its bytes before its files are put in place. So is one listed under an id the
// record does not know, as a server that renews its ids gives a delivered message a new one: an
// id a whole listing no longer names goes, its digest stays. Only a whole listing forgets ids,
// and a session that compared every message on the server forgets the digests none of them had.
// While the record holds a message of the account that it knows by its unique id alone (an older
// program recorded it) and the listing does not name, the messages without one wait one session
// for the ids, then are taken. Without unique ids too the mailbox is drained in one session, whose
// QUIT keeps the deletions: should it be lost, the next session knows each message by its bytes.
// A digest the session met on the server is kept however many come; of those it could not rule
// out, the window of the record is kept once the session has passed over the whole mailbox.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "MailConnection.h"
#include "app/KeyFolderReadable.h"
#include "app/MountPlaces.h"
#include "app/OncePerDayLines.h"
#include "app/ReceptionPlace.h"
#include "app/WaitRecord.h"
#include "incoming/DeliveryRecord.h"
#include "incoming/ReceptionNames.h"

class MailMessage;
class Pop3Client;
class ReceptionPipeline;
class RoadHost;
struct GatewaySettings;

class ReceptionRun : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kPop3Port = 110;
    // Well above the POP3 client's own time-out, which ends a silent session first: this one
    // catches a run that stands still with no session left to time out.
    static constexpr int kDefaultNoProgressMs = 3 * MailConnection::kDefaultIdleTimeoutMs;

    // The run of a reception road made by IncomingPipeline (tests and tools).
    static ReceptionRun& of(ReceptionPipeline* road);

    ReceptionRun(RoadHost& host, Pop3Client& pop3);

    RoadHost& host() { return host_; }

    // Start of a run: reads the delivery record, completes the messages an interrupted run
    // left pending and (once per program) removes hidden files that belong to none. False
    // (logged) when the record cannot be read: then nothing may be taken; false too while the
    // program does not hold its Documents lock (each message is taken under it as well).
    bool started();
    // The session is open: the stamps of its messages are made from now, with serials from 1000.
    void connected();
    void progressed();
    // A message was read in full: it is in hand until its deletion, and may now be deleted.
    void messageTaken(int number);
    void messageDeleted() { messageInHand_ = false; }
    void ended();
    bool messageInHand() const { return messageInHand_; }

    // The message count has come: the sizes and the unique ids are asked for; the fetching
    // starts when the unique ids have come (or been refused).
    void counted(int count);
    void sizesListed(const QMap<int, qint64>& sizes);
    void uniqueIdsListed(const QMap<int, QByteArray>& uids);
    void uniqueIdsRefused(const QString& text);
    // A listing that could not be read: taken as refused, and logged once while it stays so.
    void sizesUnreadable(const QString& why);
    void uniqueIdsUnreadable(const QString& why);
    // An empty mailbox: the record forgets the account's delivered messages.
    void mailboxEmpty();
    // The next message to handle at number or below: fetched, or deleted at once when it is
    // recorded done; when none is left the session ends.
    void fetchFrom(int number);
    // A message that stays on the server: the run goes on with the next lower number.
    void skip(int number);
    // The message just read, when its digest is on record (it came without a unique id, or with
    // one the record does not know): it is deleted without being delivered again (done, and
    // recorded under its new id) or left on the server (pending). True when it was thus taken
    // care of.
    bool knownByItsBytes(int number, const MailMessage& mail);
    // Deletes a message on the server, once it was read.
    void remove(int number);
    // The current message was found over the POP3 client's bound while it was read: it stays on
    // the server. With a unique id it is remembered, so that it is told once and not read again
    // while the server lists it; without one it cannot be known again, and is told each time.
    void foundTooLarge(int number, qint64 bytes);
    // The current message holds a line over the POP3 client's line bound: the same.
    void foundLineTooLong(int number, qint64 bytes);
    // The server confirmed the deletion of the current message.
    void deleted();

    DeliveryRecord* record() { return record_.get(); }
    // Makes the record's changes durable. When it cannot be written (a full disk), that is logged
    // once while it lasts, the session takes no further message (they wait on the server), and
    // the next run's start looks again for staged files that no record names.
    bool saveRecord(DeliveryRecord& record);
    // Whether the message's log lines and count are still to give (true: from now on they are
    // given). A message given them while its done line could not be written is not given them
    // again when a later run of the program records it done.
    bool announce(const DeliveryRecord::Key& key);
    void recordedDone(const DeliveryRecord::Key& key);
    // A message (by its digest) waits on the server for a cause that should pass (a text that
    // names it, its kind first): its day begins now unless it already waits for that cause. The
    // wait is forgotten once the message leaves the server or is no longer there.
    void waitFor(const QByteArray& digest, const QByteArray& cause);
    // Whether it has waited a day for that cause, counted from the first sighting across
    // restarts: then the cause is lasting, and the message takes the road it took before the wait.
    bool waitedADay(const QByteArray& digest, const QByteArray& cause) {
        return waits().ended(digest, cause);
    }
    // A message (by its digest) waits on the server for cause (waitFor): true when the wait is to
    // be said, the first time, then once a day while it lasts.
    bool waitSaidToday(const QByteArray& digest, const QByteArray& cause);
    // A message (by its digest) waits on the server for a key it names that cannot be read now:
    // true when the wait is to be said (waitSaidToday).
    bool waitForKeys(const QByteArray& digest, const KeyFolderReadable::Fault& fault);
    // Whether anything waits (the record of the waits is read at the first need).
    bool anyWaits() { return !waits().empty(); }
    // The cause the message (by its digest) has waited a day for, counted across restarts: it
    // waits no longer for it.
    std::optional<QByteArray> lastingCause(const QByteArray& digest);
    // The key fault the message has waited for a day, unchanged, counted across restarts: it
    // waits no longer.
    std::optional<KeyFolderReadable::Fault> lastingKeyFault(const QByteArray& digest);
    // The mark of the hidden names this gateway stages (DeliveryRecord::stagingMarkOf).
    const QString& stagingMark() const { return stagingMark_; }
    // Which stamps of this session's date and time the folders hold.
    ReceptionNames::StampsInUse& stampsInUse() { return stampsInUse_; }
    // The message's place in the record, when the server gave its unique id.
    std::optional<DeliveryRecord::Key> keyOf(int number) const;
    // The place the message just read takes in the record: its unique id, else its bytes.
    std::optional<DeliveryRecord::Key> recordKeyOf(int number) const;

    // Ends the run (stalled) when neither an event nor a byte has come for the bound (the
    // watchdog's tick); the session is left at once.
    void checkProgress();
    void setNoProgressBoundMs(int ms);

    // Why the reception folder may not be written now, or nothing: it lies at or under a mount
    // point that the system expects (the file-system table, an automount) with nothing mounted
    // there once entered, or on another file system than at its last delivery, known by what
    // survives a remount: on the system's own file system where another was (until that one is
    // back or the settings are saved), or on another disk or share (for a day, counted across
    // restarts).
    std::optional<QByteArray> shareAway(const QString& folder);
    // The mount table, the file-system table and the folder of disk UUIDs the next runs read (a
    // test's own).
    void setSystemTables(QString mountTable, QString fileSystemTable,
                         QString diskIds = QStringLiteral("/dev/disk/by-uuid"));
    // How the reception folder is entered before its mount is judged (a test's own; empty: the
    // system's).
    void setFolderEntry(std::function<void(const QString&)> enter);

    // The POP3 port of the next runs (a test's scripted server).
    quint16 port() const { return port_; }
    void setPort(quint16 port) { port_ = port; }

    // Where the run stands: the message in hand, whether one was handled, and the time and
    // serial that the stamps of its messages are made from.
    qint32 fcurrentmessagenumber = 0;
    bool fOneMessageprocessed = false;
    QDateTime fd;
    qint32 fserialpop = 0;

signals:
    // No progress for the bound: the road ends the run like a server error with this text.
    void stalled(const QString& text);

private:
    bool overBound(int number) const;
    bool leftAsTooLarge(int number) const;
    // The sizes and the unique ids have come (or been refused): the messages over the bound are
    // told, then the fetching starts from the top.
    void startFetching();
    void tellTooLarge();
    void tellLeftTooLarge(int number, qint64 bytes);
    // With its unique id, a message left for its form is not read again while the server lists
    // it; false when it has none.
    bool rememberLeft(int number);
    void fetchWithoutUniqueIds(const QString& why);
    // A message on record: deleted when done (true: the deletion is asked), logged when pending.
    bool takeRecorded(int number, const DeliveryRecord::Entry& entry);
    // Whether a message without unique id can be known by its bytes; when it cannot, that is
    // logged once while it lasts.
    bool knowableWithoutId();
    // Logs once that the account's listing cannot be read; readable() forgets it, so that a
    // fault that comes back is told again.
    void tellUnreadable(const QByteArray& listing, const QByteArray& what, const QString& why);
    void readable(const QByteArray& listing);
    // passedOver: every message was fetched, deleted or left (the session was not cut short).
    void endSession(bool passedOver);
    bool namesEveryMessage(const QMap<int, QByteArray>& uids) const;
    QSet<QByteArray> namedIds() const;
    // The message is compared with the record: by the digest its entry keeps, or by its bytes.
    void met(int number, const QByteArray& digest);
    // The digests the session did not meet: forgotten when it compared every message, else
    // bounded to the record's window.
    void settleUnmet();
    void forgetUnlisted(const QSet<QByteArray>& listed);
    void save();
    void recordUnderNewId(const DeliveryRecord::Key& key, const DeliveryRecord::Entry& entry);
    void completePending();
    void removeLeftovers(const GatewaySettings& settings);
    // Whether another file system the folder lies on has done so for a day: then it is recorded
    // as the folder's.
    bool otherForADay(const ReceptionPlace::Place& here);
    // The record of the waits, read at the first need; one that cannot be read is logged.
    WaitRecord& waits();
    // Logs once while it lasts that the record of the waits cannot be written.
    void waitsWritten(bool written, const QString& why);
    // The message just read (or the done entry of number) leaves the server: it waits no longer.
    void waitOver(int number, const DeliveryRecord::Entry* entry);
    // Forgets the waits of the messages that are no longer on the server: every message there
    // was compared (all of them, with met), or none is there (an empty met).
    void forgetGoneWaits(const QSet<QByteArray>& met);

    RoadHost& host_;
    Pop3Client& pop3_;
    QTimer watchdog_;
    qint64 lastProgressMs_ = 0;
    int noProgressBoundMs_ = kDefaultNoProgressMs;
    quint16 port_ = kPop3Port;
    bool messageInHand_ = false;

    std::unique_ptr<DeliveryRecord> record_;
    QByteArray account_;
    // The message count of this session (sessions are numbered), and the ids its UIDL answer
    // gives to the messages it counts.
    int count_ = 0;
    int session_ = 0;
    QMap<int, QByteArray> uids_;
    bool listingWhole_ = false;
    // The digests of the messages this session compared with the record, and their numbers.
    QSet<QByteArray> met_;
    QSet<int> metNumbers_;
    // The digest of the message just read.
    QByteArray digest_;
    // The session in which the messages without id were first left for an entry without digest,
    // by account.
    QHash<QByteArray, int> heldBackIn_;
    QMap<int, qint64> sizes_;
    // The messages left on the server for their form (over the size bound, a line over the line
    // bound) already told in the log, by account: how many the server showed of each unique id
    // or, for messages over the size bound without one, of each size. A unique id is kept while
    // the server's UIDL listing shows it, the sizes as the last LIST showed them.
    QHash<QByteArray, QHash<QByteArray, int>> toldTooLarge_;
    // The listings told unreadable, by account, until one is read again.
    QSet<QByteArray> toldUnreadable_;
    // The accounts whose messages without unique id were told left, until the ids come again.
    QSet<QByteArray> toldLeftWithoutIds_;
    // Why the unique ids of this session are missing, for the log.
    QString idsMissing_;
    // The numbers read in full in this session.
    QSet<int> read_;
    bool leftoversRemoved_ = false;
    // The record could not be written in this run; that was told (until a save succeeds).
    bool recordBlocked_ = false;
    bool toldRecordUnwritable_ = false;
    QSet<QByteArray> announced_;
    QString mountTable_ = QStringLiteral("/proc/self/mountinfo");
    QString fileSystemTable_ = QStringLiteral("/etc/fstab");
    QString diskIds_ = QStringLiteral("/dev/disk/by-uuid");
    std::function<void(const QString&)> enterFolder_ = &FolderPlaces::MountPlaces::enter;
    // Where the reception folder lies, to record at the run's first delivery when it is not yet.
    std::optional<ReceptionPlace::Place> placeToRecord_;
    QString stagingMark_;
    // When each wait began: the messages' by their digest, the reception folder's by its path.
    WaitRecord waits_;
    bool toldWaitsUnwritable_ = false;
    // The waits said today, each by its message and cause.
    OncePerDayLines waitLines_;
    ReceptionNames::StampsInUse stampsInUse_;
};
