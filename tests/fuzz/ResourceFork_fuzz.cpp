// The resource-fork reader on arbitrary bytes, both as an AppleDouble sidecar and as a fork
// image: nothing it accepts may reach outside the bytes, and what it accepts must write back to
// bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <span>

#include "AppleDouble.h"
#include "ResourceFile.h"

namespace {

bool sameResources(const ResourceFile::Fork& a, const ResourceFile::Fork& b) {
    if (a.attributes != b.attributes || a.resources.size() != b.resources.size()) return false;
    for (std::size_t i = 0; i < a.resources.size(); ++i) {
        const auto& x = a.resources[i];
        const auto& y = b.resources[i];
        if (x.type != y.type || x.id != y.id || x.name != y.name || x.attributes != y.attributes ||
            x.data != y.data) {
            return false;
        }
    }
    return true;
}

// Types are regrouped in their first appearance's order when written; once written, a fork
// reads back and writes again unchanged.
void checkFork(std::span<const std::uint8_t> bytes) {
    const auto fork = ResourceFile::Parse(bytes);
    if (!fork) return;
    const auto built = ResourceFile::Build(*fork);
    if (!built) return;
    const auto again = ResourceFile::Parse(*built);
    if (!again || again->resources.size() != fork->resources.size()) __builtin_trap();
    const auto rebuilt = ResourceFile::Build(*again);
    if (!rebuilt || *rebuilt != *built) __builtin_trap();
    if (!sameResources(*again, *ResourceFile::Parse(*rebuilt))) __builtin_trap();
}

void checkSidecar(std::span<const std::uint8_t> bytes) {
    const auto file = AppleDouble::Parse(bytes);
    if (!file) return;
    const auto built = AppleDouble::Build(*file);
    if (!built) __builtin_trap();
    const auto again = AppleDouble::Parse(*built);
    if (!again || again->entries.size() != file->entries.size()) __builtin_trap();
    for (std::size_t i = 0; i < file->entries.size(); ++i) {
        if (again->entries[i].id != file->entries[i].id ||
            again->entries[i].bytes != file->entries[i].bytes) {
            __builtin_trap();
        }
    }
    if (const auto* fork = file->Find(AppleDouble::kResourceForkEntry)) checkFork(fork->bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    checkSidecar(bytes);
    checkFork(bytes);
    return 0;
}
