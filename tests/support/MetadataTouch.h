// What a virus scanner, Samba, a backup run or an administrator does to a file without writing a
// byte of it: a chmod to the mode it has, an extended attribute set (Samba's user.DOSATTRIB, as a
// backup clearing the archive bit writes it), a second hard link. Each moves the change time.
// Header-only.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QThread>
#include <string>

namespace MetadataTouch {

enum class Touch { Chmod, Xattr, Link };

inline std::string nameOf(Touch touch) {
    switch (touch) {
        case Touch::Chmod:
            return "Chmod";
        case Touch::Xattr:
            return "Xattr";
        case Touch::Link:
            return "HardLink";
    }
    return {};
}

// Touches the file's metadata alone; false when the file system refuses (no user.* attributes).
inline bool touch(const QString& path, Touch how) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat before {};
    if (::stat(encoded.constData(), &before) != 0) return false;
    // The change time moves by the kernel's coarse tick: let one pass since the file was read.
    QThread::msleep(20);
    switch (how) {
        case Touch::Chmod:
            return ::chmod(encoded.constData(), before.st_mode & 07777) == 0;
        case Touch::Xattr: {
            static const char value[] = "0x20";
            return ::setxattr(encoded.constData(), "user.DOSATTRIB", value, sizeof value - 1, 0) ==
                   0;
        }
        case Touch::Link: {
            const QByteArray link = encoded + ".link";
            return ::link(encoded.constData(), link.constData()) == 0 &&
                   ::unlink(link.constData()) == 0;
        }
    }
    return false;
}

}  // namespace MetadataTouch
