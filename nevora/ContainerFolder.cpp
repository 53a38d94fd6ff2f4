/*
 * Makes a uniquely named folder and builds container paths in it, without creating the containers.
 */
#include "nevora/ContainerFolder.h"

#include <QDir>

using namespace Qt::StringLiterals;

std::optional<ContainerFolder> ContainerFolder::create(const QString& privateTemp) {
    if (privateTemp.isEmpty() || !QFileInfo(privateTemp).isDir()) return std::nullopt;
    auto dir = std::make_unique<QTemporaryDir>(QDir(privateTemp).filePath(u"nevora-XXXXXX"_s));
    if (!dir->isValid()) return std::nullopt;
    return ContainerFolder(std::move(dir));
}

// path_ reads dir_, since the parameter is empty after the move; dir_ must stay declared before
// path_.
ContainerFolder::ContainerFolder(std::unique_ptr<QTemporaryDir> dir)
    : dir_(std::move(dir)), path_(dir_->path()) {}

QString ContainerFolder::pathFor(const QString& containerName) const {
    return QDir(path_).filePath(containerName);
}
