// The attachment container: a sender, recipients and up to 1000 files, each with a 48-byte
// information record, a name and its bytes, serialised big-endian after the marker "MORV-200".
// The serialised form is what is encrypted into a ".mvz" file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ByteStream.h"
#include "ContainerRules.h"

class TypUtils;

// The information record of one file. The words without a name carry no meaning here; they are
// passed through unchanged. The fields are named by their offset in the 48-byte record.
struct TypInfo {
    static constexpr std::size_t kSize = 48;

    std::uint16_t word0 = 0;
    std::uint16_t word2 = 0;
    std::uint16_t word4 = 0;
    std::uint32_t long8 = 0;
    std::uint16_t word12 = 0;
    std::uint16_t word14 = 0;
    std::uint16_t word16 = 0;
    std::uint32_t long20 = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileCreator = 0;
    std::uint32_t long32 = 0;
    std::uint32_t long36 = 0;
    std::int32_t dataLength = 0;
    std::uint32_t long44 = 0;

    bool operator==(const TypInfo&) const = default;
};

// A serialised container read field by field from any source: what LoadStruct keeps of a block
// in memory, and what an unpacker streaming from an encrypted file needs before it writes.
struct ContainerLayout {
    struct Item {
        TypInfo info;
        std::string name;
        std::uint64_t dataAt = 0;  // where the file's bytes start in the serialised form
    };
    std::int32_t format = 1;
    std::string sender;
    std::string recipients;
    std::vector<Item> items;
};

// Reads count bytes at a position of a serialised container: 0, or the source's own code.
using ContainerSource = std::function<std::int32_t(std::uint64_t, std::span<std::uint8_t>)>;

class TypPieceJointe {
public:
    static constexpr std::string_view kMarker = "MORV-200";
    // The marker must lie wholly within the first bytes of the data.
    static constexpr std::size_t kMarkerWindow = 72;
    static constexpr std::size_t kMaxSender = ContainerRules::kMaxSenderBytes;
    static constexpr std::size_t kSenderField = kMaxSender + 1;
    static constexpr auto kMaxRecipients =
        static_cast<std::int32_t>(ContainerRules::kMaxRecipientsBytes);
    static constexpr std::int32_t kMaxFiles = 1000;
    // The "????" of the file type and creator.
    static constexpr std::uint32_t kUnknownType = 0x3F3F3F3F;

    struct Entry {
        TypInfo info;
        std::string name;
        // The file's bytes: in `owned` for a file added, in the loaded block for a file loaded.
        std::span<const std::uint8_t> data;
        Bytes owned;
    };

    TypPieceJointe() = default;
    TypPieceJointe(const TypPieceJointe&) = delete;
    TypPieceJointe& operator=(const TypPieceJointe&) = delete;

    // Format 1, empty sender and recipients, no file. 0.
    std::int32_t InitCreate(TypUtils* utils);
    // The same; the format argument is not stored. 0.
    std::int32_t InitCreate2(TypUtils* utils, std::int32_t format);
    // -1 when the text is longer than its field (63 and 9999 bytes); 0.
    std::int32_t SetExpediteur(std::string_view sender);
    std::string GetExpediteur() const { return sender_; }
    std::int32_t SetDestinataire(std::string_view recipients);
    const std::string& GetDestinataire() const { return recipients_; }
    std::int32_t GetFormat() const { return format_; }

    // Appends a file and takes its data over. -16 for a loaded container of format 2; -1 when
    // the container holds 1000 files already or the data does not fit its 32-bit length.
    std::int32_t AddBlock(const TypInfo& info, Bytes data, std::string_view name);
    // Fills an empty container from a serialised one. 0; -73 when there is no marker in the first
    // 72 bytes, when the recipients length is outside 0..9999 or when no file is declared; -74
    // when a field does not fit or a length is negative, or for more than 1000 files; -16 for a
    // well-formed container of format 2; -7 when memory runs out. Nothing is kept on failure.
    std::int32_t LoadStruct(std::span<const std::uint8_t> data);
    // The same, keeping the block itself so that the files' bytes are not copied.
    std::int32_t LoadStruct(Bytes&& data);
    // Serialises the container. 0, or -7.
    std::int32_t GetStruct(Bytes& out) const;
    std::int32_t Kill();

    std::int32_t GetNbFiles() const { return static_cast<std::int32_t>(entries_.size()); }
    // The data of one file (still owned by the container). -1 for an index outside the files.
    std::int32_t GetDataN(std::int32_t index, std::span<const std::uint8_t>& data) const;
    const std::vector<Entry>& Entries() const { return entries_; }

    // The layout of a serialised container of size bytes, with the codes of LoadStruct and
    // those of the source; only the fields are read, never the files' bytes.
    static std::int32_t ReadLayout(const ContainerSource& source, std::uint64_t size,
                                   ContainerLayout& layout);
    // The serialised form in pieces, for writers that stream the files' bytes: everything
    // before the first file (for fileCount files), each file's record and name (its bytes
    // follow), and the end.
    void WriteHead(ByteWriter& out, std::int32_t fileCount) const;
    static void WriteEntryHead(const TypInfo& info, std::string_view name, ByteWriter& out);
    static void WriteTail(ByteWriter& out);

    static void InternalFillBufferFromInfo(const TypInfo& info, ByteWriter& out);
    static bool InternalFillInfoFromBuffer(ByteReader& in, TypInfo& info);

private:
    void WriteFields(ByteWriter& out) const;
    // Takes a layout read from loaded_ over, its files' bytes left where they lie.
    void Keep(ContainerLayout&& layout);

    TypUtils* utils_ = nullptr;
    std::int32_t format_ = 1;
    std::string sender_;
    std::string recipients_;
    std::vector<Entry> entries_;
    Bytes loaded_;
};
