// The folder of one Nevora emission step's attachment containers, inside the program's private
// temporary folder and removed with this object. Containers never go into the emission root:
// nothing is written there or deleted from it except by the archive.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class ContainerFolder {
public:
    // A new empty folder in privateTemp; nothing when privateTemp is unset or the folder cannot
    // be made.
    static std::optional<ContainerFolder> create(const QString& privateTemp);

    const QString& path() const { return path_; }
    // The container of a document, by its name IDDOCUMENT.EXTENSION.mvz.
    QString pathFor(const QString& containerName) const;

private:
    explicit ContainerFolder(std::unique_ptr<QTemporaryDir> dir);
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};
