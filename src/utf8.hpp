// UTF-8 as this program reads outside text: names from ZIP directories and file systems, PDF
// strings, book prologs. Nothing here fails: what does not decode becomes U+FFFD, one per
// maximal ill-formed subpart (the Unicode recommendation, also what browsers do).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavoombra::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Appends the UTF-8 form of c; surrogates and values above U+10FFFF become U+FFFD.
void append(std::string& out, char32_t c);

// The bytes as UTF-8 text with every ill-formed sequence replaced.
std::string lossy(std::span<const std::uint8_t> bytes);
std::string lossy(std::string_view bytes);

// The code points of the bytes, ill-formed sequences replaced.
std::u32string decode(std::span<const std::uint8_t> bytes);
std::u32string decode(std::string_view bytes);

std::string encode(std::u32string_view text);

// How bytes stand as UTF-8: well formed throughout; well formed except for a last sequence
// that the end of the bytes cut short; or ill formed somewhere.
enum class Form { valid, cut_at_end, invalid };
Form form(std::span<const std::uint8_t> bytes);

// The Unicode White_Space property.
bool is_space(char32_t c);

// The text without White_Space at either end (the text must be UTF-8; other bytes are kept).
std::string_view trim(std::string_view text);

}  // namespace tavoombra::utf8
