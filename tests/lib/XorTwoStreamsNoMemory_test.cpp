// A block large enough to be shared among threads, with memory running out at each allocation
// in turn: the call reports -7 (its helper threads joined first), or does the work without the
// thread it could not have, and never ends the program.
// This executable replaces the global allocator so that a chosen allocation can fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "KeyFile.h"
#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "ResultCodes.h"
#include "TypFileRef.h"
#include "TypUtils.h"

namespace {

// Allocations still allowed before one fails; negative: none fails.
std::atomic<long> allowed{-1};
std::atomic<bool> failed{false};

void* Allocate(std::size_t size) {
    if (allowed.load() >= 0 && allowed.fetch_sub(1) == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// Two parts of the threaded loop's size, and a few bytes more.
constexpr std::size_t kBlockBytes = (std::size_t{32} << 20) + 5;

struct OpenKey {
    TypUtilsUnix utils;
    TypFileRefUnix ref;
    KeyFile file{ref};
    TypKeyHeader header;

    explicit OpenKey(const std::filesystem::path& path) {
        ref.InitCreate(&utils);
        ref.ffilename = path.string();
        EXPECT_EQ(file.OpenForReading(), MorvResult::kOk);
        EXPECT_EQ(file.ReadHeader(header), MorvResult::kOk);
    }
};

TEST(XorTwoStreamsNoMemory, EachFailedAllocationGivesMinus7) {
    const LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    const TempKeyFolder folder;
    OpenKey first(folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(70000, 1)}));
    OpenKey second(folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(90001, 2)}));
    const Bytes data = KeyFileWriter::PatternKey(kBlockBytes, 3);
    Bytes expected(kBlockBytes);
    {
        KeyStream one(first.file, first.header, 5);
        KeyStream two(second.file, second.header, 7);
        ASSERT_EQ(XorTwoStreams(one, two, data, expected, false), MorvResult::kOk);
    }
    Bytes out(kBlockBytes);
    int noMemory = 0;
    bool completed = false;
    for (long allocation = 0; allocation < 100 && !completed; ++allocation) {
        KeyStream one(first.file, first.header, 5);
        KeyStream two(second.file, second.header, 7);
        failed = false;
        allowed = allocation;
        const std::int32_t result = XorTwoStreams(one, two, data, out, false);
        allowed = -1;
        completed = !failed;
        // A thread that cannot be had leaves its part to this one; a part without memory for
        // its work reports it.
        if (result == MorvResult::kNoMemory && failed) {
            ++noMemory;
            continue;
        }
        EXPECT_EQ(result, MorvResult::kOk) << "allocation " << allocation;
        EXPECT_TRUE(out == expected) << "allocation " << allocation;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(noMemory, 0);
}

}  // namespace
