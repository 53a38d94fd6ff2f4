#include "WholeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "PosixFile.h"

namespace {

std::nullopt_t failed(QString* why, const QString& text) {
    if (why) *why = text;
    return std::nullopt;
}

// The open regular file and its size. A failure is worded as QFile words it, like every other
// file error the log shows.
std::optional<std::pair<PosixFile::Descriptor, qsizetype>> openRegular(
    const QByteArray& nativePath, QString* why) {
    struct stat info {};
    PosixFile::Descriptor fd = PosixFile::openToRead(nativePath, info);
    if (fd.get() < 0) return failed(why, qt_error_string(errno));
    if (S_ISDIR(info.st_mode)) return failed(why, QStringLiteral("file to open is a directory"));
    if (!S_ISREG(info.st_mode)) return failed(why, QStringLiteral("not a regular file"));
    return std::pair{std::move(fd), static_cast<qsizetype>(info.st_size)};
}

// Up to limit bytes, fewer where the file ends first.
std::optional<QByteArray> readUpTo(int fd, qsizetype limit, QString* why) {
    QByteArray data(limit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(limit - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(why, qt_error_string(errno));
        if (n == 0) break;
        got += n;
    }
    data.truncate(got);
    return data;
}

}  // namespace

namespace WholeFile {

std::optional<QByteArray> read(const QByteArray& nativePath, QString* why) {
    const auto file = openRegular(nativePath, why);
    if (!file) return std::nullopt;
    const auto& [fd, size] = *file;
    // One byte past the size: a file that grew while it was read is not whole either.
    std::optional<QByteArray> data = readUpTo(fd.get(), size + 1, why);
    if (data && data->size() != size)
        return failed(why, QStringLiteral("file changed while it was read"));
    return data;
}

std::optional<QByteArray> read(const QString& path, QString* why) {
    return read(QFile::encodeName(path), why);
}

std::optional<QByteArray> head(const QString& path, qsizetype maxBytes, QString* why) {
    const auto file = openRegular(QFile::encodeName(path), why);
    if (!file) return std::nullopt;
    const auto& [fd, size] = *file;
    return readUpTo(fd.get(), std::min(maxBytes, size), why);
}

}  // namespace WholeFile
