// Files that retrying cannot help: a sent file whose source could not be removed, a document
// that cannot be converted for encryption, a message refused for good. Each is held where it lies,
// recorded by its path with its size and modification time, so that neither a later batch nor a
// restart mails or logs it again, while a new document written under the same name (another size
// or time) goes out normally.
//
// The record is a text file rewritten whole and durably at every change: one line per file,
// "size TAB modification time in ms since the epoch (UTC) TAB path percent-encoded TAB reason".
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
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
    bool hold(const QByteArray& path, qint64 size, const QDateTime& modified,
              const QByteArray& reason, QString* why);
    bool hold(const QString& path, qint64 size, const QDateTime& modified, const QByteArray& reason,
              QString* why);
    // Forgets the files that are gone or changed since they were held; false when the record
    // could not be rewritten.
    bool prune(QString* why);

    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        qint64 size = 0;
        qint64 modifiedMs = 0;
        QByteArray reason;
    };

    bool save(QString* why) const;

    QString path_;
    QHash<QByteArray, Entry> entries_;
};
