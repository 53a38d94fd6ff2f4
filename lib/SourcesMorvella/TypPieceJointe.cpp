/*
 * Keeps a set of files with a sender and recipients in memory and turns it into one big-endian
 * block and back. Reading goes through ReadLayout, which walks the fields from a callback and
 * notes where each file's bytes start without fetching them; LoadStruct runs it over a block it
 * has taken over, and Keep then points the entries into that block. Writing runs the same field
 * sequence twice, first to measure and then to fill. Entries therefore borrow from loaded_ or from
 * their own buffer, and Kill invalidates both.
 */
#include "TypPieceJointe.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>

#include "ResultCodes.h"

// A file added keeps its span on its own block only if moving the entry moves the block.
static_assert(std::is_nothrow_move_constructible_v<TypPieceJointe::Entry>);

namespace {

// ReadLayout turns down format 2 alone: another value, such as 3, loads, stays in format_ and is
// written back by WriteHead.
constexpr std::int32_t kFormatWritten = 1;
constexpr std::int32_t kFormatRefused = 2;

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fields read one after the other from a source of known size: each read either takes its
// whole field or fails as malformed (or with the source's own code).
class FieldReader {
public:
    // The position must not exceed the size, or the unsigned subtraction in Remaining wraps. The
    // source is held by reference and must outlive the reader.
    FieldReader(const ContainerSource& source, std::uint64_t size, std::uint64_t position)
        : source_(source), size_(size), position_(position) {}

    // The size test comes before the call because a source need not check its range; the one
    // LoadStruct passes does not. The position moves only on success.
    std::int32_t Bytes(std::span<std::uint8_t> field) {
        if (field.size() > Remaining()) return MorvResult::kContainerMalformed;
        const std::int32_t result = source_(position_, field);
        if (result == MorvResult::kOk) position_ += field.size();
        return result;
    }
    std::int32_t I32(std::int32_t& value) {
        std::uint8_t field[4];
        const std::int32_t result = Bytes(field);
        if (result == MorvResult::kOk) value = static_cast<std::int32_t>(LoadU32BE(field));
        return result;
    }
    std::int32_t Text(std::size_t count, std::string& text) {
        // Tested before the string is sized, so a false length in the data cannot cause a large
        // allocation.
        if (count > Remaining()) return MorvResult::kContainerMalformed;
        text.assign(count, '\0');
        return Bytes({reinterpret_cast<std::uint8_t*>(text.data()), count});
    }
    // A length that the bytes left can hold.
    std::int32_t Length(std::int32_t& length) {
        // The four length bytes are consumed first, so the value is compared with what follows
        // them: 10 with 9 bytes left is malformed, 10 with 10 left is accepted.
        const std::int32_t result = I32(length);
        if (result != MorvResult::kOk) return result;
        return length >= 0 && static_cast<std::uint64_t>(length) <= Remaining()
                   ? MorvResult::kOk
                   : MorvResult::kContainerMalformed;
    }
    // Unchecked: the caller must have compared count with Remaining, as readEntry does.
    void Skip(std::uint64_t count) { position_ += count; }
    std::uint64_t Position() const { return position_; }
    std::uint64_t Remaining() const { return size_ - position_; }

private:
    const ContainerSource& source_;
    std::uint64_t size_;
    std::uint64_t position_;
};

// Where the data after the marker starts, when the marker lies in the first 72 bytes.
std::int32_t afterMarker(const ContainerSource& source, std::uint64_t size, std::uint64_t& start) {
    // Even a container without recipients takes 84 bytes up to its file count, so this bound
    // rejects no complete one, and the window can be read whole.
    if (size <= TypPieceJointe::kMarkerWindow) return MorvResult::kContainerEmpty;
    std::array<std::uint8_t, TypPieceJointe::kMarkerWindow> window{};
    const std::int32_t result = source(0, window);
    if (result != MorvResult::kOk) return result;
    const auto marker = bytesOf(TypPieceJointe::kMarker);
    const auto found = std::search(window.begin(), window.end(), marker.begin(), marker.end());
    if (found == window.end()) return MorvResult::kContainerEmpty;
    // Bytes before the marker are ignored. A marker at offset 0 gives 8; the last possible offset,
    // 64, gives 72, which is still below size.
    start = static_cast<std::uint64_t>(found - window.begin()) + marker.size();
    return MorvResult::kOk;
}

// Reads the record, the name length and the name, then steps over the data. With a record at 84
// and a 5-byte name, the length is at 132, the name at 136 and dataAt is 141; 10 data bytes put
// the next record at 151.
std::int32_t readEntry(FieldReader& in, ContainerLayout::Item& item) {
    std::array<std::uint8_t, TypInfo::kSize> record{};
    std::int32_t nameLength = 0;
    std::int32_t result = in.Bytes(record);
    if (result == MorvResult::kOk) result = in.Length(nameLength);
    if (result == MorvResult::kOk)
        result = in.Text(static_cast<std::size_t>(nameLength), item.name);
    if (result != MorvResult::kOk) return result;
    ByteReader fields(record);
    // The result needs no test, as the record is exactly kSize bytes long.
    TypPieceJointe::InternalFillInfoFromBuffer(fields, item.info);
    const std::int32_t dataLength = item.info.dataLength;
    // Checked only after the name is read, since the data lies behind it and Remaining must count
    // from there.
    if (dataLength < 0 || static_cast<std::uint64_t>(dataLength) > in.Remaining()) {
        return MorvResult::kContainerMalformed;
    }
    item.dataAt = in.Position();
    in.Skip(static_cast<std::uint64_t>(dataLength));
    return MorvResult::kOk;
}

}  // namespace

