// A lock file that keeps a folder to one gateway: the user's Documents folder to one running
// program, an emission folder to one road at a time, also across workstations that share it.
//
// The file has a hidden name and says who holds it: the machine (host name and boot), the
// process (its id and start time) and when the holder last confirmed it. While held, the file
// is also locked by the system (an open-file-description lock), which a killed process loses at
// once and which shares that support it carry to the other machines.
//
// A lock is taken over when its holder is gone, as this machine sees it:
// - a file naming this very process (its folder was away a moment, or the file was put back by
//   a copy) is this process's own, taken back;
// - a file that names no holder (left by a holder that could not remove it) is free;
// - on this machine (its boot id; the host name is only a label, changed by a rename) once its
//   process is no longer running;
// - any other holder (another machine, or this host name in another boot: this machine before
//   a restart, or a clone of its image beside it), and a file that says nothing readable (being
//   written, or left by a holder stopped while writing it), once this lock object has seen the
//   file unchanged for kForeignStaleMs of this machine's own monotonic clock: a running holder
//   confirms it every kRefreshMs, and another machine's clock is never compared with this
//   one's. Only time during which the file was seen counts: a look that cannot see it (the
//   folder away: a share restarting), or a gap between looks longer than kSightingGapMs, starts
//   the sighting again, since the holder could not confirm meanwhile. While another holds it,
//   the lock looks at the file every kLookMs by itself where an event loop runs. An unreadable
//   file from before this machine's boot is gone at once.
// A holder that finds its lock lost at a confirmation (its folder away, another's file there)
// may keep it wanted: the lock then looks again by itself and takes the folder back as soon as
// it can, by the same rules.
// The file is readable by whoever shares the folder, and writable by those who may write in it,
// so that a stale file another user left is replaced in place where it cannot be removed (a
// sticky shared folder).
#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;

class FolderLock {
public:
    // Who holds, or held, a lock file.
    struct Holder {
        QByteArray host;
        QByteArray boot;
        qint64 pid = 0;
        qint64 processStart = 0;
        qint64 confirmedMs = 0;  // ms since the epoch, by the holder's clock
        bool readable = false;

        // This process on this machine, now.
        static Holder self();
        QByteArray text() const;
        static Holder parse(const QByteArray& text);
        // "pid 1234 sur poste-3", for the log.
        QByteArray shown() const;
        bool sameMachineAs(const Holder& other) const;
        // The text a holder leaves where it cannot remove its file: it names no live holder.
        static Holder nobody();
        bool namesNobody() const { return readable && pid == 0; }
        // The same process of the same machine (a reused process id starts at another time).
        bool sameProcessAs(const Holder& other) const;
        bool operator==(const Holder&) const = default;
    };

    enum class Result {
        Taken,      // the folder was free
        TakenOver,  // a lock its holder left behind was taken over (previous says whose)
        TakenBack,  // the file named this very process: it was this process's own already
        Busy,       // a running gateway holds it (previous says which)
        Failed,     // no lock file can be made in the folder (why says why)
    };
    struct Outcome {
        Result result = Result::Failed;
        Holder previous;
        QString why;
    };

    static constexpr char kDocumentsLockName[] = ".ZoreviMV-Lancement.lock";
    static constexpr char kEmissionLockName[] = ".ZoreviMV-Emission.lock";
    static constexpr qint64 kForeignStaleMs = 10 * 60 * 1000;
    static constexpr int kRefreshMs = 60 * 1000;
    static constexpr int kLookMs = 20 * 1000;
    static constexpr qint64 kSightingGapMs = 2 * kRefreshMs;

