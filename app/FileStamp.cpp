/*
 * Reduces a stat result, fetched by path or handed in, to integers compared field by field.
 */
#include "app/FileStamp.h"

#include <sys/stat.h>


namespace {

qint64 nanoseconds(const struct timespec& time) {
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

// Any stat failure, such as a denied folder, also gives nothing.
std::optional<FileStamp> FileStamp::of(const QByteArray& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(path.constData(), &info) != 0) return std::nullopt;
    return fromStat(info);
}

FileStamp FileStamp::fromStat(const struct stat& info) {
    // Matched by position: keep the order of the struct's fields.
    return {info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim), info.st_ino,
            info.st_dev};
}
