#include "TypUtils.h"

#include <mbedtls/sha1.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LibraryClock.h"
#include "ResultCodes.h"
#include "SafeName.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace {

constexpr std::int32_t kMaxOwnerBytes = static_cast<std::int32_t>(TypKeyHeader::kNameBytes);
constexpr std::int32_t kMaxIdBytes = static_cast<std::int32_t>(TypKeyHeader::kIdBytes);
constexpr std::int32_t kFirstKeyYear = 2010;
constexpr char kKeySubfolder[] = "Clefs/";

std::string KeyName(std::string_view owner, std::string_view yearText) {
    std::string name(owner);
    name += '.';
    name += yearText;
    return name;
}

}  // namespace

// ---- TypUtils ------------------------------------------------------------------------------

TypUtils::TypUtils() {
    Init_CRC32_Table();
}

std::int32_t TypUtils::InitCreate(void*) {
    return kOk;
}

char* TypUtils::MyNewPtr(std::uint32_t) {
    return nullptr;
}

void TypUtils::MyDisposeptr(char** block, std::uint32_t) {
    if (block != nullptr) *block = nullptr;
}

void TypUtils::MyBlockMove(const void*, void*, std::uint32_t) {}

std::string TypUtils::MyNumToString(std::int32_t value) {
    return std::to_string(value);
}

std::string TypUtils::YearText(std::int32_t year) {
    return std::to_string(static_cast<std::int64_t>(year) - 1900);
}

std::unique_ptr<TypFileRef> TypUtils::GetFileRefForKeyName(std::string_view) {
    return nullptr;
}

std::string TypUtils::GetKeyNameFromKeyHeader(const TypKeyHeader& header) {
    if (header.KeyVersion != 1) return {};
    return header.OwnerName();
}

std::unique_ptr<TypFileRef> TypUtils::GetKeyFileRef(TypKeyHeader& header) {
    if (header.KeyVersion != 1) return nullptr;
    header.lenid = std::clamp(header.lenid, 0, kMaxIdBytes);
    // A name longer than the Name field, or none at all, cannot name a key file.
    if (header.lenname <= 0 || header.lenname > kMaxOwnerBytes) return nullptr;
    const std::string owner = header.OwnerName();
    if (!SafeName::check(owner, SafeName::Origin::Identifier)) return nullptr;
    return GetFileRefForKeyName(KeyName(owner, YearText(header.Year)));
}

std::uint32_t TypUtils::Reflect(std::uint32_t value, int bits) {
    std::uint32_t reflected = 0;
    for (int bit = 1; bit <= bits && bit <= 32; ++bit) {
        if (value & 1u) reflected |= 1u << (bits - bit);
        value >>= 1;
    }
    return reflected;
}

void TypUtils::Init_CRC32_Table() {
    constexpr std::uint32_t kPolynomial = 0x04C11DB7u;
    for (std::uint32_t i = 0; i < crcTable_.size(); ++i) {
        std::uint32_t entry = Reflect(i, 8) << 24;
        for (int step = 0; step < 8; ++step) {
            entry = (entry << 1) ^ ((entry & 0x80000000u) ? kPolynomial : 0u);
        }
        crcTable_[i] = Reflect(entry, 32);
    }
}

std::uint32_t TypUtils::Update_CRC(std::uint32_t state, std::span<const std::uint8_t> data) const {
    for (const std::uint8_t byte : data) state = (state >> 8) ^ crcTable_[(state ^ byte) & 0xFFu];
    return state;
}

std::uint32_t TypUtils::Get_CRC(std::span<const std::uint8_t> data) const {
    return ~Update_CRC(kCrcStart, data);
}

namespace {

// Opens a key file, checks it holds a whole header and reads it.
std::int32_t OpenKeyWithHeader(KeyFile& file, TypFileRef& ref, bool forUpdate, TypKeyHeader& header,
                               std::uint64_t& length) {
    std::int32_t result = forUpdate ? file.OpenForUpdate() : file.OpenForReading();
    if (result != kOk) return result;
    if (ref.GetLength(length) != kOk) return kFailed;
    if (length < TypKeyHeader::kSize) return MorvResult::kKeyFileTooShort;
    return file.ReadHeader(header);
}

}  // namespace

std::int32_t TypUtils::VerifyCRC(TypFileRef& key, std::uint32_t& stored, std::uint32_t& computed) {
    stored = 0;
    computed = 0;
    KeyFile file(key);
    TypKeyHeader header;
    std::uint64_t length = 0;
    std::int32_t result = OpenKeyWithHeader(file, key, false, header, length);
    if (result != kOk) return result;
    if (header.Year < kFirstKeyYear) return MorvResult::kKeyYearTooOld;
    if (header.lenkey < 0 ||
        length != TypKeyHeader::kSize + static_cast<std::uint64_t>(header.lenkey)) {
        return MorvResult::kKeyLengthMismatch;
    }
    result = KeyBytesCrc(file, header.lenkey, computed);
    if (result != kOk) return result;
    stored = header.crc;
    return kOk;
}

