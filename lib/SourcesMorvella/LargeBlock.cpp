#include "LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// Gives advice for the part of a block of at least 4 MiB that whole units of `unit` bytes cover.
void AdviseUnits(void* block, std::size_t size, std::size_t unit, int advice) {
    if (block == nullptr || size < 2 * kHugePage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + unit - 1) & ~(unit - 1);
    const std::uintptr_t last = (start + size) & ~(unit - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace

void AdviseLargeBlock(void* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
    AdviseUnits(block, size, kHugePage, MADV_HUGEPAGE);
#else
    (void)block, (void)size, (void)kHugePage;
#endif
}

void PopulateLargeBlock(void* block, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    AdviseUnits(block, size, kPage, MADV_POPULATE_WRITE);
#else
    (void)block, (void)size, (void)kPage;
#endif
}

char* NewLargeBlock(std::size_t size) {
    auto* block = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    AdviseLargeBlock(block, size);
    PopulateLargeBlock(block, size);
    return block;
}

bool ReserveLargeBlock(Bytes& bytes, std::size_t size) {
    try {
        bytes.reserve(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    AdviseLargeBlock(bytes.data(), bytes.capacity());
    return true;
}
