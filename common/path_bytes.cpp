/*
 * Converts between a path's raw bytes and its record form: one function gives hex only for paths
 * that are not UTF-8, the other prefers usable hex over the text.
 */
#include "tavo/path_bytes.hpp"

#include <span>

#include "tavo/hex.hpp"
#include "tavo/utf8.hpp"

namespace tavo {

std::string bytes_beyond_text(std::string_view path) {
    if (utf8::valid(path)) return {};
    return hex(std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
}

std::string recorded_path(std::string_view text, std::string_view hex) {
    auto bytes = unhex(hex);
    if (bytes && bytes->find('\0') == std::string::npos) return std::move(*bytes);
    return std::string(text);
}

}  // namespace tavo
