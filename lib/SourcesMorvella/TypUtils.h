// The utility object of the engine entry points: result blocks, numbers, CRC-32, key file names
// and key-header checks. TypUtils carries placeholder bodies; TypUtilsUnix is the object every
// entry point creates (heap blocks, key folder path, local time texts, message identifiers).
//
// The text filter, byte search, message parameters and the armour's 8-symbol fields live with
// the text engine, not here; byte order and field-by-field (de)serialisation are ByteReader and
// ByteWriter (ByteStream.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ByteStream.h"
#include "KeyFile.h"
#include "TypFileRef.h"

class TypUtils {
public:
    TypUtils();
    virtual ~TypUtils() = default;
    TypUtils(const TypUtils&) = delete;
    TypUtils& operator=(const TypUtils&) = delete;

    // The argument is ignored (callers pass null); 0.
    virtual std::int32_t InitCreate(void* ignored = nullptr);
    std::int32_t Kill() { return 0; }

    // Blocks handed out through the C entry points (result texts). TypUtilsUnix: std::malloc,
    // every byte set to a space (0x20); null when memory runs out. MyDisposeptr frees with
    // std::free and nulls the pointer; a null address does nothing. Base: null / only nulls.
    virtual char* MyNewPtr(std::uint32_t size);
    virtual void MyDisposeptr(char** block, std::uint32_t size = 0);
    virtual void MyBlockMove(const void* source, void* destination, std::uint32_t count);

    // Decimal, a leading "-" when negative.
    static std::string MyNumToString(std::int32_t value);
    // The suffix of a key file's name for a calendar year: year - 1900 in decimal, worked out
    // without overflow whatever year a header carries.
    static std::string YearText(std::int32_t year);
    // The library's end-of-line text: LF.
    static std::string_view GetEOLCar() { return "\n"; }

    // A new, unopened, initialised reference to key folder + "Clefs/" + keyName, or null when
    // the name is refused by the safe-name gate (base class: always null). Owned by the caller.
    virtual std::unique_ptr<TypFileRef> GetFileRefForKeyName(std::string_view keyName);
    // The key file a layer header names: null when KeyVersion is not 1, when lenname is
    // negative, 0 or above 40, or when the owner is refused by the safe-name gate. Clamps
    // lenid to 0..32 in the given header.
    std::unique_ptr<TypFileRef> GetKeyFileRef(TypKeyHeader& header);
    // The owner of a header: empty when KeyVersion is not 1; else the first lenname bytes of
    // Name (at most 40, none when lenname is negative).
    static std::string GetKeyNameFromKeyHeader(const TypKeyHeader& header);

    // CRC-32 (reflected, polynomial 0x04C11DB7; "123456789" gives 0xCBF43926).
    static std::uint32_t Reflect(std::uint32_t value, int bits);
    void Init_CRC32_Table();
    std::uint32_t Get_CRC(std::span<const std::uint8_t> data) const;
    // Chunked form: start with kCrcStart, feed each chunk, complement at the end.
    static constexpr std::uint32_t kCrcStart = 0xFFFFFFFFu;
    std::uint32_t Update_CRC(std::uint32_t state, std::span<const std::uint8_t> data) const;
    // The CRC-32 of the first lenkey key bytes of file, read in chunks (0 for no bytes).
    std::int32_t KeyBytesCrc(KeyFile& file, std::int32_t lenkey, std::uint32_t& computed) const;

    // Checks the shape of a key file (closed reference) and reports its stored and computed
    // CRC-32 (both 0 first). 0 when the shape is right, whatever the two values; -1 open/read
    // failure, -6 shorter than 224 bytes, -2009 Year before 2010, -2000 length not lenkey + 224.
    // Reads the key in chunks.
    std::int32_t VerifyCRC(TypFileRef& key, std::uint32_t& stored, std::uint32_t& computed);
    // Stores crc in the key file's header (under the key's exclusive lock, flushed to disk).
    // -1 open/write failure, -6 shorter than 224 bytes.
    std::int32_t SetCRC(TypFileRef& key, std::uint32_t crc);

private:
    std::array<std::uint32_t, 256> crcTable_{};
};

class TypUtilsUnix : public TypUtils {
public:
    // Empties the key folder path.
    std::int32_t InitCreate(void* ignored = nullptr) override;
    char* MyNewPtr(std::uint32_t size) override;
    void MyDisposeptr(char** block, std::uint32_t size = 0) override;
    void MyBlockMove(const void* source, void* destination, std::uint32_t count) override;
    std::unique_ptr<TypFileRef> GetFileRefForKeyName(std::string_view keyName) override;

    // The key file of an owner for a year text: key folder + "Clefs/" + owner + "." + yearText.
    // Null when the owner (a caller's user name, or "Master") is refused by the safe-name gate.
    std::unique_ptr<TypFileRef> GetFileRefForOwner(std::string_view owner,
                                                   std::string_view yearText);

    // Years since 1900 of the library clock's local date, plus 100 below 90: "114" in 2014.
    static std::string GetYearAsText();
    // The key folder: a prefix ending with "/" (empty: the current directory).
    void SetKeyFolderPath(std::string_view path) { keyFolderPath_ = path; }
    const std::string& KeyFolderPath() const { return keyFolderPath_; }
    // 40 upper-case hexadecimal digits: SHA-1 of the data followed by the local time digits
    // ("%d%d%d%d%d%d" of years since 1900, month from 0, day, hour, minute, second). Empty when
    // memory runs out.
    static std::string GetNewMessageID(std::span<const std::uint8_t> data);
    // Two upper-case hexadecimal digits per byte, high half first.
    static std::string Hexadecimalise(std::span<const std::uint8_t> data);
    static void MySignCharToHex(std::uint8_t byte, char* output);
    // Local time as "2014-03-05 09:07:03".
    static std::string GetTimeStamp();

private:
    std::string keyFolderPath_;
};
