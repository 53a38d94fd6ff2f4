// What the emission side keeps between steps: where the batch stands and the mail in flight, the
// files set aside for the rest of the batch, the files held for good, the mails that could not go,
// and the sent-count report.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/FolderListing.h"
#include "app/MissingFolderNotice.h"
#include "app/MountPlaces.h"
#include "outgoing/EmissionBatch.h"
#include "outgoing/HeldFiles.h"
#include "outgoing/KeptMails.h"
#include "outgoing/SizeRefusals.h"

class SentCountReport;

class EmissionState {
public:
    EmissionState();
    ~EmissionState();
    EmissionState(const EmissionState&) = delete;
    EmissionState& operator=(const EmissionState&) = delete;

    // A new batch takes every file again, except those held for good. The record of held files
    // (heldRecord) is read at the first batch and pruned at each, and so are the kept mails; what
    // goes wrong with the record comes back as log lines.
    QList<QByteArray> startBatch(const QString& heldRecord);

    // Files are known by their paths as the file system spells them (FolderEntry), whatever the
    // character set of their names.

    // A file refused, failed or cut off in this batch: the batch passes over it until it ends.
    void setAside(const QByteArray& path) { setAside_.insert(path); }
    void setAside(const QString& path) { setAside(QFile::encodeName(path)); }
    // A file that retrying cannot help, held as it stands (or as version, the one its mail
    // carried), with the files it stands for as they are now (see HeldFiles). Returns the log
    // line to write when the record could not be written; the file is held for this run all the
    // same.
    QByteArray hold(const FolderEntry& file, const QByteArray& reason,
                    const QList<QByteArray>& alongWith = {},
                    const std::optional<FileVersion>& version = {});
    bool passesOver(const FolderEntry& file) const {
        return setAside_.contains(file.path) || held_.isHeld(file.path);
    }

    // A file that waits for a key that cannot be used yet is logged once, until it goes, changes
    // or fails otherwise: true when line is to be written.
    bool firstWaitForKey(const FolderEntry& file, const QByteArray& line);
    // The file went, or failed for another reason: a later wait is logged again.
    void waitOver(const QByteArray& path) {
        waitingForKey_.remove(path);
        keysWaitedOn_.remove(path);
    }
    // The key files (KeyFolderStamp) as they stood when the file was found waiting for a key.
    void waitsOnKeys(const QByteArray& path, const QByteArray& keys) {
        keysWaitedOn_.insert(path, keys);
    }
    // The file, as it stands, waits for a key and the key files are as they were then: the
    // library would refuse it again, and the server need not be reached for it.
    bool waitsForKeyStill(const FolderEntry& file, const QByteArray& keys) const;

    // The record of documents refused for their size (see SizeRefusals), read at the first batch
    // of a run: what goes wrong with it comes back as a log line, and each document it holds
    // as a line of its own.
    QList<QByteArray> loadSizeRefusals(const QString& record);
    // A file the server refused for its size that still holds the refused content, while the
    // server is known to take it no more than then: no mail is built for it. One passed over
    // only because no session of this batch has told the server's limit yet is taken again
    // once a session opened for another file tells it (backToSessionWaiter).
    bool refusedForSize(const FolderEntry& file, const SizeRefusals::ServerLimit& server);
    // A session of this batch now tells the server's limit: the cursor goes back to the first
    // file passed over for want of one, so that the steps judge it again by that limit. Once a
    // batch; false when nothing waited.
    bool backToSessionWaiter();
    // Remembers a file (with those it carried along) as refused for its size with the content
    // of digest by a server that advertised refusedUnder; returns the log line to write when the
    // record could not be written.
    QByteArray refuseForSize(const QByteArray& path, const QList<QByteArray>& alongWith,
                             const QByteArray& digest, std::optional<qint64> refusedUnder);
    // A mail of path went to the server: a server that no longer names a limit has had its try.
    void triedDespiteSize(const QByteArray& path) { sizeRefusals_.tried(path); }
    // A mail of path was sent: a refusal for its size is over.
    void sentDespiteSize(const QByteArray& path) { sizeRefusals_.forget(path); }

