// UTF-8 decoding for the text the suite writes into documents (XMP is UTF-8 by rule).
#pragma once

#include <string>
#include <string_view>

namespace tavo_container::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code points of UTF-8 text; each malformed byte gives one U+FFFD and sets `bad`.
std::u32string code_points(std::string_view text, bool* bad = nullptr);

bool valid(std::string_view text);

// The text with every malformed byte replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace tavo_container::utf8
