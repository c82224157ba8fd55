// Sealed items as the pass handles them, and the words its failures give the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/appearance.hpp"
#include "sync/engine.hpp"
#include "sync/remote.hpp"
#include "tavo-vault/error.hpp"
#include "tavo-vault/secret.hpp"
#include "tavo/result.hpp"

namespace tavoombra::sync {

inline constexpr const char* kTooLarge =
    "too-large:This signature is too large to keep in your account. Use a smaller image.";

// The value as compact JSON sealed for the revision it will have once stored. TooLarge gives
// the too-large refusal; any other vault error "It could not be encrypted ({})."
Answer<std::string> seal_json(const tavo_vault::VaultKey& key, std::string_view kind,
                              const std::string& id, std::uint64_t rev, const Sorted& value);
// The item's plaintext as JSON, or "An item in your account could not be opened ({})." /
// "An item in your account is not one Ombra can read.". The plaintext bytes are wiped.
tavo::Result<Json> open_json(const tavo_vault::VaultKey& key, std::string_view kind,
                             const std::string& id, std::uint64_t rev, const std::string& envelope);
// The item id of something local: its uuid when that has the item id form, else a fresh one
// (NoRandom when none can be made).
tavo_vault::Result<std::string> item_id_for(const std::optional<std::string>& uuid);
// The words for one entry of an outcome's "status".
std::string item_words(const Fail& fail);
// The outcome's state and message from the failure that stopped the pass.
void stopped(Outcome& out, const Fail& fail);

}  // namespace tavoombra::sync
