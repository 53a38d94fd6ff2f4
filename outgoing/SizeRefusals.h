// Documents a server refused for good because of their size (5.3.4 or 5.2.3, or a mail over the
// limit it advertised), remembered with their content and with the limit the refusing server
// advertised, so that no later batch, in this run or after a restart, encrypts them again for the
// same refusal. A remembered document goes again as soon as its content differs from the refused
// content (a metadata pass, mode, owner, attributes, times, changes nothing), or to a session that
// advertises a limit larger than the one it was refused under (any limit, for one refused by a
// server that named none): the mail's size is then known before it is built, and checked against
// that limit; a server that no longer names the limit it refused under is tried once a run. It is
// forgotten once a mail of it is sent.
//
// One entry per refused file (an ordinary document, or a Nevora description with the documents
// it listed): the digest of the bytes of its files, in their order, their paths, and the limit.
// The record is a text file rewritten whole and durably at every change, one line per entry:
// "digest TAB path percent-encoded TAB the other paths percent-encoded, separated by blanks TAB
// the limit in bytes" (the limit left out where the server named none; a record written before
// limits were kept has none).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "app/FileStamp.h"

class SizeRefusals {
public:
    // What the road knows of the limit its server advertises: known once a session of the batch
    // has been reached (the limit, or nothing when it names none).
    struct ServerLimit {
        bool known = false;
        std::optional<qint64> limit;
    };

    // The record beside the program's other working files.
    static constexpr const char* kFileName = "ZoreviMV-TropGros.txt";

    // An empty path keeps the record in memory only.
    explicit SizeRefusals(QString recordPath = {});

    // Reads the record once; a missing record is an empty one. False (and why) when it cannot be
    // read: nothing is remembered then.
    bool load(QString* why);
    // The digest of the files' bytes, in their order; nothing when one cannot be read.
    static std::optional<QByteArray> digestOf(const QList<QByteArray>& paths);
    // Remembers path (with the files it carried along) as refused with that content by a server
    // that advertised refusedUnder (nothing when it named no limit); false and why when the
    // record could not be written (remembered for this run all the same).
    bool remember(const QByteArray& path, const QList<QByteArray>& alongWith,
                  const QByteArray& digest, std::optional<qint64> refusedUnder, QString* why);
    // Whether path still holds the refused content (its files read again). A file whose content
    // changed is forgotten.
    bool refusedStill(const QByteArray& path);
    // Whether path is kept from a server as the road knows it: it holds the refused content, and
    // the server names no limit larger than the one it was refused under. A server that names none
    // where it named one takes it once a run. One whose server is not known yet goes on to reach
    // it once a run; after that it waits for a session opened for other files.
    bool holdsBack(const QByteArray& path, const ServerLimit& server);
    // A mail of path was handed over to the server.
    void tried(const QByteArray& path);
    // A mail of path was sent: it is no longer refused.
    void forget(const QByteArray& path);
    bool contains(const QByteArray& path) const { return entries_.contains(path); }
    // The remembered files, sorted.
    QList<QByteArray> paths() const;

private:
    using Stamps = QHash<QByteArray, FileStamp>;
    struct Entry {
        QByteArray digest;
        QList<QByteArray> alongWith;
        std::optional<qint64> refusedUnder;
        // The files as they stood when their content was last found to be the refused one: while
        // they stand so, no read is needed (in memory only).
        Stamps confirmed;
    };
    bool save(QString* why) const;

    QString path_;
    bool loaded_ = false;
    QHash<QByteArray, Entry> entries_;
    // The files a session of this run was reached for, and those whose mail went to one (in
    // memory only).
    QSet<QByteArray> asked_;
    QSet<QByteArray> tried_;
};
