// The documents of descriptions this gateway mailed that stayed in the emission root (a move that
// failed on a share, a correction that no mail carried, a copy kept for another description): a
// file the network's messages listed is never taken for a description of its own, also after a
// restart. One that has left the root is forgotten.
//
// The record is one small file of the Documents folder, written whole and durably at each change
// and removed once empty: a heading line, then one path per line, percent-encoded. A file that
// does not read exactly so is damaged: nothing in it is known, and the next change replaces it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

class MailedDocuments {
public:
    static constexpr const char* kFileName = "ZoreviMV-DocumentsNevora.txt";

    explicit MailedDocuments(QString path = {}) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // Reads the record; a missing one is empty. False (and why) when it is damaged: it then holds
    // nothing.
    bool load(QString* why);
    bool contains(const QByteArray& path) const { return paths_.contains(path); }
    // Notes the documents among paths that are still there.
    bool add(const QList<QByteArray>& paths, QString* why);
    // Forgets the documents no longer there.
    bool prune(QString* why);

private:
    bool save(QString* why) const;

    QString path_;
    QSet<QByteArray> paths_;  // as the file system spells them
};
