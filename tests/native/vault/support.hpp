// Helpers shared by the vault tests.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "tavo-vault/vault.hpp"

namespace tavo_vault {
// GoogleTest shows failures by their display text.
inline void PrintTo(Error e, std::ostream* os) { *os << text(e); }
}  // namespace tavo_vault

namespace vault_test {

// The cheapest costs the vault accepts, so that each derivation stays quick.
inline constexpr tavo_vault::KdfSettings kCheap{tavo_vault::kdf::kMinMemoryKiB,
                                                tavo_vault::kdf::kMinPasses, 1};

tavo::Bytes from_hex(std::string_view hex);
std::string to_hex(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> bytes_of(std::string_view text);

// One vault with a recovery key, passphrase "first passphrase", made once per test program.
const tavo_vault::Created& vault_with_recovery();

// The failure of a result, or nothing when it succeeded.
template <class T>
std::optional<tavo_vault::Error> failure(const tavo_vault::Result<T>& r) {
    if (r) return std::nullopt;
    return r.error();
}

}  // namespace vault_test
