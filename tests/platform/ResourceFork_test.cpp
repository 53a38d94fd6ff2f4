// The resource-fork reader and writer against a sidecar built byte by byte from the published
// AppleDouble and resource-file layouts: what it reads, what it writes back, and every offset
// or length that points outside the bytes refused.
#include <gtest/gtest.h>

#include <string>

#include "../support/EnvelopeFixture.h"
#include "AppleDouble.h"
#include "ResourceFile.h"

namespace {

using EnvelopeFixture::Bytes;

// Builds the string from the byte range, not from a C string, so a zero byte inside a resource
// stays in and its length counts.
std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(ResourceFork, ReadsTheHandmadeSidecar) {
    const auto file = AppleDouble::Parse(EnvelopeFixture::Sidecar());
    ASSERT_TRUE(file);
    ASSERT_EQ(file->entries.size(), 2u);
    EXPECT_EQ(file->entries[0].id, 9u);
    EXPECT_EQ(file->entries[0].bytes, EnvelopeFixture::FinderInfo());
    ASSERT_NE(file->Find(AppleDouble::kResourceForkEntry), nullptr);

    const auto fork = ResourceFile::Parse(file->Find(AppleDouble::kResourceForkEntry)->bytes);
    ASSERT_TRUE(fork);
    ASSERT_EQ(fork->resources.size(), 4u);
    const auto* sender = fork->Find(ResourceFile::TypeCode("STR "), 8192);
    ASSERT_NE(sender, nullptr);
    // A "STR " resource holds a length byte before its text, here 0x14 for 20 characters. Parse
    // leaves that byte in the data and does not strip it.
    EXPECT_EQ(textOf(sender->data), "\x14" + std::string(EnvelopeFixture::kSender));
    EXPECT_FALSE(sender->name);
    const auto* note = fork->Find(ResourceFile::TypeCode("TEXT"), 128);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->name, "note");
    EXPECT_EQ(textOf(note->data), EnvelopeFixture::kNote);
    // Type and id must both match: "TEXT" has 128 but not 129, and the miss comes back as a null
    // pointer.
    EXPECT_EQ(fork->Find(ResourceFile::TypeCode("TEXT"), 129), nullptr);
}

TEST(ResourceFork, WritesWhatItReads) {
    const auto file = AppleDouble::Parse(EnvelopeFixture::Sidecar());
    ASSERT_TRUE(file);
    const auto built = AppleDouble::Build(*file);
    ASSERT_TRUE(built);
    // The fixture lays its entries out as the writer does: the same bytes.
    EXPECT_EQ(*built, EnvelopeFixture::Sidecar());

    // A reference into file, which therefore has to outlive it; the rebuilt fork is compared with
    // these very bytes.
    const Bytes& image = file->Find(AppleDouble::kResourceForkEntry)->bytes;
    const auto fork = ResourceFile::Parse(image);
    ASSERT_TRUE(fork);
    const auto rebuilt = ResourceFile::Build(*fork);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, image);

    // Several resources of one type, an empty fork.
    ResourceFile::Fork many;
    many.attributes = 0x0080;
    // The negative id checks that ids pass through as signed 16-bit values. The data lengths are
    // 15, 7 and 17, so data handed to the wrong resource shows up in the comparison.
    for (std::int16_t id : {5, -3, 7}) {
        many.resources.push_back({ResourceFile::TypeCode("ICON"), id, std::nullopt, 0x20,
                                  Bytes(std::size_t(id + 10), 0xAB)});
    }
    // A named resource without data, of another type than the three unnamed ones: both the name
    // and the zero length must survive.
    many.resources.push_back({ResourceFile::TypeCode("STR "), 1, std::string("n"), 0, {}});
    // The default-constructed fork has no resources; Build must still give bytes that Parse
    // accepts, with an empty list coming back.
    for (const ResourceFile::Fork& fork : {many, ResourceFile::Fork{}}) {
        const auto bytes = ResourceFile::Build(fork);
        ASSERT_TRUE(bytes);
        const auto back = ResourceFile::Parse(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->attributes, fork.attributes);
        ASSERT_EQ(back->resources.size(), fork.resources.size());
        // Compared by position, so the order of the list is part of the contract: a writer that
        // sorted 5, -3, 7 by id would fail here.
        for (std::size_t i = 0; i < fork.resources.size(); ++i) {
            EXPECT_EQ(back->resources[i].id, fork.resources[i].id);
            EXPECT_EQ(back->resources[i].name, fork.resources[i].name);
            EXPECT_EQ(back->resources[i].attributes, fork.resources[i].attributes);
            EXPECT_EQ(back->resources[i].data, fork.resources[i].data);
        }
    }
}

