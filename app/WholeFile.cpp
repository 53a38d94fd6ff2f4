#include "app/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "app/PosixFile.h"

namespace WholeFile {

std::optional<QByteArray> read(const QByteArray& nativePath) {
    const PosixFile::Descriptor fd(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray data(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n =
            ::read(fd.get(), data.data() + got, static_cast<size_t>(data.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += n;
    }
    // A file that grew while it was read is not whole either.
    char more = 0;
    ssize_t extra = 0;
    do {
        extra = ::read(fd.get(), &more, 1);
    } while (extra < 0 && errno == EINTR);
    if (extra != 0) return std::nullopt;
    return data;
}

std::optional<QByteArray> read(const QString& path) {
    return read(QFile::encodeName(path));
}

}  // namespace WholeFile
