// The frozen constants of the vault format: the labels every sealing and the recovery key
// derivation mix in, the sizes of its byte strings and the limits on outside texts.
// Changing any label makes every existing record and item unreadable, so they never change;
// the committed golden fixture under tests/fixtures/vault/ holds them to that.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavo_vault {

// First field of every associated-data text (wrap, recovery and item sealings).
inline constexpr std::string_view kFormatLabel = "tavo-vault-1";
// HKDF-SHA256 salt and info of the recovery wrapping key.
inline constexpr std::string_view kRecoverySalt = "tavo-vault-recovery-1";
inline constexpr std::string_view kRecoveryInfo = "kek";

static_assert(kFormatLabel.size() == 12);
static_assert(kRecoverySalt.size() == 21);
static_assert(kRecoveryInfo.size() == 3);

inline constexpr std::size_t kKeySize = 32;        // vault key and wrapping keys
inline constexpr std::size_t kSaltSize = 16;       // Argon2id salt
inline constexpr std::size_t kNonceSize = 12;      // AES-256-GCM nonce
inline constexpr std::size_t kTagSize = 16;        // AES-256-GCM tag
inline constexpr std::size_t kRecoveryBytes = 16;  // the random bytes behind a recovery key

inline constexpr std::size_t kMaxRecordText = 4096;
inline constexpr std::size_t kMaxItemPlaintext = 524288;
inline constexpr std::size_t kMaxEnvelopeText = 786432;

inline constexpr unsigned kFormatVersion = 1;
inline constexpr std::string_view kKdfAlg = "argon2id";
inline constexpr std::string_view kSealAlg = "A256GCM";

}  // namespace tavo_vault
