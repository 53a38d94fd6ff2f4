// A queue file's envelope as a Mac would leave it on a file system without forks, built byte by
// byte from the published layouts (not with the code under test): an AppleDouble version 2
// sidecar with a Finder-info entry (9) and the resource fork (2); the fork is a standard
// resource file holding 'STR ' 8192 (the sender), 'STR#' 8192 (two recipients), 'BODY' 8192 and
// an unrelated 'TEXT' 128 named "note".
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace EnvelopeFixture {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char kSender[] = "postmaster@a.example";
inline constexpr char kFirst[] = "dr@lab.example";
inline constexpr char kSecond[] = "sec@lab.example";
inline constexpr char kNote[] = "keep me";

inline void be(Bytes& out, std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

inline void text(Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

inline void pascal(Bytes& out, std::string_view s) {
    out.push_back(static_cast<std::uint8_t>(s.size()));
    text(out, s);
}

// The resources' bytes; the defaults are those of the fixture.
struct Contents {
    Bytes sender;
    Bytes recipients;
    Bytes body{' ', '2', '2', '8'};
    Bytes note;
    bool withSender = true;
    bool withRecipients = true;

    Contents() {
        pascal(sender, kSender);
        be(recipients, 2, 2);  // count, 16-bit big-endian
        pascal(recipients, kFirst);
        pascal(recipients, kSecond);
        text(note, kNote);
    }
};

// The resource fork: a 16-byte header, 240 zero bytes, the data (each resource a 4-byte length
// and its bytes) and the map.
inline Bytes ResourceFork(const Contents& c = {}) {
    struct Item {
        const char* type;
        std::int16_t id;
        const Bytes* data;
        bool named;
    };
    std::vector<Item> items;
    if (c.withSender) items.push_back({"STR ", 8192, &c.sender, false});
    if (c.withRecipients) items.push_back({"STR#", 8192, &c.recipients, false});
    items.push_back({"BODY", 8192, &c.body, false});
    items.push_back({"TEXT", 128, &c.note, true});

    Bytes data;
    std::vector<std::uint32_t> dataOffsets;
    for (const Item& item : items) {
        dataOffsets.push_back(static_cast<std::uint32_t>(data.size()));
        be(data, item.data->size(), 4);
        data.insert(data.end(), item.data->begin(), item.data->end());
    }

    // Map: header copy (16), next map (4), file reference (2), attributes (2), type list offset
    // (2) = 28, name list offset (2); the type list: count - 1, then 8 bytes per type; the
    // reference lists, 12 bytes per resource, counted from the type list; the names.
    const std::size_t typeCount = items.size();  // one resource per type here
    const std::size_t typeList = 28;
    const std::size_t referencesFromTypeList = 2 + 8 * typeCount;
    const std::size_t nameList = typeList + referencesFromTypeList + 12 * items.size();
    Bytes map(16, 0);  // the header's copy, filled in below
    be(map, 0, 4);
    be(map, 0, 2);
    be(map, 0, 2);
    be(map, typeList, 2);
    be(map, nameList, 2);
    be(map, typeCount - 1, 2);
    for (std::size_t i = 0; i < items.size(); ++i) {
        text(map, items[i].type);
        be(map, 0, 2);  // resources of this type - 1
        be(map, referencesFromTypeList + 12 * i, 2);
    }
    Bytes names;
    for (std::size_t i = 0; i < items.size(); ++i) {
        be(map, static_cast<std::uint16_t>(items[i].id), 2);
        be(map, items[i].named ? names.size() : 0xFFFF, 2);
        map.push_back(0);            // attributes
        be(map, dataOffsets[i], 3);  // from the start of the data
        be(map, 0, 4);               // handle, reserved
        if (items[i].named) pascal(names, "note");
    }
    map.insert(map.end(), names.begin(), names.end());

    Bytes header;
    be(header, 256, 4);
    be(header, 256 + data.size(), 4);
    be(header, data.size(), 4);
    be(header, map.size(), 4);
    std::copy(header.begin(), header.end(), map.begin());  // the map starts with a header copy
    Bytes fork = header;
    fork.resize(256, 0);
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

// 32 bytes of Finder information: file type "TEXT", creator "EIMS", the rest zero.
inline Bytes FinderInfo() {
    Bytes info;
    text(info, "TEXTEIMS");
    info.resize(32, 0);
    return info;
}

// The AppleDouble sidecar: magic 0x00051607, version 0x00020000, 16 filler bytes, the entry
// count, the descriptors (id, offset, length) and the entries.
inline Bytes Sidecar(const Bytes& fork = ResourceFork()) {
    const Bytes info = FinderInfo();
    const std::size_t first = 26 + 2 * 12;
    Bytes out;
    be(out, 0x00051607, 4);
    be(out, 0x00020000, 4);
    out.resize(out.size() + 16, 0);
    be(out, 2, 2);
    be(out, 9, 4);
    be(out, first, 4);
    be(out, info.size(), 4);
    be(out, 2, 4);
    be(out, first + info.size(), 4);
    be(out, fork.size(), 4);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), fork.begin(), fork.end());
    return out;
}

}  // namespace EnvelopeFixture
