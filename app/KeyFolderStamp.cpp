#include "app/KeyFolderStamp.h"

#include <unistd.h>

#include <QCryptographicHash>

#include "app/FileStamp.h"
#include "app/FolderListing.h"

namespace {

// The folder of the records folder where the library writes how far each key is used.
constexpr char kKeyUseFolder[] = "/ZoreviMV-Clefs-Usage";

// Whether the library can write its record of a key's use: into its folder, or, while there is
// none, into the records folder where it makes it.
bool keyUseRecordable(const QByteArray& recordsFolder) {
    const QByteArray marks = recordsFolder + kKeyUseFolder;
    if (::access(marks.constData(), F_OK) == 0) return ::access(marks.constData(), W_OK) == 0;
    return ::access(recordsFolder.constData(), W_OK) == 0;
}

}  // namespace

namespace KeyFolderStamp {

QByteArray of(const QByteArray& keyFolder, const QByteArray& asking,
              const QByteArray& recordsFolder) {
    QByteArray folder = keyFolder;
    if (!folder.endsWith('/')) folder += '/';
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(folder + '\n' + asking + '\n');
    for (const FolderEntry& entry : FolderListing::entries(folder + "Clefs")) {
        const FileStamp& s = entry.stamp;
        hash.addData(entry.path + '\t' + QByteArray::number(s.size) + '\t' +
                     QByteArray::number(s.modifiedNs) + '\t' + QByteArray::number(s.changedNs) +
                     '\t' + QByteArray::number(s.inode) + '\n');
    }
    if (!recordsFolder.isEmpty())
        hash.addData(keyUseRecordable(recordsFolder) ? QByteArrayView("recordable\n")
                                                     : QByteArrayView("not recordable\n"));
    return hash.result().toHex();
}

}  // namespace KeyFolderStamp
