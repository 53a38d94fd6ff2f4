#include "app/KeyFolderStamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>

#include "app/FileStamp.h"
#include "app/FolderListing.h"

namespace {

// The folder of the records folder where the library writes how far each key is used.
constexpr char kKeyUseFolder[] = "/ZoreviMV-Clefs-Usage";

void addStamps(QCryptographicHash& hash, const QByteArray& folder) {
    for (const FolderEntry& entry : FolderListing::entries(folder)) {
        const FileStamp& s = entry.stamp;
        hash.addData(entry.path + '\t' + QByteArray::number(s.size) + '\t' +
                     QByteArray::number(s.modifiedNs) + '\t' + QByteArray::number(s.changedNs) +
                     '\t' + QByteArray::number(s.inode) + '\n');
    }
}

// Whether a record of a key's use can be written now: a small file made and written (and
// removed again) where the library makes its records, in their folder or, while there is none,
// in the records folder where it makes it. A volume that is full, read only or failing says so
// here, as it would to the library.
bool keyUseRecordable(const QByteArray& recordsFolder) {
    const QByteArray marks = recordsFolder + kKeyUseFolder;
    const QByteArray folder = ::access(marks.constData(), F_OK) == 0 ? marks : recordsFolder;
    const QByteArray probe = folder + "/.recordable." + QByteArray::number(::getpid()) + ".tmp";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // As long as a record: the space it needs, not a byte less.
    static constexpr char kRecord[] = "0000000000 0000000000 0000000000 0000000000 00000000000000";
    const bool written =
        ::write(fd, kRecord, sizeof kRecord - 1) == static_cast<ssize_t>(sizeof kRecord - 1);
    const bool closed = ::close(fd) == 0;
    ::unlink(probe.constData());
    return written && closed;
}

}  // namespace

namespace KeyFolderStamp {

QByteArray of(const QByteArray& keyFolder, const QByteArray& asking,
              const QByteArray& recordsFolder) {
    QByteArray folder = keyFolder;
    if (!folder.endsWith('/')) folder += '/';
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(folder + '\n' + asking + '\n');
    addStamps(hash, folder + "Clefs");
    if (recordsFolder.isEmpty()) return hash.result().toHex();
    // A record that could not be read, removed or replaced; a volume with room again.
    addStamps(hash, recordsFolder + kKeyUseFolder);
    hash.addData(keyUseRecordable(recordsFolder) ? QByteArrayView("recordable\n")
                                                 : QByteArrayView("not recordable\n"));
    return hash.result().toHex();
}

}  // namespace KeyFolderStamp
