/*
 * Seals a password with AES-256-GCM under a random key kept in a file of its own, and opens it
 * again. Sealing makes the key file on first use and gives a prefix followed by the Base64 of
 * nonce, ciphertext and tag; opening takes these apart in the same order and never makes a key.
 * The prefix alone tells a sealed text from a plain one. Failures return nullopt, with the reason
 * in the error string if the caller passed one.
 */
#include "app/PasswordVault.h"

#include <mbedtls/gcm.h>
#include <sys/random.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/DurableFile.h"
#include "app/WholeFile.h"

namespace {

constexpr char kPrefix[] = "MVGCM1:";
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
// Binds a protected text to its one use.
constexpr char kAssociated[] = "TunMOR-devav.prf password";

// Owns the cipher context for one call. It can't be copied, since two objects would then free the
// same context.
class Gcm {
public:
    // The key's length is not checked here: it must hold kKeyBytes bytes, 256 bits. Callers test
    // ok() before using the context.
    explicit Gcm(const QByteArray& key) {
        mbedtls_gcm_init(&ctx_);
        ok_ = mbedtls_gcm_setkey(&ctx_, MBEDTLS_CIPHER_ID_AES,
                                 reinterpret_cast<const unsigned char*>(key.constData()),
                                 kKeyBytes * 8) == 0;
    }
    ~Gcm() { mbedtls_gcm_free(&ctx_); }
    Gcm(const Gcm&) = delete;
    Gcm& operator=(const Gcm&) = delete;
    bool ok() const { return ok_; }
    mbedtls_gcm_context* get() { return &ctx_; }

private:
    mbedtls_gcm_context ctx_;
    bool ok_ = false;
};

const unsigned char* bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}
// Calling data() detaches a shared array, so writing here leaves other copies unchanged.
unsigned char* bytes(QByteArray& a) {
    return reinterpret_cast<unsigned char*>(a.data());
}
const unsigned char* associated() {
    return reinterpret_cast<const unsigned char*>(kAssociated);
}

// Fills out to its present size, so the caller sizes it first. getrandom may give fewer bytes than
// asked, hence the loop.
bool randomBytes(QByteArray& out) {
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, static_cast<size_t>(out.size() - done), 0);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

}  // namespace

QString PasswordVault::keyFileIn(const QString& configFolder) {
    if (configFolder.isEmpty()) return {};
    return QDir(configFolder).filePath(QStringLiteral("RerOzaviv/password.key"));
}

bool PasswordVault::isProtected(const QByteArray& stored) {
    return stored.startsWith(kPrefix);
}

std::optional<QByteArray> PasswordVault::readKey(QString* error) const {
    QString why;
    // One byte more than a key is asked for, so that a file that is too long fails the size check
    // too.
    std::optional<QByteArray> key = WholeFile::head(keyFile_, kKeyBytes + 1, &why);
    if (!key) {
        setError(error, QStringLiteral("password key unreadable: ") + why);
        return std::nullopt;
    }
    if (key->size() != kKeyBytes) {
        setError(error, QStringLiteral("password key damaged"));
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> PasswordVault::readOrCreateKey(QString* error) const {
    if (keyFile_.isEmpty()) {
        setError(error, QStringLiteral("no configuration folder for the password key"));
        return std::nullopt;
    }
    // An existing key file is never replaced, even if damaged: a new key could not open the
    // passwords sealed under the old one.
    if (QFileInfo::exists(keyFile_)) return readKey(error);
    const QString folder = QFileInfo(keyFile_).absolutePath();
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("cannot create ") + folder);
        return std::nullopt;
    }
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray key(kKeyBytes, '\0');
    if (!randomBytes(key)) {
        setError(error, QStringLiteral("no random source"));
        return std::nullopt;
    }
    QString why;
    // The key must be stored before it is used, or a password sealed with it could not be opened
    // later.
    if (!DurableFile::write(keyFile_, key, 0600, DurableFile::Existing::Replace, &why)) {
        setError(error, QStringLiteral("cannot write password key: ") + why);
        return std::nullopt;
    }
    return key;
}

// Must follow the layout protect writes. 10 bytes give 12 + 10 + 16 = 38 sealed, 52 in padded
// Base64, 59 with the 7-character prefix.
qsizetype PasswordVault::protectedSize(qsizetype passwordBytes) {
    if (passwordBytes == 0) return 0;
    const qsizetype sealed = kNonceBytes + passwordBytes + kTagBytes;
    return qsizetype(sizeof kPrefix - 1) + (sealed + 2) / 3 * 4;
}

// Base64 grows in steps of 4, so lengths are tried in turn: a limit of 59 gives 11, as 12 bytes
// would need 63. Below 47 the result is 0.
qsizetype PasswordVault::maxPasswordBytes(qsizetype storedLimit) {
    qsizetype n = 0;
    while (protectedSize(n + 1) <= storedLimit) ++n;
    return n;
}

std::optional<QByteArray> PasswordVault::protect(const QByteArray& password, QString* error) const {
    // An empty password stays empty and needs no key file.
    if (password.isEmpty()) return QByteArray();
    const auto key = readOrCreateKey(error);
    if (!key) return std::nullopt;
    Gcm gcm(*key);
    // A fresh nonce for each call: GCM loses its protection if one repeats under the same key. The
    // same password therefore gives different texts.
    QByteArray nonce(kNonceBytes, '\0');
    QByteArray sealed(password.size(), '\0');
    QByteArray tag(kTagBytes, '\0');
    if (!gcm.ok() || !randomBytes(nonce) ||
        mbedtls_gcm_crypt_and_tag(gcm.get(), MBEDTLS_GCM_ENCRYPT,
                                  static_cast<size_t>(password.size()), bytes(nonce), kNonceBytes,
                                  associated(), sizeof kAssociated - 1, bytes(password),
                                  bytes(sealed), kTagBytes, bytes(tag)) != 0) {
        setError(error, QStringLiteral("encryption failed"));
        return std::nullopt;
    }
    return QByteArray(kPrefix) + (nonce + sealed + tag).toBase64();
}

std::optional<QByteArray> PasswordVault::reveal(const QByteArray& stored, QString* error) const {
    // Text without the prefix is taken as a plain password and returned unchanged.
    if (!isProtected(stored)) return stored;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(sizeof kPrefix - 1),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // With at least 28 bytes, the ciphertext length computed below can't be negative.
    if (!decoded || decoded.decoded.size() < kNonceBytes + kTagBytes) {
        setError(error, QStringLiteral("protected password damaged"));
        return std::nullopt;
    }
    const QByteArray& blob = decoded.decoded;
    const auto key = readKey(error);
    if (!key) return std::nullopt;
    const QByteArray nonce = blob.left(kNonceBytes);
    const QByteArray tag = blob.right(kTagBytes);
    const QByteArray sealed = blob.mid(kNonceBytes, blob.size() - kNonceBytes - kTagBytes);
    QByteArray plain(sealed.size(), '\0');
    Gcm gcm(*key);
    // Decryption fails unless the tag matches key, nonce, associated text and ciphertext, so plain
    // is returned only once verified.
    if (!gcm.ok() ||
        mbedtls_gcm_auth_decrypt(gcm.get(), static_cast<size_t>(sealed.size()), bytes(nonce),
                                 kNonceBytes, associated(), sizeof kAssociated - 1, bytes(tag),
                                 kTagBytes, bytes(sealed), bytes(plain)) != 0) {
        setError(error, QStringLiteral("protected password does not match the password key"));
        return std::nullopt;
    }
    return plain;
}
