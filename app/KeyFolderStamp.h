// The key files as they stand, as one value: a document that waits for a key that cannot be used
// goes back to the library only once this changes (a key installed, replaced or rewritten, a
// record of a key's use removed or replaced, or the folder where the library records how far each
// key is used writable again), so that waiting costs neither a key byte nor a connection to the
// server.
#pragma once

#include <QByteArray>

namespace KeyFolderStamp {

// The names and stamps (size, times, inode) of the files of the key folder's "Clefs" folder,
// keyFolder as the library is given it, with what the caller asks the library with (the key
// names and the settings that choose them): a setting changed is another attempt. With the
// program's records folder (Documents), the records of key use it holds and whether one can be
// written there now (a small file written and removed, at each call): a key whose use could not
// be recorded is tried again once its cause is gone.
QByteArray of(const QByteArray& keyFolder, const QByteArray& asking,
              const QByteArray& recordsFolder = {});

}  // namespace KeyFolderStamp
