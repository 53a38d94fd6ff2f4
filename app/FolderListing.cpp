/*
 * Reads folders with readdir and keeps each name as raw bytes, so that one that is not UTF-8 is
 * still listed. The QString form of entries makes the path absolute and hands it to the byte form,
 * which builds each entry through FolderEntry::at; sorted then filters that list. A folder that
 * cannot be opened gives the same empty result as one without entries.
 */
#include "app/FolderListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <memory>

#include "app/Charset.h"

namespace {

QDateTime modificationOf(const struct stat& info) {
    // Cut to whole milliseconds: 1 s and 2999999 ns give 1002.
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 +
                                          info.st_mtim.tv_nsec / 1000000);
}

}  // namespace

std::optional<FolderEntry> FolderEntry::at(const QByteArray& path) {
    struct stat link {};
    // lstat describes a link itself, which is how isSymLink is known; the stat below follows it
    // for the rest.
    if (path.isEmpty() || ::lstat(path.constData(), &link) != 0) return std::nullopt;
    struct stat target = link;
    const bool isSymLink = S_ISLNK(link.st_mode);
    // A link that leads nowhere is listed as itself.
    if (isSymLink && ::stat(path.constData(), &target) != 0) target = link;
    FolderEntry entry = named(path);
    entry.isDir = S_ISDIR(target.st_mode);
    entry.isSymLink = isSymLink;
    entry.size = target.st_size;
    entry.modified = modificationOf(target);
    entry.stamp = FileStamp::fromStat(target);
    return entry;
}

FolderEntry FolderEntry::named(const QByteArray& path) {
    FolderEntry entry;
    entry.path = path;
    // "/a/b" gives "b". Without a slash lastIndexOf is -1, so mid(0) keeps the whole path; a path
    // that ends in a slash gives an empty name.
    entry.name = path.mid(path.lastIndexOf('/') + 1);
    return entry;
}

FolderEntry FolderEntry::of(const QFileInfo& file) {
    FolderEntry entry;
    entry.path = QFile::encodeName(file.absoluteFilePath());
    entry.name = QFile::encodeName(file.fileName());
    entry.isDir = file.isDir();
    entry.isSymLink = file.isSymLink();
    entry.size = file.size();
    entry.modified = file.lastModified();
    // Looked up at this moment, while the size and time above come from the file info, which may
    // have cached them earlier. A file that is gone gets the zero stamp.
    entry.stamp = FileStamp::of(entry.path).value_or(FileStamp{});
    return entry;
}

bool FolderEntry::nameIsUtf8() const {
    return QUtf8StringView(name).isValidUtf8();
}

QString FolderEntry::displayName() const {
    if (nameIsUtf8()) return QString::fromUtf8(name);
    const std::optional<QByteArray> text =
        Charset::convert(name, Charset::kWindows1252, Charset::kUtf8);
    return text ? QString::fromUtf8(*text) : QString();
}

QString FolderEntry::anyName() const {
    const QString shown = displayName();
    return shown.isEmpty() && !name.isEmpty() ? QString::fromLatin1(name) : shown;
}

QString FolderEntry::shownName() const {
    const QString text = displayName();
    if (!text.isEmpty() || name.isEmpty()) return text;
    // The characters from space to "~" are passed as exceptions and stay as they are. "%" is left
    // out so that it is escaped itself: a literal "%" shows as "%25" and cannot be taken for the
    // start of an escaped byte.
    QByteArray ascii;
    for (char c = ' '; c < 0x7f; ++c)
        if (c != '%') ascii += c;
    return QString::fromLatin1(name.toPercentEncoding(ascii));
}

QList<FolderEntry> FolderListing::entries(const QString& folder) {
    // QDir takes an empty path for the current folder, which would be listed instead.
    if (folder.isEmpty()) return {};
    return entries(QFile::encodeName(QDir(folder).absolutePath()));
}

QList<FolderEntry> FolderListing::entries(const QByteArray& folder) {
    if (folder.isEmpty()) return {};
    QByteArray root = folder;
    if (!root.endsWith('/')) root += '/';
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.constData()), ::closedir);
    if (!dir) return {};
    QList<FolderEntry> entries;
    while (const dirent* item = ::readdir(dir.get())) {
        // Copied, since the next readdir may overwrite the item.
        const QByteArray name(item->d_name);
        if (name == "." || name == "..") continue;
        // An entry removed since the folder was read is no longer listed.
        std::optional<FolderEntry> entry = FolderEntry::at(root + name);
        if (entry) entries << std::move(*entry);
    }
    // readdir promises no order. Bytes are compared whatever the locale, so "Z" (0x5a) comes
    // before "a" (0x61).
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

QSet<QByteArray> FolderListing::names(const QByteArray& folder) {
    QSet<QByteArray> names;
    if (folder.isEmpty()) return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
    if (!dir) return names;
    while (const dirent* item = ::readdir(dir.get())) {
        const QByteArray name(item->d_name);
        if (name != "." && name != "..") names.insert(name);
    }
    return names;
}

QFileInfoList FolderListing::sorted(const QString& folder) {
    QFileInfoList files;
    for (const FolderEntry& entry : entries(folder)) {
        // Other names might not survive the way through QString and back, and the file info would
        // then point to another path.
        if (entry.nameIsUtf8()) files << QFileInfo(QFile::decodeName(entry.path));
    }
    return files;
}