    // A document too big for the limit the server advertises is logged once, until its content
    // (its digest) or the limit changes: true when it is to be said.
    bool firstTooBigForServer(const QByteArray& path, const QByteArray& digest, qint64 limit);

    // The entries of a correspondent's folder as the batch listed them: listed once per batch
    // (and again when the batch moves to another folder), so that a batch costs what its files
    // cost. A file that leaves the folder leaves the listing (left()), so that an index into it
    // keeps meaning "position among the entries still there".
    // list, when given, makes the listing in place of a plain one.
    QList<FolderEntry>& listingOf(const QByteArray& folder,
                                  const std::function<QList<FolderEntry>()>& list = {});
    // The next listingOf lists its folder again.
    void relist() { listedFolder_.clear(); }
    void left(const QByteArray& path);
    // A file that cannot leave the emission folder is said once, until what keeps it changes:
    // true when line is to be written.
    bool firstSaid(const QByteArray& path, const QByteArray& line) {
        if (said_.value(path) == line) return false;
        said_.insert(path, line);
        return true;
    }

    // A sub-folder that cannot be a mailbox is logged once per batch.
    bool firstRefusalOfFolder(const QByteArray& path);
    // A missing emission folder is logged once until it changes or a batch starts.
    bool firstMissingFolder(const QString& path) { return missingFolder_.firstMiss(path); }
    void folderFound() { missingFolder_.found(); }

    // From the hand-over of a mail to its outcome (sent, refused, connection error, time-out).
    // A step that waits for the server to build its mail counts as in flight from the moment the
    // session is asked for (reachingServer()) to the server's answer.
    void handedOver(qint64 monotonicMs) {
        inFlight_ = true;
        reaching_ = false;
        handOverMs_ = monotonicMs;
        everHandedOver_ = true;
    }
    void reachingServer(qint64 monotonicMs) {
        handedOver(monotonicMs);
        reaching_ = true;
    }
    void outcomeKnown() {
        inFlight_ = false;
        reaching_ = false;
    }
    bool mailInFlight() const { return inFlight_; }
    bool reachingServer() const { return reaching_; }
    bool everHandedOver() const { return everHandedOver_; }
    qint64 handOverMs() const { return handOverMs_; }

    SentCountReport& report() { return *report_; }

    // The mails that could not go, for the next step that reaches their files.
    KeptMails& keptMails() { return kept_; }

    // The cursor and the mail in flight.
    EmissionBatch& batch() { return batch_; }

    // The mount table as the batch first read it: a table of thousands of mounts costs more
    // to parse than a step, and where folders lie does not change within a batch.
    const FolderPlaces::MountPlaces& mounts();

private:
    EmissionBatch batch_;
    QSet<QByteArray> setAside_;
    QByteArray listedFolder_;
    QList<FolderEntry> listing_;
    HeldFiles held_;
    bool heldLoaded_ = false;
    QSet<QByteArray> refusedFolders_;
    struct Wait {
        qint64 size = 0;
        qint64 modifiedMs = 0;
        QByteArray line;
        bool operator==(const Wait&) const = default;
    };
    QHash<QByteArray, Wait> waitingForKey_;
    QHash<QByteArray, QByteArray> keysWaitedOn_;
    QHash<QByteArray, QByteArray> said_;
    KeptMails kept_;
    QHash<QByteArray, QPair<QByteArray, qint64>> tooBigForServer_;
    SizeRefusals sizeRefusals_;
    bool sizeRefusalsLoaded_ = false;
    // Where the batch stood at the first file it passed over for want of a session.
    struct Cursor {
        qint32 folder = 0;
        qint32 file = 0;
    };
    std::optional<Cursor> sessionWaiter_;
    MissingFolderNotice missingFolder_;
    bool inFlight_ = false;
    bool reaching_ = false;
    bool everHandedOver_ = false;
    qint64 handOverMs_ = 0;
    std::unique_ptr<SentCountReport> report_;
    std::optional<FolderPlaces::MountPlaces> mounts_;
};