std::int32_t TypUtils::KeyBytesCrc(KeyFile& file, std::int32_t lenkey,
                                   std::uint32_t& computed) const {
    std::uint32_t state = kCrcStart;
    const std::int32_t result = file.ForEachKeyChunk(
        lenkey, [&](std::span<const std::uint8_t> chunk) { state = Update_CRC(state, chunk); });
    computed = lenkey == 0 ? 0 : ~state;
    return result;
}

std::int32_t TypUtils::SetCRC(TypFileRef& key, std::uint32_t crc) {
    KeyFile file(key);
    TypKeyHeader header;
    std::uint64_t length = 0;
    const std::int32_t result = OpenKeyWithHeader(file, key, true, header, length);
    if (result != kOk) return result;
    header.crc = crc;
    return file.WriteHeader(header);
}

// ---- TypUtilsUnix --------------------------------------------------------------------------

std::int32_t TypUtilsUnix::InitCreate(void* ignored) {
    keyFolderPath_.clear();
    return TypUtils::InitCreate(ignored);
}

char* TypUtilsUnix::MyNewPtr(std::uint32_t size) {
    // One byte at least, so that a block of 0 bytes is still a block.
    auto* block = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (block != nullptr && size > 0) std::memset(block, ' ', size);
    return block;
}

void TypUtilsUnix::MyDisposeptr(char** block, std::uint32_t) {
    if (block == nullptr) return;
    std::free(*block);
    *block = nullptr;
}

void TypUtilsUnix::MyBlockMove(const void* source, void* destination, std::uint32_t count) {
    if (count > 0) std::memmove(destination, source, count);
}

std::unique_ptr<TypFileRef> TypUtilsUnix::GetFileRefForKeyName(std::string_view keyName) {
    if (!SafeName::check(keyName, SafeName::Origin::Identifier)) return nullptr;
    auto ref = std::make_unique<TypFileRefUnix>();
    ref->InitCreate(this);
    ref->ffilename = keyFolderPath_ + kKeySubfolder + std::string(keyName);
    return ref;
}

std::unique_ptr<TypFileRef> TypUtilsUnix::GetFileRefForOwner(std::string_view owner,
                                                             std::string_view yearText) {
    if (!SafeName::check(owner, SafeName::Origin::Identifier)) return nullptr;
    return GetFileRefForKeyName(KeyName(owner, yearText));
}

std::string TypUtilsUnix::GetYearAsText() {
    const auto year = static_cast<std::int16_t>(LibraryClock::LocalNow().tm_year);
    return MyNumToString(year < 90 ? year + 100 : year);
}

std::string TypUtilsUnix::GetTimeStamp() {
    const std::tm now = LibraryClock::LocalNow();
    char text[64];
    std::snprintf(text, sizeof text, "%d-%.2d-%.2d %.2d:%.2d:%.2d", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    return text;
}

void TypUtilsUnix::MySignCharToHex(std::uint8_t byte, char* output) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    output[0] = kDigits[byte >> 4];
    output[1] = kDigits[byte & 0x0F];
}

std::string TypUtilsUnix::Hexadecimalise(std::span<const std::uint8_t> data) {
    std::string text(data.size() * 2, '0');
    for (std::size_t i = 0; i < data.size(); ++i) MySignCharToHex(data[i], &text[2 * i]);
    return text;
}

std::string TypUtilsUnix::GetNewMessageID(std::span<const std::uint8_t> data) {
    const std::tm now = LibraryClock::LocalNow();
    char digits[80];
    const int count = std::snprintf(digits, sizeof digits, "%d%d%d%d%d%d", now.tm_year, now.tm_mon,
                                    now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    std::array<std::uint8_t, 20> digest{};
    mbedtls_sha1_context context;
    mbedtls_sha1_init(&context);
    const bool ok =
        mbedtls_sha1_starts_ret(&context) == 0 &&
        mbedtls_sha1_update_ret(&context, data.data(), data.size()) == 0 &&
        mbedtls_sha1_update_ret(&context, reinterpret_cast<const unsigned char*>(digits),
                                static_cast<std::size_t>(count)) == 0 &&
        mbedtls_sha1_finish_ret(&context, digest.data()) == 0;
    mbedtls_sha1_free(&context);
    return ok ? Hexadecimalise(digest) : std::string();
}
