// Whether a key file may be used: its key bytes must still match the CRC-32 of its header (zeros
// left by an interrupted copy or a power cut sit behind a sound header), and, to decrypt a
// layer, its header must be the very key the layer names (a key reissued or restored under the
// same owner and year is another key). The bytes of a key are read once per change of the file,
// not at every message: the result is kept with the file's stamp.
#pragma once

#include <cstdint>

#include "KeyFile.h"
#include "TypFileRef.h"

namespace KeyIntegrity {

// 0 when the lenkey key bytes of an open key file match header.crc; kCrcMismatch when they do
// not; -1 when they cannot be read (a file shorter than lenkey + 224 included).
std::int32_t CheckKeyBytes(KeyFile& file, const TypKeyHeader& header);

// 0 when the key file's header is the key a layer's copy of it names: the same ID, key length
// and CRC-32; kKeyNotTheLayers otherwise.
std::int32_t MatchesLayer(const TypKeyHeader& key, const TypKeyHeader& layer);

// Both checks for a key file opened to decrypt a layer (key: its header, layer: the layer's
// copy), the key named first; a refusal is sent as a key notice. 0, kKeyNotTheLayers,
// kCrcMismatch or -1.
std::int32_t CheckLayerKey(KeyFile& file, const TypKeyHeader& key, const TypKeyHeader& layer);

// The file's own header was rewritten under its exclusive lock, its key bytes untouched: a
// check made for the stamp before holds for the stamp after.
void HeaderRewritten(const FileRefStamp& before, const FileRefStamp& after);

// Forgets every check (tests).
void ForgetAll();

}  // namespace KeyIntegrity
