// UTF-8 text rules shared by the suite's state files: white space as Unicode defines it, and
// text that must be valid UTF-8 before it is written into a JSON file other programs read.
#pragma once

#include <string>
#include <string_view>

namespace tavo_recent::text {

// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD (one per maximal bad prefix).
std::string lossy_utf8(std::string_view bytes);

// The text without Unicode white space at either end. Ill-formed bytes count as text.
std::string_view trim(std::string_view text);

// Decodes one scalar value at bytes[at]; an ill-formed sequence gives U+FFFD. Returns the
// number of bytes read (at least 1 when at is inside bytes).
std::size_t decode(std::string_view bytes, std::size_t at, char32_t& out);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace tavo_recent::text
