// AES-256-GCM (NIST SP 800-38D) with a caller-chosen nonce: the primitive under seal and open.
// Callers outside the vault use seal/open, which draw a fresh nonce each time.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tavo-vault/format.hpp"
#include "tavo/result.hpp"

namespace tavo_vault::gcm {

// The ciphertext followed by its 16-byte tag; nothing when OpenSSL fails.
std::optional<tavo::Bytes> encrypt(std::span<const std::uint8_t, kKeySize> key,
                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                   std::string_view aad, std::span<const std::uint8_t> plaintext);

// The plaintext of a ciphertext with its tag at the end; nothing when the tag does not match
// (no unauthenticated byte is handed out or left in memory).
std::optional<tavo::Bytes> decrypt(std::span<const std::uint8_t, kKeySize> key,
                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                   std::string_view aad, std::span<const std::uint8_t> sealed);

}  // namespace tavo_vault::gcm
