// Documents a server refused for good because of their size (552, or an enhanced code 5.3.4),
// remembered with their content so that no later batch, in this run or after a restart, encrypts
// them again for the same refusal. A document goes again as soon as its content differs from
// the refused content: a metadata pass (mode, owner, attributes, times) changes nothing.
//
// One entry per refused file (an ordinary document, or a Nevora description with the documents
// it listed): the digest of the bytes of its files, in their order, and their paths. The record
// is a text file rewritten whole and durably at every change, one line per entry: "digest TAB
// path percent-encoded TAB the other paths percent-encoded, separated by blanks".
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "app/FileStamp.h"

class SizeRefusals {
public:
    // The record beside the program's other working files.
    static constexpr const char* kFileName = "ZoreviMV-TropGros.txt";

    // An empty path keeps the record in memory only.
    explicit SizeRefusals(QString recordPath = {});

    // Reads the record once; a missing record is an empty one. False (and why) when it cannot be
    // read: nothing is remembered then.
    bool load(QString* why);
    // The digest of the files' bytes, in their order; nothing when one cannot be read.
    static std::optional<QByteArray> digestOf(const QList<QByteArray>& paths);
    // Remembers path (with the files it carried along) as refused with that content; false and
    // why when the record could not be written (remembered for this run all the same).
    bool remember(const QByteArray& path, const QList<QByteArray>& alongWith,
                  const QByteArray& digest, QString* why);
    // Whether path still holds the refused content (its files read again). A file whose content
    // changed is forgotten.
    bool refusedStill(const QByteArray& path);
    bool contains(const QByteArray& path) const { return entries_.contains(path); }

private:
    using Stamps = QHash<QByteArray, FileStamp>;
    struct Entry {
        QByteArray digest;
        QList<QByteArray> alongWith;
        // The files as they stood when their content was last found to be the refused one: while
        // they stand so, no read is needed (in memory only).
        Stamps confirmed;
    };
    bool save(QString* why) const;

    QString path_;
    bool loaded_ = false;
    QHash<QByteArray, Entry> entries_;
};
