#include "BinaryCrypto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "KeyNotices.h"
#include "LargeBlock.h"
#include "LayerStream.h"
#include "ResultCodes.h"
#include "TypCrypto.h"
#include "TypFileRef.h"
#include "TypUtils.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace {

constexpr std::size_t kLayerHeader = TypKeyHeader::kSize;
constexpr std::size_t kTwoLayers = 2 * kLayerHeader;
// Lengths cross the exported interface as signed 32-bit values.
constexpr std::size_t kMaxPlainBytes = std::numeric_limits<std::int32_t>::max() - kTwoLayers;

int AsInt(std::size_t value) {
    return static_cast<int>(value);
}

void Trace(bool verbose, const char* format, auto... values) {
    if (!verbose) return;
    std::printf(format, values...);
    std::fflush(stdout);
}

// Both layers of data into block (448 bytes more); every data byte is written once.
std::int32_t EncryptLayers(std::span<const std::uint8_t> data, std::span<std::uint8_t> block,
                           const std::string& user, const std::string& keyFolder, bool verbose,
                           const BinaryCrypto::Delivery& deliver) {
    BinaryCrypto::LayerKeys keys;
    std::int32_t result = BinaryCrypto::ReserveLayers(data.size(), user, keyFolder, verbose, keys);
    if (result != kOk) {
        if (keys.masterAtFault) Trace(verbose, "MORVELLA ERR - Crypt (Master) failed \n\r");
        return result;
    }
    result = EncryptTwoLayers(data, block, keys.MasterFile(), keys.Inner(), keys.UserFile(),
                              keys.Outer());
    if (result == kOk && deliver) result = deliver(block);
    if (result == kOk) keys.Commit();
    return result;
}

std::int32_t Encrypt(std::span<const std::uint8_t> data, std::span<std::uint8_t> block,
                     const std::string& user, const std::string& keyFolder, bool verbose,
                     const BinaryCrypto::Delivery& deliver = {}) {
    const std::int32_t result = EncryptLayers(data, block, user, keyFolder, verbose, deliver);
    Trace(verbose, "End of encoding process\n");
    return result;
}

// Both layers off in one pass: data (448 bytes fewer than block) receives the plain bytes.
std::int32_t DecryptInto(std::span<const std::uint8_t> block, std::span<std::uint8_t> data,
                         const std::string& keyFolder, bool verbose) {
    TypUtilsUnix utils;
    if (utils.InitCreate(nullptr) != kOk) return kFailed;
    utils.SetKeyFolderPath(keyFolder);
    TwoLayerReader reader(utils);
    std::int32_t result = reader.Open(block, [&] {
        Trace(verbose, "UnCrypt datalen2: %d\n", AsInt(block.size() - kLayerHeader));
    });
    if (result == kOk && reader.DataSize() != data.size()) result = kFailed;
    if (result == kOk) result = reader.Read(0, data);
    if (result != kOk) return result;
    Trace(verbose, "UnCrypt datalen: %d\n", AsInt(data.size()));
    return kOk;
}

std::size_t PlainSize(std::size_t encrypted) {
    return encrypted >= kTwoLayers ? encrypted - kTwoLayers : 0;
}

std::int32_t DecryptBytes(std::span<const std::uint8_t> data, Bytes& out,
                          const std::string& keyFolder, bool verbose) {
    out.clear();
    Bytes plain;
    if (!ReserveLargeBlock(plain, PlainSize(data.size()))) return MorvResult::kNoMemory;
    plain.resize(PlainSize(data.size()));
    const std::int32_t result = DecryptInto(data, plain, keyFolder, verbose);
    if (result == kOk) out.swap(plain);
    return result;
}

// The comment line of a key file as it is now (open, locked).
std::string CommentOf(KeyFile& file) {
    TypKeyHeader header;
    if (file.ReadHeader(header) != kOk) return TypCrypto::KeyComment({});
    return TypCrypto::KeyComment(header);
}

std::string TextOr(const char* text, const char* fallback = "") {
    return text != nullptr ? text : fallback;
}

}  // namespace

