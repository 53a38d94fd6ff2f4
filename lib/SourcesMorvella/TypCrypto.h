// The Morvella cipher: data XOR key bytes that no earlier encryption has used. A cipher layer
// is a copy of the key header (whose offset is the layer's first key byte and whose nummessage
// counts this encryption) followed by the data XOR the key stream. Each encryption advances
// the key file's offset by the data length (modulo lenkey) and increments nummessage under the
// key's exclusive lock (so that encryptions in any process never share key bytes), and the new
// header is on disk before any of its key bytes is used.
//
// Life: construct TypCryptoUnix, InitCreate(&utils), use, Kill, destroy. Key file references
// come from TypUtilsUnix::GetFileRefForOwner (encryption; the caller tests Exists and reports
// -43) and from the layer headers (decryption).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ByteStream.h"
#include "KeyFile.h"
#include "ResultCodes.h"
#include "TypFileRef.h"

class TypUtils;

class TypCrypto {
public:
    TypCrypto() = default;
    virtual ~TypCrypto() = default;
    TypCrypto(const TypCrypto&) = delete;
    TypCrypto& operator=(const TypCrypto&) = delete;

    virtual std::int32_t InitCreate(TypUtils* utils);
    virtual std::int32_t Kill() { return 0; }

    // Placeholder kept for the exported interface: "DORLAN" + four spaces (10 bytes) in result,
    // "DORLAN" in text; 0.
    virtual std::int32_t DecrypterPJ(std::span<const std::uint8_t> data, Bytes& result,
                                     std::string& text);

    // The cipher layer of data under a key file (closed reference): layer is 224 + n bytes.
    // 0; -1 the key file cannot be opened/read/written; -6 its KeyVersion is not 1; -5 its
    // header does not name the key file itself (name, year, lenname 1 to 40), so no decryption
    // could find it; -8 lenkey 0 or negative with data to cipher, or the key file's own offset
    // outside 0..lenkey; -7 no memory. On failure layer is empty and the key file is as it was
    // (key bytes taken and then unreadable are given back unless another encryption has taken
    // key bytes since). The key notices are sent on success only.
    virtual std::int32_t Crypt(std::span<const std::uint8_t> data, Bytes& layer, TypFileRef& key);
    // The same in place: layer holds 224 bytes of room followed by the data; the header is
    // written into the room and the data is XORed where it lies. Lets a caller build two
    // layers in one block.
    virtual std::int32_t CryptInPlace(std::span<std::uint8_t> layer, TypFileRef& key);
    // The same from data into layer (224 + data.size() bytes), in one pass over the data.
    virtual std::int32_t CryptInto(std::span<const std::uint8_t> data,
                                   std::span<std::uint8_t> layer, TypFileRef& key);

    // The two halves of an encryption, for callers that make two layers in one pass (the
    // layers themselves are written by TwoLayerEncryptor).
    // ReserveKeyBytes takes count key bytes of a key file (closed reference): under the key's
    // exclusive lock it reads the header, refuses a key that cannot cipher them (-6 / -5 a
    // header that does not name the file, as Crypt; -8; -1 when the file is shorter than its
    // lenkey says or cannot be read or written) and writes the advanced header to disk;
    // layerHeader receives the header of the layer to make (offset: its first key byte;
    // nummessage: the new count). The key bytes themselves never change, so they are read
    // afterwards without holding the lock. No key notice is sent: the bytes may yet be given
    // back; the caller sends them (KeyNotices::KeyBytesTaken) once the encryption is done.
    virtual std::int32_t ReserveKeyBytes(TypFileRef& key, std::size_t count,
                                         TypKeyHeader& layerHeader);
    // The key bytes of a two-layer encryption: inner (the master key) gives innerCount key
    // bytes, outer (the user's key) outerCount. Both key files are checked (readable, offset
    // inside the key, as long as the header says) before either is advanced, so that a key at
    // fault leaves both as they were (one that turns bad between its check and its use makes
    // the other's key bytes go back, as ReturnKeyBytes). Codes as
    // ReserveKeyBytes; the headers as its layerHeader; innerAtFault tells which key failed.
    virtual std::int32_t ReserveTwoLayers(TypFileRef& innerKey, std::size_t innerCount,
                                          TypFileRef& outerKey, std::size_t outerCount,
                                          TypKeyHeader& inner, TypKeyHeader& outer,
                                          bool& innerAtFault);
    // Gives back key bytes reserved for an encryption that then failed: the key file's header
    // goes back to where it stood before the reservation, unless another encryption has taken
    // key bytes since (then nothing changes). layerHeader: as ReserveKeyBytes gave it.
    virtual void ReturnKeyBytes(TypFileRef& key, std::size_t count,
                                const TypKeyHeader& layerHeader);
    // The data of a layer. 0; -4 layer shorter than 224 bytes; -6 KeyVersion not 1; -5 the key
    // named is refused or missing from key folder + "Clefs/"; -8 offset outside the key (or a
    // key of lenkey 0 or less with data); -1 the key cannot be read; -7 no memory. On failure
    // data is empty. The caller's layer is not changed.
    virtual std::int32_t UnCrypt(std::span<const std::uint8_t> layer, Bytes& data);
    // The same in place: the layer's data part (layer bytes 224 onwards) is XORed back where
    // it lies; the header bytes are left as they were.
    virtual std::int32_t UnCryptInPlace(std::span<std::uint8_t> layer);
    // The key file's header in host order (shared lock while reading). -1 on open/read failure.
    virtual std::int32_t GetKeyKeyHeader(TypKeyHeader& header, TypFileRef& key);
    // "$MORVELLA initial, clef v1 Master.114 MID 57\n" for the key file as it is now; on a
    // header read failure its code and "Erreur Clef\n"; lenname 0 or less gives 0 and
    // "Erreur Clef\n".
    virtual std::int32_t GetKeyComment(std::string& comment, TypFileRef& key);
    // The owner named by a layer (first lenname bytes of Name, at most 40). -4 for a layer
    // shorter than 224 bytes.
    virtual std::int32_t GetCryptedFor(std::span<const std::uint8_t> layer, std::string& owner);

protected:
    TypUtils* utils_ = nullptr;
};

class TypCryptoUnix : public TypCrypto {};
