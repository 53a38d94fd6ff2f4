#include "app/FolderLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSysInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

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

qint64 nowMs() {
    return Clock::current().now().toMSecsSinceEpoch();
}

qint64 monotonicMs() {
    return Clock::current().monotonicMs();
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

// The boot id is the machine: a rename changes the host name of a running machine.
bool FolderLock::Holder::sameMachineAs(const Holder& other) const {
    if (!boot.isEmpty() && !other.boot.isEmpty()) return boot == other.boot;
    return host == other.host && boot == other.boot;
}

FolderLock::Holder FolderLock::Holder::nobody() {
    Holder h = self();
    h.pid = 0;
    h.processStart = 0;
    return h;
}

bool FolderLock::Holder::sameProcessAs(const Holder& other) const {
    return readable && other.readable && sameMachineAs(other) && pid == other.pid &&
           processStart == other.processStart;
}

bool FolderLock::holderGone(const Holder& holder, const Sight& sight, qint64 boot,
                            const Holder& self) {
    const bool longUnchanged = sight.unchangedForMs >= kForeignStaleMs;
    // Cut off before its first write: by a power cut when it predates this machine's start.
    if (!holder.readable) return (boot > 0 && sight.modifiedMs < boot) || longUnchanged;
    if (holder.namesNobody()) return true;
    if (holder.sameMachineAs(self)) return !running(holder.pid, holder.processStart);
    // Another boot under this host name may be a clone of this workstation's image, running
    // beside it: what its clock wrote says nothing here.
    return longUnchanged;
}

qint64 FolderLock::bootMs() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    for (QByteArray line = stat.readLine(); !line.isEmpty(); line = stat.readLine()) {
        if (line.startsWith("btime ")) return line.mid(6).trimmed().toLongLong() * 1000;
    }
    return 0;
}

// ---- Locks let go when the process ends without quitting ----

namespace {

// Qt ends the program with exit() when its display goes (a logout, a shutdown: the X server ends
// first), before the program's own quit. A lock left then would hold the next start on this
// workstation for ten minutes after a restart, and another gateway's emission as long: what this
// process holds is let go at its exit as at a quit.
std::set<FolderLock*>& locksHeldByThisProcess() {
    static std::set<FolderLock*> locks;
    return locks;
}

// A forked child that calls exit() holds none of its parent's locks, also when it took one of
// its own: each lock knows the process that holds it, and lets its file be otherwise.
void releaseAtExit() {
    const std::set<FolderLock*> locks = locksHeldByThisProcess();
    for (FolderLock* lock : locks) lock->release();
}

void noteHeld(FolderLock* lock) {
    static const bool registered = (locksHeldByThisProcess(), std::atexit(releaseAtExit) == 0);
    (void)registered;
    locksHeldByThisProcess().insert(lock);
}

}  // namespace

// ---- The lock ----

FolderLock::FolderLock(const QString& folder, const QString& name, std::optional<Holder> as)
    : folder_(folder),
      path_(QDir(folder).filePath(name)),
      nativePath_(QFile::encodeName(path_)),
      as_(std::move(as)) {}

FolderLock::~FolderLock() {
    release();
}

FolderLock::Outcome FolderLock::acquire() {
    last_ = take();
    return last_;
}

FolderLock::Outcome FolderLock::take() {
    Outcome outcome;
    if (held()) {
        outcome.result = Result::Taken;
        return outcome;
    }
    self_ = as_ ? *as_ : Holder::self();
    removedStale_.reset();
    // A file replaced under our feet is met again; a few rounds settle any such race.
    for (int round = 0; round < 5; ++round) {
        if (tryOnce(outcome) == Attempt::Done) break;
        outcome = Outcome{Result::Busy, {}, {}};
    }
    if (!held()) {
        if (outcome.result == Result::Busy) watchWhileBusy();
        return outcome;
    }
    seen_.reset();
    looker_.reset();
    stopTimer(retaker_);
    wanted_ = true;
    if (outcome.result == Result::Taken && removedStale_ && !removedStale_->namesNobody())
        outcome = {Result::TakenOver, *removedStale_, {}};
    if (QCoreApplication::instance()) {
        refresher_ = std::make_unique<QTimer>();
        refresher_->setInterval(kRefreshMs);
        QObject::connect(refresher_.get(), &QTimer::timeout, [this] { check(); });
        refresher_->start();
        watch();
    }
    return outcome;
}

