// Small POSIX file pieces shared by the writers that must flush to disk before a rename.
#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

namespace PosixFile {

// "what: reason" for the errno in force.
QString errnoText(const char* what);

// Writes every byte, going on after interrupted or partial writes.
bool writeAll(int fd, const QByteArray& data);

// A file descriptor closed on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }
    // Closes now and says whether the close (the last chance to see a write error) succeeded.
    bool close();

private:
    int fd_;
};

// Opens a file to read and fills info. A FIFO or a device opens at once, never waiting for a
// writer, for the caller to refuse by info.st_mode; a regular file then reads as usual. -1, errno
// set, when it cannot be opened.
Descriptor openToRead(const QByteArray& path, struct stat& info);

}  // namespace PosixFile
