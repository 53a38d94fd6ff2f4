// AppleDouble version 2 files: how Mac systems keep a file's resource fork and Finder data on
// file systems without forks, in a sidecar "._" + name in the file's folder. A header (magic
// 0x00051607, version 0x00020000, 16 filler bytes, an entry count) and entry descriptors (id,
// offset, length; all big-endian) locate the entries; entry 2 is the resource fork.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace AppleDouble {

inline constexpr std::uint32_t kMagic = 0x00051607;
inline constexpr std::uint32_t kVersion2 = 0x00020000;
inline constexpr std::uint32_t kResourceForkEntry = 2;

struct Entry {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> bytes;
};

struct File {
    std::array<std::uint8_t, 16> filler{};
    std::vector<Entry> entries;

    // The first entry with this id, or nullptr.
    Entry* Find(std::uint32_t id);
    const Entry* Find(std::uint32_t id) const;
};

// The sidecar of a file: its folder + "._" + its name. Empty for a path that names no file
// (empty, or ending with "/").
std::string SidecarPath(const std::string& path);

// Reads an AppleDouble version 2 file. Nothing when the magic or version differs, or when the
// header, a descriptor or an entry does not lie wholly inside the bytes.
std::optional<File> Parse(std::span<const std::uint8_t> bytes);

// Writes the file: header, descriptors, then the entries in their order. Nothing when there are
// more entries or bytes than the format's 16-bit count and 32-bit offsets can hold.
std::optional<std::vector<std::uint8_t>> Build(const File& file);

}  // namespace AppleDouble
