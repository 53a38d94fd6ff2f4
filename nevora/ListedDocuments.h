// What the descriptions lying in the emission root list as their documents, by the bytes of the
// documents' names. A file that another description lists is that description's document: it is
// never taken for a description of its own, and the archive of another mail leaves it in place
// for that description's mail.
//
// A description that may still be being written and cannot be read whole cannot tell yet which
// documents it lists, and may list any: its file cannot be read, its document block opens and
// does not close (its text stops inside it), or it has no document block yet and its text does
// not end with the close of its first element. It may still be being written while it changed
// within the last 300 seconds, and for 300 seconds at most from when this reading first saw it
// so, as it stands (a change starts the count again): a date ahead of the clock (a writer's or a
// share's clock ahead, an archive unpacked with its times) never holds the others back for
// longer. Past that, it is taken as broken, not as being written: it lists the names it can be
// read to list and no other, so that it never holds every other description and document back.
// The names it can be read to list always count. A file that another description lists is a
// document, whatever it holds: it never counts as a description that cannot tell.
//
// A description is read again whenever its stamp (size, times to the nanosecond, inode, device)
// is not the one it was read at: one replaced within the same millisecond is read as it stands.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

#include "app/FileStamp.h"
#include "app/FolderListing.h"

class SeenUnchanged;

class ListedDocuments {
public:
    // Reads the descriptions among entries, the entries of one folder, as they stand at now.
    static ListedDocuments of(const QList<FolderEntry>& entries, const QDateTime& now);
    // The same, reading again only the descriptions that changed (in their stamp) since the last
    // update, or could not be read then.
    // seen, when given, tells which descriptions changed within the wait (not seen unchanged
    // for it); without it, their modification times do.
    void update(const QList<FolderEntry>& entries, const QDateTime& now,
                const SeenUnchanged* seen = nullptr);
    // The same for what changed since the last update alone: changed, the entries written,
    // replaced or landed since (each read again, whatever its stamp), and gone, the paths of those
    // no longer there. What the others list stays as it was read.
    void updateChanged(const QList<FolderEntry>& changed, const QList<QByteArray>& gone,
                       const QDateTime& now, const SeenUnchanged* seen = nullptr);

    // Whether a description other than the one at path lists name.
    bool listedByAnother(const QByteArray& name, const QByteArray& path) const;
    // Whether a description other than the one at path may still be being written and cannot
    // tell yet which documents it lists.
    bool anotherCannotTellYet(const QByteArray& path) const;

    // The descriptions other than the one at path that list name, sorted (paths as the file
    // system spells them).
    QList<QByteArray> listersOf(const QByteArray& name, const QByteArray& path) const;
    // The descriptions other than the one at path that cannot tell yet, sorted.
    QList<QByteArray> othersThatCannotTellYet(const QByteArray& path) const;
    // Whether the file at path, as last read and whole, is no message description (see
    // MessageDescription::isMessage): a document waiting for the description that lists it.
    bool isNotAMessage(const QByteArray& path) const;
    // Whether the file at path, as last read, has a document block of its own (whole or cut):
    // a description, where a document that a description lists has none.
    bool hasADocumentBlock(const QByteArray& path) const;

private:
    // One description's text, as far as it tells what the description lists.
    struct Reading {
        FolderEntry entry;  // as it stood when read
        bool read = false;
        bool message = false;  // a message description's text (MessageDescription::isMessage)
        QList<QByteArray> names;
        bool hasBlock = false;
        bool cut = false;           // its document block opens and does not close
        bool mayGetABlock = false;  // no block, and its text does not end whole
        // When this reading first saw it, as it stands, unable to tell (ms since the epoch).
        std::optional<qint64> cannotTellSinceMs;
        quint64 generation = 0;  // the update that last found it among the entries

        bool cannotTell() const { return !read || cut || mayGetABlock; }
    };
    static Reading reading(const FolderEntry& entry);
    // The reading of entry, kept up to date with the names it lists: the earlier one while the
    // file stands as it was read, unless it is known to have changed.
    Reading& readingOf(const FolderEntry& entry, bool changed = false);
    void forgetNames(const QByteArray& path, const QList<QByteArray>& names);
    void forget(const QByteArray& path);
    // Which of the descriptions that cannot tell may still be being written, at nowMs.
    void judgeUnsure(qint64 nowMs, const SeenUnchanged* seen);
    // Whether paths holds one other than path.
    static bool othersThan(const QSet<QByteArray>& paths, const QByteArray& path);
    // The paths of paths other than path, sorted.
    static QList<QByteArray> sortedOthers(const QSet<QByteArray>& paths, const QByteArray& path);

    QHash<QByteArray, Reading> readings_;          // by path, as the file system spells it
    QHash<QByteArray, QSet<QByteArray>> listers_;  // by document name: the descriptions listing it
    QSet<QByteArray> cannotTellYet_;
    QSet<QByteArray> unsure_;  // the readings that cannot tell, being written or broken
    // Each update reads again only what changed, and forgets what is no longer there.
    quint64 generation_ = 0;
};
