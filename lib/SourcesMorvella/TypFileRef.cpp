#include "TypFileRef.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <random>

#include "KeyNotices.h"
#include "LargeBlock.h"
#include "ResultCodes.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads exactly count bytes from a descriptor at its position (or at `at` when given).
bool ReadFully(int fd, std::uint8_t* buffer, std::size_t count, std::int64_t at = -1) {
    while (count > 0) {
        const ssize_t got = at < 0 ? ::read(fd, buffer, count) : ::pread(fd, buffer, count, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        count -= static_cast<std::size_t>(got);
        if (at >= 0) at += got;
    }
    return true;
}

bool WriteFully(int fd, const std::uint8_t* buffer, std::size_t count, std::int64_t at = -1) {
    while (count > 0) {
        const ssize_t put = at < 0 ? ::write(fd, buffer, count) : ::pwrite(fd, buffer, count, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        buffer += put;
        count -= static_cast<std::size_t>(put);
        if (at >= 0) at += put;
    }
    return true;
}

bool IsRegularFile(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

std::int32_t Code(bool ok) {
    return ok ? kOk : kFailed;
}

}  // namespace

// ---- TypFileRef: placeholder bodies -------------------------------------------------------

std::int32_t TypFileRef::InitCreate(TypUtils* utils) {
    utils_ = utils;
    return kOk;
}
std::int32_t TypFileRef::OpenDF(std::int16_t) {
    return kOk;
}
std::int32_t TypFileRef::GetLength(std::uint64_t& length) {
    length = 0;
    return kOk;
}
std::int32_t TypFileRef::SetFilePos(std::uint64_t) {
    return kOk;
}
std::int32_t TypFileRef::SetEOF(std::uint64_t) {
    return kOk;
}
std::int32_t TypFileRef::Read(void*, std::size_t) {
    return kOk;
}
std::int32_t TypFileRef::Write(const void*, std::size_t) {
    return kOk;
}
std::int32_t TypFileRef::CloseDF() {
    return kOk;
}
std::int32_t TypFileRef::Exists() {
    return kOk;
}
std::int32_t TypFileRef::Delete() {
    return kOk;
}
std::int32_t TypFileRef::IsOpend() {
    return kOk;
}
std::int32_t TypFileRef::ReadAt(std::uint64_t, std::span<std::uint8_t>) {
    return kOk;
}
std::int32_t TypFileRef::WriteAt(std::uint64_t, std::span<const std::uint8_t>) {
    return kOk;
}
std::int32_t TypFileRef::Lock(bool) {
    return kOk;
}
std::int32_t TypFileRef::TryLock(bool, bool& busy) {
    busy = false;
    return kOk;
}
std::int32_t TypFileRef::Sync() {
    return kOk;
}
std::int32_t TypFileRef::Stamp(FileRefStamp&) {
    return kFailed;
}
const std::string& TypFileRef::Path() const {
    static const std::string empty;
    return empty;
}

// ---- TypFileRefUnix ----------------------------------------------------------------------

TypFileRefUnix::~TypFileRefUnix() {
    CloseDF();
}

std::int32_t TypFileRefUnix::InitCreate(TypUtils* utils) {
    CloseDF();
    return TypFileRef::InitCreate(utils);
}

std::int32_t TypFileRefUnix::OpenDF(std::int16_t mode) {
    if (fd_ >= 0) return kOk;
    int flags = 0;
    switch (mode) {
        case kOpenReadWrite:
            flags = O_RDWR;
            break;
        case kOpenReadOnly:
            flags = O_RDONLY;
            break;
        case kOpenCreate:
            flags = O_RDWR | O_CREAT | O_TRUNC;
            break;
        default:
            return kFailed;
    }
    if (ffilename.empty()) return kFailed;
    fd_ = OpenRetrying(ffilename.c_str(), flags, 0666);
    if (fd_ < 0) return kFailed;
    mode_ = mode;
    return kOk;
}

std::int32_t TypFileRefUnix::GetLength(std::uint64_t& length) {
    if (fd_ < 0) return kFailed;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return kFailed;
    length = static_cast<std::uint64_t>(end);
    return kOk;
}

std::int32_t TypFileRefUnix::SetFilePos(std::uint64_t position) {
    if (fd_ < 0 || position > kMaxOffset) return kFailed;
    return Code(::lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0);
}

std::int32_t TypFileRefUnix::Read(void* buffer, std::size_t count) {
    if (fd_ < 0) return kFailed;
    return Code(ReadFully(fd_, static_cast<std::uint8_t*>(buffer), count));
}

std::int32_t TypFileRefUnix::Write(const void* buffer, std::size_t count) {
    if (fd_ < 0) return kFailed;
    return Code(WriteFully(fd_, static_cast<const std::uint8_t*>(buffer), count));
}

std::int32_t TypFileRefUnix::ReadAt(std::uint64_t position, std::span<std::uint8_t> buffer) {
    if (fd_ < 0 || position > kMaxOffset - buffer.size()) return kFailed;
    return Code(ReadFully(fd_, buffer.data(), buffer.size(), static_cast<std::int64_t>(position)));
}

std::int32_t TypFileRefUnix::WriteAt(std::uint64_t position, std::span<const std::uint8_t> buffer) {
    if (fd_ < 0 || mode_ == kOpenReadOnly || position > kMaxOffset - buffer.size()) {
        return kFailed;
    }
    return Code(WriteFully(fd_, buffer.data(), buffer.size(), static_cast<std::int64_t>(position)));
}

std::int32_t TypFileRefUnix::CloseDF() {
    if (fd_ < 0) return kOk;
    const int result = ::close(fd_);
    fd_ = -1;
    mode_ = -1;
    return Code(result == 0);
}

std::int32_t TypFileRefUnix::Exists() {
    if (ffilename.empty()) return kFailed;
    const int fd = OpenRetrying(ffilename.c_str(), O_RDONLY);
    if (fd < 0) return kFailed;
    const bool regular = IsRegularFile(fd);
    ::close(fd);
    return Code(regular);
}

std::int32_t TypFileRefUnix::Delete() {
    if (ffilename.empty()) return kFailed;
    if (::unlink(ffilename.c_str()) == 0 || errno == ENOENT) return kOk;
    return kFailed;
}

std::int32_t TypFileRefUnix::IsOpend() {
    return fd_ >= 0 ? kOk : MorvResult::kNotOpen;
}

std::int32_t TypFileRefUnix::Lock(bool exclusive) {
    if (fd_ < 0) return kFailed;
    int result = 0;
    do {
        result = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (result != 0 && errno == EINTR);
    return Code(result == 0);
}

std::int32_t TypFileRefUnix::TryLock(bool exclusive, bool& busy) {
    busy = false;
    if (fd_ < 0) return kFailed;
    int result = 0;
    do {
        result = ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    busy = result != 0 && errno == EWOULDBLOCK;
    return Code(result == 0);
}

std::int32_t TypFileRefUnix::Sync() {
    if (fd_ < 0) return kFailed;
    return Code(::fdatasync(fd_) == 0);
}

std::int32_t TypFileRefUnix::Stamp(FileRefStamp& stamp) {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return kFailed;
    constexpr std::int64_t kNanos = 1000000000;
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanos + info.st_mtim.tv_nsec;
    stamp.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * kNanos + info.st_ctim.tv_nsec;
    return kOk;
}

std::int32_t TypFileRefUnix::MacOStoPrivateError(std::int32_t code) {
    if (code == kOk || code == MorvResult::kFileNotFound) return code;
    return kFailed;
}

// ---- Whole files ---------------------------------------------------------------------------

std::int32_t ReadWholeFile(const std::string& path, Bytes& contents, std::uint64_t maxBytes) {
    contents.clear();
    const int fd = OpenRetrying(path.c_str(), O_RDONLY);
    if (fd < 0) return kFailed;
    std::int32_t result = kFailed;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) <= maxBytes) {
        const auto size = static_cast<std::size_t>(status.st_size);
        result = MorvResult::kNoMemory;
        if (ReserveLargeBlock(contents, size)) {
            contents.resize(size);
            result = Code(ReadFully(fd, contents.data(), contents.size()));
        }
    }
    ::close(fd);
    if (result != kOk) Bytes().swap(contents);
    return result;
}

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string RandomSuffix() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    std::string suffix(6, 'X');
    for (char& letter : suffix) letter = kLetters[pick(generator)];
    return suffix;
}

}  // namespace

