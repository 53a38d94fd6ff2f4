#include "TypCrypto.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "KeyIntegrity.h"
#include "KeyNotices.h"
#include "KeyUseMarks.h"
#include "LargeBlock.h"
#include "TypUtils.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace {

constexpr std::size_t kHeaderSize = TypKeyHeader::kSize;

std::span<const std::uint8_t, kHeaderSize> HeaderBytes(std::span<const std::uint8_t> layer) {
    return layer.first<kHeaderSize>();
}

// The key's own offset must lie inside the key, and a key without bytes cannot cipher data.
bool KeyCanCipher(const TypKeyHeader& key, std::size_t dataLength) {
    if (key.lenkey < 0 || key.offset < 0 || key.offset > key.lenkey) return false;
    return dataLength == 0 || key.lenkey > 0;
}

TypKeyHeader Advanced(const TypKeyHeader& key, std::size_t dataLength) {
    TypKeyHeader next = key;
    if (dataLength > 0) {
        const auto span = static_cast<std::uint64_t>(key.offset) + dataLength;
        next.offset = static_cast<std::int32_t>(span % static_cast<std::uint64_t>(key.lenkey));
    }
    next.nummessage =
        key.nummessage == std::numeric_limits<std::int32_t>::max() ? 0 : key.nummessage + 1;
    return next;
}

}  // namespace

std::int32_t TypCrypto::InitCreate(TypUtils* utils) {
    utils_ = utils;
    return utils_ == nullptr ? kFailed : kOk;
}

std::int32_t TypCrypto::DecrypterPJ(std::span<const std::uint8_t>, Bytes& result,
                                    std::string& text) {
    static constexpr char kWord[] = "DORLAN    ";
    result.assign(kWord, kWord + 10);
    text = "DORLAN";
    return kOk;
}

std::int32_t TypCrypto::Crypt(std::span<const std::uint8_t> data, Bytes& layer, TypFileRef& key) {
    Bytes().swap(layer);
    if (!ReserveLargeBlock(layer, kHeaderSize + data.size())) return MorvResult::kNoMemory;
    layer.resize(kHeaderSize + data.size());
    const std::int32_t result = CryptInto(data, layer, key);
    if (result != kOk) Bytes().swap(layer);
    return result;
}

std::int32_t TypCrypto::CryptInPlace(std::span<std::uint8_t> layer, TypFileRef& key) {
    if (layer.size() < kHeaderSize) return kFailed;
    return CryptInto(layer.subspan(kHeaderSize), layer, key);
}

namespace {

// A layer names its key by a copy of the key's header, and decryption looks the key up by that
// name alone: a key whose header does not name the key file itself would make layers that no
// decryption can take off. -6 KeyVersion not 1; -5 the header names another file, or none.
std::int32_t HeaderNamesItsFile(TypKeyHeader header, const TypFileRef& key, TypUtils* utils) {
    if (header.KeyVersion != 1) return MorvResult::kBadKeyVersion;
    if (utils == nullptr) return kFailed;
    const auto named = utils->GetKeyFileRef(header);
    if (!named || named->Path() != key.Path()) return MorvResult::kLayerKeyMissing;
    return kOk;
}

// Checks that a key file opened for update can give count key bytes: 0; -6 / -5 a header that
// does not name the file; -8 an offset outside the key or no key bytes; -1 unreadable, or
// shorter than it says.
std::int32_t CheckKeyToTake(KeyFile& file, TypFileRef& key, TypUtils* utils, std::size_t count,
                            TypKeyHeader& header) {
    std::uint64_t length = 0;
    std::int32_t result = file.ReadHeader(header);
    if (result == kOk) result = file.Length(length);
    if (result == kOk) result = HeaderNamesItsFile(header, key, utils);
    if (result != kOk) return result;
    if (!KeyCanCipher(header, count)) return MorvResult::kKeyOffsetOutside;
    // A key file shorter than its header says cannot give the key bytes it promises.
    if (length < kHeaderSize + static_cast<std::uint64_t>(header.lenkey)) return kFailed;
    // Lost key bytes would make a message its receiver decrypts into garbage.
    result = KeyIntegrity::CheckKeyBytes(file, header);
    KeyNotices::KeyRefused(header, result, KeyNotices::Use::Encrypt);
    return result;
}

std::int32_t CanTake(const KeyTake& take, TypUtils* utils) {
    TypKeyHeader header;
    return CheckKeyToTake(*take.file, *take.key, utils, take.count, header);
}

bool SameBytes(const TypKeyHeader& first, const TypKeyHeader& second) {
    std::array<std::uint8_t, kHeaderSize> firstBytes{};
    std::array<std::uint8_t, kHeaderSize> secondBytes{};
    first.ToBytes(firstBytes);
    second.ToBytes(secondBytes);
    return firstBytes == secondBytes;
}

}  // namespace

std::int32_t TypCrypto::ReserveKeyBytes(KeyTake& take) {
    TypKeyHeader read;
    std::int32_t result = CheckKeyToTake(*take.file, *take.key, utils_, take.count, read);
    if (result != kOk) return result;
    // A header brought back by an older copy of the key folder starts where the key's use was
    // recorded. A record that stops the key says why itself.
    TypKeyHeader header = read;
    std::uint64_t given = 0;
    result = KeyUseMarks::CatchUp(header, given);
    if (result != kOk) return result;
    const TypKeyHeader next = Advanced(header, take.count);
    const std::uint64_t nextGiven = given + take.count;
    // The header first: the record moves only for bytes the header has taken. A write that
    // failed may still have reached the file (a flush that failed), so the header read is put
    // back.
    result = take.file->WriteHeader(next);
    if (result != kOk) {
        take.file->WriteHeader(read);
        return result;
    }
    result = KeyUseMarks::Record(next, nextGiven);
    if (result != kOk) {
        take.file->WriteHeader(header);
        KeyUseMarks::Record(header, given);
        return result;
    }
    take.before = header;
    take.after = next;
    take.givenBefore = given;
    take.givenAfter = nextGiven;
    return kOk;
}

