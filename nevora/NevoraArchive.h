// The archive after a Nevora mail was sent: exactly the files recorded at the hand-over go from
// the emission root into the sent folder, the documents first and the description last, so that
// a description never stays behind to be mailed a second time while its documents are gone. A
// document that another description of the emission root still lists stays for that one's mail
// and a copy of it is archived: it moves with the last description that lists it. A name already
// archived keeps its older copy: the new one takes the next free "-n" name.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "nevora/NevoraMailRecord.h"

namespace NevoraArchive {

using Lines = std::function<void(const QByteArray&)>;

// The number of recorded files that could not be archived (each logged); 0 when all went.
int archive(const NevoraMailRecord& record, const QString& sentFolder, const Lines& log,
            const Lines& debug = {});

// How many of the recorded documents have left the emission root and stood before the
// description in its sorted listing: the scan position moves back by as many, so that the next
// step examines the entries that moved up into their places.
int goneBefore(const NevoraMailRecord& record);

// A name not yet taken in folder: name itself, else base-1.ext, base-2.ext, ...
QString freeName(const QString& folder, const QString& name);

}  // namespace NevoraArchive
