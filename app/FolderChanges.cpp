#include "app/FolderChanges.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

std::atomic<bool>& distrusted() {
    static std::atomic<bool> off{false};
    return off;
}

constexpr long kJfsMagic = 0x3153464a;
constexpr long kZfsMagic = 0x2fc12fc1;

// Every change of an entry that can make it another file for the reader: content, metadata,
// the entry coming, going or being replaced; and the folder itself going.
constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                             IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                             IN_ONLYDIR;

}  // namespace

FolderChanges::FolderChanges(QByteArray folder) : folder_(std::move(folder)) {
    arm();
}

FolderChanges::~FolderChanges() {
    disarm();
}

bool FolderChanges::reportsEveryChange(long type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case REISERFS_SUPER_MAGIC:
        case kJfsMagic:
        case kZfsMagic:
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
            return true;
        default:
            // NFS, CIFS/SMB, 9p, FUSE, Ceph, cluster file systems: another machine writes unseen.
            return false;
    }
}

void FolderChanges::distrustAll(bool off) {
    distrusted() = off;
}

bool FolderChanges::arm() {
    disarm();
    if (distrusted() || folder_.isEmpty()) return false;
    struct statfs fs {};
    struct stat info {};
    if (::statfs(folder_.constData(), &fs) != 0 || !reportsEveryChange(long(fs.f_type)))
        return false;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    watch_ = ::inotify_add_watch(fd_, folder_.constData(), kEvents);
    // The folder as watched: looked at after the watch began, so that it is the one watched.
    if (watch_ < 0 || ::stat(folder_.constData(), &info) != 0) {
        disarm();
        return false;
    }
    device_ = quint64(info.st_dev);
    inode_ = quint64(info.st_ino);
    return true;
}

void FolderChanges::disarm() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    watch_ = -1;
}

bool FolderChanges::drain(QSet<QByteArray>& names) {
    alignas(struct inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN;
        if (got == 0) return false;
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            if (event.mask &
                (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
                return false;
            if (event.len > 0) names.insert(QByteArray(buffer.data() + at + sizeof(inotify_event)));
            at += ssize_t(sizeof(inotify_event) + event.len);
        }
    }
}

std::optional<QSet<QByteArray>> FolderChanges::take() {
    if (fd_ < 0 || distrusted()) {
        arm();
        return std::nullopt;
    }
    QSet<QByteArray> names;
    struct stat info {};
    // A folder mounted over the one watched, or put in its place, changes unseen.
    const bool same = ::stat(folder_.constData(), &info) == 0 && quint64(info.st_dev) == device_ &&
                      quint64(info.st_ino) == inode_;
    if (!drain(names) || !same) {
        arm();
        return std::nullopt;
    }
    return names;
}
