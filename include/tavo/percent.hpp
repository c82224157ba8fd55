// Strict percent-decoding, for text that names something (a file, an asset): a "%" must be
// followed by two hexadecimal digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavo {

// The bytes of the text with every "%XY" decoded; nothing when a "%" has no two hexadecimal
// digits after it.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tavo
