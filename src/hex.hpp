// Lowercase hexadecimal of bytes, as ids, hashes in file names and records use it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavoombra {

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

}  // namespace tavoombra