std::int32_t TypPieceJointe::InitCreate(TypUtils* utils) {
    utils_ = utils;
    format_ = kFormatWritten;
    sender_.clear();
    recipients_.clear();
    // Kill drops only the files and the loaded block, so the other fields are reset above.
    Kill();
    return MorvResult::kOk;
}

std::int32_t TypPieceJointe::InitCreate2(TypUtils* utils, std::int32_t) {
    return InitCreate(utils);
}

std::int32_t TypPieceJointe::SetExpediteur(std::string_view sender) {
    // The limit is one less than the field, which leaves a zero byte to end the text when
    // WriteHead pads it.
    if (sender.size() > kMaxSender) return MorvResult::kFailed;
    sender_ = sender;
    return MorvResult::kOk;
}

std::int32_t TypPieceJointe::SetDestinataire(std::string_view recipients) {
    if (recipients.size() > static_cast<std::size_t>(kMaxRecipients)) return MorvResult::kFailed;
    recipients_ = recipients;
    return MorvResult::kOk;
}

std::int32_t TypPieceJointe::AddBlock(const TypInfo& info, Bytes data, std::string_view name) {
    if (format_ == kFormatRefused) return MorvResult::kContainerFormat2;
    if (GetNbFiles() >= kMaxFiles) return MorvResult::kFailed;
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return MorvResult::kFailed;
    }
    Entry entry{info, std::string(name), {}, std::move(data)};
    entry.data = entry.owned;  // the vector's block stays where it is when the entry moves
    // The caller's dataLength is overwritten with the true size, because a reader finds the next
    // record by it.
    entry.info.dataLength = static_cast<std::int32_t>(entry.data.size());
    entries_.push_back(std::move(entry));
    return MorvResult::kOk;
}

std::int32_t TypPieceJointe::Kill() {
    // The entries go first, as their spans may point into loaded_. Spans handed out by GetDataN
    // dangle from here on.
    entries_.clear();
    entries_.shrink_to_fit();
    // Swapping with a temporary gives the memory back, where clear would keep the capacity.
    Bytes().swap(loaded_);
    return MorvResult::kOk;
}

std::int32_t TypPieceJointe::GetDataN(std::int32_t index,
                                      std::span<const std::uint8_t>& data) const {
    if (index < 0 || index >= GetNbFiles()) return MorvResult::kFailed;
    data = entries_[static_cast<std::size_t>(index)].data;
    return MorvResult::kOk;
}

