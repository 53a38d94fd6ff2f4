// When each wait of the reception began, kept across restarts: a message left on the server for a
// cause that should pass by itself (a key it names that cannot be read now, a write the disk
// refused for now), or the reception folder found on another file system. A workstation switched
// off every evening, or a program restarted by a nightly job, would otherwise never see a wait
// last a day, and a lasting cause would keep its message on the server for good.
//
// A subject (a message by its digest, or another thing the caller names) waits for one cause at a
// time; another cause begins another day. A wait has lasted a day once the wall clock says a day
// has passed since its recorded beginning, or once this program has itself seen it for a day on
// the monotonic clock. A wall clock set back thus leaves the second count, and a beginning that
// lies in the future is rewritten to now, so that no restart makes a wait endless. A wall clock
// put forward ends a wait early: its subject then takes the road it takes after a day.
//
// One small file in the Documents folder, read once by the program (its one writer) at the first
// use and written whole at each change; none while nothing waits. One line per wait: subject,
// TAB, cause (both percent-encoded), TAB, beginning (UTC, ISO 8601). A file or a line that cannot
// be read, or a change that cannot be written, never holds a message back: those waits only
// begin their day again.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>

class WaitRecord {
public:
    static constexpr const char* kFileName = "ZoreviMV-Attentes.txt";
    static constexpr qint64 kDayMs = 24LL * 3600 * 1000;

    explicit WaitRecord(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // Reads the file the first time; later calls do nothing. A missing file is an empty record.
    // False, with why, when it or some of its lines could not be read: the rest is kept, and the
    // record is written again without the damaged lines (a file that could not be read at all, at
    // the next change).
    bool load(QString* why);
    bool empty() const { return waits_.empty(); }

    // The subject waits for cause now: its day begins unless it already waits for that cause.
    // False, with why, when the change could not be written: the wait goes on, counted by this
    // program, and the next change tries again.
    bool seen(const QByteArray& subject, const QByteArray& cause, QString* why);
    // Whether the subject has waited a day for that cause.
    bool ended(const QByteArray& subject, const QByteArray& cause) const;
    // The cause the subject waits for, if it waits.
    std::optional<QByteArray> causeOf(const QByteArray& subject) const;
    // The subject waits no longer (its cause has passed, it was delivered, it is gone).
    bool forget(const QByteArray& subject, QString* why);
    // Forgets every subject that gone says waits no longer.
    bool forgetIf(const std::function<bool(const QByteArray& subject)>& gone, QString* why);

private:
    struct Wait {
        QByteArray cause;
        qint64 beganMs = 0;  // wall time, milliseconds since the epoch
        // When this program first saw it, on the monotonic clock.
        std::optional<qint64> seenSinceMs;
    };

    bool save(QString* why);

    QString path_;
    bool loaded_ = false;
    // A change is not on disk yet (a write failed, a line could not be read).
    bool unsaved_ = false;
    std::map<QByteArray, Wait> waits_;
};
