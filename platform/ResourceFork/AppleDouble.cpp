/*
 * Turns sidecar bytes into a File and back. Parse copies the filler and the entries out of its
 * input, so the File does not depend on those bytes afterwards. The offsets read are not kept:
 * Build computes new ones from the entry sizes, so a caller may resize, add or remove entries
 * between the two, and any gaps in the input are gone from the output.
 */
#include "AppleDouble.h"

#include <algorithm>
#include <limits>

#include "BigEndian.h"

namespace AppleDouble {
namespace {

constexpr std::size_t kHeaderBytes = 26;  // magic, version, filler, count
constexpr std::size_t kDescriptorBytes = 12;

}  // namespace

Entry* File::Find(std::uint32_t id) {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
    return found == entries.end() ? nullptr : &*found;
}

const Entry* File::Find(std::uint32_t id) const {
    return const_cast<File*>(this)->Find(id);
}

std::string SidecarPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    // "a/b" has its slash at 1 and its name at 2, which gives "a/._b"; without a slash the name
    // starts at 0.
    if (nameAt >= path.size()) return {};
    return path.substr(0, nameAt) + "._" + path.substr(nameAt);
}

std::optional<File> Parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    if (BigEndian::U32(bytes, 0) != kMagic || BigEndian::U32(bytes, 4) != kVersion2) {
        return std::nullopt;
    }
    File file;
    std::copy_n(bytes.begin() + 8, file.filler.size(), file.filler.begin());
    const std::uint16_t count = BigEndian::U16(bytes, 24);
    // Checked before the reserve below, so a count the input cannot hold allocates nothing: 2
    // entries need 26 + 2 * 12 = 50 bytes.
    if (!BigEndian::Fits(kHeaderBytes, std::uint64_t{count} * kDescriptorBytes, bytes.size())) {
        return std::nullopt;
    }
    file.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderBytes + i * kDescriptorBytes;
        const std::uint32_t offset = BigEndian::U32(bytes, at + 4);
        const std::uint32_t length = BigEndian::U32(bytes, at + 8);
        if (!BigEndian::Fits(offset, length, bytes.size())) return std::nullopt;
        const auto entry = bytes.subspan(offset, length);
        file.entries.push_back({BigEndian::U32(bytes, at), {entry.begin(), entry.end()}});
    }
    return file;
}

std::optional<std::vector<std::uint8_t>> Build(const File& file) {
    if (file.entries.size() > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    // Entry data starts after the last descriptor, and each entry moves the offset on by its size:
    // two entries of 10 and 5 bytes get offsets 50 and 60, with a total of 65.
    std::uint64_t offset = kHeaderBytes + file.entries.size() * kDescriptorBytes;
    std::uint64_t total = offset;
    for (const Entry& entry : file.entries) total += entry.bytes.size();
    if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    BigEndian::PutU32(out, kMagic);
    BigEndian::PutU32(out, kVersion2);
    out.insert(out.end(), file.filler.begin(), file.filler.end());
    BigEndian::PutU16(out, static_cast<std::uint16_t>(file.entries.size()));
    for (const Entry& entry : file.entries) {
        BigEndian::PutU32(out, entry.id);
        BigEndian::PutU32(out, static_cast<std::uint32_t>(offset));
        BigEndian::PutU32(out, static_cast<std::uint32_t>(entry.bytes.size()));
        offset += entry.bytes.size();
    }
    // The same order as the descriptors, whose offsets were summed in it.
    for (const Entry& entry : file.entries) {
        out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
    }
    return out;
}

}  // namespace AppleDouble
