// Whether the key folder can be read as it stands now. A decryption that failed while it cannot
// (a key folder on a share that blinks, a key file being copied in) says nothing of the message:
// it is tried again later rather than judged.
#pragma once

#include <QByteArray>

namespace KeyFolderReadable {

// The "Clefs" folder of keyFolder (as the library is given it) lists, and each key file in it
// (named owner + "." + a year in digits) opens, holds a whole header and is as long as its
// header says.
bool now(const QByteArray& keyFolder);

}  // namespace KeyFolderReadable
