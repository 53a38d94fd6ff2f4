// Whether this gateway can take a file out of the emission folder once it is mailed: remove it
// from its folder (written to by this user; in a sticky folder, a file or folder of this user)
// and put it into the archive (a folder written to by this user). A file that cannot leave is
// never mailed: each batch would mail it again, or another gateway would.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace Removability {

// Why the file at path (as the file system spells it) cannot be taken out into archive (not
// looked at when empty: no archive named), as a log field; nothing when it can, as far as this
// process can tell before it tries.
std::optional<QByteArray> obstacle(const QByteArray& path, const QString& archive);

}  // namespace Removability
