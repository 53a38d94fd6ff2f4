// Binary encryption: arbitrary bytes under two cipher layers (the year's master key "Master",
// then the user's key of the year), in memory or file to file. The result is the user-key layer
// whose data is the master-key layer: n bytes give n + 448.
//
// Codes: 0; -1 an object cannot be set up, a refused argument (negative length, null pointer),
// or a file that cannot be read or written; -7 no memory; -43 a key file to encrypt with is
// missing (or its owner name is refused); and the codes of TypCrypto. verbose non-zero prints
// the fixed trace lines on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ByteStream.h"
#include "KeyFile.h"
#include "TypCrypto.h"
#include "TypUtils.h"

namespace BinaryCrypto {

// The key bytes of both layers of an encryption: the year's master key's for the data, the
// user's key's for the data and the inner header. Both keys are checked before either is
// advanced. Both key files stay open and locked from the reservation until Commit or the
// object's end, and the key bytes are read through them: encryptions that share a key file run
// one after the other from reservation to delivery, so the key bytes of one that fails (the
// object goes without Commit) go back exactly, whatever runs beside it.
struct LayerKeys {
    TypUtilsUnix utils;
    TypCryptoUnix crypto;
    std::unique_ptr<TypFileRef> masterKey;
    std::unique_ptr<TypFileRef> userKey;
    std::string masterComment;  // the keys' comment lines after the reservation
    std::string userComment;
    bool masterAtFault = false;  // after a failed reservation: the master key failed

    LayerKeys() = default;
    LayerKeys(const LayerKeys&) = delete;
    LayerKeys& operator=(const LayerKeys&) = delete;
    ~LayerKeys();
    // The encryption succeeded and its result has been handed over: its key bytes stay used,
    // the key files are released and the key notices about them are sent.
    void Commit();

    // After a reservation: the open key files and the layers' headers (inner: the master
    // key's; outer: the user key's).
    KeyFile& MasterFile() { return *masterFile_; }
    KeyFile& UserFile() { return userFile_ ? *userFile_ : *masterFile_; }
    TypKeyHeader Inner() const { return master_.Layer(); }
    TypKeyHeader Outer() const { return user_.Layer(); }

private:
    friend std::int32_t ReserveLayers(std::uint64_t, const std::string&, const std::string&, bool,
                                      LayerKeys&);
    std::int32_t OpenKeyFiles();
    void Release();

    // Declared after the references they use, so that they close first.
    std::unique_ptr<KeyFile> masterFile_;
    std::unique_ptr<KeyFile> userFile_;  // none when the user key names the master key's file
    KeyTake master_;
    KeyTake user_;
    bool reserved_ = false;
};

// 0; -43 a key file missing (or its owner refused); -1 a size beyond what a layer can hold;
// the codes of TypCrypto::ReserveTwoLayers. verbose: the key lines of the trace.
std::int32_t ReserveLayers(std::uint64_t dataSize, const std::string& user,
                           const std::string& keyFolder, bool verbose, LayerKeys& keys);

// Hands the encrypted bytes over (writes the target file) before the key bytes are committed:
// an encryption whose result cannot be delivered gives its key bytes back. 0 or a code.
using Delivery = std::function<std::int32_t(std::span<const std::uint8_t> encrypted)>;

// C++ forms (the encrypting file form below runs through Encrypt). out is cleared first and
// holds the result only on success. keyFolder is a prefix ending with "/" (empty: the current
// directory). deliver, when given, runs on the encrypted bytes; its code is the result.
std::int32_t Encrypt(std::span<const std::uint8_t> data, Bytes& out, const std::string& user,
                     const std::string& keyFolder, bool verbose, const Delivery& deliver = {});
std::int32_t Decrypt(std::span<const std::uint8_t> data, Bytes& out, const std::string& keyFolder,
                     bool verbose);

}  // namespace BinaryCrypto

// Exported forms. Memory results are blocks of TypUtilsUnix::MyNewPtr (std::malloc), released
// by the caller with MorvDisposePtr; *result and *resultLen are set to null and 0 first and stay
// so on failure.
extern "C" std::int32_t crypterbinaireMem2(const char* data, std::int32_t length, char** result,
                                           std::int32_t* resultLen, const char* user,
                                           const char* keyFolder, std::int16_t verbose);
extern "C" std::int32_t decrypterbinaireMem2(const char* data, std::int32_t length, char** result,
                                             std::int32_t* resultLen, const char* keyFolder,
                                             std::int16_t verbose);
// File to file. The source is opened read-only; the target is written through a temporary file
// and renamed into place only on success, so neither an existing target nor the source is lost
// on failure.
extern "C" std::int32_t crypterbinaire2(const char* source, const char* target, const char* user,
                                        const char* keyFolder, std::int16_t verbose);
// target = source + ".mvb".
extern "C" std::int32_t crypterbinaire(const char* source, const char* user, const char* keyFolder,
                                       std::int16_t verbose);
// target = source without its last four characters (the source itself when the path has four
// characters or fewer). The decrypted data is written whole.
extern "C" std::int32_t decrypterbinaire(const char* source, const char* keyFolder,
                                         std::int16_t verbose);
