// The image of a Macintosh resource fork (the standard resource file, big-endian): a 16-byte
// header giving the offsets and lengths of the resource data and of the resource map; the data,
// each resource a 4-byte length and its bytes; the map, with its type list (count - 1, then per
// type its code, its resource count - 1 and the offset of its reference list), its reference
// lists (per resource: id, name offset or -1, attributes, 24-bit data offset, 4 reserved bytes)
// and its name list (counted names).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ResourceFile {

// Four-character type codes as 32-bit values: 'STR ' is 0x53545220.
constexpr std::uint32_t TypeCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

struct Resource {
    std::uint32_t type = 0;
    std::int16_t id = 0;
    std::optional<std::string> name;  // none: no name in the map
    std::uint8_t attributes = 0;
    std::vector<std::uint8_t> data;
};

struct Fork {
    std::uint16_t attributes = 0;  // the resource map's fork attributes
    std::vector<Resource> resources;

    // The first resource of that type and id, or nullptr.
    const Resource* Find(std::uint32_t type, std::int16_t id) const;
    // Removes every resource of that type and id.
    void Remove(std::uint32_t type, std::int16_t id);
};

// Reads a resource fork image. Nothing when the header, the map, the type list, a reference
// list, a name or a resource's data does not lie wholly inside its area.
std::optional<Fork> Parse(std::span<const std::uint8_t> bytes);

// Writes the image: the header, 240 bytes kept for the system and the application (zero), the
// data in resource order, then the map with the types in their first appearance's order.
// Nothing when the data exceeds the 24-bit offsets, or the names the map's 16-bit offsets.
std::optional<std::vector<std::uint8_t>> Build(const Fork& fork);

}  // namespace ResourceFile
