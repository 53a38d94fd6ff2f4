// Where the reception folder lay when a message was last delivered into it: its path and the file
// system that showed it. A folder that now lies on another one (the share it was on is away, and
// the empty folder under its mount point shows) is not written into until the settings are saved
// again, which forgets the place. One line in the Documents folder: path, TAB, file system.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ReceptionPlace {

inline constexpr const char* kFileName = "ZoreviMV-Reception.txt";

struct Place {
    QString folder;
    QByteArray fileSystem;
};

// The place recorded in documents; nothing when none is (or it cannot be read).
std::optional<Place> read(const QString& documents);
bool write(const QString& documents, const Place& place, QString* why);
// The settings were saved: the next delivery records the place anew.
void forget(const QString& documents);

}  // namespace ReceptionPlace