TEST(ResourceFork, RefusesEveryCutAndEveryOutOfBoundsField) {
    const Bytes sidecar = EnvelopeFixture::Sidecar();
    // Takes each proper prefix, from no bytes up to one byte short; the full length is left out
    // because it does parse.
    for (std::size_t size = 0; size < sidecar.size(); ++size) {
        EXPECT_FALSE(AppleDouble::Parse(Bytes(sidecar.begin(), sidecar.begin() + size))) << size;
    }
    const Bytes fork = EnvelopeFixture::ResourceFork();
    for (std::size_t size = 0; size < fork.size(); ++size) {
        EXPECT_FALSE(ResourceFile::Parse(Bytes(fork.begin(), fork.begin() + size))) << size;
    }

    // Offsets in the fixture's fork: the map follows the data, the type list is at map + 28.
    const std::size_t map = fork.size() - (28 + 2 + 4 * 8 + 4 * 12 + 5);
    const std::size_t types = map + 28;
    // The references follow the four type entries. Within the 12 bytes of one, the name offset is
    // at 2 and the three-byte data offset at 5, so 3 * 12 + 2 reaches the name offset of the
    // fourth.
    const std::size_t firstReference = types + 2 + 4 * 8;
    const struct {
        std::string name;
        std::size_t at;
        Bytes bytes;
    } cases[] = {
        {"data length past the end", 8, {0x00, 0x01, 0x00, 0x00}},
        {"map offset past the end", 4, {0xFF, 0xFF, 0xFF, 0xF0}},
        {"type list offset past the map", map + 24, {0xFF, 0x00}},
        {"name list offset past the map", map + 26, {0xFF, 0x00}},
        {"type count beyond the list", types, {0x40, 0x00}},
        {"reference list beyond the map", types + 2 + 6, {0x7F, 0x00}},
        {"reference count beyond the map", types + 2 + 4, {0x30, 0x00}},
        {"name offset beyond the names", firstReference + 3 * 12 + 2, {0x00, 0x09}},
        {"data offset beyond the data", firstReference + 5, {0x7F, 0x00, 0x00}},
        {"resource length beyond the data", 256, {0x00, 0x00, 0x10, 0x00}},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, overwritten in place: the length stays right, so the refusal
        // can only come from the one changed field.
        Bytes damaged = fork;
        std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + std::ptrdiff_t(c.at));
        EXPECT_FALSE(ResourceFile::Parse(damaged)) << c.name;
    }

    Bytes badMagic = sidecar;
    badMagic[3] = 0x08;
    EXPECT_FALSE(AppleDouble::Parse(badMagic));
    Bytes entryOutside = sidecar;
    // 26 bytes of header, 12 for the first entry's descriptor and 8 for the second one's id and
    // offset give index 46, the high byte of the length.
    entryOutside[26 + 12 + 8] = 0x7F;  // the fork entry's length
    EXPECT_FALSE(AppleDouble::Parse(entryOutside));
}

TEST(ResourceFork, SidecarSitsBesideItsFile) {
    EXPECT_EQ(AppleDouble::SidecarPath("/spool/queue/Q1.qf"), "/spool/queue/._Q1.qf");
    EXPECT_EQ(AppleDouble::SidecarPath("Q1"), "._Q1");
    // A path ending in a slash names no file, so the answer is empty and not "/spool/._".
    EXPECT_EQ(AppleDouble::SidecarPath("/spool/"), "");
    EXPECT_EQ(AppleDouble::SidecarPath(""), "");
}

}  // namespace
