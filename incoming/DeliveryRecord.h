// What the gateway knows of the messages it took from each POP3 account: a message is pending
// from the moment its files are safely written under hidden names (with its stamp, the hidden and
// final names and the log lines of its handling) until they all stand under their final names;
// then it is done, and a done message is deleted on the server without being delivered again.
// A pending entry also says whether its renames had begun, which alone tells, after a stop, a
// hidden name that was put in place (and maybe taken since) from one removed before.
// Each message is kept under its unique id (UIDL) when the server gave one, else under the digest
// of its bytes as fetched (byBytes), and keeps that digest in either case, so that it is known
// again in a session whose unique ids cannot be read or that lists it under a new one.
//
// An entry goes once the message it names is known gone from the server: by its unique id once a
// whole UIDL listing no longer names it, by its bytes once a session compared every message on
// the server without meeting them. The digest of an entry that went by its unique id stays a
// while under byBytes, for a message the server lists under a new id or with none. A digest that
// a session met on the server is never dropped for room: of the others, that no session could
// rule out, each account keeps the newest kDigestWindow once a session has passed over the
// mailbox (bound).
//
// The record is one file in the Documents folder: the entries as they stood when it was last
// written whole, then one line per change appended and flushed, so that what a delivery costs
// does not grow with the record. A line for a key replaces what the lines before it said; the
// file is written whole again once the appended lines outnumber the entries. It survives any
// interruption of the program or the session: a line cut by one is dropped when read.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <set>
#include <utility>

#include "incoming/StagedFiles.h"

class DeliveryRecord {
public:
    static constexpr const char* kFileName = "ZoreviMV-UIDL.txt";
    // The digests an account keeps of messages whose entry went, or that came without unique
    // id, that no session met on the server nor could tell gone.
    static constexpr int kDigestWindow = 32;

    struct Entry {
        QString stamp;
        bool done = false;
        // Pending only: whether the message counts as received, its items (an item whose hidden
        // name is empty was put in place already), its log lines.
        bool delivered = false;
        // Pending only: whether its renames may have begun. They begin only once the staged
        // names were seen standing and that was recorded: after that, a staged name that is gone
        // was put in place (and the application that polls the folder may have taken it since);
        // before, it was removed by someone else and is not in place. An entry an older program
        // recorded does not say, and that program put items in place without saying it first:
        // it is read as begun, as that program read it.
        enum class Renames { Unknown, NotBegun, Begun };
        Renames renames = Renames::Unknown;
        QList<StagedFiles::Item> items;
        QList<QByteArray> logLines;
        // SHA-256 of the message's content (digestOf) in hexadecimal; empty in an entry that an
        // older program recorded.
        QByteArray digest = {};
    };
    struct Key {
        QByteArray account;
        QByteArray uid;
    };

    // The account's key in the record: user name "@" server.
    static QByteArray accountOf(const QByteArray& user, const QByteArray& server);
    // The digest an entry keeps of a message: its bytes as fetched, but for the header fields a
    // mailbox store writes into a message each time it is read (Status, X-Status, X-UID, X-UIDL,
    // X-Keywords, X-IMAP, X-IMAPbase), so that a message read again is known by it.
    static QByteArray digestOf(const QByteArray& message);
    // The digest of all its bytes, as records written before those fields were left out keep it.
    static QByteArray wholeDigestOf(const QByteArray& message);
    // The place of a message known by its bytes: no unique id (printable ASCII without blank,
    // RFC 1939) can be it.
    static QByteArray byBytes(const QByteArray& digest);
    static bool isByBytes(const QByteArray& uid);

    // The mark this record's gateway puts in the hidden names it stages (ten letters or digits),
    // by which its clean-up tells them from those of another gateway that delivers into the same
    // folders: it stands for the machine and the record's place.
    static QString stagingMarkOf(const QString& recordPath);

    explicit DeliveryRecord(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // Reads the file; a missing file is an empty record. False, with why, when it cannot be
    // read or is damaged: then nothing may be delivered, or a message could come twice.
    bool load(QString* why);
    // Makes the changes since the last save durable: appended to the file and flushed, or the
    // whole record written again (hidden file, flush, rename, folder flush) when due.
    bool save(QString* why);

    const Entry* find(const QByteArray& account, const QByteArray& uid) const;
    void setPending(const Key& key, const Entry& entry);
    // The message is done: it keeps its stamp (for the log when it is met again) and its digest.
    void setDone(const Key& key, const Entry& entry);
    void forget(const Key& key);
    // Forgets the done ids of the account that a whole listing no longer names, their digests
    // kept by bytes; pending ones stay until their files are in place. True when something
    // changed.
    bool prune(const QByteArray& account, const QSet<QByteArray>& listed);
    // Forgets the account's done messages known by their bytes whose digest is not among those a
    // session compared with every message on the server. True when something was forgotten.
    bool forgetUnmet(const QByteArray& account, const QSet<QByteArray>& met);
    // Keeps, of the account's done messages known by their bytes whose digest is not among met
    // (those a session met on the server), the newest kDigestWindow. True when some went.
    bool bound(const QByteArray& account, const QSet<QByteArray>& met);
    // Forgets the account's entries without digest that the ids are not among: for an entry an
    // older program wrote, whose message nobody can tell from a new one once read.
    bool forgetWithoutDigest(const QByteArray& account, const QSet<QByteArray>& named);

    // The account's message whose bytes have this digest.
    const Entry* findByDigest(const QByteArray& account, const QByteArray& digest) const;
    // Whether the account holds a message known by its unique id alone (recorded without digest)
    // that is not among named.
    bool holdsEntryWithoutDigest(const QByteArray& account,
                                 const QSet<QByteArray>& named = {}) const;

    // Every entry's key, in the record's order.
    QList<Key> keys() const;
    QList<Key> pendingKeys() const;
    // Stamps and hidden paths that pending messages hold.
    QSet<QString> pendingStamps() const;
    QSet<QString> pendingHiddenPaths() const;

private:
    // One account's entries, with what finds them other than by their unique id.
    struct Account {
        QMap<QByteArray, Entry> entries;
        QHash<QByteArray, QSet<QByteArray>> uidsByDigest;
        QSet<QByteArray> withoutDigest;
        QSet<QByteArray> pending;
    };
    enum class Form { None, WithoutDigests, WithDigests };

    void put(const QByteArray& account, const QByteArray& uid, const Entry& entry);
    void erase(const QByteArray& account, const QByteArray& uid);
    bool holdsDigests() const { return entriesWithDigest_ > 0; }
    qsizetype entryCount() const;
    bool rewriteDue() const;
    bool rewrite(QString* why);

    QString path_;
    QMap<QByteArray, Account> accounts_;
    qsizetype entriesWithDigest_ = 0;
    // The keys changed since the last save, for the lines to append.
    std::set<std::pair<QByteArray, QByteArray>> changed_;
    // What the file holds: its form, its lines after the first, and whether it must be written
    // whole before anything is appended (a line cut short, an append that failed).
    Form form_ = Form::None;
    qsizetype fileLines_ = 0;
    bool rewriteNeeded_ = false;
};
