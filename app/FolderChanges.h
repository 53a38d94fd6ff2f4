// What changed in one folder since the last look, as the kernel reports it (inotify): the names of
// the entries written, created, removed, renamed or touched, so that a look costs what changed
// and not what the folder holds. A folder's watch is trusted only where every change goes through
// this machine's kernel (a local disk or tmpfs; a Samba or NFS server's own disk included): a
// share mounted from elsewhere, a FUSE or virtual machine folder never reports a change another
// machine makes. There, and whenever the kernel lost events (its queue overflowed), the folder
// was moved, removed or mounted over, the answer is "cannot tell": the caller looks at everything,
// as without a watch.
//
// A write through a mapping of the file into memory is not reported; a caller that uses what it
// knows of a file still looks at the file's stamp when it uses it.
#pragma once

#include <QByteArray>
#include <QSet>
#include <optional>

class FolderChanges {
public:
    // Watches folder (absolute, as the file system spells it) from now on.
    explicit FolderChanges(QByteArray folder);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    const QByteArray& folder() const { return folder_; }

    // The names of the entries changed since the watch began or the last call; nothing when that
    // cannot be told (then the watch starts again, and the next call tells what changed after
    // this one, where it can).
    std::optional<QSet<QByteArray>> take();

    // Whether the kernel reports every change of a folder on the file system whose type (statfs's
    // f_type) is type.
    static bool reportsEveryChange(long type);
    // Tests: no watch is trusted (as on a share) while off is true.
    static void distrustAll(bool off);

private:
    // Starts the watch again; false when there can be none.
    bool arm();
    void disarm();
    // Reads what the kernel queued; false when events were lost or the watch ended.
    bool drain(QSet<QByteArray>& names);

    QByteArray folder_;
    int fd_ = -1;
    int watch_ = -1;
    // The folder watched, to tell one mounted over it or put in its place.
    quint64 device_ = 0;
    quint64 inode_ = 0;
};
