#include "app/FolderLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <cstring>

#include "Clock.h"

namespace {

constexpr qsizetype kMaxLockBytes = 4096;
// A lock file just made by another gateway is locked by it within moments.
constexpr int kCreatorLockTries = 50;
constexpr useconds_t kCreatorLockPauseUs = 10000;

QByteArray firstLineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readLine(256).trimmed();
}

// The start time of a process, in clock ticks since the machine's boot (field 22 of its stat
// line); 0 when it cannot be read.
qint64 startOfProcess(qint64 pid) {
    const QByteArray line = firstLineOf(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0) return 0;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // Field 22 of the line is field 20 after the name (state is field 3).
    return fields.size() > 19 ? fields[19].toLongLong() : 0;
}

// The process is running, and is the one that started at start (a reused id is another one).
bool running(qint64 pid, qint64 start) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    const qint64 now = startOfProcess(pid);
    return start == 0 || now == 0 || now == start;
}

bool lockedBySystem(int fd, short type = F_WRLCK) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &region) == 0;
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat byFd {};
    struct stat byPath {};
    return ::fstat(fd, &byFd) == 0 && ::lstat(path.constData(), &byPath) == 0 &&
           byFd.st_ino == byPath.st_ino && byFd.st_dev == byPath.st_dev;
}

QByteArray contentOf(int fd) {
    QByteArray bytes(kMaxLockBytes, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0);
    return n > 0 ? bytes.left(n) : QByteArray();
}

qint64 ageOf(int fd, qint64 nowMs) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 0;
    return nowMs - (qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
}

qint64 nowMs() {
    return Clock::current().now().toMSecsSinceEpoch();
}

}  // namespace

// ---- Holder ----

FolderLock::Holder FolderLock::Holder::self() {
    Holder h;
    h.host = QSysInfo::machineHostName().toUtf8();
    if (h.host.isEmpty()) h.host = "localhost";
    h.boot = QSysInfo::bootUniqueId();
    h.pid = ::getpid();
    h.processStart = startOfProcess(h.pid);
    h.confirmedMs = nowMs();
    h.readable = true;
    return h;
}

QByteArray FolderLock::Holder::text() const {
    return "Zorevi Morvella\nhost=" + host + "\nboot=" + boot + "\npid=" + QByteArray::number(pid) +
           "\nstart=" + QByteArray::number(processStart) +
           "\nconfirmed=" + QByteArray::number(confirmedMs) + '\n';
}

FolderLock::Holder FolderLock::Holder::parse(const QByteArray& text) {
    Holder h;
    bool pidRead = false;
    bool confirmedRead = false;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "host") h.host = value;
        if (key == "boot") h.boot = value;
        if (key == "pid") h.pid = value.toLongLong(&pidRead);
        if (key == "start") h.processStart = value.toLongLong();
        if (key == "confirmed") h.confirmedMs = value.toLongLong(&confirmedRead);
    }
    h.readable = text.startsWith("Zorevi Morvella\n") && !h.host.isEmpty() && pidRead &&
                 confirmedRead && text.endsWith('\n');
    return h;
}

QByteArray FolderLock::Holder::shown() const {
    if (!readable) return "verrou en cours d'écriture";
    return "pid " + QByteArray::number(pid) + " sur " + host;
}

bool FolderLock::Holder::sameMachineAs(const Holder& other) const {
    return host == other.host && boot == other.boot;
}

bool FolderLock::holderGone(const Holder& holder, qint64 fileAgeMs, qint64 now) {
    if (!holder.readable) return fileAgeMs > kForeignStaleMs;
    const Holder self = Holder::self();
    if (holder.sameMachineAs(self)) return !running(holder.pid, holder.processStart);
    // The same machine started again since: nothing of that run is running.
    if (holder.host == self.host && !holder.boot.isEmpty() && !self.boot.isEmpty()) return true;
    return now - holder.confirmedMs > kForeignStaleMs;
}

// ---- The lock ----

FolderLock::FolderLock(const QString& folder, const QString& name)
    : folder_(folder),
      path_(QDir(folder).filePath(name)),
      nativePath_(QFile::encodeName(path_)) {}

FolderLock::~FolderLock() {
    release();
}

FolderLock::Outcome FolderLock::acquire() {
    Outcome outcome;
    if (held()) {
        outcome.result = Result::Taken;
        return outcome;
    }
    self_ = Holder::self();
    removedStale_.reset();
    // A file replaced under our feet is met again; a few rounds settle any such race.
    for (int round = 0; round < 5; ++round) {
        if (tryOnce(outcome) == Attempt::Done) break;
        outcome = Outcome{Result::Busy, {}, {}};
    }
    if (!held()) return outcome;
    if (outcome.result == Result::Taken && removedStale_)
        outcome = {Result::TakenOver, *removedStale_, {}};
    if (QCoreApplication::instance()) {
        refresher_ = std::make_unique<QTimer>();
        refresher_->setInterval(kRefreshMs);
        QObject::connect(refresher_.get(), &QTimer::timeout, [this] { refresh(); });
        refresher_->start();
    }
    return outcome;
}