// The two zero words fill offsets 6 and 18, which have no field in TypInfo. The order and widths
// must match InternalFillInfoFromBuffer.
void TypPieceJointe::InternalFillBufferFromInfo(const TypInfo& info, ByteWriter& out) {
    out.PutU16(info.word0);
    out.PutU16(info.word2);
    out.PutU16(info.word4);
    out.PutU16(0);
    out.PutU32(info.long8);
    out.PutU16(info.word12);
    out.PutU16(info.word14);
    out.PutU16(info.word16);
    out.PutU16(0);
    out.PutU32(info.long20);
    out.PutU32(info.fileType);
    out.PutU32(info.fileCreator);
    out.PutU32(info.long32);
    out.PutU32(info.long36);
    out.PutI32(info.dataLength);
    out.PutU32(info.long44);
}

bool TypPieceJointe::InternalFillInfoFromBuffer(ByteReader& in, TypInfo& info) {
    // One test covers all 48 bytes, so the reads below cannot run short, and info is untouched on
    // failure.
    if (in.Remaining() < TypInfo::kSize) return false;
    std::uint16_t filler = 0;
    in.ReadU16(info.word0);
    in.ReadU16(info.word2);
    in.ReadU16(info.word4);
    in.ReadU16(filler);
    in.ReadU32(info.long8);
    in.ReadU16(info.word12);
    in.ReadU16(info.word14);
    in.ReadU16(info.word16);
    in.ReadU16(filler);
    in.ReadU32(info.long20);
    in.ReadU32(info.fileType);
    in.ReadU32(info.fileCreator);
    in.ReadU32(info.long32);
    in.ReadU32(info.long36);
    in.ReadI32(info.dataLength);
    in.ReadU32(info.long44);
    return true;
}

// The count is a parameter so that a streaming writer can declare files that are not in entries_.
// The head takes 84 bytes plus the recipients.
void TypPieceJointe::WriteHead(ByteWriter& out, std::int32_t fileCount) const {
    out.PutBytes(bytesOf(kMarker));
    out.PutI32(format_);
    // Zeroed first, so the unused rest of the field is written as zeros. A sender loaded from a
    // field without a zero byte has 64 bytes and still fits.
    std::uint8_t sender[kSenderField] = {};
    std::copy(sender_.begin(), sender_.end(), sender);
    out.PutBytes(sender);
    out.PutI32(static_cast<std::int32_t>(recipients_.size()));
    out.PutBytes(bytesOf(recipients_));
    out.PutI32(fileCount);
}

// The caller must write exactly info.dataLength bytes next, or the following record is looked for
// in the wrong place.
void TypPieceJointe::WriteEntryHead(const TypInfo& info, std::string_view name, ByteWriter& out) {
    InternalFillBufferFromInfo(info, out);
    out.PutI32(static_cast<std::int32_t>(name.size()));
    out.PutBytes(bytesOf(name));
}

// ReadLayout stops after the last declared file and does not look at these four bytes.
void TypPieceJointe::WriteTail(ByteWriter& out) {
    out.PutI32(0);
}

void TypPieceJointe::WriteFields(ByteWriter& out) const {
    WriteHead(out, GetNbFiles());
    for (const Entry& entry : entries_) {
        WriteEntryHead(entry.info, entry.name, out);
        out.PutBytes(entry.data);
    }
    WriteTail(out);
}

std::int32_t TypPieceJointe::GetStruct(Bytes& out) const {
    // This pass has no buffer and only yields the size: one file with a 5-byte name and 10 data
    // bytes, without recipients, gives 84 + 48 + 4 + 5 + 10 + 4 = 155.
    ByteWriter measure;
    WriteFields(measure);
    try {
        out.assign(measure.Position(), 0);
    } catch (const std::bad_alloc&) {
        return MorvResult::kNoMemory;
    }
    ByteWriter writer(out);
    WriteFields(writer);
    return writer.Overflowed() ? MorvResult::kFailed : MorvResult::kOk;
}

