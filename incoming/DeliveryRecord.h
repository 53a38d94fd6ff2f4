// What the gateway knows of the messages it took from each POP3 account, by their unique ids
// (UIDL): a message is pending from the moment its files are safely written under hidden names
// (with its stamp, the hidden and final names and the log lines of its handling) until they are
// all renamed into place; then it is done, and a done message is deleted on the server without
// being delivered again. Each message also keeps the digest of its bytes as fetched, so that it
// is known again in a session whose unique ids cannot be read. The record is one file in the
// Documents folder, rewritten whole and durably at each change, so that it survives any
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
    // Forgets the done ids of the account that the server no longer lists; pending ones stay
    // until their files are in place. True when something was forgotten.
    bool prune(const QByteArray& account, const QSet<QByteArray>& listed);

    // The account's message whose bytes have this digest.
    const Entry* findByDigest(const QByteArray& account, const QByteArray& digest) const;
    // Whether the account holds a message known by its unique id alone (recorded without digest).
    bool holdsEntryWithoutDigest(const QByteArray& account) const;

    QList<Key> pendingKeys() const;
    // Stamps and hidden paths that pending messages hold.
    QSet<QString> pendingStamps() const;
    QSet<QString> pendingHiddenPaths() const;

private:
    QString path_;
    QMap<QByteArray, QMap<QByteArray, Entry>> accounts_;
};
