// What the Nevora steps and the archive know of the emission root, kept up to date with what
// changed in it since the last look: how long each file has been seen unchanged (SeenUnchanged)
// and what the descriptions list (ListedDocuments), beside the batch's one listing of the root.
// A look costs what changed, not what the root holds: the kernel names the entries that changed
// (FolderChanges), and only those are looked at and read again. Where it cannot tell (a share,
// events lost), the look is a whole listing of the root, each description read again whose stamp
// moved.
//
// The batch's listing keeps its entries and their order (the steps' position indexes it): an
// entry of it found changed is replaced in place by the file as it stands, and a file landed
// since is known to the readings alone, for the next batch to take.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <memory>

#include "app/FolderChanges.h"
#include "app/FolderListing.h"
#include "nevora/ListedDocuments.h"
#include "nevora/SeenUnchanged.h"

class WatchedRoot {
public:
    // The root (as the file system spells it) listed for a batch: its watch in place first, so
    // that no change after the listing goes unseen; every entry looked at, each description read
    // whose stamp moved or whose change was seen since the last look.
    QList<FolderEntry> list(const QByteArray& root, const QDateTime& now);
    // Where the kernel cannot tell what changed: the whole root is looked at again, or only the
    // entry taken, when it is (standsAsListed).
    enum class Unwatched { LookAtAll, LookAtWhatIsTaken };
    // Brings the readings, and the entries of listing (the batch's listing of root), up to date
    // with what changed in root since the last look.
    void lookAgain(const QByteArray& root, QList<FolderEntry>& listing, const QDateTime& now,
                   Unwatched unwatched = Unwatched::LookAtAll);
    // Whether entry, one of listing, is the file that stands at its path now (its identity and
    // stamp): when it is not, what stands there is taken as a change seen (its wait starts
    // again) and replaces it in listing.
    bool standsAsListed(const FolderEntry& entry, QList<FolderEntry>& listing,
                        const QDateTime& now);

    SeenUnchanged& seen() { return seen_; }
    ListedDocuments& listed() { return listed_; }

private:
    // The watch of root, set up anew when the root is another one.
    FolderChanges& watchOf(const QByteArray& root);
    // Notes the entries of root named changed as they stand now, in listing too.
    void noteChanged(const QByteArray& root, const QSet<QByteArray>& names,
                     QList<FolderEntry>* listing, const QDateTime& now);
    // Looks at the whole root again, as if nothing were known of what changed.
    void lookAtAll(const QByteArray& root, QList<FolderEntry>& listing, const QDateTime& now);

    std::unique_ptr<FolderChanges> changes_;
    // The kernel could not tell what changed since the last whole look.
    bool changesLost_ = false;
    SeenUnchanged seen_;
    ListedDocuments listed_;
};
