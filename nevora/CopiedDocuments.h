// The documents that a Nevora archive left in the emission root, their copies archived, although
// no other description listed them: only because one could not tell yet what it lists (see
// ListedDocuments). Once no description can still be being written and none lists such a
// document, it belongs to no mail, and an ".xml" one would be taken for a description of its
// own: it leaves the emission root, but only while it is still the version the mail carried (see
// FileVersion: its content; a touch of its metadata alone changes nothing) and its copy holds
// that version. One rewritten since holds what no mail carried: it stays, an ordinary file of the
// emission root again. One that a description lists stays for that one's mail, which archives
// it. Until then none of them is taken for a description.
//
// Each document is recorded as the mail carried it, before its copy is made, so that a stop
// between the copy and the removal leaves it known at the next start; one that is no longer that
// version by then is neither recorded nor copied. The record is one small file of the Documents
// folder, written whole and durably and removed once empty: a heading line, then one line per
// document, "size TAB modification time TAB change time (both in ns since the epoch) TAB inode TAB
// device TAB path percent-encoded TAB path of its copy percent-encoded TAB digest of its content
// in hexadecimal" (a line written before digests were kept ends before the digest: its document is
// told by its stamp alone). A file that does not read exactly so is damaged: nothing in it is
// acted on, and the next record replaces it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

#include "app/FileVersion.h"
#include "app/FolderListing.h"
#include "nevora/ListedDocuments.h"
#include "nevora/NevoraArchive.h"

class CopiedDocuments {
public:
    static constexpr const char* kFileName = "ZoreviMV-CopiesNevora.txt";
    using Lines = std::function<void(const QByteArray&)>;

    explicit CopiedDocuments(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    bool isEmpty() const { return entries_.isEmpty(); }

    // Reads the record; a missing one is empty. False (and why) when it is damaged: it then holds
    // nothing.
    bool load(QString* why);

    // Records the copies of plan whose documents no description of the emission root but the
    // mail's lists (listed: what they list now), each document as the mail carried it, before
    // the copies are made; one that is no longer so is left out.
    bool recordUnclaimed(const NevoraArchive::Plan& plan, const ListedDocuments& listed,
                         QString* why);
    // Forgets the documents among paths (they left with a mail).
    bool forget(const QList<QByteArray>& paths, QString* why);

    // Whether path is one of the documents, still as the mail carried it: no description of its
    // own.
    bool holds(const QByteArray& path) const;

    // Settles the documents of the folder listed in entries (listed: what its descriptions list
    // now): a document no description lists or may list leaves the folder; one rewritten since,
    // or whose copy is gone, stays and is forgotten. log receives a line for each.
    bool settle(const QList<FolderEntry>& entries, const ListedDocuments& listed, const Lines& log,
                QString* why);

private:
    struct Entry {
        FileVersion version;
        QString copy;  // the copy's path in the sent folder
    };
    static std::optional<FileVersion> carriedVersion(const NevoraArchive::Plan& plan,
                                                     const QByteArray& path);
    // Whether the document's entry stays in the record: it is still, or may still be, some
    // description's. False when it goes: the document gone, removed, or left an ordinary file
    // (each said in log).
    bool keep(const QByteArray& path, const Entry& entry, const ListedDocuments& listed,
              const Lines& log) const;

    bool save(QString* why) const;

    QString path_;
    QMap<QByteArray, Entry> entries_;  // by path, as the file system spells it
};
