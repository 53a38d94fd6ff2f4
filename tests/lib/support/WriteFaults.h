// Test hook, header only: include it in one source file of a test binary, which then wraps
// write, pwrite, fsync, fdatasync and rename for the whole process. The calls on files under
// watched folders are seen one by one, and any of them can be made to fail with an errno of the
// test's choosing, or to end the process before it runs (as a crash or a power cut there
// would). Calls outside the watched folders, and every call while nothing is watched, go
// through unchanged.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace WriteFaults {

enum class Op { Write, Flush, Rename };

struct Call {
    Op op;
    // The file written or flushed (a folder for a folder's flush); a rename's target.
    std::string path;
};

// The process ends at once with this status at the call StopAt names, before it runs.
inline constexpr int kStopped = 77;

namespace detail {

struct Plan {
    std::vector<std::string> folders;
    std::vector<Call> seen;
    std::optional<std::size_t> failAt;
    int error = 0;
    bool untilStop = false;
    std::string failingFolder;  // set once a lasting failure has begun
    std::optional<std::size_t> stopAt;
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
    for (const std::string& folder : plan.folders) {
        if (path == folder || path.starts_with(folder + "/")) return folder;
    }
    return {};
}

inline std::string PathOfDescriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// 0: run the call; otherwise the errno it fails with. Ends the process when told to.
inline int Decide(Op op, const std::string& path) {
    std::lock_guard lock(PlanMutex());
    Plan& plan = Current();
    if (plan.folders.empty() || path.empty()) return 0;
    const std::string folder = FolderOf(plan, path);
    if (folder.empty()) return 0;
    const std::size_t index = plan.seen.size();
    plan.seen.push_back({op, path});
    if (plan.stopAt && *plan.stopAt == index) ::_exit(kStopped);
    if (!plan.failingFolder.empty() && plan.failingFolder == folder) return plan.error;
    if (!plan.failAt || *plan.failAt != index) return 0;
    if (plan.untilStop) plan.failingFolder = folder;
    return plan.error;
}

inline int DecideForDescriptor(Op op, int fd) {
    {
        std::lock_guard lock(PlanMutex());
        if (Current().folders.empty()) return 0;
    }
    return Decide(op, PathOfDescriptor(fd));
}

template <typename Function>
inline Function* Next(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace detail

// Watches the calls on paths under these folders (absolute, as the process names them) and
// forgets what was seen and armed before.
inline void Watch(std::vector<std::string> folders) {
    std::lock_guard lock(detail::PlanMutex());
    detail::Current() = detail::Plan{};
    detail::Current().folders = std::move(folders);
}

// Stops watching: every call goes through.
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

inline const char* Name(Op op) {
    switch (op) {
        case Op::Write:
            return "write";
        case Op::Flush:
            return "flush";
        case Op::Rename:
            return "rename";
    }
    return "";
}

}  // namespace WriteFaults

namespace WriteFaults::detail {

// The call the wrapper stands for, unless the plan makes it fail with error.
template <typename Result, typename Call>
Result Run(int error, Call&& call) {
    if (error == 0) return call();
    errno = error;
    return -1;
}

}  // namespace WriteFaults::detail

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    using namespace WriteFaults::detail;
    static auto* next = Next<ssize_t(int, const void*, size_t)>("write");
    return Run<ssize_t>(DecideForDescriptor(WriteFaults::Op::Write, fd),
                        [&] { return next(fd, buffer, count); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    using namespace WriteFaults::detail;
    static auto* next = Next<ssize_t(int, const void*, size_t, off_t)>("pwrite");
    return Run<ssize_t>(DecideForDescriptor(WriteFaults::Op::Write, fd),
                        [&] { return next(fd, buffer, count, offset); });
}

// pwrite under its large-file name, which a build with 64-bit file offsets calls.
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    using namespace WriteFaults::detail;
    static auto* next = Next<ssize_t(int, const void*, size_t, off64_t)>("pwrite64");
    return Run<ssize_t>(DecideForDescriptor(WriteFaults::Op::Write, fd),
                        [&] { return next(fd, buffer, count, offset); });
}

int fsync(int fd) {
    using namespace WriteFaults::detail;
    static auto* next = Next<int(int)>("fsync");
    return Run<int>(DecideForDescriptor(WriteFaults::Op::Flush, fd), [&] { return next(fd); });
}

int fdatasync(int fd) {
    using namespace WriteFaults::detail;
    static auto* next = Next<int(int)>("fdatasync");
    return Run<int>(DecideForDescriptor(WriteFaults::Op::Flush, fd), [&] { return next(fd); });
}

int rename(const char* from, const char* to) {
    using namespace WriteFaults::detail;
    static auto* next = Next<int(const char*, const char*)>("rename");
    return Run<int>(Decide(WriteFaults::Op::Rename, to == nullptr ? "" : to),
                    [&] { return next(from, to); });
}

}  // extern "C"
