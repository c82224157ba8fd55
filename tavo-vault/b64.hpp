// Base64 with the URL-safe alphabet and no padding, the form of every byte string in the vault
// records. Decoding is strict so that each byte string has exactly one text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavo/result.hpp"

namespace tavo_vault::b64 {

std::string encode(std::span<const std::uint8_t> bytes);

// The bytes, or nothing for a text with "=", a character outside the URL-safe alphabet, a
// length that no byte string has, or a last character whose unused bits are not zero.
std::optional<tavo::Bytes> decode(std::string_view text);

}  // namespace tavo_vault::b64