namespace BinaryCrypto {

void LayerKeys::Release() {
    userFile_.reset();
    masterFile_.reset();
}

void LayerKeys::Commit() {
    if (!reserved_) return;
    reserved_ = false;
    // Released before the notices: a notice's receiver may read the keys.
    Release();
    KeyNotices::KeyBytesTaken(Inner(), master_.count);
    KeyNotices::KeyBytesTaken(Outer(), user_.count);
}

LayerKeys::~LayerKeys() {
    if (reserved_) {
        crypto.ReturnKeyBytes(user_);
        crypto.ReturnKeyBytes(master_);
    }
    Release();
    crypto.Kill();
    utils.Kill();
}

std::int32_t LayerKeys::OpenKeyFiles() {
    masterFile_ = std::make_unique<KeyFile>(*masterKey);
    std::error_code error;
    // A user key that is the master key's file itself gives both layers from one open file:
    // a second one would wait for the first one's lock for ever.
    if (std::filesystem::equivalent(masterKey->Path(), userKey->Path(), error)) {
        masterAtFault = true;
        return masterFile_->OpenForUpdate();
    }
    userFile_ = std::make_unique<KeyFile>(*userKey);
    // The user key first, as a decryption takes them.
    KeyFile* atFault = nullptr;
    const std::int32_t result = OpenBothForUpdate(*userFile_, *masterFile_, atFault);
    masterAtFault = atFault == masterFile_.get();
    return result;
}

std::int32_t ReserveLayers(std::uint64_t dataSize, const std::string& user,
                           const std::string& keyFolder, bool verbose, LayerKeys& keys) {
    keys.masterAtFault = true;
    if (keys.utils.InitCreate(nullptr) != kOk) return kFailed;
    keys.utils.SetKeyFolderPath(keyFolder);
    if (keys.crypto.InitCreate(&keys.utils) != kOk) return kFailed;
    if (dataSize > kMaxPlainBytes) return kFailed;
    const auto size = static_cast<std::size_t>(dataSize);
    const std::string year = TypUtilsUnix::GetYearAsText();
    keys.masterKey = keys.utils.GetFileRefForOwner("Master", year);
    if (!keys.masterKey || keys.masterKey->Exists() != kOk) return MorvResult::kFileNotFound;
    Trace(verbose, "Master Key: %s\n", keys.masterKey->Path().c_str());
    keys.masterAtFault = false;
    keys.userKey = keys.utils.GetFileRefForOwner(user, year);
    if (!keys.userKey || keys.userKey->Exists() != kOk) return MorvResult::kFileNotFound;
    std::int32_t result = keys.OpenKeyFiles();
    if (result != kOk) return result;
    keys.master_ = {&keys.MasterFile(), keys.masterKey.get(), size, {}, {}, 0, 0};
    keys.user_ = {&keys.UserFile(), keys.userKey.get(), size + kLayerHeader, {}, {}, 0, 0};
    result = keys.crypto.ReserveTwoLayers(keys.master_, keys.user_, keys.masterAtFault);
    if (result != kOk) return result;
    keys.reserved_ = true;
    keys.masterComment = CommentOf(keys.MasterFile());
    keys.userComment = CommentOf(keys.UserFile());
    Trace(verbose, "Crypt datalen2: %d\n", AsInt(size + kLayerHeader));
    Trace(verbose, "GetKeyComment: %s\n", keys.masterComment.c_str());
    Trace(verbose, "User Key: %s\n", keys.userKey->Path().c_str());
    Trace(verbose, "Crypt datalen: %d\n", AsInt(size + 2 * kLayerHeader));
    Trace(verbose, "GetKeyComment: %s\n", keys.userComment.c_str());
    return kOk;
}

std::int32_t Encrypt(std::span<const std::uint8_t> data, Bytes& out, const std::string& user,
                     const std::string& keyFolder, bool verbose, const Delivery& deliver) {
    out.clear();
    Bytes block;
    if (!ReserveLargeBlock(block, kTwoLayers + data.size())) return MorvResult::kNoMemory;
    block.resize(kTwoLayers + data.size());
    const std::int32_t result = ::Encrypt(data, block, user, keyFolder, verbose, deliver);
    if (result == kOk) out.swap(block);
    return result;
}

std::int32_t Decrypt(std::span<const std::uint8_t> data, Bytes& out, const std::string& keyFolder,
                     bool verbose) {
    Trace(verbose, "MORVELLA DECRYPTAGE - v1.01 - DORLAN\n");
    return DecryptBytes(data, out, keyFolder, verbose);
}

}  // namespace BinaryCrypto

std::int32_t crypterbinaireMem2(const char* data, std::int32_t length, char** result,
                                std::int32_t* resultLen, const char* user, const char* keyFolder,
                                std::int16_t verbose) {
    if (result != nullptr) *result = nullptr;
    if (resultLen != nullptr) *resultLen = 0;
    if (result == nullptr || resultLen == nullptr || user == nullptr || length < 0 ||
        (data == nullptr && length > 0) || static_cast<std::size_t>(length) > kMaxPlainBytes) {
        return kFailed;
    }
    TypUtilsUnix utils;
    const std::size_t total = kTwoLayers + static_cast<std::size_t>(length);
    // Every byte is written below: no need for MyNewPtr's fill.
    char* block = NewLargeBlock(total);
    if (block == nullptr) return MorvResult::kNoMemory;
    const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(data),
                                              static_cast<std::size_t>(length));
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(block), total);
    const std::int32_t code = Encrypt(plain, bytes, user, TextOr(keyFolder), verbose != 0);
    if (code != kOk) {
        utils.MyDisposeptr(&block);
        return code;
    }
    *result = block;
    *resultLen = static_cast<std::int32_t>(total);
    return kOk;
}

