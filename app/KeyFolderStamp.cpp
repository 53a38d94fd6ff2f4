#include "app/KeyFolderStamp.h"

#include <QCryptographicHash>

#include "app/FileStamp.h"
#include "app/FolderListing.h"

namespace KeyFolderStamp {

QByteArray of(const QByteArray& keyFolder, const QByteArray& asking) {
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
    return hash.result().toHex();
}

}  // namespace KeyFolderStamp
