// Whether a key file may be used: its key bytes must still match the CRC-32 of its header (zeros
// left by an interrupted copy or a power cut sit behind a sound header), and, to decrypt a
// layer, its header must be the very key the layer names (a key reissued or restored under the
// same owner and year is another key).
//
// The bytes of a key are read whole once per change made by someone else, not at every message.
// What was found is kept as a check: the file's stamp and header bytes as they then were, and the
// CRC-32 computed. The check holds while the file shows that very stamp and those very header
// bytes. The header rewrite of an encryption is the system's own: made under the key's exclusive
// lock, it touches the header alone, so the check moves on to the stamp and header that write
// left — only when the file was still as the check knew it just before the write. Any other change
// (a copy over the key, a restore, bytes written in place) leaves another stamp or other header
// bytes, and the next message reads the key again. A stamp alone never says the bytes are the
// same: a check made while the file may still change within the same tick of the file system's
// clock is read again once that tick is over.
//
// Checks are kept in this library's memory, or in notes that the host shares among the plug-ins
// it loads (ShareThrough), so that what one plug-in checked, and the header writes it made, are
// known to the others.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "KeyFile.h"
#include "TypFileRef.h"

namespace KeyIntegrity {

// 0 when the lenkey key bytes of an open key file match header.crc; kCrcMismatch when they do
// not; -1 when they cannot be read (a file shorter than lenkey + 224 included). header is the
// file's header as just read under the file's lock.
std::int32_t CheckKeyBytes(KeyFile& file, const TypKeyHeader& header);

// 0 when the key file's header is the key a layer's copy of it names: the same ID, key length
// and CRC-32; kKeyNotTheLayers otherwise.
std::int32_t MatchesLayer(const TypKeyHeader& key, const TypKeyHeader& layer);

// Both checks for a key file opened to decrypt a layer (key: its header, layer: the layer's
// copy), the key named first; a refusal is sent as a key notice. 0, kKeyNotTheLayers,
// kCrcMismatch or -1.
std::int32_t CheckLayerKey(KeyFile& file, const TypKeyHeader& key, const TypKeyHeader& layer);

// The file's own header was rewritten (from `was` to `now`) under its exclusive lock, its key
// bytes untouched: a check that held for the stamp and header before holds for those after.
void HeaderRewritten(const FileRefStamp& before, const TypKeyHeader& was,
                     const FileRefStamp& after, const TypKeyHeader& now);

// Notes shared with other plug-ins: read gives the note of a name (false when there is none),
// write replaces it (false when it could not be kept).
struct SharedNotes {
    std::function<bool(const std::string& name, std::string& bytes)> read;
    std::function<bool(const std::string& name, const std::string& bytes)> write;
};
// Keeps checks in shared notes; notes without both functions keep them in this library's memory.
void ShareThrough(SharedNotes notes);

// Forgets every check kept in this library's memory (tests).
void ForgetAll();

}  // namespace KeyIntegrity
