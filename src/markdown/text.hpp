// Text helpers the Markdown module shares between its files: UTF-8 as documents and links
// carry it, HTML escaping, and the system's words for an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavoombra::markdown::text {

// Well-formed UTF-8 throughout (no overlong forms, surrogates or values above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with each maximal ill-formed subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code point at `at` of well-formed UTF-8, moving `at` past it.
char32_t next_code_point(std::string_view text, std::size_t& at);

void append_utf8(std::string& out, char32_t c);

// The text with &, <, > and " written as entities (safe inside elements and quoted attributes).
std::string escape_html(std::string_view text);

// The short lower-case words for a system error's kind ("entity not found").
std::string error_kind(int errnum);

// The system's own text for an error.
std::string os_error(int errnum);

}  // namespace tavoombra::markdown::text