// Where the system reports changes to the file (a local folder), a deletion is met at once
// rather than at the next confirmation.
void FolderLock::watch() {
    watcher_ = std::make_unique<QFileSystemWatcher>();
    if (!watcher_->addPath(path_)) return;
    QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, [this] { check(); });
}

// Where no batch asks for the folder for a while (manual emission), the sighting is kept
// current all the same, so that a long gap between looks does not start it again.
void FolderLock::watchWhileBusy() {
    // A lost lock that is looked for is seen at each of those looks.
    if (looker_ || retaker_ || !QCoreApplication::instance()) return;
    looker_ = std::make_unique<QTimer>();
    looker_->setInterval(kLookMs);
    QObject::connect(looker_.get(), &QTimer::timeout, [this] { look(); });
    looker_->start();
}

void FolderLock::look() {
    const int fd = ::open(nativePath_.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        seen_.reset();
        return;
    }
    sightOf(fd, contentOf(fd));
    ::close(fd);
}

FolderLock::Sight FolderLock::sightOf(int fd, const QByteArray& content) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        seen_.reset();
        return {};
    }
    const qint64 modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    const qint64 now = monotonicMs();
    // Unseen for long, the holder may have been unable to confirm it (its folder away): that
    // time is not counted against it.
    if (!seen_ || seen_->content != content || seen_->inode != qint64(info.st_ino) ||
        seen_->modifiedNs != modifiedNs || now - seen_->lastLookMs > kSightingGapMs)
        seen_ = Seen{content, qint64(info.st_ino), modifiedNs, now, now};
    seen_->lastLookMs = now;
    return {modifiedNs / 1000000, now - seen_->sinceMs};
}

qint64 FolderLock::unchangedForMs() const {
    return seen_ ? seen_->lastLookMs - seen_->sinceMs : 0;
}

void FolderLock::shareMode(int fd) const {
    struct stat folder {};
    mode_t mode = 0644;
    if (::stat(QFile::encodeName(folder_).constData(), &folder) == 0) mode |= folder.st_mode & 0022;
    // Said nothing of when refused: the file is ours and works all the same.
    (void)::fchmod(fd, mode);
}

