// Checks and repair of a key file's CRC-32, and a printout of its header.
#pragma once

#include <cstdint>

// 0 when the stored CRC-32 equals the computed one; -3000 when they differ; -43 when the file
// does not exist; else the code of TypUtils::VerifyCRC.
extern "C" std::int32_t VerificationCRCClefs(const char* path);
// The key folder + "Clefs/" + user + "." + (year - 1900) (year 0: the current year text).
// Both outputs 0 first; the code of TypUtils::VerifyCRC; -1 when the file does not exist or the
// user name is refused.
extern "C" std::int32_t GetCRC32(const char* user, const char* keyFolder, std::int32_t year,
                      std::uint32_t* stored, std::uint32_t* computed);
// GetCRC32, then stores the computed CRC-32 in the header when the key file has the right shape.
extern "C" std::int32_t SetCRC32(const char* user, const char* keyFolder, std::int32_t year);
// Prints the check and the header on standard output (reserve words when showReserve is
// non-zero). 0; -100 missing file; -6 shorter than 224 bytes; -1 read failure.
extern "C" std::int32_t infoclefs(const char* path, std::int16_t showReserve);
