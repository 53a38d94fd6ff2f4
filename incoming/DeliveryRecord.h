// What the gateway knows of the messages it took from each POP3 account: a message is pending
// from the moment its files are safely written under hidden names (with its stamp, the hidden and
// final names and the log lines of its handling) until they are all renamed into place; then it
// is done, and a done message is deleted on the server without being delivered again. Each
// message is kept under its unique id (UIDL) when the server gave one, else under the digest of
// its bytes as fetched (byBytes), and keeps that digest in either case, so that it is known again
// in a session whose unique ids cannot be read or that lists it under a new one.
//
// An entry goes once the message it names is known gone from the server: by its unique id once a
// whole UIDL listing no longer names it, by its bytes once a session compared every message on
// the server without meeting them. The digest of an entry that went by its unique id stays a
// while under byBytes, for a message the server lists under a new id or with none; of those that
// no session could rule out, each account keeps the newest kDigestWindow. The record is one file
// in the Documents folder, rewritten whole and durably at each change, so that it survives any
// interruption of the program or the session.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include "incoming/StagedFiles.h"

class DeliveryRecord {
public:
    static constexpr const char* kFileName = "ZoreviMV-UIDL.txt";
    // The digests an account keeps of messages whose entry went, or that came without unique
    // id, while no session could tell that they are gone from the server.
    static constexpr int kDigestWindow = 32;

    struct Entry {
        QString stamp;
        bool done = false;
        // Pending only: whether the message counts as received, its items, its log lines.
        bool delivered = false;
        QList<StagedFiles::Item> items;
        QList<QByteArray> logLines;
        // SHA-256 of the message's bytes as fetched, in hexadecimal; empty in an entry that an
        // older program recorded.
        QByteArray digest = {};
    };
    struct Key {
        QByteArray account;
        QByteArray uid;
    };

    // The account's key in the record: user name "@" server.
    static QByteArray accountOf(const QByteArray& user, const QByteArray& server);
    // The digest an entry keeps of a message's bytes.
    static QByteArray digestOf(const QByteArray& message);
    // The place of a message known by its bytes: no unique id (printable ASCII without blank,
    // RFC 1939) can be it.
    static QByteArray byBytes(const QByteArray& digest);
    static bool isByBytes(const QByteArray& uid);

    explicit DeliveryRecord(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // Reads the file; a missing file is an empty record. False, with why, when it cannot be
    // read or is damaged: then nothing may be delivered, or a message could come twice.
    bool load(QString* why);
    // Writes the whole record durably (hidden file, flush, rename, folder flush).
    bool save(QString* why) const;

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
    // Forgets the account's entries without digest that the ids are not among: for an entry an
    // older program wrote, whose message nobody can tell from a new one once read.
    bool forgetWithoutDigest(const QByteArray& account, const QSet<QByteArray>& named);

    // The account's message whose bytes have this digest.
    const Entry* findByDigest(const QByteArray& account, const QByteArray& digest) const;
    // Whether the account holds a message known by its unique id alone (recorded without digest)
    // that is not among named.
    bool holdsEntryWithoutDigest(const QByteArray& account,
                                 const QSet<QByteArray>& named = {}) const;

    QList<Key> pendingKeys() const;
    // Stamps and hidden paths that pending messages hold.
    QSet<QString> pendingStamps() const;
    QSet<QString> pendingHiddenPaths() const;

private:
    // Keeps the account's newest kDigestWindow done messages known by their bytes.
    void bound(const QByteArray& account);

    QString path_;
    QMap<QByteArray, QMap<QByteArray, Entry>> accounts_;
};
