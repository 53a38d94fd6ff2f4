/*
 * Wraps raw file calls so that interrupted writes resume, a descriptor given up is not closed
 * again, and the errno of a failed open reaches the caller.
 */
#include "PosixFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace PosixFile {

QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// fd_ becomes -1 before the close, so the destructor cannot close the same number again after the
// system has given it to another file.
bool Descriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

Descriptor openToRead(const QByteArray& path, struct stat& info) {
    Descriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fd;
    const bool opened = ::fstat(fd.get(), &info) == 0 &&
                        (!S_ISREG(info.st_mode) ||
                         ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) == 0);
    if (opened) return fd;
    // Closing may change errno, so the value that explains the failure is put back afterwards.
    const int error = errno;
    fd.close();
    errno = error;
    return fd;
}

}  // namespace PosixFile
