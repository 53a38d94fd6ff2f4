// The one way the program writes and moves files that must survive a crash: data goes to a
// hidden temporary file in the target's folder, is flushed to disk, renamed into place, and the
// folder is flushed too. Every step reports its failure; nothing half written is ever left
// under the final name.
#pragma once

#include <QByteArray>
#include <QString>

namespace DurableFile {

enum class Existing { Keep, Replace };

// Writes data to a new hidden file in folder, named "." + name + ".<random>.tmp" (no polling
// application takes it for a document), flushed to disk. hidden receives its path.
bool writeHidden(const QString& folder, const QString& name, const QByteArray& data, int mode,
                 QString* hidden, QString* why);

// Renames a (hidden) file to its final path and flushes the folder. With Existing::Keep a taken
// name fails and leaves both files as they were.
bool publish(const QString& from, const QString& to, Existing existing, QString* why);

// writeHidden then publish; on failure nothing is left behind and an existing file is untouched.
bool write(const QString& path, const QByteArray& data, int mode, Existing existing, QString* why);

// Moves a file to a name that must not exist yet: a rename within one file system, otherwise a
// copy flushed to disk, then the source removed. A source that cannot be removed is a failure:
// the copy is removed again, so the file is never in both places. Both folders are flushed.
bool move(const QString& from, const QString& to, QString* why);

// Flushes a folder's entries, so that renames into or out of it survive a crash.
bool syncFolder(const QString& folder);

// Removes a folder and everything in it, or a single file (a link is removed, not followed).
void removeTree(const QString& path);

}  // namespace DurableFile
