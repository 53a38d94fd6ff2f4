#include "app/KeyFolderReadable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

constexpr std::size_t kHeaderBytes = 224;
// Where the header holds its key length (big-endian).
constexpr std::size_t kKeyLengthAt = 88;

// A key file's name: owner, ".", the year minus 1900 in digits.
bool namesAKey(std::string_view name) {
    const auto dot = name.find_last_of('.');
    if (name.starts_with('.') || dot == std::string_view::npos || dot + 1 == name.size())
        return false;
    for (const char c : name.substr(dot + 1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool keyReadable(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    std::array<unsigned char, kHeaderBytes> header{};
    const bool whole = ::fstat(fd, &info) == 0 && ::pread(fd, header.data(), header.size(), 0) ==
                                                      static_cast<ssize_t>(header.size());
    ::close(fd);
    if (!S_ISREG(info.st_mode)) return true;  // not a key: the library never reads it
    if (!whole) return false;
    const auto* at = header.data() + kKeyLengthAt;
    const auto lenkey =
        static_cast<std::int32_t>((std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) |
                                  (std::uint32_t(at[2]) << 8) | std::uint32_t(at[3]));
    return lenkey < 0 || info.st_size >= static_cast<off_t>(kHeaderBytes) + lenkey;
}

}  // namespace

namespace KeyFolderReadable {

bool now(const QByteArray& keyFolder) {
    QByteArray clefs = keyFolder;
    if (!clefs.isEmpty() && !clefs.endsWith('/')) clefs += '/';
    clefs += "Clefs";
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(clefs.constData()), ::closedir);
    if (!folder) return false;
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (namesAKey(entry->d_name) && !keyReadable(::dirfd(folder.get()), entry->d_name))
            return false;
        errno = 0;
    }
    // A listing cut short by an error has not seen every key.
    return errno == 0;
}

}  // namespace KeyFolderReadable