std::int32_t decrypterbinaireMem2(const char* data, std::int32_t length, char** result,
                                  std::int32_t* resultLen, const char* keyFolder,
                                  std::int16_t verbose) {
    if (result != nullptr) *result = nullptr;
    if (resultLen != nullptr) *resultLen = 0;
    if (result == nullptr || resultLen == nullptr || length < 0 ||
        (data == nullptr && length > 0)) {
        return kFailed;
    }
    Trace(verbose != 0, "MORVELLA DECRYPTAGE - v1.01 - DORLAN\n");
    TypUtilsUnix utils;
    const std::size_t plainSize = PlainSize(static_cast<std::size_t>(length));
    // Every byte is written on success: no need for MyNewPtr's fill.
    char* block = NewLargeBlock(plainSize);
    if (block == nullptr) return MorvResult::kNoMemory;
    const std::span<const std::uint8_t> encrypted(reinterpret_cast<const std::uint8_t*>(data),
                                                  static_cast<std::size_t>(length));
    const std::span<std::uint8_t> plain(reinterpret_cast<std::uint8_t*>(block), plainSize);
    const std::int32_t code = DecryptInto(encrypted, plain, TextOr(keyFolder), verbose != 0);
    if (code != kOk) {
        utils.MyDisposeptr(&block);
        return code;
    }
    *result = block;
    *resultLen = static_cast<std::int32_t>(plainSize);
    return kOk;
}

std::int32_t crypterbinaire2(const char* source, const char* target, const char* user,
                             const char* keyFolder, std::int16_t verbose) {
    if (source == nullptr || target == nullptr || user == nullptr) return kFailed;
    const bool trace = verbose != 0;
    Trace(trace, "Morvella Shell - version 1.01 - DORLAN\n");
    Trace(trace, "Source filename: %s\n", source);
    Trace(trace, "Username       : %s\n", user);
    Trace(trace, "Year-1900: %s\n", TypUtilsUnix::GetYearAsText().c_str());
    Bytes contents;
    std::int32_t result = ReadWholeFile(source, contents, kMaxPlainBytes);
    if (result != kOk) return result;
    Trace(trace, "Source length: %d\n", AsInt(contents.size()));
    Bytes encrypted;
    result = BinaryCrypto::Encrypt(contents, encrypted, user, TextOr(keyFolder), trace,
                                   [target](std::span<const std::uint8_t> bytes) {
                                       return WriteFileAtomically(target, bytes);
                                   });
    if (result != kOk) return result;
    Trace(trace, "TargetFile: %s\n", target);
    Trace(trace, "TargetFile Len: %d\n", AsInt(encrypted.size()));
    return kOk;
}

std::int32_t crypterbinaire(const char* source, const char* user, const char* keyFolder,
                            std::int16_t verbose) {
    if (source == nullptr) return kFailed;
    try {
        const std::string target = std::string(source) + ".mvb";
        return crypterbinaire2(source, target.c_str(), user, keyFolder, verbose);
    } catch (const std::bad_alloc&) {
        return MorvResult::kNoMemory;
    }
}

std::int32_t decrypterbinaire(const char* source, const char* keyFolder, std::int16_t verbose) {
    if (source == nullptr) return kFailed;
    const bool trace = verbose != 0;
    Trace(trace, "MORVELLA DECRYPTAGE - v1.02 - DORLAN\n");
    const std::string sourcePath(source);
    const std::string target =
        sourcePath.size() > 4 ? sourcePath.substr(0, sourcePath.size() - 4) : sourcePath;
    Bytes contents;
    std::int32_t result = ReadWholeFile(sourcePath, contents);
    Bytes plain;
    if (result == kOk) {
        Trace(trace, "Source Length: %d\n", AsInt(contents.size()));
        result = DecryptBytes(contents, plain, TextOr(keyFolder), trace);
    }
    // The decrypted data is written whole: binary data may hold any bytes, "#DESTBEGIN#" too.
    if (result == kOk) result = WriteFileAtomically(target, plain);
    Trace(trace, "TargetFile: %s\n", target.c_str());
    Trace(trace, "TargetFile Lenght: %d\n", AsInt(result == kOk ? plain.size() : 0));
    return result;
}
