// The working values of one sync pass and its steps, shared by the engine's files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/appearance.hpp"
#include "sync/engine.hpp"

namespace tavoombra::sync {

// An identity of the store as the pass read it; no side record when it cannot be read.
struct LocalIdentity {
    signing::certs::Identity identity;
    std::optional<signing::certs::Meta> meta;
};

struct Pass {
    Remote& remote;
    const tavo_vault::VaultKey& key;
    signing::certs::Store& store;
    std::string vault;   // the vault id of the state
    std::string device;  // this device's name, for conflict copies

    struct ListedItem {
        std::uint64_t rev = 0;
        bool seen = false;  // dealt with by this pass: not fetched in step 9
    };
    std::map<std::string, ListedItem> listed;  // item id -> revision, as the account listed
    // Deletions that did not go through: they stay known, so the next pass deletes again, and
    // are not fetched back meanwhile.
    std::set<std::string> pending;
    // Known ids that may belong to identities the store could not read: never deleted by
    // absence, kept known.
    std::set<std::string> held;
    // The store's identities as step 3 read them, read again at the end once the pass
    // changed the store.
    std::vector<LocalIdentity> identities;
    bool store_changed = false;
    Outcome out;
    Json output = Json::array();
    std::vector<AppearanceSync> output_sync;  // the facts each style of the output carries
    std::optional<Fail> stop;                 // the first stopping failure: no request after it

    // Marks an item as dealt with (only listed items are ever fetched).
    void see(const std::string& id) {
        if (auto it = listed.find(id); it != listed.end()) it->second.seen = true;
    }
    // Notes a failure; a stopping one ends the remote work.
    void failed(const Fail& fail) {
        if (!stop && fail.stopping()) stop = fail;
    }
    // Deletes an item; a failure (other than the item being gone) leaves it pending.
    Answer<Done> delete_item(const std::string& id);
    // Adds a style to the answer with the facts it carries.
    void emit(Json style, AppearanceSync carried);
    // Adds a style to the answer with new facts (a style that is not an object keeps none).
    void emit_with(Json style, AppearanceSync facts);
};

// Step 5: one appearance the page sent, with the facts it carries.
void sync_appearance(Pass& pass, Json appearance, const AppearanceSync& sync);
// Step 6: styles without an item yet (the conflict copies).
void send_new_styles(Pass& pass);
// Step 8: the store's identities.
void sync_identities(Pass& pass);
// Step 9: a listed item this pass had not dealt with, already opened.
void receive_appearance(Pass& pass, const std::string& item, std::uint64_t rev, const Json& plain);
void receive_identity(Pass& pass, const std::string& item, std::uint64_t rev, const Json& plain);

// Reads the store's identities into the pass. Answers the uuids of switched-on identities for
// the local set and what the store left out of its list: uuids of identities it does not list
// (a certificate it cannot read), and whether some identity's side record cannot be read (its
// uuid unknown).
struct LocalIdentities {
    std::set<std::string> uuids;
    std::set<std::string> unlisted;
    bool unreadable = false;
};
LocalIdentities local_identities(Pass& pass);
// Uuids of identities synced under the pass's vault, for the new "known".
std::set<std::string> known_identities(Pass& pass);

}  // namespace tavoombra::sync
