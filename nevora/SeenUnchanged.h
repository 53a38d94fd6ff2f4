// How long this gateway has seen each file of the emission root unchanged. A Nevora file is
// ready once it has been seen unchanged for the wait, whatever modification time it carries: a
// file manager's copy, robocopy, "rsync -a" or a sync client keep the times of the files they
// land, so a message's files arrive already "old", one by one, and a description or a document
// still being copied may carry a time of long ago. A file is seen at each listing of the root
// (by its stamp: size, times, inode, device); one first seen, or changed since it was last seen,
// starts its count again. The count is this run's: after a restart every file waits once more.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <functional>

#include "app/FileStamp.h"
#include "app/FolderListing.h"

class SeenUnchanged {
public:
    static constexpr qint64 kWaitMs = 300 * 1000;

    // Notes the entries of one listing of the root as they stand now (the monotonic clock).
    void look(const QList<FolderEntry>& entries);
    // Notes one entry as it stands now: changed, its count starts again whatever its stamp (a
    // change was seen); otherwise only when its stamp is not the one seen.
    void lookAt(const FolderEntry& entry, bool changed);
    // The file at path is gone.
    void gone(const QByteArray& path) { seen_.remove(path); }
    // Whether entry, as it stands, has been seen unchanged for more than the wait.
    bool rested(const FolderEntry& entry) const;
    // How long before nowMs (monotonic) a file first seen now had been there unchanged: none for
    // the program, which never trusts a file's date. Tests that date the files they drop install
    // one that reads the date, as if the program had watched the folder since then.
    using Watched = std::function<qint64(const FolderEntry& entry, qint64 nowMs)>;
    static void installWatched(Watched watched);

private:
    struct Seen {
        FileStamp stamp;
        qint64 sinceMs = 0;
    };
    static Seen firstSeen(const FolderEntry& entry, qint64 nowMs);

    QHash<QByteArray, Seen> seen_;  // by path, as the file system spells it
};
