// Whether a file is still the version a mail carried: one answer for every place that asks (the
// archive after the server took a mail, the mails kept for a later step, the files held for good,
// the Nevora documents copied to the archive, the archive resumed after a stop).
//
// A version is the file's stamp as it stood before it was read and a digest of the bytes read. An
// equal stamp answers at once, without a read. A stamp that differs answers by the content: the
// change time moves on any touch of the inode (a chmod to the same mode, a chown, an extended
// attribute that a virus scanner, Samba or a backup sets, a new hard link), so a file whose bytes
// are the carried bytes is that version whatever its times, mode, attributes or links say, and a
// file whose bytes differ is a new version whatever its stamp says (a correction written at the
// same size with its time set back included).
//
// A version read from a record written before digests were kept has none: it is answered by its
// stamp alone, as it was then.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <optional>

#include "app/FileStamp.h"

struct FileVersion;
// Files by their paths (as the file system spells them), each as a mail carried it.
using FileVersions = QHash<QByteArray, FileVersion>;

struct FileVersion {
    FileStamp stamp;
    QByteArray digest;  // SHA-256 of the content, raw bytes; empty when not known

    bool operator==(const FileVersion&) const = default;

    // The version of bytes read from a file whose stamp, taken before the read, was stamp.
    static FileVersion of(const FileStamp& stamp, const QByteArray& bytes);
    // The file at path as it stands: its stamp, then its bytes read and digested. Nothing when it
    // is not there or cannot be read.
    static std::optional<FileVersion> read(const QByteArray& path);
    static QByteArray digestOf(const QByteArray& bytes);
    // The digest of the file's bytes, read in pieces; nothing when it cannot be read.
    static std::optional<QByteArray> digestOfFile(const QByteArray& path);

    // Whether the file at path (a link followed) is this version.
    bool standsAt(const QByteArray& path) const;
    // The same, with the stamp already at hand (nothing: the file is not there).
    bool standsAs(const QByteArray& path, const std::optional<FileStamp>& now) const;
    // As standsAt; a file that is this version under another stamp has its stamp taken in, so
    // that the next question is answered without a read.
    bool refreshAt(const QByteArray& path);

    // The text a record keeps: "size,modified ns,changed ns,inode,device,digest in hexadecimal"
    // (nothing after the last comma when the digest is not known).
    QByteArray toField() const;
    // Nothing when field is not one such text.
    static std::optional<FileVersion> fromField(const QByteArray& field);

    // Whether every file of versions stands as carried (none gone).
    static bool allStand(const FileVersions& versions);
    // The files of versions that are there but no longer as carried, sorted; gone ones are not
    // among them.
    static QList<QByteArray> changed(const FileVersions& versions);
};
