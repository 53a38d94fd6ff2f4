// Reads a whole file into memory: a document to send, a part the unpacker wrote.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace WholeFile {

// Nothing when the file cannot be opened or read to its end: a short read is never taken for the
// whole file. The path as the file system spells it, whatever its character set.
std::optional<QByteArray> read(const QByteArray& nativePath);
std::optional<QByteArray> read(const QString& path);

}  // namespace WholeFile
