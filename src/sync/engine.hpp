// One sync pass: brings the page's signature styles and the store's signing identities into
// agreement with the account's item store, everything sealed with the vault key.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "signing/certs.hpp"
#include "sync/remote.hpp"
#include "sync/state.hpp"
#include "tavo-vault/secret.hpp"

namespace tavoombra::sync {

using Json = nlohmann::ordered_json;

struct Outcome {
    std::string state = "ok";
    std::string message;
    Json appearances = Json::array();
    std::map<std::string, std::string> status;
    std::uint64_t sent = 0, received = 0, removed = 0, copies = 0;
    bool certificates_changed = false;

    Json to_json() const;
};

// Never fails as a whole: every failure ends up in the outcome. Changes state.known and
// state.last_run (the caller writes the state). The styles become the outcome's: pass them
// with std::move when they are not needed after.
Outcome run(Remote& remote, const tavo_vault::VaultKey& key, State& state,
            signing::certs::Store& store, Json appearances, const std::string& device);

}  // namespace tavoombra::sync
