// Folder listings walked by index: sorted by file name in byte order, so the order never
// depends on the file system. Callers index the list from 1.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfoList>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "app/FileStamp.h"

// A folder entry named by the bytes the file system holds, whatever their character set: a name
// that a Windows share wrote in Windows-1252 is an entry like any other.
struct FolderEntry {
    QByteArray path;     // absolute, as the file system spells it
    QByteArray name;     // the last part of path
    bool isDir = false;  // a folder, or a link to one
    bool isSymLink = false;
    qint64 size = 0;
    QDateTime modified;
    // What the listing's own stat saw (of a link's target, as size and modified): a version of
    // the file told from another without a further system call. All zero for an entry named
    // only.
    FileStamp stamp;

    // The entry as it stands now; nothing when it is gone.
    static std::optional<FolderEntry> at(const QByteArray& path);
    // The entry by its path alone, for its name: nothing is read from the file system.
    static FolderEntry named(const QByteArray& path);
    // The entry as a file info saw it (its size and time then).
    static FolderEntry of(const QFileInfo& file);

    bool nameIsUtf8() const;
    // The name as text: UTF-8, or Windows-1252 when its bytes are not UTF-8; empty when they are
    // neither.
    QString displayName() const;
    // The name as text whatever its bytes: as displayName, else read as ISO-8859-1, which reads
    // every byte. For files the program received and must deliver under some name.
    QString anyName() const;
    // The name as a log line shows it: as displayName where it reads as text, else its bytes
    // beyond printable ASCII (and "%") in percent form.
    QString shownName() const;
};

namespace FolderListing {

// Every entry of the folder but "." and "..", hidden ones included; empty when it is no folder.
QList<FolderEntry> entries(const QString& folder);
// The same for a folder named by its bytes (an entry of another listing).
QList<FolderEntry> entries(const QByteArray& folder);

// The names of the folder's entries but "." and "..", nothing looked up: the cheap way to learn
// what came or went since a listing.
QSet<QByteArray> names(const QByteArray& folder);

// The entries whose names are UTF-8, for the callers that work with file infos.
QFileInfoList sorted(const QString& folder);

}  // namespace FolderListing
