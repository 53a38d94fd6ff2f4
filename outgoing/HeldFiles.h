// Files that retrying cannot help: a sent file whose source could not be removed, a document
// that cannot be converted for encryption, a message refused for good. Each is held where it lies,
// recorded by its path with its size, modification time and change time, so that neither a later
// batch nor a restart mails or logs it again, while a new document written under the same name
// (another size or time, or the same ones set back by its writer, which moves the change time)
// goes out normally.
//
// A file may be held with others it stands for (a Nevora description with the documents it
// lists): a change to any of them, or one of them appearing, ends the hold as a change to the
// file itself does, since the file may then go as it stands.
//
// The record is a text file rewritten whole and durably at every change: one line per file,
// "size TAB modification time in ms since the epoch (UTC) TAB path percent-encoded TAB reason
// TAB others TAB change time in ns since the epoch", where others, empty for a file held alone,
// are the files it is held with separated by blanks, each "size,time,path percent-encoded,change
// time" (size -1 for one that was not there). A record written before the change times (lines
// or items without them, lines without others) reads as before, its files compared without one.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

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
    bool isHeld(const QByteArray& path, qint64 size, const QDateTime& modified) const;
    bool isHeld(const QString& path, qint64 size, const QDateTime& modified) const;
    // Holds the file; it stays held in memory even when the record cannot be written (false).
    // alongWith: the files it is held with, as they stand now.
    bool hold(const QByteArray& path, qint64 size, const QDateTime& modified,
              const QByteArray& reason, QString* why, const QList<QByteArray>& alongWith = {});
    bool hold(const QString& path, qint64 size, const QDateTime& modified, const QByteArray& reason,
              QString* why);
    // Forgets the files that are gone or changed since they were held; false when the record
    // could not be rewritten.
    bool prune(QString* why);

    qsizetype size() const { return entries_.size(); }

private:
    // A file as it stood: its size (-1 when it was not there), modification time and change time
    // (0 when an earlier record did not say).
    struct Stamp {
        QByteArray path;
        qint64 size = -1;
        qint64 modifiedMs = 0;
        qint64 changedNs = 0;
    };
    struct Entry {
        qint64 size = 0;
        qint64 modifiedMs = 0;
        QByteArray reason;
        QList<Stamp> alongWith;
        qint64 changedNs = 0;
    };

    static Stamp stampOf(const QByteArray& path);
    // Whether the file at stamp.path stands as stamped.
    static bool stands(const Stamp& stamp);
    static bool changedSince(const QByteArray& path, qint64 changedNs);
    static bool othersUnchanged(const Entry& entry);
    static QByteArray othersField(const QList<Stamp>& stamps);
    static QList<Stamp> othersOf(const QByteArray& field);

    bool save(QString* why) const;

    QString path_;
    QHash<QByteArray, Entry> entries_;
};
