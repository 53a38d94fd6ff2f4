#include "app/PrivateTempFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <ctime>

#include "app/DurableFile.h"

using PosixFile::Descriptor;

namespace {

const char kPattern[] = "RerOzaviv-XXXXXX";
const char kLockName[] = "lock";
const char kWorkName[] = "work";
// A folder without its lock file is taken for abandoned only when it is older than this: a
// program that is starting has made its folder but not yet put its lock file in place.
constexpr time_t kUnlockedGraceSeconds = 60;

bool isOurName(const QString& name) {
    // QTemporaryDir replaces the X's by letters and digits.
    static const QRegularExpression form(QStringLiteral("^RerOzaviv-[A-Za-z0-9]{6}$"));
    return form.match(name).hasMatch();
}

// Whether the folder belongs to no running program. Its lock, once taken, stays in lock until the
// folder is gone, so that another program starting at the same moment leaves it alone.
bool abandoned(const QString& folder, std::optional<Descriptor>& lock) {
    const Descriptor dir(::open(QFile::encodeName(folder).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (dir.get() < 0 || ::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid()) return false;
    lock.emplace(::openat(dir.get(), kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (lock->get() < 0) {
        const bool missing = errno == ENOENT;
        lock.reset();
        return missing && std::time(nullptr) - info.st_mtime > kUnlockedGraceSeconds;
    }
    return ::flock(lock->get(), LOCK_EX | LOCK_NB) == 0;
}

// Puts a lock file, already locked, in place inside folder: it is locked under another name first,
// so that no other program ever sees it unlocked.
std::optional<Descriptor> takeLock(const QString& folder) {
    const QByteArray pending = QFile::encodeName(QDir(folder).filePath("lock.pending"));
    Descriptor fd(::open(pending.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::nullopt;
    const QByteArray final = QFile::encodeName(QDir(folder).filePath(kLockName));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::rename(pending.constData(), final.constData()) != 0)
        return std::nullopt;
    return std::optional<Descriptor>(std::move(fd));
}

}  // namespace

QStringList PrivateTempFolder::removeAbandoned(const QString& parent, QStringList* stuck) {
    QStringList removed;
    const QStringList names = QDir(parent).entryList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        if (!isOurName(name)) continue;
        const QString folder = QDir(parent).filePath(name);
        std::optional<Descriptor> lock;
        if (!abandoned(folder, lock)) continue;
        if (DurableFile::removeTree(folder))
            removed << folder;
        else if (stuck)
            *stuck << folder;
    }
    return removed;
}

PrivateTempFolder::PrivateTempFolder(const QString& parent) {
    // QTemporaryDir creates its folder with mode 0700, and removes it again when it cannot be used.
    auto folder = std::make_unique<QTemporaryDir>(QDir(parent).filePath(kPattern));
    if (!folder->isValid()) return;
    std::optional<Descriptor> lock = takeLock(folder->path());
    const QByteArray work = QFile::encodeName(folder->filePath(kWorkName));
    if (!lock || ::mkdir(work.constData(), 0700) != 0) return;
    // Removed in the destructor by the bytes of its names, which QTemporaryDir's removal skips.
    folder->setAutoRemove(false);
    folder_ = std::move(folder);
    lock_.emplace(std::move(*lock));
}

// The folder goes while its lock is still held. What cannot go is taken, and told, by the next
// start once the lock is free.
PrivateTempFolder::~PrivateTempFolder() {
    if (folder_) (void)DurableFile::removeTree(folder_->path());
}

QString PrivateTempFolder::path() const {
    return folder_ ? folder_->filePath(kWorkName) : QString();
}