std::int32_t SyncFolder(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return kFailed;
    bool flushed = ::fsync(fd) == 0;
    // EINVAL or EBADF is the file system saying that it has no flush for folders (CIFS before
    // Linux 4.17, some Ceph volumes, 9p, a virtual machine's shared folder), as databases take
    // it: there is nothing more to wait for, and the entries are as safe as it makes them.
    if (!flushed && (errno == EINVAL || errno == EBADF)) {
        struct stat info {};
        const std::uint64_t device =
            ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_dev) : 0;
        KeyNotices::FoldersNotFlushed(device, path);
        flushed = true;
    }
    ::close(fd);
    return Code(flushed);
}

AtomicFileWriter::~AtomicFileWriter() {
    Abort();
}

void AtomicFileWriter::Abort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

std::int32_t AtomicFileWriter::Begin(const std::string& target) {
    Abort();
    const auto slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) return kFailed;
    target_ = target;
    // "." + name + "." + suffix + ".tmp" within the file system's 255 bytes, however long the
    // target's name: a hidden name is never read back, so its cut may fall anywhere.
    constexpr std::size_t kMaxNameBytes = 255;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = RandomSuffix();
        const std::size_t room = kMaxNameBytes - (1 + 1 + suffix.size() + 4);
        const std::string candidate =
            FolderOf(target) + "." + name.substr(0, room) + "." + suffix + ".tmp";
        fd_ = OpenRetrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd_ >= 0) {
            temporary_ = candidate;
            return kOk;
        }
        if (errno != EEXIST) return kFailed;
    }
    return kFailed;
}

std::int32_t AtomicFileWriter::Write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return kFailed;
    if (WriteFully(fd_, bytes.data(), bytes.size())) return kOk;
    Abort();
    return kFailed;
}

std::int32_t AtomicFileWriter::Commit(bool folderFlushed) {
    if (fd_ < 0) return kFailed;
    const bool flushed = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!flushed || !closed || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        Abort();
        return kFailed;
    }
    temporary_.clear();
    const std::int32_t synced = SyncFolder(FolderOf(target_));
    return folderFlushed ? synced : kOk;
}

std::int32_t WriteFileAtomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                 bool folderFlushed) {
    AtomicFileWriter writer;
    std::int32_t result = writer.Begin(target);
    if (result == kOk) result = writer.Write(bytes);
    if (result == kOk) result = writer.Commit(folderFlushed);
    return result;
}