FolderLock::Attempt FolderLock::tryOnce(Outcome& outcome) {
    int fd = ::open(nativePath_.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0644);
    const bool created = fd >= 0;
    // Whatever the umask: another user's gateway on the same folder reads who holds it, and
    // replaces it in place once it is stale.
    if (created) shareMode(fd);
    if (!created) {
        if (errno != EEXIST) {
            // The folder cannot be seen: what was seen of the file before counts no more.
            seen_.reset();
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
        const QByteArray content = contentOf(fd);
        const Holder previous = Holder::parse(content);
        if (previous.sameProcessAs(self_)) {
            outcome = {Result::TakenBack, previous, {}};
        } else if (previous.namesNobody()) {
            outcome = {Result::Taken, {}, {}};
        } else if (holderGone(previous, sightOf(fd, content), bootMs(), self_)) {
            outcome = {Result::TakenOver, previous, {}};
        } else {
            outcome = {Result::Busy, previous, {}};
            ::close(fd);
            return Attempt::Done;
        }
    }
    fd_ = fd;
    holderPid_ = ::getpid();
    noteHeld(this);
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
        seen_.reset();
        outcome = {Result::Failed, {}, QString::fromLocal8Bit(std::strerror(errno))};
        return Attempt::Done;
    }
    const QByteArray content = contentOf(fd);
    const Holder previous = Holder::parse(content);
    const bool lockedThere = !lockedBySystem(fd, F_RDLCK) && (errno == EAGAIN || errno == EACCES);
    if (lockedThere || !holderGone(previous, sightOf(fd, content), bootMs(), self_)) {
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

namespace {

// Written over the old text, then cut to length: a reader never meets an empty file.
bool writeText(int fd, const QByteArray& text) {
    return ::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0) == text.size() &&
           ::ftruncate(fd, text.size()) == 0 && ::fdatasync(fd) == 0;
}

}  // namespace

bool FolderLock::writeOurs() {
    self_.confirmedMs = nowMs();
    writtenMonoMs_ = monotonicMs();
    return writeText(fd_, self_.text());
}

void FolderLock::writeNobody() {
    // Nothing more can be done when this fails too: the process ends soon, and its end frees
    // the file for a gateway of this machine.
    (void)writeText(fd_, Holder::nobody().text());
}

bool FolderLock::stillOurs() const {
    if (!held() || !sameFile(fd_, nativePath_)) return false;
    Holder there = Holder::parse(contentOf(fd_));
    there.confirmedMs = self_.confirmedMs;
    return there == self_;
}

FolderLock::Check FolderLock::check() {
    if (!held()) return Check::Lost;
    // Confirmed again only when it is due: every step asks, and each confirmation is a flush to
    // disk, perhaps on a share. Timed by the monotonic clock: a wall clock set back would stop
    // the confirmations, and another gateway would take the folder of a running holder.
    const bool due = monotonicMs() - writtenMonoMs_ >= kRefreshMs / 2;
    if (stillOurs() && (!due || writeOurs())) return Check::Kept;
    // Deleted (someone cleaning hidden files, a sync client), or put back by a copy that names
    // this process: made again, or taken back; another holder's file is left alone.
    close();
    acquire();
    const Check result = held() ? Check::Remade : Check::Lost;
    if (result == Check::Lost) lookForLostLock();
    if (notice_) notice_(result);
    return result;
}

void FolderLock::keepWhenLost(int everyMs) {
    keepMs_ = everyMs;
}

// A lock lost with its folder away (a share restarting) is taken back as soon as the folder is
// there again, without waiting for whatever asks for the folder next: meanwhile its file stands
// as last confirmed, and another workstation would take it once unchanged for long enough.
void FolderLock::lookForLostLock() {
    if (keepMs_ <= 0 || retaker_ || !QCoreApplication::instance()) return;
    stopTimer(looker_);
    retaker_ = std::make_unique<QTimer>();
    retaker_->setInterval(keepMs_);
    QObject::connect(retaker_.get(), &QTimer::timeout, [this] { retake(); });
    retaker_->start();
}

FolderLock::Check FolderLock::retake() {
    if (held() || !wanted_) return Check::Kept;
    acquire();
    const Check result = held() ? Check::Retaken : Check::Lost;
    // Taking it stopped the looks (from the timer's own signal).
    if (result == Check::Lost) lookForLostLock();
    if (notice_) notice_(result);
    return result;
}

void FolderLock::release() {
    wanted_ = false;
    stopTimer(retaker_);
    if (!held()) return;
    // Where it cannot be removed (another user's file replaced in place in a sticky folder), it
    // must not go on naming this running process. A forked child's copy leaves the file alone.
    const bool ours = holderPid_ == ::getpid();
    if (ours && stillOurs() && ::unlink(nativePath_.constData()) != 0) writeNobody();
    close();
}

// A timer may be stopped from its own signal (a refresh that finds the lock lost, a look that
// takes it back): it goes once that signal has returned.
void FolderLock::stopTimer(std::unique_ptr<QTimer>& timer) {
    if (!timer) return;
    timer->stop();
    timer.release()->deleteLater();
}

void FolderLock::close() {
    stopTimer(refresher_);
    if (watcher_) {
        watcher_->disconnect();
        watcher_.release()->deleteLater();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    locksHeldByThisProcess().erase(this);
}
