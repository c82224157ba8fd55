// Hexadecimal digits: lowercase hex of bytes, as ids, keys, hashes in file names and records
// use it, and the value of one digit of either case.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavo {

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// 0 to 15, or -1 for a character that is no hexadecimal digit.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace tavo
