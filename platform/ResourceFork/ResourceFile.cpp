/*
 * Converts a resource fork between its bytes and a Fork, a flat list of resources. Parse uses the
 * 16-byte header to cut out the data area and the map, then MapReader walks the map from types to
 * references to names and data, copying what it finds, so the Fork outlives the input. Build goes
 * the other way: it fills the type list, references, names and data in separate buffers, since
 * each needs offsets into another, and joins them once their sizes are known. Both give nothing
 * instead of a partial result when a bound is broken.
 */
#include "ResourceFile.h"

#include <algorithm>
#include <limits>

#include "BigEndian.h"

namespace ResourceFile {
namespace {

using Span = std::span<const std::uint8_t>;

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kDataStart = 256;      // header + 240 bytes for the system and application
constexpr std::size_t kMapHeaderBytes = 28;  // header copy, next map, file ref, attributes, offsets
constexpr std::size_t kTypeEntryBytes = 8;
constexpr std::size_t kReferenceBytes = 12;
constexpr std::uint16_t kNoName = 0xFFFF;
// A reference stores its data offset in 24 bits.
constexpr std::uint32_t kMaxDataOffset = 0xFFFFFF;

// Reads the resources the map lists. The Resource Manager never lets two references share
// their bytes, so the references together fit in the map and the data they reach together fits
// in the data area: a fork whose lists overlap cannot make the reader's work grow beyond its size.
class MapReader {
public:
    MapReader(Span map, Span data) : map_(map), data_(data) {}

    // Sets the two list spans and both budgets before the first reference is read, as
    // ReadReferences, ReadName and ReadData rely on them.
    std::optional<Fork> Read() {
        if (map_.size() < kMapHeaderBytes) return std::nullopt;
        Fork fork;
        fork.attributes = BigEndian::U16(map_, 22);
        const std::uint16_t typeListOffset = BigEndian::U16(map_, 24);
        const std::uint16_t nameListOffset = BigEndian::U16(map_, 26);
        // The type list needs at least its 2-byte count, while the name list may start right at
        // the end of the map, which is how a fork without names looks.
        if (!BigEndian::Fits(typeListOffset, 2, map_.size()) || nameListOffset > map_.size()) {
            return std::nullopt;
        }
        // Offsets of reference lists count from the type list's count field.
        typeList_ = map_.subspan(typeListOffset);
        names_ = map_.subspan(nameListOffset);
        // An upper bound, as the type entries share this space: a type list of 34 bytes allows 34
        // / 12 = 2 references in all.
        referenceBudget_ = typeList_.size() / kReferenceBytes;
        dataBudget_ = data_.size();
        // Counts are stored less one. A stored 0xFFFF wraps to 0 and means no types; a stored 0
        // means one.
        const std::size_t types = (BigEndian::U16(typeList_, 0) + 1u) & 0xFFFFu;
        if (!BigEndian::Fits(2, types * kTypeEntryBytes, typeList_.size())) return std::nullopt;
        for (std::size_t t = 0; t < types; ++t) {
            const std::size_t at = 2 + t * kTypeEntryBytes;
            // Not wrapped, unlike the number of types: a listed type has from 1 to 65536
            // references.
            const std::size_t count = BigEndian::U16(typeList_, at + 4) + 1u;
            if (!ReadReferences(BigEndian::U32(typeList_, at), count,
                                BigEndian::U16(typeList_, at + 6), fork)) {
                return std::nullopt;
            }
        }
        return fork;
    }

private:
    bool ReadReferences(std::uint32_t type, std::size_t count, std::uint16_t listOffset,
                        Fork& fork) {
        // The budget is shared by all types, so lists that each fit but reuse the same bytes run
        // out of it.
        if (count > referenceBudget_) return false;
        referenceBudget_ -= count;
        if (!BigEndian::Fits(listOffset, count * kReferenceBytes, typeList_.size())) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = listOffset + i * kReferenceBytes;
            Resource resource;
            resource.type = type;
            // A 12-byte reference holds the id at 0, the name offset at 2, the attributes at 4 and
            // the data offset at 5; its last four bytes are not read. Ids are signed, so 0xFFFF is
            // -1.
            resource.id = static_cast<std::int16_t>(BigEndian::U16(typeList_, at));
            resource.attributes = typeList_[at + 4];
            if (!ReadName(BigEndian::U16(typeList_, at + 2), resource.name) ||
                !ReadData(BigEndian::U24(typeList_, at + 5), resource.data)) {
                return false;
            }
            fork.resources.push_back(std::move(resource));
        }
        return true;
    }

