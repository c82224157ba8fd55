// A tiny writer of stored-entry ZIP files for the identification tests, with the knobs the
// hostile cases need: declared sizes, ZIP64 records and raw extra fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavo/result.hpp"

namespace ziptest {

struct Item {
    std::string name;
    std::string data;
    std::optional<std::uint32_t> declared;    // the 32-bit uncompressed size, else data's length
    std::optional<std::uint64_t> zip64_size;  // a ZIP64 extra block (and 0xFFFFFFFF declared)
    std::string extra;                        // raw bytes appended to the central extra field
};

struct Options {
    bool zip64 = false;  // ZIP64 end record and locator; the end record's fields all marked
};

inline void put(tavo::Bytes& b, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put(tavo::Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

inline void patch(tavo::Bytes& b, std::size_t at, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t crc32(const std::string& s) {
    std::uint32_t c = 0xFFFFFFFF;
    for (unsigned char ch : s) {
        c ^= ch;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
}

// Where the end record and (for ZIP64) the ZIP64 end record start.
struct Layout {
    std::size_t directory = 0;
    std::size_t zip64_end = 0;
    std::size_t end = 0;
};

inline tavo::Bytes make(const std::vector<Item>& items, Options o = {}, Layout* layout = nullptr) {
    tavo::Bytes b;
    std::vector<std::size_t> offsets;
    for (const auto& it : items) {
        offsets.push_back(b.size());
        put(b, "PK\x03\x04");
        put(b, 20, 2), put(b, 0, 2), put(b, 0, 2), put(b, 0, 2), put(b, 0, 2);
        put(b, crc32(it.data), 4), put(b, it.data.size(), 4), put(b, it.data.size(), 4);
        put(b, it.name.size(), 2), put(b, 0, 2);
        put(b, it.name), put(b, it.data);
    }
    const std::size_t dir = b.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& it = items[i];
        std::string extra;
        tavo::Bytes block;
        if (it.zip64_size) {
            put(block, 1, 2), put(block, 8, 2), put(block, *it.zip64_size, 8);
        }
        extra.assign(block.begin(), block.end());
        extra += it.extra;
        const std::uint64_t usize =
            it.zip64_size ? 0xFFFFFFFF
                          : it.declared.value_or(static_cast<std::uint32_t>(it.data.size()));
        put(b, "PK\x01\x02");
        put(b, 20, 2), put(b, 20, 2), put(b, 0, 2), put(b, 0, 2), put(b, 0, 2), put(b, 0, 2);
        put(b, crc32(it.data), 4), put(b, it.data.size(), 4), put(b, usize, 4);
        put(b, it.name.size(), 2), put(b, extra.size(), 2), put(b, 0, 2);
        put(b, 0, 2), put(b, 0, 2), put(b, 0, 4), put(b, offsets[i], 4);
        put(b, it.name), put(b, extra);
    }
    const std::size_t dir_size = b.size() - dir;
    Layout l{dir, 0, 0};
    if (o.zip64) {
        l.zip64_end = b.size();
        put(b, "PK\x06\x06");
        put(b, 44, 8), put(b, 45, 2), put(b, 45, 2), put(b, 0, 4), put(b, 0, 4);
        put(b, items.size(), 8), put(b, items.size(), 8), put(b, dir_size, 8), put(b, dir, 8);
        put(b, "PK\x06\x07");
        put(b, 0, 4), put(b, l.zip64_end, 8), put(b, 1, 4);
    }
    l.end = b.size();
    put(b, "PK\x05\x06");
    put(b, 0, 2), put(b, 0, 2);
    const std::uint64_t count = o.zip64 ? 0xFFFF : items.size();
    put(b, count, 2), put(b, count, 2);
    put(b, o.zip64 ? 0xFFFFFFFF : dir_size, 4), put(b, o.zip64 ? 0xFFFFFFFF : dir, 4);
    put(b, 0, 2);
    if (layout) *layout = l;
    return b;
}

}  // namespace ziptest
