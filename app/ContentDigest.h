// A file's content as one short value: two files hold the same bytes when their digests are
// equal, whatever their names, times, modes or attributes say.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <optional>

#include "app/WholeFile.h"

namespace ContentDigest {

// SHA-256 of the bytes, in hexadecimal.
inline QByteArray of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The digest of the file's bytes as they are now; nothing when it cannot be read.
inline std::optional<QByteArray> ofFile(const QByteArray& path) {
    const std::optional<QByteArray> bytes = WholeFile::read(path);
    if (!bytes) return std::nullopt;
    return of(*bytes);
}

}  // namespace ContentDigest
