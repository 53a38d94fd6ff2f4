// A lock file that keeps a folder to one gateway: the user's Documents folder to one running
// program, an emission folder to one road at a time, also across workstations that share it.
//
// The file has a hidden name and says who holds it: the machine (host name and boot), the
// process (its id and start time) and when the holder last confirmed it. While held, the file
// is also locked by the system (an open-file-description lock), which a killed process loses at
// once and which shares that support it carry to the other machines.
//
// A lock is taken over, never waited for, when its holder is gone: on this machine when its
// process is no longer running (or the machine was restarted since), from another machine when
// it has not been confirmed for kForeignStaleMs (the holder confirms it every kRefreshMs while
// the event loop runs). A file that says nothing readable is being written, or was left by a
// holder stopped while writing it: it is taken over once it is that old.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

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
        bool operator==(const Holder&) const = default;
    };

    enum class Result {
        Taken,      // the folder was free
        TakenOver,  // a lock its holder left behind was taken over (previous says whose)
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

    // The lock file name in folder; nothing is touched before acquire.
    FolderLock(const QString& folder, const QString& name);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    Outcome acquire();
    bool held() const { return fd_ >= 0; }
    // Confirms the hold; false (and no longer held) when another gateway has taken the lock over
    // meanwhile, or its file is gone.
    bool refresh();
    // Removes the lock file (when it is still ours) and lets the lock go.
    void release();

    const QString& folder() const { return folder_; }
    const QString& path() const { return path_; }
    // Whether a holder that left this file behind is gone, at nowMs (see the header comment).
    static bool holderGone(const Holder& holder, qint64 fileAgeMs, qint64 nowMs);

private:
    enum class Attempt { Done, Again };
    Attempt tryOnce(Outcome& outcome);
    Attempt tryOthers(Outcome& outcome);
    bool writeOurs();
    bool stillOurs() const;
    void close();

    QString folder_;
    QString path_;
    QByteArray nativePath_;
    int fd_ = -1;
    Holder self_;
    std::unique_ptr<QTimer> refresher_;
    // Another user's file whose holder was gone, removed during this acquire.
    std::optional<Holder> removedStale_;
};
