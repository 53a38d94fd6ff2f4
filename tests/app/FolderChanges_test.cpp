// What changed in a folder since the last look, as the kernel reports it: each way a file becomes
// another under its name is reported, and where nothing can be trusted the answer is "cannot tell".
#include "app/FolderChanges.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

namespace {

using Names = QSet<QByteArray>;

QByteArray pathIn(const QTemporaryDir& dir, const char* name) {
    return QFile::encodeName(dir.filePath(QString::fromLatin1(name)));
}

void write(const QByteArray& path, const QByteArray& content, int flags = O_TRUNC) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | flags, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// The watch of a folder on this machine's disk reports each change of an entry once, by name.
TEST(FolderChanges, EachWayAFileBecomesAnotherIsReported) {
    QTemporaryDir dir;
    const QByteArray b = pathIn(dir, "b.xml");
    write(b, "<old/>");
    FolderChanges changes(QFile::encodeName(dir.path()));
    if (!changes.take()) GTEST_SKIP() << "the test folder's file system reports no change";

    const struct {
        const char* what;
        std::function<void()> change;
        Names names;
    } rows[] = {
        {"nothing", [] {}, {}},
        {"a file lands", [&] { write(pathIn(dir, "a.txt"), "x"); }, {"a.txt"}},
        {"rewritten in place at its size, its time set back",
         [&] {
             struct stat before {};
             ::stat(b.constData(), &before);
             write(b, "<new/>", 0);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, b.constData(), times, 0);
         },
         {"b.xml"}},
        {"a file renamed over it",
         [&] {
             write(pathIn(dir, ".b.xml.tmp"), "<newer/>");
             ::rename(pathIn(dir, ".b.xml.tmp").constData(), b.constData());
         },
         {".b.xml.tmp", "b.xml"}},
        {"its mode alone", [&] { ::chmod(b.constData(), 0600); }, {"b.xml"}},
        {"removed", [&] { ::unlink(pathIn(dir, "a.txt").constData()); }, {"a.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.change();
        EXPECT_EQ(changes.take(), row.names);
    }
}

// A folder put in the place of the one watched, and a watch no longer trusted, cannot tell: the
// caller looks at everything. The watch starts again for the folder now there.
TEST(FolderChanges, WhatCannotBeToldIsSaid) {
    QTemporaryDir parent;
    const QByteArray folder = pathIn(parent, "Emission");
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    FolderChanges changes(folder);
    if (!changes.take()) GTEST_SKIP() << "the test folder's file system reports no change";

    ASSERT_EQ(::rename(folder.constData(), pathIn(parent, "old").constData()), 0);
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    EXPECT_EQ(changes.take(), std::nullopt);
    write(folder + "/a.xml", "x");
    EXPECT_EQ(changes.take(), Names{"a.xml"});

    FolderChanges::distrustAll(true);
    EXPECT_EQ(changes.take(), std::nullopt);
    FolderChanges::distrustAll(false);
    EXPECT_EQ(changes.take(), std::nullopt) << "changes while distrusted are unknown";
    EXPECT_EQ(changes.take(), Names{});
}

TEST(FolderChanges, OnlyAFileSystemWhoseChangesAllGoThroughThisMachineIsWatched) {
    for (const long local : {long(EXT4_SUPER_MAGIC), long(XFS_SUPER_MAGIC), long(BTRFS_SUPER_MAGIC),
                             long(TMPFS_MAGIC)})
        EXPECT_TRUE(FolderChanges::reportsEveryChange(local)) << std::hex << local;
    for (const long shared : {long(NFS_SUPER_MAGIC), long(CIFS_SUPER_MAGIC), long(SMB2_SUPER_MAGIC),
                              long(FUSE_SUPER_MAGIC), long(V9FS_MAGIC), long(CEPH_SUPER_MAGIC),
                              long(OCFS2_SUPER_MAGIC)})
        EXPECT_FALSE(FolderChanges::reportsEveryChange(shared)) << std::hex << shared;
}

}  // namespace
