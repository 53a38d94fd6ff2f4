/*
 * Passes both calls straight to the bound plug-in objects and returns their int32_t results
 * unchanged, so interpreting a result code is left to the caller.
 */
#include "nevora/NevoraCipher.h"

namespace {
// Containers of the Nevora exchange are never compressed, whatever the compression setting.
constexpr int32_t kNoCompression = 0;
}  // namespace

int32_t PluginNevoraCipher::pack(const QByteArray& source, const QByteArray& container,
                                 const QByteArray& key, const QByteArray& keyFolder,
                                 const QByteArray& recipients) {
    return morvella_.RBCrypterPieceJointe2(source, container, key, keyFolder, recipients,
                                           kNoCompression);
}

int32_t PluginNevoraCipher::encrypt(const QByteArray& text, QByteArray& encrypted,
                                    const QByteArray& key, const QByteArray& keyFolder,
                                    const QByteArray& recipients, const QByteArray& param) {
    // RBCrypterMem4 takes a message id argument as well; it is dropped when this method returns,
    // as the NevoraCipher interface has no parameter for it.
    QByteArray messageId;
    return private_.RBCrypterMem4(text, encrypted, key, keyFolder, recipients, param, messageId);
}
