// The two library calls of the Nevora mail building, behind one seam: the packing of a document
// into an attachment container (MorvellaClass) and the encryption of the clear text
// (MorvellaPrivateClass). PluginNevoraCipher makes them through the bound plug-ins, one fresh
// object of each class per mail; tests can put a recorder in its place.
#pragma once

#include <QByteArray>
#include <cstdint>

#include "app/PluginBindings.h"

class NevoraCipher {
public:
    virtual ~NevoraCipher() = default;
    // Writes the container of the file at source (absolute paths), without compression.
    virtual int32_t pack(const QByteArray& source, const QByteArray& container,
                         const QByteArray& key, const QByteArray& keyFolder,
                         const QByteArray& recipients) = 0;
    // Encrypts Windows-1252 text with LF line ends; param is appended to the message parameters.
    virtual int32_t encrypt(const QByteArray& text, QByteArray& encrypted, const QByteArray& key,
                            const QByteArray& keyFolder, const QByteArray& recipients,
                            const QByteArray& param) = 0;
};

class PluginNevoraCipher final : public NevoraCipher {
public:
    int32_t pack(const QByteArray& source, const QByteArray& container, const QByteArray& key,
                 const QByteArray& keyFolder, const QByteArray& recipients) override;
    int32_t encrypt(const QByteArray& text, QByteArray& encrypted, const QByteArray& key,
                    const QByteArray& keyFolder, const QByteArray& recipients,
                    const QByteArray& param) override;

private:
    MorvellaClass morvella_;
    MorvellaPrivateClass private_;
};
