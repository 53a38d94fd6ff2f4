/*
 * Pairs a file's stamp with a digest of its bytes and later answers whether a path still holds
 * those bytes. The questions about a path end in standsAs, which compares in order of cost: the
 * stamp, then the size, then a full read. refreshAt is the one method that alters a version.
 * toField and fromField carry a version through a single text field and must agree on the order of
 * its parts.
 */
#include "app/FileVersion.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>

namespace {

constexpr auto kAlgorithm = QCryptographicHash::Sha256;
constexpr qsizetype kFields = 6;

}  // namespace

FileVersion FileVersion::of(const FileStamp& stamp, const QByteArray& bytes) {
    return {stamp, digestOf(bytes)};
}

std::optional<FileVersion> FileVersion::read(const QByteArray& path) {
    // Taken before the read: a write during the read leaves another stamp.
    const std::optional<FileStamp> stamp = FileStamp::of(path);
    if (!stamp) return std::nullopt;
    const std::optional<QByteArray> digest = digestOfFile(path);
    if (!digest) return std::nullopt;
    return FileVersion{*stamp, *digest};
}

QByteArray FileVersion::digestOf(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, kAlgorithm);
}

std::optional<QByteArray> FileVersion::digestOfFile(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(kAlgorithm);
    // A digest of part of the bytes must not pass for the file's, so a read error counts as a
    // failure too.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) return std::nullopt;
    return hash.result();
}

bool FileVersion::standsAt(const QByteArray& path) const {
    return standsAs(path, FileStamp::of(path));
}

bool FileVersion::standsAs(const QByteArray& path, const std::optional<FileStamp>& now) const {
    if (!now) return false;
    if (*now == stamp) return true;
    // Another size is other bytes; without a digest the stamp alone answers.
    if (digest.isEmpty() || now->size != stamp.size) return false;
    // A file that cannot be read gives nothing, which equals no digest, so it counts as changed.
    return digestOfFile(path) == digest;
}

bool FileVersion::refreshAt(const QByteArray& path) {
    const std::optional<FileStamp> now = FileStamp::of(path);
    if (!standsAs(path, now)) return false;
    // This is the stamp taken before the bytes were compared, so a write since then still shows as
    // a difference next time.
    stamp = *now;
    return true;
}

QByteArray FileVersion::toField() const {
    return QByteArray::number(stamp.size) + ',' + QByteArray::number(stamp.modifiedNs) + ',' +
           QByteArray::number(stamp.changedNs) + ',' + QByteArray::number(stamp.inode) + ',' +
           QByteArray::number(stamp.device) + ',' + digest.toHex();
}

std::optional<FileVersion> FileVersion::fromField(const QByteArray& field) {
    const QList<QByteArray> parts = field.split(',');
    // An unknown digest still leaves an empty last part: "5,1,2,3,4," splits into six.
    if (parts.size() != kFields) return std::nullopt;
    bool ok[5] = {};
    FileVersion version{{parts[0].toLongLong(&ok[0]), parts[1].toLongLong(&ok[1]),
                         parts[2].toLongLong(&ok[2]), parts[3].toULongLong(&ok[3]),
                         parts[4].toULongLong(&ok[4])},
                        QByteArray::fromHex(parts[5])};
    const bool numbers = std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; });
    // fromHex skips characters that are not hexadecimal, so the bytes are encoded again and
    // compared with the text; this also refuses capitals, since toHex writes small letters.
    const bool digestOk = parts[5].isEmpty() ||
                          (version.digest.size() == QCryptographicHash::hashLength(kAlgorithm) &&
                           version.digest.toHex() == parts[5]);
    if (!numbers || version.stamp.size < 0 || !digestOk) return std::nullopt;
    return version;
}

bool FileVersion::allStand(const FileVersions& versions) {
    for (auto it = versions.cbegin(); it != versions.cend(); ++it)
        if (!it->standsAt(it.key())) return false;
    return true;
}

QList<QByteArray> FileVersion::changed(const FileVersions& versions) {
    QList<QByteArray> changed;
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        const std::optional<FileStamp> now = FileStamp::of(it.key());
        if (now && !it->standsAs(it.key(), now)) changed << it.key();
    }
    // QHash has no fixed order of iteration.
    std::sort(changed.begin(), changed.end());
    return changed;
}
