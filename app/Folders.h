// The folders the program works in: the user's Documents folder, the program's own folder, the
// user's configuration folder and a private temporary folder. Injectable, so that tests run the
// whole program inside a temporary HOME.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class PrivateTempFolder;

class Folders {
public:
    struct Paths {
        QString documents;   // created when missing
        QString program;     // the folder that holds the executable
        QString config;      // the user's configuration folder (the password key lives here)
        QString tempParent;  // the system's temporary folder
    };

    // XDG Documents and configuration folders, the executable's folder, the system temp folder.
    static Paths systemPaths();

    // Removes the private temporary folders that killed programs left behind, then creates this
    // program's own (mode 0700); it is removed with this object.
    explicit Folders(Paths paths);
    ~Folders();
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    const QString& documents() const { return paths_.documents; }
    const QString& program() const { return paths_.program; }
    const QString& config() const { return paths_.config; }
    // Empty when the private temporary folder could not be created.
    QString temp() const;
    // The folders of killed programs removed at start, and those that could not be removed.
    const QStringList& abandonedTemps() const { return abandonedTemps_; }
    const QStringList& stuckTemps() const { return stuckTemps_; }

    // Creates the Documents folder when missing; false when it is not a usable folder.
    bool ensureDocuments() const;
    // The path of a file inside the Documents folder.
    QString inDocuments(const QString& name) const;

private:
    Paths paths_;
    // Before abandonedTemps_, whose initialiser fills it.
    QStringList stuckTemps_;
    QStringList abandonedTemps_;
    std::unique_ptr<PrivateTempFolder> temp_;
};
