// Field reads for the kind readers: every offset comes from a hostile file, so a field that
// does not lie wholly inside the bytes reads as nothing, and no sum can wrap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavoombra::kinds::bytes {

using View = std::span<const std::uint8_t>;

// pos + width <= size, without overflow.
inline bool fits(View v, std::uint64_t pos, std::uint64_t width) {
    return pos <= v.size() && width <= v.size() - pos;
}

// a + b, or nothing when it would wrap.
inline std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
    if (b > UINT64_MAX - a) return std::nullopt;
    return a + b;
}

inline std::optional<std::uint64_t> le(View v, std::uint64_t pos, unsigned width) {
    if (!fits(v, pos, width)) return std::nullopt;
    std::uint64_t x = 0;
    for (unsigned i = width; i-- > 0;) x = (x << 8) | v[pos + i];
    return x;
}

inline std::optional<std::uint64_t> be(View v, std::uint64_t pos, unsigned width) {
    if (!fits(v, pos, width)) return std::nullopt;
    std::uint64_t x = 0;
    for (unsigned i = 0; i < width; ++i) x = (x << 8) | v[pos + i];
    return x;
}

inline bool has_at(View v, std::uint64_t pos, std::string_view text) {
    if (!fits(v, pos, text.size())) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (v[pos + i] != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
}

}  // namespace tavoombra::kinds::bytes