std::int32_t TypCrypto::ReserveTwoLayers(KeyTake& inner, KeyTake& outer, bool& innerAtFault) {
    innerAtFault = true;
    std::int32_t result = CanTake(inner, utils_);
    if (result != kOk) return result;
    innerAtFault = false;
    result = CanTake(outer, utils_);
    if (result != kOk) return result;
    innerAtFault = true;
    result = ReserveKeyBytes(inner);
    if (result != kOk) return result;
    innerAtFault = false;
    result = ReserveKeyBytes(outer);
    if (result != kOk) ReturnKeyBytes(inner);
    return result;
}

void TypCrypto::ReturnKeyBytes(const KeyTake& take) {
    TypKeyHeader now;
    if (take.file->ReadHeader(now) != kOk || !SameBytes(now, take.after)) return;
    // Were the record to stay ahead, the bytes given back would only be skipped.
    if (take.file->WriteHeader(take.before) == kOk) {
        KeyUseMarks::Record(take.before, take.givenBefore);
    }
}

std::string TypCrypto::KeyComment(const TypKeyHeader& header) {
    const std::string eol(TypUtils::GetEOLCar());
    if (header.lenname <= 0) return "Erreur Clef" + eol;
    return "$MORVELLA initial, clef v" + TypUtils::MyNumToString(header.KeyVersion) + " " +
           header.OwnerName() + "." + TypUtils::YearText(header.Year) + " MID " +
           TypUtils::MyNumToString(header.nummessage) + eol;
}

std::int32_t TypCrypto::CryptInto(std::span<const std::uint8_t> data, std::span<std::uint8_t> layer,
                                  TypFileRef& key) {
    if (layer.size() != kHeaderSize + data.size()) return kFailed;
    // Locked from the reservation until the key bytes are read or given back.
    KeyFile file(key);
    KeyTake take{&file, &key, data.size(), {}, {}, 0, 0};
    std::int32_t result = file.OpenForUpdate();
    if (result == kOk) result = ReserveKeyBytes(take);
    if (result != kOk) return result;
    const TypKeyHeader header = take.Layer();
    result = file.XorKeyStream(header, header.offset, data, layer.subspan(kHeaderSize));
    if (result != kOk) {
        ReturnKeyBytes(take);
        return result;
    }
    file.Close();
    header.ToBytes(layer.first<kHeaderSize>());
    KeyNotices::KeyBytesTaken(header, data.size());
    return kOk;
}

std::int32_t TypCrypto::UnCrypt(std::span<const std::uint8_t> layer, Bytes& data) {
    data.clear();
    if (layer.size() < kHeaderSize) return MorvResult::kLayerTooShort;
    Bytes working;
    if (!ReserveLargeBlock(working, layer.size())) return MorvResult::kNoMemory;
    working.assign(layer.begin(), layer.end());
    const std::int32_t result = UnCryptInPlace(working);
    if (result != kOk) return result;
    working.erase(working.begin(), working.begin() + kHeaderSize);
    data.swap(working);
    return kOk;
}

std::int32_t TypCrypto::UnCryptInPlace(std::span<std::uint8_t> layer) {
    if (layer.size() < kHeaderSize) return MorvResult::kLayerTooShort;
    TypKeyHeader named = TypKeyHeader::FromBytes(HeaderBytes(layer));
    if (named.KeyVersion != 1) return MorvResult::kBadKeyVersion;
    if (utils_ == nullptr) return kFailed;
    const auto ref = utils_->GetKeyFileRef(named);
    if (!ref || ref->Exists() != kOk) return MorvResult::kLayerKeyMissing;
    KeyFile file(*ref);
    std::int32_t result = file.OpenForReading();
    if (result != kOk) return result;
    TypKeyHeader key;
    result = file.ReadHeader(key);
    if (result == kOk) result = KeyIntegrity::CheckLayerKey(file, key, named);
    if (result != kOk) return result;
    return file.XorKeyStream(key, named.offset, layer.subspan(kHeaderSize));
}

std::int32_t TypCrypto::GetKeyKeyHeader(TypKeyHeader& header, TypFileRef& key) {
    KeyFile file(key);
    const std::int32_t result = file.OpenForReading();
    if (result != kOk) return result;
    return file.ReadHeader(header);
}

std::int32_t TypCrypto::GetKeyComment(std::string& comment, TypFileRef& key) {
    comment = KeyComment({});
    TypKeyHeader header;
    const std::int32_t result = GetKeyKeyHeader(header, key);
    if (result != kOk) return result;
    comment = KeyComment(header);
    return kOk;
}

std::int32_t TypCrypto::GetCryptedFor(std::span<const std::uint8_t> layer, std::string& owner) {
    owner.clear();
    if (layer.size() < kHeaderSize) return MorvResult::kLayerTooShort;
    owner = TypKeyHeader::FromBytes(HeaderBytes(layer)).OwnerName();
    return kOk;
}