std::int32_t TypPieceJointe::LoadStruct(std::span<const std::uint8_t> data) {
    Bytes copy;
    try {
        // Copied before the container is cleared, so data may point into this container's own
        // block.
        copy.assign(data.begin(), data.end());
    } catch (const std::bad_alloc&) {
        return MorvResult::kNoMemory;
    }
    return LoadStruct(std::move(copy));
}

// On failure the layout may hold the fields read so far. Running out of memory throws, so the
// caller must catch it, as LoadStruct does.
std::int32_t TypPieceJointe::ReadLayout(const ContainerSource& source, std::uint64_t size,
                                        ContainerLayout& layout) {
    layout = ContainerLayout{};
    std::uint64_t start = 0;
    std::int32_t result = afterMarker(source, size, start);
    if (result != MorvResult::kOk) return result;
    FieldReader in(source, size, start);
    std::array<std::uint8_t, kSenderField> sender{};
    std::int32_t recipients = 0;
    result = in.I32(layout.format);
    if (result == MorvResult::kOk) result = in.Bytes(sender);
    if (result == MorvResult::kOk) result = in.I32(recipients);
    if (result != MorvResult::kOk) return result;
    layout.sender.assign(sender.begin(), std::find(sender.begin(), sender.end(), 0));
    // Tested before Text, which would report a length that is too large as malformed and not as
    // empty.
    if (recipients < 0 || recipients > kMaxRecipients) return MorvResult::kContainerEmpty;
    std::int32_t count = 0;
    result = in.Text(static_cast<std::size_t>(recipients), layout.recipients);
    if (result == MorvResult::kOk) result = in.I32(count);
    if (result != MorvResult::kOk) return result;
    if (count <= 0) return MorvResult::kContainerEmpty;
    // Caps the count before the resize allocates an item for each.
    if (count > kMaxFiles) return MorvResult::kContainerMalformed;
    layout.items.resize(static_cast<std::size_t>(count));
    for (auto& item : layout.items) {
        result = readEntry(in, item);
        if (result != MorvResult::kOk) return result;
    }
    // Decided last, so a damaged container of format 2 is reported as malformed, and the layout is
    // complete when this code is returned.
    return layout.format == kFormatRefused ? MorvResult::kContainerFormat2 : MorvResult::kOk;
}

std::int32_t TypPieceJointe::LoadStruct(Bytes&& block) {
    InitCreate(utils_);
    loaded_ = std::move(block);
    // Taken after the move, so the offsets in the layout refer to the block that is kept.
    const std::span<const std::uint8_t> data = loaded_;
    // No range check here: afterMarker and FieldReader ask only for bytes within data.size().
    const ContainerSource memory = [data](std::uint64_t at, std::span<std::uint8_t> out) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        return MorvResult::kOk;
    };
    std::int32_t result = MorvResult::kOk;
    try {
        ContainerLayout layout;
        result = ReadLayout(memory, data.size(), layout);
        if (result == MorvResult::kOk) Keep(std::move(layout));
    } catch (const std::bad_alloc&) {
        result = MorvResult::kNoMemory;
    }
    // Also clears what Keep had already taken over if memory ran out halfway.
    if (result != MorvResult::kOk) InitCreate(utils_);
    return result;
}

void TypPieceJointe::Keep(ContainerLayout&& layout) {
    const std::span<const std::uint8_t> data = loaded_;
    format_ = layout.format;
    sender_ = std::move(layout.sender);
    recipients_ = std::move(layout.recipients);
    entries_.reserve(layout.items.size());
    for (auto& item : layout.items) {
        // readEntry has checked that this range lies within the block. The entry's own buffer
        // stays empty, so loaded_ must not change while the entry exists.
        const auto bytes = data.subspan(static_cast<std::size_t>(item.dataAt),
                                        static_cast<std::size_t>(item.info.dataLength));
        entries_.push_back(Entry{item.info, std::move(item.name), bytes, {}});
    }
}
