// Test hook, header only: include it in one source file of a test binary, which then wraps
// write, pwrite, fsync, fdatasync, rename, renameat, renameat2, link, linkat, symlink, symlinkat,
// unlink, unlinkat, mkdir and lstat for the whole process. Links and unlinks are seen only once
// WatchLinks asks for them.
// The writes, flushes and renames on files under watched folders are seen one by one, and any of
// them can be made to fail with an errno of the test's choosing, or to end the process before it
// runs (as a crash or a power cut there would). Apart from the watching, the files whose path
// holds a given fragment can be made to fail (a disk that is full for them only), and the next
// look at a hidden file under a watched folder can fail once (a share that blinks), and the
// flushes of folders under a given one can all fail (a file system that has no flush for
// folders). Every other call, and every call while nothing is armed, goes through unchanged.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CallFaults {

enum class Op { Write, Flush, Rename, Link, Unlink };

struct Call {
    Op op;
    // The file written or flushed (a folder for a folder's flush); a rename's watched side, its
    // target when both are.
    std::string path;
};

// The process ends at once with this status at the call StopAt names, before it runs.
inline constexpr int kStopped = 77;

namespace detail {

struct Plan {
    std::vector<std::string> folders;
    std::vector<std::string> ignoredEndings;
    std::vector<Call> seen;
    std::optional<std::size_t> failAt;
    int error = 0;
    bool untilStop = false;
    std::string failingFolder;  // set once a lasting failure has begun
    std::optional<std::size_t> stopAt;
    std::string fullFragment;
    std::string fullUnder;
    int fullError = 0;
    int blink = 0;
    std::string unflushedRoot;
    int unflushedError = 0;
    bool links = false;
};

inline std::mutex& PlanMutex() {
    static std::mutex mutex;
    return mutex;
}

inline Plan& Current() {
    static Plan plan;
    return plan;
}

// The watched folder holding path, or "".
inline std::string FolderOf(const Plan& plan, const std::string& path) {
    if (path.empty()) return {};
    for (const std::string& ending : plan.ignoredEndings) {
        if (path.ends_with(ending)) return {};
    }
    for (const std::string& folder : plan.folders) {
        if (path == folder || path.starts_with(folder + "/")) return folder;
    }
    return {};
}

inline bool Armed(const Plan& plan) {
    return !plan.folders.empty() || !plan.fullFragment.empty() || !plan.unflushedRoot.empty();
}

inline bool Under(const std::string& path, const std::string& root) {
    return path == root || path.starts_with(root + "/");
}

inline bool Full(const Plan& plan, const std::string& path) {
    return !plan.fullFragment.empty() && path.find(plan.fullFragment) != std::string::npos &&
           (plan.fullUnder.empty() || path.starts_with(plan.fullUnder + "/"));
}

inline std::string PathOfDescriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// 0: run the call; otherwise the errno it fails with. Ends the process when told to. A rename
// names both of its paths; any other call names one, twice.
inline int Decide(Op op, const std::string& path, const std::string& other) {
    std::lock_guard lock(PlanMutex());
    Plan& plan = Current();
    if ((op == Op::Link || op == Op::Unlink) && !plan.links) return 0;
    if (Full(plan, path) || Full(plan, other)) return plan.fullError;
    std::string folder = FolderOf(plan, path);
    std::string watched = path;
    if (folder.empty()) {
        folder = FolderOf(plan, other);
        watched = other;
    }
    if (folder.empty()) return 0;
    const std::size_t index = plan.seen.size();
    plan.seen.push_back({op, watched});
    if (plan.stopAt && *plan.stopAt == index) ::_exit(kStopped);
    if (!plan.failingFolder.empty() && plan.failingFolder == folder) return plan.error;
    if (!plan.failAt || *plan.failAt != index) return 0;
    if (plan.untilStop) plan.failingFolder = folder;
    return plan.error;
}

inline int DecideForDescriptor(Op op, int fd) {
    int unflushed = 0;
    std::string root;
    {
        std::lock_guard lock(PlanMutex());
        if (!Armed(Current())) return 0;
        unflushed = Current().unflushedError;
        root = Current().unflushedRoot;
    }
    const std::string path = PathOfDescriptor(fd);
    struct stat info {};
    if (op == Op::Flush && !root.empty() && Under(path, root) && ::fstat(fd, &info) == 0 &&
        S_ISDIR(info.st_mode))
        return unflushed;
    return Decide(op, path, path);
}

inline int DecideForRename(const char* from, const char* to) {
    return Decide(Op::Rename, to == nullptr ? "" : to, from == nullptr ? "" : from);
}

// A path given relative to an open folder, as the process names it.
inline std::string PathAt(int folder, const char* path) {
    if (path == nullptr) return {};
    if (path[0] == '/' || folder == AT_FDCWD) return path;
    return PathOfDescriptor(folder) + "/" + path;
}

// A link's new name is the watched side, its old one when only that is watched.
inline int DecideForLink(int fromFolder, const char* from, int toFolder, const char* to) {
    {
        std::lock_guard lock(PlanMutex());
        if (!Current().links) return 0;
    }
    return Decide(Op::Link, PathAt(toFolder, to), PathAt(fromFolder, from));
}

inline int DecideForUnlink(int folder, const char* path) {
    {
        std::lock_guard lock(PlanMutex());
        if (!Current().links) return 0;
    }
    const std::string removed = PathAt(folder, path);
    return Decide(Op::Unlink, removed, removed);
}

// A folder made fails only while paths holding a fragment fail (FailPathsHolding); uncounted.
inline int DecideForMakeFolder(const char* path) {
    std::lock_guard lock(PlanMutex());
    const Plan& plan = Current();
    return path != nullptr && Full(plan, path) ? plan.fullError : 0;
}

// The errno of a blink on this look, once; 0 to look.
inline int DecideForLook(const char* path) {
    std::lock_guard lock(PlanMutex());
    Plan& plan = Current();
    if (plan.blink == 0 || path == nullptr) return 0;
    const std::string looked = path;
    if (FolderOf(plan, looked).empty() || looked.find("/.") == std::string::npos) return 0;
    return std::exchange(plan.blink, 0);
}

template <typename Function>
inline Function* Next(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace detail

// Watches the calls on paths under these folders (as the process names them), those ending in
// one of ignoredEndings apart, and forgets what was seen and armed before.
inline void Watch(std::vector<std::string> folders, std::vector<std::string> ignoredEndings = {}) {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current() = detail::Plan{};
    detail::Current().folders = std::move(folders);
    detail::Current().ignoredEndings = std::move(ignoredEndings);
}

// From now on links (hard and symbolic) and unlinks under the watched folders are seen, counted
// and made to fail or stop too, until the next Watch.
inline void WatchLinks() {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current().links = true;
}

// Stops watching and disarms everything: every call goes through.
inline void Stop() {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current() = detail::Plan{};
}

// The watched calls seen since Watch.
inline std::vector<Call> Seen() {
    std::lock_guard lock(detail::PlanMutex());
    return detail::Current().seen;
}

// The watched call of this index (from 0, counted since Watch) fails with error instead of
// running; from that one on every watched call under the same watched folder fails too when
// untilStop (a volume that stays full).
inline void FailAt(std::size_t index, int error, bool untilStop = false) {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current().failAt = index;
    detail::Current().error = error;
    detail::Current().untilStop = untilStop;
}

// The process ends with kStopped at the watched call of this index, before it runs.
inline void StopAt(std::size_t index) {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current().stopAt = index;
}

// Every write, flush and rename of a file, and every folder made (mkdir), whose path holds
// fragment (and lies under the folder under, when given) fails with error, watched or not,
// uncounted; an empty fragment ends it.
inline void FailPathsHolding(std::string fragment, int error, std::string under = {}) {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current().fullFragment = std::move(fragment);
    detail::Current().fullError = error;
    detail::Current().fullUnder = std::move(under);
}

// The next lstat of a hidden file (a name starting with a dot on its path) under a watched
// folder fails with error, once.
inline void BlinkNextHiddenLook(int error) {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current().blink = error;
}

// Every flush of a folder at or under root (as the process names it) fails with error, watched
// or not, uncounted, as on a file system that has no flush for folders (EINVAL); an empty root
// ends it. Flushes of files are left alone.
inline void FailFolderFlushesUnder(std::string root, int error) {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current().unflushedRoot = std::move(root);
    detail::Current().unflushedError = error;
}

// Whether the blink armed is still to come.
inline bool BlinkPending() {
    std::lock_guard lock(detail::PlanMutex());
    return detail::Current().blink != 0;
}

inline const char* Name(Op op) {
    switch (op) {
        case Op::Write:
            return "write";
        case Op::Flush:
            return "flush";
        case Op::Rename:
            return "rename";
        case Op::Link:
            return "link";
        case Op::Unlink:
            return "unlink";
    }
    return "";
}

}  // namespace CallFaults

namespace CallFaults::detail {

// The call the wrapper stands for, unless the plan makes it fail with error.
template <typename Result, typename Call>
Result Run(int error, Call&& call) {
    if (error == 0) return call();
    errno = error;
    return -1;
}

}  // namespace CallFaults::detail

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    using namespace CallFaults::detail;
    static auto* next = Next<ssize_t(int, const void*, size_t)>("write");
    return Run<ssize_t>(DecideForDescriptor(CallFaults::Op::Write, fd),
                        [&] { return next(fd, buffer, count); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    using namespace CallFaults::detail;
    static auto* next = Next<ssize_t(int, const void*, size_t, off_t)>("pwrite");
    return Run<ssize_t>(DecideForDescriptor(CallFaults::Op::Write, fd),
                        [&] { return next(fd, buffer, count, offset); });
}

// pwrite under its large-file name, which a build with 64-bit file offsets calls.
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    using namespace CallFaults::detail;
    static auto* next = Next<ssize_t(int, const void*, size_t, off64_t)>("pwrite64");
    return Run<ssize_t>(DecideForDescriptor(CallFaults::Op::Write, fd),
                        [&] { return next(fd, buffer, count, offset); });
}

int fsync(int fd) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(int)>("fsync");
    return Run<int>(DecideForDescriptor(CallFaults::Op::Flush, fd), [&] { return next(fd); });
}