    // A length byte and its bytes in the name list.
    bool ReadName(std::uint16_t offset, std::optional<std::string>& name) const {
        // Leaves name unset, which differs from a name of length 0: that one is set to an empty
        // string, and Build writes the two differently.
        if (offset == kNoName) return true;
        if (offset >= names_.size()) return false;
        const std::size_t length = names_[offset];
        if (!BigEndian::Fits(offset + 1u, length, names_.size())) return false;
        name.emplace(reinterpret_cast<const char*>(names_.data()) + offset + 1, length);
        return true;
    }

    // A 4-byte length and its bytes in the data area.
    bool ReadData(std::uint32_t offset, std::vector<std::uint8_t>& out) {
        if (!BigEndian::Fits(offset, 4, data_.size())) return false;
        const std::uint32_t length = BigEndian::U32(data_, offset);
        if (!BigEndian::Fits(offset + 4u, length, data_.size())) return false;
        // Two references to one 100-byte resource in a data area of 104 bytes: the first uses 4 +
        // 100 and leaves 0, so the second is refused.
        if (4u + std::uint64_t{length} > dataBudget_) return false;
        // The 32-bit sum cannot wrap: the length and its four bytes were just found to fit in a
        // data area whose own size is a 32-bit field.
        dataBudget_ -= 4u + length;
        const auto bytes = data_.subspan(offset + 4u, length);
        out.assign(bytes.begin(), bytes.end());
        return true;
    }

    // Views into the caller's bytes, which must stay alive while Read runs.
    Span map_;
    Span data_;
    Span typeList_;
    Span names_;
    std::size_t referenceBudget_ = 0;
    std::uint64_t dataBudget_ = 0;
};

}  // namespace

// The first match wins when a type and id occur twice. The pointer is into resources, so adding or
// removing resources can invalidate it.
const Resource* Fork::Find(std::uint32_t type, std::int16_t id) const {
    const auto found = std::find_if(resources.begin(), resources.end(), [&](const Resource& r) {
        return r.type == type && r.id == id;
    });
    return found == resources.end() ? nullptr : &*found;
}

// Removes every match, duplicates included, and does nothing when there is none.
void Fork::Remove(std::uint32_t type, std::int16_t id) {
    std::erase_if(resources, [&](const Resource& r) { return r.type == type && r.id == id; });
}

std::optional<Fork> Parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    const std::uint32_t dataOffset = BigEndian::U32(bytes, 0);
    const std::uint32_t mapOffset = BigEndian::U32(bytes, 4);
    const std::uint32_t dataLength = BigEndian::U32(bytes, 8);
    const std::uint32_t mapLength = BigEndian::U32(bytes, 12);
    if (!BigEndian::Fits(dataOffset, dataLength, bytes.size()) ||
        !BigEndian::Fits(mapOffset, mapLength, bytes.size())) {
        return std::nullopt;
    }
    return MapReader(bytes.subspan(mapOffset, mapLength), bytes.subspan(dataOffset, dataLength))
        .Read();
}

