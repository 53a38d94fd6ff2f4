#include "app/WorkFolder.h"

#include <stdlib.h>

#include <QDir>
#include <QFile>

#include "app/DurableFile.h"

WorkFolder::WorkFolder(const QString& parent, const QString& stem) {
    if (parent.isEmpty()) return;
    QByteArray name = QFile::encodeName(QDir(parent).filePath(stem + QStringLiteral("-XXXXXX")));
    if (::mkdtemp(name.data()) != nullptr) path_ = QFile::decodeName(name);
}

WorkFolder::~WorkFolder() {
    // Past the point where anyone can be told: what stays goes with the private folder.
    if (!removed_) (void)remove();
}

bool WorkFolder::remove() {
    removed_ = true;
    return path_.isEmpty() || DurableFile::removeTree(path_);
}
