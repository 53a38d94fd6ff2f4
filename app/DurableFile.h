// The one way the program writes and moves files that must survive a crash: data goes to a
// hidden temporary file in the target's folder, is flushed to disk, renamed into place, and the
// folder is flushed too. Every step reports its failure; nothing half written is ever left
// under the final name.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace DurableFile {

enum class Existing { Keep, Replace };

// Writes data to a new hidden file in folder, named "." + name + ".<random>.tmp" (no polling
// application takes it for a document), flushed to disk. hidden receives its path. A long name
// is shortened in the hidden name, so that any name the file system takes can be staged.
// A mark (ten letters or digits) makes it "." + name + ".<mark>-<random>.tmp": whoever stages
// files in a folder that others write in too tells its own by it (markOf).
bool writeHidden(const QString& folder, const QString& name, const QByteArray& data, int mode,
                 QString* hidden, QString* why, const QString& mark = {});

// Renames a (hidden) file or folder to its final path and flushes the folder. With
// Existing::Keep a taken name fails and leaves both as they were, on every file system.
bool publish(const QString& from, const QString& to, Existing existing, QString* why);

// writeHidden then publish; on failure nothing is left behind and an existing file is untouched.
bool write(const QString& path, const QByteArray& data, int mode, Existing existing, QString* why);

// Adds data at the end of an existing file and flushes it to disk. A failure may leave part of
// it written: the caller writes the file whole again before trusting it.
bool append(const QString& path, const QByteArray& data, QString* why);

// Moves a file to a name that must not exist yet: a rename within one file system, otherwise a
// copy flushed to disk, then the source removed. A source that cannot be removed is a failure:
// the copy is removed again, so the file is never in both places. Both folders are flushed.
bool move(const QString& from, const QString& to, QString* why);
// The same for a source named by its bytes, whatever their character set.
bool move(const QByteArray& from, const QString& to, QString* why);

// The rename that never replaces a file, for file systems that have neither such a rename nor
// symbolic links (some network shares): a hard link under the new name, then the old name removed.
// A name that cannot be removed is a failure: the new link is removed again, so the file is never
// in both places. errno tells the failure. A new name that is already a link to the very file (a
// stop came between the two steps) is no failure: the old name goes.
bool linkThenUnlink(const QByteArray& from, const QByteArray& to, QString* why);

// Such a file system takes a folder as an empty folder made under the new name, then the folder
// renamed onto it. A claim beside the folder (claimOf), flushed before the empty folder is made
// and removed once the rename is done or undone, names both: while the folder stands, an empty
// folder of the claim's owner under the name it holds is the one this move made, which a stop (a
// kill, a power cut) left between the two steps. Publishing or moving the folder again renames it
// onto that folder, where any other empty folder makes it fail.
QString claimOf(const QString& folder);
// Removes a claim a stop left, for a folder that nobody will publish, and with it, while its
// folder stands, the empty folder it tells as its own (made receives that folder's path). A claim
// is honoured only when its two paths lie in its own folder and are the hidden name and the final
// name that its own name stands for: any other is Foreign, and it and what it names are left.
// Given a mark, a claim whose hidden name does not carry it is Foreign too.
enum class ClaimDrop { Dropped, Left, Foreign };
ClaimDrop dropClaim(const QString& claim, QString* made = nullptr, const QString& mark = {});

// The final name that a hidden name writeHidden, copyHidden or makeHiddenFolder gave stands for;
// "" when it is no such name. prefixOnly tells that the name was shortened to fit: the final name
// then starts with what is returned.
QString finalNameOf(const QString& hiddenName, bool* prefixOnly = nullptr);

// For a hidden file that a stop left linked under its final name too, or whose final name a stop
// left reserved (see isReservation): removes that final name, and only while it is the very same
// file (the same file by its device and inode) or its own reservation; any other name, a link of
// a user's or of a de-duplicating tool included, stays. twin receives the final name that was,
// or should have been, removed. False when it is that file but stays.
bool removeLinkedFinal(const QString& hidden, QString* twin);

