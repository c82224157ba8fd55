/*
 * Decodes UTF-8 one scalar value at a time from a position the caller holds, and counts by
 * repeating that decoding until the text ends.
 */
#include "tavo-vault/utf8.hpp"

#include <cstdint>

namespace tavo_vault::utf8 {

// pos must be below text.size(), since the lead byte is read before any length check.
std::optional<char32_t> next(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        len = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    // With E2 82 at the end of the text, 2 bytes are left for a len of 3, so E2 alone is skipped
    // and 82 is judged by the next call.
    if (len > text.size() - pos) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms fall below least: C0 80 decodes to 0, under 0x80. ED A0 80 decodes to the
    // surrogate 0xD800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += len;
    return cp;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0;
    // A failed decode also moves pos, so the loop ends on malformed text too.
    for (std::size_t pos = 0; pos < text.size(); ++n) next(text, pos);
    return n;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace tavo_vault::utf8
