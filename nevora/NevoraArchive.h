// The archive after a Nevora mail was sent: exactly the files recorded at the hand-over go from
// the emission root into the sent folder, the documents first and the description last, so that
// a description never stays behind to be mailed a second time while its documents are gone. A
// document that another description of the emission root still lists stays for that one's mail
// and a copy of it is archived: it moves with the last description that lists it. Another
// description that may still be being written and cannot tell yet what it lists (see
// ListedDocuments) may list any document: while one is there, every document stays and is
// copied (CopiedDocuments settles those that it finally does not list). Files are
// taken by the bytes of their names, whatever their character set, and archived under their
// names' reading (Windows-1252 where not UTF-8). A name already archived keeps its older copy:
// the new one takes the next free "-n" name.
//
// What the archive will do is planned before anything is touched, each copy with the name it
// will have, so that the plan can be recorded and an archive cut short by a stop finished
// without a second copy.
//
// Only what the mail carried is archived: a file that is no longer the version the mail carried
// (see FileVersion), corrected after the server took the mail, is neither moved nor copied (a
// copy whose bytes are not the carried ones is taken back): it stays in the emission root, to go
// as a new version. When the description or a document that moves is one, nothing moves: the
// description goes again with every document it lists.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "app/FileVersion.h"
#include "nevora/NevoraMailRecord.h"

class ListedDocuments;

namespace NevoraArchive {

using Lines = std::function<void(const QByteArray&)>;

// A document that stays in the emission root, copied to the sent folder.
struct Copy {
    QByteArray document;  // absolute path in the emission root, as the file system spells it
    QString target;       // absolute path of the copy in the sent folder
    bool operator==(const Copy&) const = default;
};

struct Plan {
    // The description and the documents that leave the emission root.
    NevoraMailRecord moves;
    // The documents that stay, copied first.
    QList<Copy> copies;
    // The files as the mail carried them; one not among them is archived as it stands.
    FileVersions carried = {};
};

// What archiving the recorded files does, as the emission root and the sent folder stand now: a
// document that another description lists, or may list, is copied, any other moves. planned:
// copies of an archive under way, kept as they were planned where they lie in the sent folder; one
// planned elsewhere (the sent folder changed since, or a broken record) is planned again.
// listed: what the descriptions of the emission root list now, when the caller knows it; else the
// root is listed and its descriptions read.
Plan plan(const NevoraMailRecord& record, const QString& sentFolder,
          const QList<Copy>& planned = {}, const FileVersions& carried = {},
          const ListedDocuments* listed = nullptr);

// Carries the plan out: the number of files that could not be archived (each logged); 0 when
// all went or were left as said. changed receives each file left in place because it is no longer
// as carried.
int archive(const Plan& plan, const QString& sentFolder, const Lines& log, const Lines& debug = {},
            const Lines& changed = {});

// How many of the recorded documents have left the emission root and stood before the
// description in its sorted listing: the scan position moves back by as many, so that the next
// step examines the entries that moved up into their places.
int goneBefore(const NevoraMailRecord& record);

// Whether path names an entry lying directly in folder (not folder itself, nor its parent), both
// as the file system spells them.
bool liesDirectlyIn(const QByteArray& path, const QByteArray& folder);

// A name not yet taken in folder: name itself, else base-1.ext, base-2.ext, ...
QString freeName(const QString& folder, const QString& name);

}  // namespace NevoraArchive
