#include "KeyFileChecks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ResultCodes.h"
#include "TypFileRef.h"
#include "TypUtils.h"

using MorvResult::kFailed;
using MorvResult::kOk;

namespace {

// The key file of a user for a year (0: the current year), or null when the name is refused.
std::unique_ptr<TypFileRef> UserKeyFile(TypUtilsUnix& utils, const char* user,
                                        const char* keyFolder, std::int32_t year) {
    if (user == nullptr) return nullptr;
    utils.SetKeyFolderPath(keyFolder != nullptr ? keyFolder : "");
    const std::string yearText =
        year == 0 ? TypUtilsUnix::GetYearAsText() : TypUtils::YearText(year);
    return utils.GetFileRefForOwner(user, yearText);
}

void PrintCheck(TypUtils& utils, TypFileRefUnix& ref) {
    std::uint32_t stored = 0;
    std::uint32_t computed = 0;
    const std::int32_t check = utils.VerifyCRC(ref, stored, computed);
    std::printf("Clef : %s\n", ref.ffilename.c_str());
    if (check != kOk) {
        std::printf("Verif CRC32 error = %d\n", check);
    } else if (stored == computed) {
        std::printf("Verif CRC32\nDiag Verif CRC32 = OK\n");
    } else {
        std::printf("Verif CRC32\nDiag Verif CRC32 = NIET ! shouldbe=%d crcfound=%d\n",
                    static_cast<int>(stored), static_cast<int>(computed));
    }
}

std::string Field(const std::uint8_t* bytes, std::int32_t used, std::int32_t limit) {
    const std::int32_t count = used < 0 ? 0 : (used > limit ? limit : used);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

void PrintHeader(const TypKeyHeader& header, bool showReserve) {
    std::printf("Key Header : \n");
    std::printf("  KeyVersion : %d\n", header.KeyVersion);
    std::printf("  Year       : %d\n", header.Year);
    std::printf("  len id     : %d\n", header.lenid);
    std::printf("  ID         : '%s'\n", Field(header.ID.data(), header.lenid, 32).c_str());
    std::printf("  lenname    : '%d'\n", header.lenname);
    std::printf("  Name       : '%s'\n", Field(header.Name.data(), header.lenname, 40).c_str());
    std::printf("  lenkey     : '%d'\n", header.lenkey);
    std::printf("  offset     : '%d'\n", header.offset);
    std::printf("  nummessage : '%d'\n", header.nummessage);
    std::printf("  crc        : '%d'\n", static_cast<int>(header.crc));
    if (!showReserve) return;
    std::printf("Reserve :\n");
    for (std::size_t word = 0; word < TypKeyHeader::kReserveBytes / 4; ++word) {
        // Reserve words are shown in the host's order, as they lie in memory.
        std::uint32_t value = 0;
        std::memcpy(&value, header.Reserve.data() + 4 * word, 4);
        std::printf(" %#8.8x", value);
        if (word % 10 == 9) std::printf("\n");
    }
    std::printf("\n");
}

}  // namespace

std::int32_t VerificationCRCClefs(const char* path) {
    if (path == nullptr) return kFailed;
    TypUtilsUnix utils;
    if (utils.InitCreate(nullptr) != kOk) return kFailed;
    TypFileRefUnix ref;
    if (ref.InitCreate(&utils) != kOk) return kFailed;
    ref.ffilename = path;
    if (ref.Exists() != kOk) return MorvResult::kFileNotFound;
    std::uint32_t stored = 0;
    std::uint32_t computed = 0;
    const std::int32_t result = utils.VerifyCRC(ref, stored, computed);
    if (result != kOk) return result;
    return stored == computed ? kOk : MorvResult::kCrcMismatch;
}

std::int32_t GetCRC32(const char* user, const char* keyFolder, std::int32_t year,
                      std::uint32_t* stored, std::uint32_t* computed) {
    std::uint32_t storedValue = 0;
    std::uint32_t computedValue = 0;
    if (stored != nullptr) *stored = 0;
    if (computed != nullptr) *computed = 0;
    TypUtilsUnix utils;
    if (utils.InitCreate(nullptr) != kOk) return kFailed;
    const auto ref = UserKeyFile(utils, user, keyFolder, year);
    if (!ref || ref->Exists() != kOk) return kFailed;
    const std::int32_t result = utils.VerifyCRC(*ref, storedValue, computedValue);
    if (stored != nullptr) *stored = storedValue;
    if (computed != nullptr) *computed = computedValue;
    return result;
}

std::int32_t SetCRC32(const char* user, const char* keyFolder, std::int32_t year) {
    std::uint32_t stored = 0;
    std::uint32_t computed = 0;
    const std::int32_t result = GetCRC32(user, keyFolder, year, &stored, &computed);
    if (result != kOk) return result;
    TypUtilsUnix utils;
    if (utils.InitCreate(nullptr) != kOk) return kFailed;
    const auto ref = UserKeyFile(utils, user, keyFolder, year);
    if (!ref) return kFailed;
    return utils.SetCRC(*ref, computed);
}

std::int32_t infoclefs(const char* path, std::int16_t showReserve) {
    if (path == nullptr) return MorvResult::kInfoKeyMissing;
    TypUtilsUnix utils;
    TypFileRefUnix ref;
    if (utils.InitCreate(nullptr) != kOk || ref.InitCreate(&utils) != kOk) {
        return MorvResult::kInfoKeyMissing;
    }
    ref.ffilename = path;
    std::printf("FileRef->ffilename : %s\n", path);
    if (ref.Exists() != kOk) return MorvResult::kInfoKeyMissing;
    PrintCheck(utils, ref);
    KeyFile file(ref);
    std::int32_t result = file.OpenForReading();
    std::uint64_t length = 0;
    if (result == kOk) result = ref.GetLength(length);
    if (result == kOk && length < TypKeyHeader::kSize) result = MorvResult::kKeyFileTooShort;
    TypKeyHeader header;
    if (result == kOk) result = file.ReadHeader(header);
    if (result == kOk) PrintHeader(header, showReserve != 0);
    std::fflush(stdout);
    return result;
}
