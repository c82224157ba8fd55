// UTF-8 walking for the two places the vault counts characters rather than bytes: the
// passphrase length and the recovery key text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavo_vault::utf8 {

// The scalar value starting at pos, moving pos past it; for a malformed sequence nothing,
// with pos moved past its first byte.
std::optional<char32_t> next(std::string_view text, std::size_t& pos);

// Scalar values in text; each byte of a malformed sequence counts as one, as a replacement
// character would.
std::size_t count_scalars(std::string_view text);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

}  // namespace tavo_vault::utf8
