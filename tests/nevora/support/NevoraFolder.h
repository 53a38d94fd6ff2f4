// A temporary folder for the Nevora tests, with small helpers to put files into it.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <string>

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
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }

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
