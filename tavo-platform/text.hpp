// Byte-level text helpers shared by the platform modules.
#pragma once

#include <string>
#include <string_view>

namespace tavo_platform {

// Whether bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Bytes as UTF-8 text, every ill-formed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tavo_platform