FolderLock::Attempt FolderLock::tryOnce(Outcome& outcome) {
    // Readable by all: another user's gateway on the same folder reads who holds it.
    int fd = ::open(nativePath_.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0644);
    const bool created = fd >= 0;
    if (!created) {
        if (errno != EEXIST) {
            outcome = {Result::Failed, {}, QString::fromLocal8Bit(std::strerror(errno))};
            return Attempt::Done;
        }
        fd = ::open(nativePath_.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == EACCES) return tryOthers(outcome);
        if (fd < 0) {
            if (errno == ENOENT) return Attempt::Again;
            outcome = {Result::Failed, {}, QString::fromLocal8Bit(std::strerror(errno))};
            return Attempt::Done;
        }
    }
    bool locked = lockedBySystem(fd);
    for (int tries = 0; created && !locked && (errno == EAGAIN || errno == EACCES) &&
                        tries < kCreatorLockTries;
         ++tries) {
        ::usleep(kCreatorLockPauseUs);
        locked = lockedBySystem(fd);
    }
    // Without the system's lock where the file system has it, another running gateway holds it.
    // A file system without such locks leaves the file's word alone to decide.
    if (!locked && (errno == EAGAIN || errno == EACCES)) {
        outcome = {Result::Busy, Holder::parse(contentOf(fd)), {}};
        ::close(fd);
        return Attempt::Done;
    }
    if (!sameFile(fd, nativePath_)) {
        ::close(fd);
        return Attempt::Again;
    }
    outcome.result = Result::Taken;
    if (!created) {
        const Holder previous = Holder::parse(contentOf(fd));
        const qint64 now = nowMs();
        if (!holderGone(previous, ageOf(fd, now), now)) {
            outcome = {Result::Busy, previous, {}};
            ::close(fd);
            return Attempt::Done;
        }
        outcome = {Result::TakenOver, previous, {}};
    }
    fd_ = fd;
    if (!writeOurs()) {
        outcome = {Result::Failed, {}, QString::fromLocal8Bit(std::strerror(errno))};
        if (created) ::unlink(nativePath_.constData());
        close();
    }
    return Attempt::Done;
}

// The file of another user (two users given one emission folder): it can only be read, and
// when its holder is gone it is removed, so that a file of this user's replaces it.
FolderLock::Attempt FolderLock::tryOthers(Outcome& outcome) {
    const int fd = ::open(nativePath_.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return Attempt::Again;
        outcome = {Result::Failed, {}, QString::fromLocal8Bit(std::strerror(errno))};
        return Attempt::Done;
    }
    const Holder previous = Holder::parse(contentOf(fd));
    const bool lockedThere = !lockedBySystem(fd, F_RDLCK) && (errno == EAGAIN || errno == EACCES);
    const qint64 now = nowMs();
    if (lockedThere || !holderGone(previous, ageOf(fd, now), now)) {
        outcome = {Result::Busy, previous, {}};
        ::close(fd);
        return Attempt::Done;
    }
    if (sameFile(fd, nativePath_) && ::unlink(nativePath_.constData()) != 0) {
        outcome = {Result::Failed, previous, QString::fromLocal8Bit(std::strerror(errno))};
        ::close(fd);
        return Attempt::Done;
    }
    ::close(fd);
    removedStale_ = previous;
    return Attempt::Again;
}

bool FolderLock::writeOurs() {
    self_.confirmedMs = nowMs();
    const QByteArray text = self_.text();
    // Written over the old text, then cut to length: a reader never meets an empty file.
    return ::pwrite(fd_, text.constData(), static_cast<size_t>(text.size()), 0) == text.size() &&
           ::ftruncate(fd_, text.size()) == 0 && ::fdatasync(fd_) == 0;
}

bool FolderLock::stillOurs() const {
    if (!held() || !sameFile(fd_, nativePath_)) return false;
    Holder there = Holder::parse(contentOf(fd_));
    there.confirmedMs = self_.confirmedMs;
    return there == self_;
}

bool FolderLock::refresh() {
    if (!held()) return false;
    // Confirmed again only when it is due: every step asks, and each confirmation is a flush to
    // disk, perhaps on a share.
    const bool due = nowMs() - self_.confirmedMs >= kRefreshMs / 2;
    if (!stillOurs() || (due && !writeOurs())) {
        close();
        return false;
    }
    return true;
}

void FolderLock::release() {
    if (!held()) return;
    if (stillOurs()) ::unlink(nativePath_.constData());
    close();
}

void FolderLock::close() {
    // A refresh that finds the lock lost closes it from the timer's own signal.
    if (refresher_) {
        refresher_->stop();
        refresher_.release()->deleteLater();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