// Resources of one type end up together: A1, B1, A2 is written, and read back, as A1, A2, B1.
std::optional<std::vector<std::uint8_t>> Build(const Fork& fork) {
    // Types in the order of their first resource, and each type's resources in their order.
    std::vector<std::uint32_t> types;
    for (const Resource& r : fork.resources) {
        if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
    }
    if (types.size() > 0x10000) return std::nullopt;

    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> names;
    std::vector<std::uint8_t> typeList;
    std::vector<std::uint8_t> references;
    // With no types, 0 - 1 is stored as 0xFFFF, which Read turns back into 0.
    BigEndian::PutU16(typeList, static_cast<std::uint16_t>(types.size() - 1));
    // Reference lists follow the last type entry, counted from the count field: with two types the
    // first list is at 2 + 2 * 8 = 18, and after 3 references the second is at 18 + 36 = 54.
    const std::size_t listsStart = 2 + types.size() * kTypeEntryBytes;
    for (const std::uint32_t type : types) {
        const auto count = std::count_if(fork.resources.begin(), fork.resources.end(),
                                         [type](const Resource& r) { return r.type == type; });
        const std::size_t listOffset = listsStart + references.size();
        if (count > 0x10000 || listOffset > 0xFFFF) return std::nullopt;
        BigEndian::PutU32(typeList, type);
        BigEndian::PutU16(typeList, static_cast<std::uint16_t>(count - 1));
        BigEndian::PutU16(typeList, static_cast<std::uint16_t>(listOffset));
        for (const Resource& r : fork.resources) {
            if (r.type != type) continue;
            // Only the start of a resource has to fit in 24 bits; its bytes may run past that
            // point.
            if (data.size() > kMaxDataOffset ||
                r.data.size() > std::numeric_limits<std::uint32_t>::max()) {
                return std::nullopt;
            }
            std::uint16_t nameOffset = kNoName;
            if (r.name) {
                // The length has one byte, and an offset of 0xFFFF would be read as no name.
                if (r.name->size() > 0xFF || names.size() >= kNoName) return std::nullopt;
                nameOffset = static_cast<std::uint16_t>(names.size());
                names.push_back(static_cast<std::uint8_t>(r.name->size()));
                names.insert(names.end(), r.name->begin(), r.name->end());
            }
            BigEndian::PutU16(references, static_cast<std::uint16_t>(r.id));
            BigEndian::PutU16(references, nameOffset);
            references.push_back(r.attributes);
            // Taken before the length and bytes are appended below, so it points at the length
            // field that ReadData expects.
            BigEndian::PutU24(references, static_cast<std::uint32_t>(data.size()));
            BigEndian::PutU32(references, 0);
            BigEndian::PutU32(data, static_cast<std::uint32_t>(r.data.size()));
            data.insert(data.end(), r.data.begin(), r.data.end());
        }
    }

    const std::size_t nameListOffset = kMapHeaderBytes + typeList.size() + references.size();
    const std::uint64_t mapLength = nameListOffset + names.size();
    const std::uint64_t total = kDataStart + data.size() + mapLength;
    // The 16-bit name list offset also limits the number of resources: with a single type, 28 + 10
    // + 12 * 5458 = 65534 still fits, and one more does not.
    if (nameListOffset > 0xFFFF || total > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> header;
    BigEndian::PutU32(header, static_cast<std::uint32_t>(kDataStart));
    BigEndian::PutU32(header, static_cast<std::uint32_t>(kDataStart + data.size()));
    BigEndian::PutU32(header, static_cast<std::uint32_t>(data.size()));
    BigEndian::PutU32(header, static_cast<std::uint32_t>(mapLength));

    std::vector<std::uint8_t> out(header);
    // Zeroes bytes 16 to 255, so the data begins at the offset given in the header.
    out.resize(kDataStart, 0);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), header.begin(), header.end());  // the map starts with a header copy
    BigEndian::PutU32(out, 0);                            // next map (the Resource Manager's)
    BigEndian::PutU16(out, 0);                            // file reference (the same)
    BigEndian::PutU16(out, fork.attributes);
    BigEndian::PutU16(out, static_cast<std::uint16_t>(kMapHeaderBytes));
    BigEndian::PutU16(out, static_cast<std::uint16_t>(nameListOffset));
    // This order must match the offsets above: type list at 28, references straight after it,
    // names at nameListOffset.
    out.insert(out.end(), typeList.begin(), typeList.end());
    out.insert(out.end(), references.begin(), references.end());
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

}  // namespace ResourceFile
