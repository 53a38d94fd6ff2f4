// Reads a whole file into memory: a document to send, a part the unpacker wrote, a record.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace WholeFile {

// Nothing when the file cannot be opened or read to its end: a short read is never taken for the
// whole file. The path as the file system spells it, whatever its character set. why, when given,
// then says what failed, in the words of the system.
std::optional<QByteArray> read(const QByteArray& nativePath, QString* why = nullptr);
std::optional<QByteArray> read(const QString& path, QString* why = nullptr);

// The first maxBytes of a file, all of a shorter one: for a record whose reader stops where the
// record ends. A caller that must see a file too long asks for one byte more than it takes.
std::optional<QByteArray> head(const QString& path, qsizetype maxBytes, QString* why = nullptr);

}  // namespace WholeFile
