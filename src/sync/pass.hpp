// The working values of one sync pass and its steps, shared by the engine's files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "sync/appearance.hpp"
#include "sync/engine.hpp"

namespace tavoombra::sync {

struct Pass {
    Remote& remote;
    const tavo_vault::VaultKey& key;
    signing::certs::Store& store;
    std::string vault;   // the vault id of the state
    std::string device;  // this device's name, for conflict copies

    std::map<std::string, std::uint64_t> listed;  // item id -> revision, as the account listed
    std::set<std::string> seen;                   // item ids dealt with
    // Deletions that did not go through: they stay known, so the next pass deletes again, and
    // are not fetched back meanwhile.
    std::set<std::string> pending;
    // Known ids that may belong to identities the store could not read: never deleted by
    // absence, kept known.
    std::set<std::string> held;
    Outcome out;
    Json output = Json::array();
    std::optional<Fail> stop;  // the first stopping failure: no request after it

    // Notes a failure; a stopping one ends the remote work.
    void failed(const Fail& fail) {
        if (!stop && fail.stopping()) stop = fail;
    }
    // Deletes an item; a failure (other than the item being gone) leaves it pending.
    Answer<Done> delete_item(const std::string& id);
};

// Step 5: one appearance the page sent.
void sync_appearance(Pass& pass, const Json& appearance);
// Step 6: styles without an item yet (the conflict copies).
void send_new_styles(Pass& pass);
// Step 8: the store's identities.
void sync_identities(Pass& pass);
// Step 9: a listed item this pass had not dealt with, already opened.
void receive_appearance(Pass& pass, const std::string& item, std::uint64_t rev, const Json& plain);
void receive_identity(Pass& pass, const std::string& item, std::uint64_t rev, const Json& plain);

// The ids of switched-on identities for the local set, and what the store left out of its
// list: uuids of identities it lists without a readable certificate, and whether any identity
// has a side record that cannot be read (its uuid unknown).
struct LocalIdentities {
    std::set<std::string> uuids;
    std::set<std::string> unlisted;
    bool unreadable = false;
};
LocalIdentities local_identities(signing::certs::Store& store);
// Uuids of identities synced under the vault, for the new "known".
std::set<std::string> known_identities(signing::certs::Store& store, const std::string& vault);

}  // namespace tavoombra::sync
