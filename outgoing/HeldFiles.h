// Files that retrying cannot help: a sent file whose source could not be removed, a document
// that cannot be converted for encryption, a message refused for good. Each is held where it lies,
// recorded by its path with its version (see FileVersion: its stamp and a digest of its content),
// so that neither a later batch nor a restart mails or logs it again, while a new document
// written under the same name (other bytes, whatever its size and times) goes out normally. A
// touch of its metadata alone (a chmod, an extended attribute, a new link) keeps it held.
//
// A file may be held with others it stands for (a Nevora description with the documents it
// lists): a change to any of them, or one of them appearing, ends the hold as a change to the
// file itself does, since the file may then go as it stands.
//
// The record is a text file rewritten whole and durably at every change: one line per file,
// "size TAB modification time in ms since the epoch (UTC) TAB path percent-encoded TAB reason
// TAB others TAB change time in ns since the epoch TAB version TAB others' versions", where
// others, empty for a file held alone, are the files it is held with separated by blanks, each
// "size,time,path percent-encoded,change time" (size -1 for one that was not there), version is
// FileVersion's text and others' versions are theirs, separated by blanks in the same order ("-"
// for one that was not there). A record written before the versions (lines or items without
// them, without the change times, lines without others) reads as before, its files compared by
// the stamp it kept; a file that still stands so has its version taken at the next pruning.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "app/FileVersion.h"

class HeldFiles {
public:
    // An empty path keeps the record in memory only.
    explicit HeldFiles(QString recordPath = {});

    const QString& recordPath() const { return path_; }
    // Reads the record; a missing record is an empty one. False (and why) when it cannot be read;
    // the files held in memory stay held.
    bool load(QString* why);

    // Paths as the file system spells them, whatever their character set; a QString path is
    // taken in the file system's encoding.
    bool isHeld(const QByteArray& path) const;
    bool isHeld(const QString& path) const;
    // Holds the file as it stands now, or as version when given (a sent file: as its mail
    // carried it); it stays held in memory even when the record cannot be written (false).
    // alongWith: the files it is held with, as they stand now.
    bool hold(const QByteArray& path, const QByteArray& reason, QString* why,
              const QList<QByteArray>& alongWith = {},
              const std::optional<FileVersion>& version = {});
    bool hold(const QString& path, const QByteArray& reason, QString* why);
    // Forgets the files that are gone or changed since they were held; false when the record
    // could not be rewritten.
    bool prune(QString* why);

    qsizetype size() const { return entries_.size(); }

private:
    // A file as it stood: its size (-1 when it was not there), modification time and change time
    // (0 when an earlier record did not say), and its version (none when it was not there or an
    // earlier record did not say).
    struct Stamp {
        QByteArray path;
        qint64 size = -1;
        qint64 modifiedMs = 0;
        qint64 changedNs = 0;
        std::optional<FileVersion> version;
    };
    struct Entry {
        Stamp file;
        QByteArray reason;
        QList<Stamp> alongWith;
    };

    // The file as it stands, its version not read.
    static Stamp statOf(const QByteArray& path);
    // The file as it stands with its version: the one given, or read now.
    static Stamp stampOf(const QByteArray& path, const std::optional<FileVersion>& version = {});
    static void takeVersion(Stamp& stamp, bool& changed);
    // Whether the file at stamp.path stands as stamped; one that stands by its content under
    // another stamp has that stamp taken in (changed is then raised).
    static bool stands(Stamp& stamp, bool& changed);
    static bool standsByEarlierStamp(const Stamp& stamp);
    bool entryStands(Entry& entry) const;
    static QByteArray othersField(const QList<Stamp>& stamps);
    static QByteArray versionsField(const QList<Stamp>& stamps);
    static QList<Stamp> othersOf(const QByteArray& field, const QByteArray& versions);

    bool save(QString* why) const;

    QString path_;
    // Versions taken in by isHeld are written at the next change or pruning.
    mutable QHash<QByteArray, Entry> entries_;
    mutable bool unsaved_ = false;
};
