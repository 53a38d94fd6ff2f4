// A temporary folder for the Nevora tests, with small helpers to put files into it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <string>

#include "app/FolderListing.h"

namespace nevora_test {

// A test name from a case's description: every character but letters and digits made "_".
template <class Info>
std::string caseName(const Info& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class Folder {
public:
    Folder() = default;
    // The temporary folder's removal reads names as UTF-8 only.
    ~Folder() {
        for (const FolderEntry& e : FolderListing::entries(dir_.path()))
            if (!e.nameIsUtf8()) ::unlink(e.path.constData());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    // A file's path by the bytes of its name, whatever their character set.
    QByteArray nativeFile(const QByteArray& name) const {
        return QFile::encodeName(dir_.path()) + '/' + name;
    }

    // Writes a file named by its bytes; its path, or "" on failure.
    QByteArray writeNative(const QByteArray& name, const QByteArray& content) const {
        const QByteArray path = nativeFile(name);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return {};
        const bool written =
            ::write(fd, content.constData(), size_t(content.size())) == content.size();
        ::close(fd);
        return written ? path : QByteArray();
    }

    QString write(const QString& name, const QByteArray& content) const {
        QFile out(file(name));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        out.write(content);
        return file(name);
    }

    QByteArray read(const QString& name) const {
        QFile in(file(name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    QStringList entries() const {
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QTemporaryDir dir_;
};

}  // namespace nevora_test