// Where the file system has no rename that refuses to replace, a file's final name is first held
// by a reservation (a symbolic link that points nowhere, made only where the name is free) and
// the file renamed onto it: whether path is the reservation made for this hidden file, which a
// stop, or a share that blinked, may leave before the rename.
bool isReservation(const QString& path, const QString& hidden);
// Whether path is such a reservation whose hidden file is gone: a stop left it, and a tool, or the
// clean-up, removed the file it held the name for. Nothing will ever be renamed onto it.
bool isStrayReservation(const QString& path);

// The file system's rename that refuses to replace a taken name (renameat2 with
// RENAME_NOREPLACE): 0, or -1 with errno. Every publish and move goes through the one in place,
// this one unless a test put another there to play a share that has none or that ignores case
// (nullptr puts this one back).
int systemRenameNoReplace(const char* from, const char* to);
using NoReplaceRename = int (*)(const char* from, const char* to);
void setNoReplaceRename(NoReplaceRename rename);

// Runs between the two steps that stand for that rename where the file system has none (after
// the final name is reserved or linked, after the empty folder is made): a test plays a stop (a
// kill, a power cut) there. nullptr: nothing runs.
using BetweenSteps = void (*)();
void setBetweenSteps(BetweenSteps step);

// Flushes a folder's entries, so that renames into or out of it survive a crash. A file system
// that has no flush for folders (it answers EINVAL or EBADF) makes no failure of it, in every
// write, move and flush here: a file's own flush and its rename are still required.
bool syncFolder(const QString& folder);
// Told the first folder met on each file system that has no flush for folders (once per file
// system for the notice installed); empty: nothing is told.
using FoldersNotFlushed = std::function<void(const QString& folder)>;
void setFoldersNotFlushedNotice(FoldersNotFlushed notice);
// Tells the notice of a folder that another writer (the library) found on such a file system,
// unless that file system was told already.
void tellFoldersNotFlushed(const QString& folder);
// Removes a file when it is there, durably: its folder flushed. True when it is gone for good.
bool removeFile(const QString& path, QString* why);

// Removes a folder and everything in it, or a single file (a link is removed, not followed).
// Names are taken by their bytes, whatever their character set. True when nothing is left at
// path; false when something stays, which the caller reports: what is left of the tree is not
// to be used again.
[[nodiscard]] bool removeTree(const QString& path);
[[nodiscard]] bool removeTree(const QByteArray& path);

// Copies a file into a new hidden file beside to (named as writeHidden names it), flushed to
// disk; hidden receives its path. The source is left as it is.
bool copyHidden(const QString& from, const QString& to, QString* hidden, QString* why,
                const QString& mark = {});
bool copyHidden(const QByteArray& from, const QString& to, QString* hidden, QString* why,
                const QString& mark = {});

// Creates a new empty hidden folder in folder, named as writeHidden names a file; hidden
// receives its path. Filled, flushed with syncTree and published, it appears whole at once.
bool makeHiddenFolder(const QString& folder, const QString& name, QString* hidden, QString* why,
                      const QString& mark = {});

// Flushes every file and folder under path (path included) to disk, whatever the character set
// of their names: for what another writer put into a hidden folder before it is published.
bool syncTree(const QString& path, QString* why);

// Whether a write that failed with this error number (errno after any call above that failed)
// failed for good: the file system refuses the name or the size (a ":" on FAT or exFAT, a name
// over its length, bytes its character set cannot hold, a file over its largest size, a name
// taken already, in another case where case is ignored), which writing again never mends. Any
// other failure may pass by itself: no space, a quota, an input/output error, a share away or
// stale, and a file system mounted read-only (remounted read-only after errors, a switch on a
// card, an export in maintenance: the medium, not what is written, is at fault, and it is set
// right without anything of the message changing).
bool refusedForGood(int error);

// Whether a name is one that writeHidden, copyHidden or makeHiddenFolder gives.
bool isHiddenName(const QString& name);
// The mark such a name carries; "" when it carries none.
QString markOf(const QString& hiddenName);

}  // namespace DurableFile
