// Protection of the account password in the settings file: AES-256-GCM under a random 256-bit
// key kept in a file readable by the user alone, in the user's configuration folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class PasswordVault {
public:
    // The key file inside the user's configuration folder (empty when there is no such folder).
    static QString keyFileIn(const QString& configFolder);

    explicit PasswordVault(QString keyFile) : keyFile_(std::move(keyFile)) {}

    // The size of the stored text for a password of that many bytes, and the longest password
    // whose stored text fits in the given number of bytes.
    static qsizetype protectedSize(qsizetype passwordBytes);
    static qsizetype maxPasswordBytes(qsizetype storedLimit);

    // Stored texts that carry this prefix are protected; anything else is a plain-text password.
    static bool isProtected(const QByteArray& stored);

    // The text to store for a password (the empty password stays empty). Creates the key on
    // first use. Nothing when the key cannot be made or read; error says why.
    std::optional<QByteArray> protect(const QByteArray& password, QString* error = nullptr) const;

    // The password of a stored text: a protected text is decrypted, a plain one returned as is.
    // Nothing when a protected text cannot be decrypted (key missing or text damaged).
    std::optional<QByteArray> reveal(const QByteArray& stored, QString* error = nullptr) const;

private:
    std::optional<QByteArray> readKey(QString* error) const;
    std::optional<QByteArray> readOrCreateKey(QString* error) const;

    QString keyFile_;
};
