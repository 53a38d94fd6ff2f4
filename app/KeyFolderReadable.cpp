#include "app/KeyFolderReadable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kHeaderBytes = 224;
// Where a key header (big-endian) holds its version, its year, its owner's length and name, and
// its key length.
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kYearAt = 4;
constexpr std::size_t kNameLengthAt = 44;
constexpr std::size_t kNameAt = 48;
constexpr std::size_t kNameBytes = 40;
constexpr std::size_t kKeyLengthAt = 88;

std::int32_t bigEndianAt(const unsigned char* header, std::size_t at) {
    const unsigned char* p = header + at;
    return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                     (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]));
}

// A key file's name: owner, ".", the year minus 1900 in digits; no path.
bool namesAKey(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    if (name.startsWith('.') || dot <= 0 || dot + 1 == name.size() || name.contains('/'))
        return false;
    for (qsizetype i = dot + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

QByteArray errnoText(int error) {
    return QByteArray(std::strerror(error));
}

// What is wrong with the key file name in the folder, or nothing.
std::optional<QByteArray> keyFault(int folder, const QByteArray& name) {
    struct stat entry {};
    // Absent: not a key of this gateway, which no wait brings.
    if (::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(errnoText(errno));
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (S_ISLNK(entry.st_mode) && error == ENOENT) return QByteArray("lien sans cible");
        return errnoText(error);
    }
    struct stat info {};
    std::array<unsigned char, kHeaderBytes> header{};
    const bool stated = ::fstat(fd, &info) == 0;
    const ssize_t read =
        stated && S_ISREG(info.st_mode) ? ::pread(fd, header.data(), header.size(), 0) : 0;
    const int readError = errno;
    ::close(fd);
    if (!stated) return errnoText(readError);
    if (!S_ISREG(info.st_mode)) return QByteArray("pas un fichier");
    if (read < 0) return errnoText(readError);
    if (read == 0) return QByteArray("vide");
    if (read != static_cast<ssize_t>(header.size())) return QByteArray("en-tête incomplet");
    const std::int32_t lenkey = bigEndianAt(header.data(), kKeyLengthAt);
    if (lenkey >= 0 && info.st_size < static_cast<off_t>(kHeaderBytes) + lenkey)
        return "plus courte que son en-tête ne le dit (" +
               QByteArray::number(qint64(info.st_size)) + " octets)";
    return std::nullopt;
}

QByteArray clefsOf(const QByteArray& keyFolder) {
    QByteArray clefs = keyFolder;
    if (!clefs.isEmpty() && !clefs.endsWith('/')) clefs += '/';
    return clefs + "Clefs";
}

// The name a key header gives its key file, or "" when it names none.
QByteArray nameInHeader(const unsigned char* header) {
    if (bigEndianAt(header, kVersionAt) != 1) return {};
    const std::int32_t length = bigEndianAt(header, kNameLengthAt);
    if (length <= 0 || length > static_cast<std::int32_t>(kNameBytes)) return {};
    const QByteArray owner(reinterpret_cast<const char*>(header + kNameAt), length);
    const QByteArray name =
        owner + '.' + QByteArray::number(qint64(bigEndianAt(header, kYearAt)) - 1900);
    return namesAKey(name) ? name : QByteArray();
}

}  // namespace

namespace KeyFolderReadable {

// "$MORVELLA initial, clef v1 Master.126 MID 12": the key's name stands between the version and
// " MID ".
QList<QByteArray> namedInText(const QByteArray& armoured) {
    static constexpr QByteArrayView kLead = "$MORVELLA initial, clef v";
    QList<QByteArray> names;
    for (qsizetype at = armoured.indexOf(kLead); at >= 0; at = armoured.indexOf(kLead, at + 1)) {
        const qsizetype end = armoured.indexOf('\n', at);
        const QByteArray line = armoured.mid(at, end < 0 ? -1 : end - at).trimmed();
        const qsizetype blank = line.indexOf(' ', kLead.size());
        const qsizetype mid = line.lastIndexOf(" MID ");
        if (blank < 0 || mid <= blank) continue;
        const QByteArray name = line.mid(blank + 1, mid - blank - 1);
        if (namesAKey(name) && !names.contains(name)) names << name;
    }
    return names;
}

QList<QByteArray> namedInContainer(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray header = file.read(kHeaderBytes);
    if (header.size() != static_cast<qsizetype>(kHeaderBytes)) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
    const QByteArray sender = nameInHeader(bytes);
    if (sender.isEmpty()) return {};
    const QByteArray master =
        "Master." + QByteArray::number(qint64(bigEndianAt(bytes, kYearAt)) - 1900);
    return sender == master ? QList<QByteArray>{sender} : QList<QByteArray>{sender, master};
}

std::optional<Fault> firstFault(const QByteArray& keyFolder, const QList<QByteArray>& names) {
    const QByteArray clefs = clefsOf(keyFolder);
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(clefs.constData()), ::closedir);
    if (!folder) return Fault{clefs, errnoText(errno)};
    for (const QByteArray& name : names) {
        if (!namesAKey(name)) continue;
        if (const auto why = keyFault(::dirfd(folder.get()), name))
            return Fault{clefs + '/' + name, *why};
    }
    return std::nullopt;
}

}  // namespace KeyFolderReadable
