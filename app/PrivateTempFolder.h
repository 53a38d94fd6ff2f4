// The program's private temporary folder: "RerOzaviv-XXXXXX" under the system's temporary folder,
// owner-only, removed on exit. Decrypted text passes through it, so the folder of a program that
// was killed must not stay behind: while the program runs it holds an exclusive lock on the file
// "lock" inside its folder, and a starting program removes every such folder whose lock it can
// take. Process ids are reused, so they decide nothing; programs running side by side keep their
// folders. The program's work goes into the "work" folder beside the lock file.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "PosixFile.h"

class PrivateTempFolder {
public:
    // Removes the folders under parent that belong to no running program; returns their paths.
    // stuck, when given, receives those of which something could not be removed.
    static QStringList removeAbandoned(const QString& parent, QStringList* stuck = nullptr);

    // Creates the folder, takes its lock and makes its work folder; path() is empty on failure.
    explicit PrivateTempFolder(const QString& parent);
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // The work folder inside the private folder; empty when it could not be made.
    QString path() const;

private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::optional<PosixFile::Descriptor> lock_;
};
