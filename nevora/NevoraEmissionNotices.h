// What the Nevora emission has said already, kept from step to step for the whole run: a state
// that lasts (the routes file missing, a description waiting for a document or for a key that
// can be used) is logged when it begins and when it ends, not at every tick of the send-step
// timer or at every batch.
#pragma once

#include <QByteArray>
#include <QHash>

#include "app/FileStamp.h"
#include "app/FolderListing.h"

class NevoraEmissionNotices {
public:
    // True when the routes file was there until now: its warning is due.
    bool routesMissing();
    // True when the routes file was missing until now: its return is due.
    bool routesFound();

    // True when this description, as it stands, has not yet been said to wait for this reason.
    bool waits(const FolderEntry& description, const QByteArray& reason);
    // Whether this description, as it stands, has been said to wait (for whatever reason).
    bool saidToWait(const FolderEntry& description) const;
    // The description no longer waits (it goes, or fails otherwise): a later wait is said again.
    void over(const FolderEntry& description);
    // The description waits for a key; keys: the key files as they stood then (KeyFolderStamp).
    void waitsOnKeys(const FolderEntry& description, const QByteArray& keys);
    // The description, as it stands, waits for a key and the key files are as they were then.
    bool waitsForKeyStill(const FolderEntry& description, const QByteArray& keys) const;

    // True when this description, as it stands (its whole stamp), has not yet been said to hold
    // the others back while it cannot tell what it lists.
    bool holdsBack(const FolderEntry& description);

private:
    struct Wait {
        qint64 size = 0;
        qint64 modifiedMs = 0;
        QByteArray reason;
        bool operator==(const Wait&) const = default;
        bool sameFile(const Wait& other) const {
            return size == other.size && modifiedMs == other.modifiedMs;
        }
    };
    static Wait waitOf(const FolderEntry& description, const QByteArray& reason);

    bool routesMissing_ = false;
    QHash<QByteArray, Wait> waiting_;       // by path, as the file system spells it
    QHash<QByteArray, QByteArray> keys_;    // by path: the key files a key wait began with
    QHash<QByteArray, FileStamp> holding_;  // by path: the stamp it was said to hold back at
};
