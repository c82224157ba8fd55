// The vault's two key derivations: Argon2id from a passphrase (RFC 9106) and HKDF-SHA256 from
// the recovery bytes (RFC 5869). Both are pure and may run on any thread; Argon2id takes m KiB
// of memory and p threads for the length of the call.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tavo-vault/error.hpp"
#include "tavo-vault/format.hpp"
#include "tavo-vault/secret.hpp"

namespace tavo_vault {

// The Argon2id cost: memory in KiB, passes and lanes.
struct KdfSettings {
    std::uint32_t m = 0;
    std::uint32_t t = 0;
    std::uint32_t p = 0;
    friend bool operator==(const KdfSettings&, const KdfSettings&) = default;
};

}  // namespace tavo_vault

namespace tavo_vault::kdf {

inline constexpr std::uint32_t kMinMemoryKiB = 19456;
inline constexpr std::uint32_t kMaxMemoryKiB = 262144;
inline constexpr std::uint32_t kMinPasses = 2;
inline constexpr std::uint32_t kMaxPasses = 10;
inline constexpr std::uint32_t kMinLanes = 1;
inline constexpr std::uint32_t kMaxLanes = 4;

// What the application asks for when it creates a vault or changes its passphrase.
inline constexpr KdfSettings kAppSettings{65536, 3, 1};

// True when every cost lies in its accepted range.
bool acceptable(const KdfSettings& s);

// Argon2id (version 0x13) of the passphrase's bytes exactly as given, the salt, no secret and
// no associated data, 32 bytes out. KdfRefused for settings outside the ranges or a failed hash.
Result<Key> passphrase_key(std::string_view passphrase,
                           std::span<const std::uint8_t, kSaltSize> salt,
                           const KdfSettings& settings);

// HKDF-SHA256 of the recovery bytes with the format's fixed salt and info, 32 bytes out.
// Aborts if OpenSSL cannot compute it, rather than hand back a key nobody derived.
Key recovery_key(std::span<const std::uint8_t, kRecoveryBytes> bytes);

// The raw primitives under the two derivations, without the vault's cost checks.
struct Argon2idInput {
    std::span<const std::uint8_t> password;
    std::span<const std::uint8_t> salt;
    std::span<const std::uint8_t> secret;
    std::span<const std::uint8_t> associated;
    KdfSettings cost;
};
bool argon2id(const Argon2idInput& in, std::span<std::uint8_t> out);
bool hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace tavo_vault::kdf