    // The lock file name in folder; nothing is touched before acquire. as: the holder this lock
    // writes and judges the others from; this process on this machine unless a test gives
    // another workstation's.
    FolderLock(const QString& folder, const QString& name, std::optional<Holder> as = {});
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    Outcome acquire();
    bool held() const { return fd_ >= 0; }
    // What the last attempt to take the lock met (why a lost lock is not held again).
    const Outcome& lastOutcome() const { return last_; }
    enum class Check {
        Kept,     // still this lock's own file
        Remade,   // the file had gone (deleted by someone): it is made again
        Lost,     // another holder's file stands there now, or none can be made: no longer held
        Retaken,  // lost before, this lock's own again
    };
    // Confirms the hold, making the file again when it went; Lost leaves the lock no longer held.
    Check check();
    bool refresh() { return check() != Check::Lost; }
    // Once held, a lock lost at a check stays wanted: it looks every everyMs by itself (where an
    // event loop runs) until it is its own again.
    void keepWhenLost(int everyMs);
    // One such look: Retaken when the lock is this lock's own again, Lost while it cannot be
    // (lastOutcome says why), Kept when it was held all along or is not wanted.
    Check retake();
    // Told of every check that is not Kept, also those the lock makes by itself (every
    // kRefreshMs, and at once where the system reports a change to the file), and of every
    // look for a lost lock (Lost again, or Retaken).
    void setNotice(std::function<void(Check)> notice) { notice_ = std::move(notice); }
    // Removes the lock file (when it is still ours) and lets the lock go, no longer wanted.
    // In a forked child a lock copied from its parent is only closed: the file stays its
    // parent's.
    void release();

    const QString& folder() const { return folder_; }
    const QString& path() const { return path_; }
    // What this machine sees of a lock file: when it was last written (by the file's clock) and
    // for how long this lock object has seen it unchanged (by this machine's monotonic clock).
    struct Sight {
        qint64 modifiedMs = 0;
        qint64 unchangedForMs = 0;
    };
    // How long this lock has seen another's file unchanged (0 when it has not seen it), by this
    // machine's monotonic clock: a waiter says from it how long is left.
    qint64 unchangedForMs() const;
    // Whether the holder that left a lock file is gone (see the header comment), as self sees
    // it; bootMs: when this machine started, by its wall clock.
    static bool holderGone(const Holder& holder, const Sight& sight, qint64 bootMs,
                           const Holder& self);
    // When this machine started, in ms since the epoch; 0 when unknown.
    static qint64 bootMs();

private:
    enum class Attempt { Done, Again };
    Outcome take();
    static void stopTimer(std::unique_ptr<QTimer>& timer);
    Attempt tryOnce(Outcome& outcome);
    Attempt tryOthers(Outcome& outcome);
    // Looks at another's file to keep the sighting current; one it cannot see is forgotten.
    void look();
    void watchWhileBusy();
    void lookForLostLock();
    bool writeOurs();
    // Overwrites our file so that it names no holder, where it cannot be removed.
    void writeNobody();
    bool stillOurs() const;
    void close();
    void watch();
    // Records what this lock saw of the file on fd (content) and returns its sight.
    Sight sightOf(int fd, const QByteArray& content);
    // The file's mode: readable by all, writable by those who may write in the folder.
    void shareMode(int fd) const;

    QString folder_;
    QString path_;
    QByteArray nativePath_;
    int fd_ = -1;
    // The process that holds fd_: a forked child holds a copy, never the lock.
    qint64 holderPid_ = 0;
    std::optional<Holder> as_;
    Holder self_;
    Outcome last_;
    // A lock lost at a check is looked for every keepMs_ (0: not kept) while wanted_.
    int keepMs_ = 0;
    bool wanted_ = false;
    std::unique_ptr<QTimer> retaker_;
    std::unique_ptr<QTimer> refresher_;
    std::unique_ptr<QTimer> looker_;
    // When our file was last written, by this machine's monotonic clock.
    qint64 writtenMonoMs_ = 0;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::function<void(Check)> notice_;
    // The file as last seen while another held it, and since when (monotonic ms).
    struct Seen {
        QByteArray content;
        qint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 sinceMs = 0;
        qint64 lastLookMs = 0;
    };
    std::optional<Seen> seen_;
    // Another user's file whose holder was gone, removed during this acquire.
    std::optional<Holder> removedStale_;
};
