// Packing files into an encrypted attachment container (".mvz") and unpacking one into a folder.
// The key folder and destination folder paths are prefixes that end with "/". A verbose flag of
// 1 prints the fixed diagnostic lines on the standard output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ContainerRules.h"
#include "ResultCodes.h"
#include "TypPieceJointe.h"

class TypUtils;

inline constexpr std::uint64_t kMaxContainerFileBytes = MorvResult::kMaxContainerBytes;
// Stored names are written under their first 60 bytes.
inline constexpr std::size_t kMaxExtractedNameBytes = ContainerRules::kMaxStoredNameBytes;

// Packs the files named in `sources` (paths separated by "|") into `destination`, encrypted with
// the user's key and the master key. The destination is written only on success. 0; -76 an
// empty list; -43 a source that cannot be opened; -53 a source or the result over 199999999
// bytes; -23 a read failure; -75 a file name the receiver would refuse; -1 a sender, recipients
// or path too long, or more than 1000 files; -13 / -24 the destination cannot be created /
// written; -7; and the codes of the binary encryption.
std::int32_t MORCrypterPieceJointe2(const char* sources, const char* destination,
                                    const char* userName, const char* keyFolder,
                                    const char* recipients, std::int32_t format,
                                    std::int16_t verbose);
// The same with empty recipients.
std::int32_t MORCrypterPieceJointe(const char* sources, const char* destination,
                                   const char* userName, const char* keyFolder, std::int32_t format,
                                   std::int16_t verbose);

// Decrypts a ".mvz" file and writes its files into the folder. Nothing is written unless the
// whole container loads and every name is accepted. 0; -43 the file cannot be opened; -53 it is
// over 199999999 bytes; -23 it cannot be read; the codes of the binary decryption and of
// TypPieceJointe::LoadStruct; then those of MORExtractFiles.
std::int32_t MORDecrypterPJ(const char* source, const char* destinationFolder,
                            const char* keyFolder, std::int16_t verbose);

// The names the files of a loaded container are written under, in its order: each stored name
// cut to its first 60 bytes, reduced by the safe-name gate to one file-name component, and made
// distinct from the names before it. Empty when a name is refused.
std::vector<std::string> MORPlanExtractedNames(const TypPieceJointe& container);

// Writes every file of the container into the folder; a file of the same name is replaced.
// 0; -73 no file; -75 a refused name (nothing is written); -13 / -24 a file cannot be created /
// written (files already written stay).
std::int32_t MORExtractFiles(const TypPieceJointe& container, const std::string& destinationFolder,
                             TypUtils& utils, std::int16_t verbose);

// What follows the last "/" at position 1 or later; the whole path when there is none or when
// it is the last character.
std::string MORGetFichierNameFromFullPath(std::string_view path);
// What follows the last "." at position 1 or later, or "".
std::string MORGetExtension(std::string_view name);
