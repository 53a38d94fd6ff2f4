// Whether the keys a message names can be read as they stand now. A decryption that failed while
// one of them cannot (a key folder on a share that blinks, a key file being copied in) says nothing
// of the message: it is tried again later rather than judged. A damaged key file the message does
// not name says nothing of it either.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace KeyFolderReadable {

// The key files (owner + "." + year in digits) an armoured text names in the key comment lines
// in front of its armour; none when it holds no such line.
QList<QByteArray> namedInText(const QByteArray& armoured);
// The key files an encrypted container names: its outer layer's header names the sender's key,
// and its inner layer is under the master key of the same year. None when the file does not
// start with a key header.
QList<QByteArray> namedInContainer(const QString& path);

// A key that cannot be read now: the file (or the "Clefs" folder itself) and what is wrong with it.
struct Fault {
    QByteArray path;
    QByteArray why;
    bool operator==(const Fault&) const = default;
};

// The first of the named key files in the "Clefs" folder of keyFolder (as the library is given
// it) that stands there but cannot be read whole now: it does not open (a link to a removed
// disk), holds no whole header, or is shorter than its header says; or the folder itself when it
// cannot be listed. A named key that is simply absent is no fault of the moment: the message
// names a key this gateway does not have. Nothing when every named key can be read.
std::optional<Fault> firstFault(const QByteArray& keyFolder, const QList<QByteArray>& names);

}  // namespace KeyFolderReadable
