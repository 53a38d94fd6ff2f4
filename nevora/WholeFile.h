// Reads a whole file of the Nevora exchange (a document to pack, a part the unpacker wrote).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

// Nothing when the file cannot be opened or read to its end: a short read is never taken for the
// whole file.
inline std::optional<QByteArray> readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = file.size();
    QByteArray data = file.readAll();
    if (data.size() != size || file.error() != QFileDevice::NoError) return std::nullopt;
    return data;
}
