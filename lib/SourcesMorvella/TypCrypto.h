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

// The key bytes one encryption takes from one key file.
struct KeyTake {
    KeyFile* file = nullptr;    // open for update from before the reservation to the end
    TypFileRef* key = nullptr;  // the reference file was made from
    std::size_t count = 0;
    TypKeyHeader before;  // the key file's header before the reservation
    TypKeyHeader after;   // and as the reservation wrote it
    std::uint64_t givenBefore = 0;  // the key bytes given in all, before and after (KeyUseMarks)
    std::uint64_t givenAfter = 0;

    // The header of the layer made with these bytes: the new count, the first byte's offset.
    TypKeyHeader Layer() const {
        TypKeyHeader layer = after;
        layer.offset = before.offset;
        return layer;
    }
};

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
    // outside 0..lenkey; -3000 its key bytes no longer match its CRC-32; -3002 its use cannot be
    // recorded (KeyUseMarks); -7 no memory. On failure layer is empty and the key file is as it was
    // (the key stays locked from the reservation until its bytes are used or given back). The
    // key notices are sent on success only.
    virtual std::int32_t Crypt(std::span<const std::uint8_t> data, Bytes& layer, TypFileRef& key);
    // The same in place: layer holds 224 bytes of room followed by the data; the header is
    // written into the room and the data is XORed where it lies. Lets a caller build two
    // layers in one block.
    virtual std::int32_t CryptInPlace(std::span<std::uint8_t> layer, TypFileRef& key);
    // The same from data into layer (224 + data.size() bytes), in one pass over the data.
    virtual std::int32_t CryptInto(std::span<const std::uint8_t> data,
                                   std::span<std::uint8_t> layer, TypFileRef& key);

    // The two halves of an encryption, for callers that make two layers in one pass (the
    // layers themselves are written by TwoLayerEncryptor). The caller opens each key file for
    // update (KeyFile::OpenForUpdate, OpenBothForUpdate) before the reservation and keeps it
    // so, locked, until the encryption's result is delivered or its key bytes are given back:
    // no other encryption takes key bytes in between, so bytes given back are the very next
    // ones and the headers go back byte for byte, whatever runs beside. The key bytes are read
    // through the same open files.
    //
    // ReserveKeyBytes takes take.count key bytes of take.file: reads the header, refuses a key
    // that cannot cipher them (-6 / -5 a header that does not name take.key's file, as Crypt;
    // -8; -1 when the file is shorter than its lenkey says or cannot be read or written) and
    // writes the advanced header to disk, then records the new use (KeyUseMarks), before any of
    // the bytes is used (a crash can waste key bytes, never hand the same ones out twice). A
    // reservation that fails leaves header and record where they stood: a header write that
    // fails is undone, and so is the header when the record cannot follow it (-3002). No key
    // notice is sent: the bytes may yet be given back; the caller sends them
    // (KeyNotices::KeyBytesTaken) once it is done. A key starts from the furthest of its header
    // and its recorded use (-3000 and -3002 as Crypt).
    virtual std::int32_t ReserveKeyBytes(KeyTake& take);
    // The key bytes of a two-layer encryption: inner (the master key) and outer (the user's
    // key; the same open file as inner when both name one file). Both keys are checked
    // before either is advanced, so that a key at fault leaves both as they were, and the
    // inner key's bytes go back when the outer one cannot be advanced. Codes as
    // ReserveKeyBytes; innerAtFault tells which key failed.
    virtual std::int32_t ReserveTwoLayers(KeyTake& inner, KeyTake& outer, bool& innerAtFault);
    // Gives back the key bytes of a reservation whose encryption then failed (file still open
    // for update since): the header goes back to take.before, byte for byte, unless something
    // has rewritten it since the reservation (then nothing changes).
    virtual void ReturnKeyBytes(const KeyTake& take);
    // The comment line of a key with this header, as GetKeyComment.
    static std::string KeyComment(const TypKeyHeader& header);
    // The data of a layer. 0; -4 layer shorter than 224 bytes; -6 KeyVersion not 1; -5 the key
    // named is refused or missing from key folder + "Clefs/"; -3001 the key file of that name is
    // not the key that made the layer (ID, lenkey or CRC-32 differ from the layer's copy); -3000
    // its key bytes no longer match its CRC-32; -8 offset outside the key (or a key of lenkey 0
    // or less with data); -1 the key cannot be read; -7 no memory. On failure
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
