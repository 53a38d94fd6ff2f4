#include "app/WaitRecord.h"

#include <QDateTime>
#include <QFileInfo>
#include <QList>

#include "Clock.h"
#include "app/DurableFile.h"
#include "app/WholeFile.h"

namespace {

// Far more than the waits a mailbox can hold at once; what lies beyond is not read.
constexpr qsizetype kMaxBytes = 4 << 20;

qint64 wallMs() {
    return Clock::current().now().toMSecsSinceEpoch();
}

QByteArray stampOf(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

std::optional<qint64> msOf(const QByteArray& stamp) {
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(stamp), Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    return at.toMSecsSinceEpoch();
}

}  // namespace

bool WaitRecord::load(QString* why) {
    if (loaded_) return true;
    loaded_ = true;
    if (!QFileInfo::exists(path_)) return true;
    const std::optional<QByteArray> text = WholeFile::head(path_, kMaxBytes, why);
    if (!text) {
        unsaved_ = true;
        return false;
    }
    int unreadable = 0;
    const QList<QByteArray> lines = text->split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // The last piece follows the last line end: empty unless the file was cut.
        if (line.isEmpty() && i == lines.size() - 1) continue;
        const QList<QByteArray> fields = line.split('\t');
        const std::optional<qint64> began =
            fields.size() == 3 ? msOf(fields[2]) : std::optional<qint64>();
        const QByteArray subject =
            fields.isEmpty() ? QByteArray() : QByteArray::fromPercentEncoding(fields[0]);
        if (!began || subject.isEmpty()) {
            ++unreadable;
            continue;
        }
        waits_[subject] = Wait{QByteArray::fromPercentEncoding(fields[1]), *began, std::nullopt};
    }
    if (unreadable == 0) return true;
    if (why) *why = QStringLiteral("%1 ligne(s) illisible(s)").arg(unreadable);
    // Written again at once with what could be read, so that a damage is told once; should that
    // fail, the next change tries again.
    (void)save(nullptr);
    return false;
}

bool WaitRecord::seen(const QByteArray& subject, const QByteArray& cause, QString* why) {
    const qint64 nowMs = wallMs();
    const qint64 monotonicMs = Clock::current().monotonicMs();
    const auto wait = waits_.find(subject);
    if (wait == waits_.end() || wait->second.cause != cause) {
        waits_[subject] = Wait{cause, nowMs, monotonicMs};
        return save(why);
    }
    if (!wait->second.seenSinceMs) wait->second.seenSinceMs = monotonicMs;
    // A clock set back: counted from now, not from a beginning it would take long to reach.
    if (wait->second.beganMs > nowMs) {
        wait->second.beganMs = nowMs;
        return save(why);
    }
    return unsaved_ ? save(why) : true;
}

bool WaitRecord::ended(const QByteArray& subject, const QByteArray& cause) const {
    const auto wait = waits_.find(subject);
    if (wait == waits_.end() || wait->second.cause != cause) return false;
    if (wallMs() - wait->second.beganMs >= kDayMs) return true;
    return wait->second.seenSinceMs &&
           Clock::current().monotonicMs() - *wait->second.seenSinceMs >= kDayMs;
}

std::optional<QByteArray> WaitRecord::causeOf(const QByteArray& subject) const {
    const auto wait = waits_.find(subject);
    if (wait == waits_.end()) return std::nullopt;
    return wait->second.cause;
}

bool WaitRecord::forget(const QByteArray& subject, QString* why) {
    if (waits_.erase(subject) == 0) return true;
    return save(why);
}

bool WaitRecord::forgetIf(const std::function<bool(const QByteArray& subject)>& gone,
                          QString* why) {
    const auto erased =
        std::erase_if(waits_, [&gone](const auto& wait) { return gone(wait.first); });
    if (erased == 0) return true;
    return save(why);
}

bool WaitRecord::save(QString* why) {
    unsaved_ = true;
    if (waits_.empty()) {
        if (!DurableFile::removeFile(path_, why)) return false;
        unsaved_ = false;
        return true;
    }
    QByteArray text;
    for (const auto& [subject, wait] : waits_)
        text += subject.toPercentEncoding() + '\t' + wait.cause.toPercentEncoding() + '\t' +
                stampOf(wait.beganMs) + '\n';
    if (!DurableFile::write(path_, text, 0600, DurableFile::Existing::Replace, why)) return false;
    unsaved_ = false;
    return true;
}
