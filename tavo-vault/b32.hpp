// The recovery key text: 16 bytes in RFC 4648 base32 (upper case, no padding), 26 symbols cut
// into groups of four from the start and joined with "-" (32 characters).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tavo-vault/format.hpp"
#include "tavo-vault/secret.hpp"

namespace tavo_vault::b32 {

using RecoveryBytes = SecretBytes<kRecoveryBytes>;

SecretText encode_grouped(std::span<const std::uint8_t, kRecoveryBytes> bytes);

// The 16 bytes of a recovery key as a person may type it: any case, with or without the
// dashes, with any Unicode white space anywhere. Nothing when the text holds another
// character, not exactly 26 symbols, or non-zero spare bits in its last symbol.
std::optional<RecoveryBytes> decode_grouped(std::string_view text);

}  // namespace tavo_vault::b32
