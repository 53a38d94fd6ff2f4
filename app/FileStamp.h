// What tells one version of a file from another without reading it again: its size, its
// modification and change times to the nanosecond, and the inode and device it lies on (a file
// replaced by another under the same name has another inode, even with the same size and time).
// A writer may set the modification time back (a writer that stamps the exam date, touch -r,
// cp -p, rsync -t --inplace), but not the change time, which every write moves on: a file
// corrected in place with its size and time kept is still told apart.
//
// A stamp taken before a file is read stands for the bytes read: a write after the stamp, during
// the read included, leaves a later time, another size or another inode (short of a write of the
// same size within the file system's tick of time). A stamp that differs does not say the bytes
// did: any touch of the inode (a chmod, an extended attribute, a new link) moves the change time.
// Whether a file is still the version a mail carried is FileVersion's answer, by its content.
#pragma once

#include <QByteArray>
#include <optional>

struct stat;

struct FileStamp {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;

    bool operator==(const FileStamp&) const = default;

    // The file at path (as the file system spells it) as it stands now, a link followed; nothing
    // when there is no such file.
    static std::optional<FileStamp> of(const QByteArray& path);
    // The stamp that a stat of the file gave: no second system call.
    static FileStamp fromStat(const struct stat& info);
};
