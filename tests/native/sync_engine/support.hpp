// A device for the sync pass's tests: its certificate store in a temporary folder, its sync
// state and its saved styles, and items put into the in-memory account as another device would.
#pragma once

#include <string>

#include "../certs/helpers.hpp"
#include "memory_remote.hpp"
#include "sync/engine.hpp"
#include "sync/items.hpp"
#include "tavo-vault/vault.hpp"

namespace engine_test {

inline const std::string kVault = "0f0e0d0c-0b0a-4908-8706-050403020100";
inline const std::string kOtherVault = "1f1e1d1c-1b1a-4918-9716-151413121110";

// The vault key every device of a test shares.
const tavo_vault::VaultKey& vault_key();
tavoombra::signing::certs::VaultKey store_key();

// An account holding the vault kVault and no items.
MemoryRemote account();

// A fixed item id made of one repeated hex digit: "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa".
std::string item_id(char digit);

// A style as the page keeps it.
Json style(const std::string& id, const std::string& name, const std::string& ink = "#000");

// Puts an item sealed as the account would hold it at `rev`.
void seed(MemoryRemote& remote, const std::string& item, const std::string& kind, std::uint64_t rev,
          const Sorted& plain);
void seed_style(MemoryRemote& remote, const std::string& item, std::uint64_t rev,
                const Json& style);

// A style synced at `rev` under kVault, with the hash of what it holds now.
Json synced(const Json& style, const std::string& item, std::uint64_t rev);

// The account saw exactly these requests; "?" in one stands for a fresh item id.
void expect_requests(const MemoryRemote& remote, const std::vector<std::string>& expected);

struct Device {
    explicit Device(std::string name = "Laptop");

    certs_test::StoreFixture certs;
    State state;
    Json styles = Json::array();
    std::string name;

    // One pass; the styles become the answer's.
    Outcome pass(MemoryRemote& remote);
};

}  // namespace engine_test
