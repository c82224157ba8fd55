// A path in a record that other programs read as text. The record's text form has U+FFFD in
// place of bytes that are not UTF-8; only where it lost some does the record also keep the
// path's own bytes, as hex in the member kPathBytes, so that the file is found again.
#pragma once

#include <string>
#include <string_view>

namespace tavo {

inline constexpr const char* kPathBytes = "path_bytes";

// The lowercase hex of the path's bytes when they are not UTF-8; empty when its text form
// holds them all.
std::string bytes_beyond_text(std::string_view path);

// The path a record names: the bytes its hex spells when that is a path (no NUL byte), else
// its text.
std::string recorded_path(std::string_view text, std::string_view hex);

}  // namespace tavo