int fdatasync(int fd) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(int)>("fdatasync");
    return Run<int>(DecideForDescriptor(CallFaults::Op::Flush, fd), [&] { return next(fd); });
}

int rename(const char* from, const char* to) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(const char*, const char*)>("rename");
    return Run<int>(DecideForRename(from, to), [&] { return next(from, to); });
}

int renameat(int fromFd, const char* from, int toFd, const char* to) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(int, const char*, int, const char*)>("renameat");
    return Run<int>(DecideForRename(from, to), [&] { return next(fromFd, from, toFd, to); });
}

int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(int, const char*, int, const char*, unsigned)>("renameat2");
    return Run<int>(DecideForRename(from, to), [&] { return next(fromFd, from, toFd, to, flags); });
}

int link(const char* from, const char* to) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(const char*, const char*)>("link");
    return Run<int>(DecideForLink(AT_FDCWD, from, AT_FDCWD, to), [&] { return next(from, to); });
}

int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(int, const char*, int, const char*, int)>("linkat");
    return Run<int>(DecideForLink(fromFd, from, toFd, to),
                    [&] { return next(fromFd, from, toFd, to, flags); });
}

// A symbolic link's target is no path of the process: only its new name is looked at.
int symlink(const char* target, const char* to) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(const char*, const char*)>("symlink");
    return Run<int>(DecideForLink(AT_FDCWD, nullptr, AT_FDCWD, to),
                    [&] { return next(target, to); });
}

int symlinkat(const char* target, int toFd, const char* to) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(const char*, int, const char*)>("symlinkat");
    return Run<int>(DecideForLink(AT_FDCWD, nullptr, toFd, to),
                    [&] { return next(target, toFd, to); });
}

int unlink(const char* path) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(const char*)>("unlink");
    return Run<int>(DecideForUnlink(AT_FDCWD, path), [&] { return next(path); });
}

int unlinkat(int folder, const char* path, int flags) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(int, const char*, int)>("unlinkat");
    return Run<int>(DecideForUnlink(folder, path), [&] { return next(folder, path, flags); });
}

int mkdir(const char* path, mode_t mode) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(const char*, mode_t)>("mkdir");
    return Run<int>(DecideForMakeFolder(path), [&] { return next(path, mode); });
}

int lstat(const char* path, struct stat* info) {
    using namespace CallFaults::detail;
    static auto* next = Next<int(const char*, struct stat*)>("lstat");
    return Run<int>(DecideForLook(path), [&] { return next(path, info); });
}

}  // extern "C"
