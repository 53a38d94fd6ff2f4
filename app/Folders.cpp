/*
 * Settles the program's folders at construction, clearing abandoned temporary folders before
 * making its own.
 */
#include "app/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/PrivateTempFolder.h"

Folders::Paths Folders::systemPaths() {
    Paths paths;
    paths.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    paths.program = QCoreApplication::applicationDirPath();
    paths.config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    paths.tempParent = QDir::tempPath();
    return paths;
}

// Members are initialised in declaration order, so paths_ has already taken the argument when the
// later initialisers read tempParent from it.
Folders::Folders(Paths paths)
    : paths_(std::move(paths)),
      abandonedTemps_(PrivateTempFolder::removeAbandoned(paths_.tempParent, &stuckTemps_)),
      temp_(std::make_unique<PrivateTempFolder>(paths_.tempParent)) {}

// Defined here because unique_ptr needs the complete PrivateTempFolder type to delete it.
Folders::~Folders() = default;

QString Folders::temp() const {
    return temp_->path();
}

bool Folders::ensureDocuments() const {
    if (paths_.documents.isEmpty()) return false;
    if (QFileInfo(paths_.documents).isDir()) return true;
    // mkpath also creates missing parents.
    return QDir().mkpath(paths_.documents) && QFileInfo(paths_.documents).isDir();
}

QString Folders::inDocuments(const QString& name) const {
    return QDir(paths_.documents).filePath(name);
}
