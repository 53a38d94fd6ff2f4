// The Nevora step's look for the next message description lying directly in the emission root:
// a file (not a folder, not a symbolic link) whose name does not start with "." and ends with
// ".xml" (letters in any case), unchanged for more than 300 seconds, that no other description
// lists as its document (see ListedDocuments). While another may still be being written and
// cannot tell yet what it lists, none is taken (for 300 seconds at most from when the kept
// reading first saw it so, whatever its date). A file dated ahead of the clock is not unchanged
// for more than 300 seconds until the clock has passed its date by as much. Entries are named by
// the bytes the file system holds, whatever their character set: a description that a Windows
// share named in Windows-1252 is one like any other. The scan goes on from a position that only
// a batch start resets; the position stays on a description that is taken, so the next step,
// after the archive has moved it away, starts where it stood.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <functional>
#include <optional>

#include "app/FolderListing.h"
#include "nevora/ListedDocuments.h"
#include "nevora/SeenUnchanged.h"

namespace DescriptionScan {

inline constexpr double kMinimumAgeSeconds = 300.0;

// A description by its kind and name, whatever its age.
bool isDescription(const FolderEntry& entry);
bool isReady(const FolderEntry& entry, const QDateTime& now);
// Whether a file last changed at modifiedMs is old enough at nowMs (both ms since the epoch).
bool isOldEnough(qint64 modifiedMs, qint64 nowMs);

// What keeps a ready description from being taken, for a line the user reads.
struct KeptBack {
    enum class By {
        Listers,      // the descriptions that list it as their document
        Unsure,       // the descriptions that cannot tell yet what they list
        NotAMessage,  // its text is no message description's: a document, waiting for its own
    };
    By by = By::Listers;
    QList<FolderEntry> descriptions;  // sorted
};
using KeptBackNotice = std::function<void(const FolderEntry& passed, const KeptBack& why)>;

// The next ready description of root from position (1-based, in the sorted listing), or nothing
// when none is left; position is left on the description taken, or past the last entry. A ready
// file that another description of root lists as its document is passed over, as is every one
// while another description may still be being written and cannot tell yet what it lists.
// debug receives one line for every entry passed over. listed, when given, keeps what the
// descriptions list from one scan to the next, so that each reads only those that changed and
// counts how long one has been unable to tell. keptBack is told of a ready file passed over
// for the descriptions that cannot tell yet, and of one passed over as another's document when
// it has a document block of its own (a description that will not go by itself; an XML
// document goes with the mail of the one that lists it, which is no news).
// seen, when given, tells which files are ready: those it has seen unchanged for the wait,
// whatever their times (the listing is noted in it); without it, those whose modification time
// is old enough.
std::optional<FolderEntry> next(const QString& root, qsizetype& position, const QDateTime& now,
                                const std::function<void(const QByteArray&)>& debug = {},
                                ListedDocuments* listed = nullptr,
                                const KeptBackNotice& keptBack = {}, SeenUnchanged* seen = nullptr);
// The same over a listing of root already made (sorted by name), noted in seen beforehand by
// the caller. listedUpToDate: whether listed was brought up to date with this listing already
// (set once it is), so that the scans of one step read it once.
std::optional<FolderEntry> next(const QList<FolderEntry>& entries, qsizetype& position,
                                const QDateTime& now,
                                const std::function<void(const QByteArray&)>& debug,
                                ListedDocuments& listed, const KeptBackNotice& keptBack,
                                const SeenUnchanged* seen, bool& listedUpToDate);

}  // namespace DescriptionScan
