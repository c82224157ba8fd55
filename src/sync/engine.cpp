/*
 * Runs one sync pass between the page's styles, the certificate store and the account's vault. run
 * checks that the account still holds the state's vault, deletes items that are known but gone
 * locally, sends styles and identities, and last receives listed items not yet marked seen. The
 * steps share one Pass, which carries the listing, the styles to return, the failed deletions and
 * the stopping failure. The order matters: an item not deleted or marked seen in time would be
 * received as new.
 */
#include "sync/engine.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "signing/signing.hpp"
#include "sync/identity.hpp"
#include "sync/items.hpp"
#include "sync/pass.hpp"
#include "tavo-vault/vault.hpp"

namespace tavoombra::sync {
namespace {

constexpr const char* kVaultChanged =
    "Signature sync was set up again on another device. Enter the new sync passphrase to "
    "continue.";

// An early end: the styles come back as the page sent them and the state is not touched.
Outcome untouched(Json appearances, const std::optional<Fail>& fail) {
    Outcome out;
    out.appearances = std::move(appearances);
    if (fail) stopped(out, *fail);
    return out;
}

// Views into the styles' facts and the identities, which outlive it.
using Ids = std::set<std::string_view, std::less<>>;

// A style switched off does not count as local, so its item is deleted like that of a removed
// style: with known {A, B}, A on and B off, B goes.
Ids local_set(const std::vector<AppearanceSync>& styles, const LocalIdentities& identities) {
    Ids local(identities.uuids.begin(), identities.uuids.end());
    local.insert(identities.unlisted.begin(), identities.unlisted.end());
    for (const AppearanceSync& s : styles)
        if (s.uuid && !s.off) local.insert(*s.uuid);
    return local;
}

// While some identity's side record cannot be read, an identity item may be that one's:
// only items shown to be styles are deleted by absence. False when the look-up stopped.
bool may_delete(Pass& p, const std::string& id, bool unsure, std::optional<Fail>& stop) {
    // An item that cannot be fetched, or is not a style, is held and marked seen: neither deleted
    // now nor received again.
    if (!unsure) return true;
    auto got = p.remote.get_item(id);
    if (!got && got.fail().stopping()) {
        stop = got.fail();
        return false;
    }
    if (got && got->kind == tavo_vault::kKindAppearance) return true;
    p.held.insert(id);
    p.see(id);
    return false;
}

// Step 4. The stopping failure, when one ended it.
std::optional<Fail> delete_absent(Pass& p, const State& state, const Ids& local, bool unsure) {
    for (const std::string& id : state.known) {
        // Deletion needs all three: known from an earlier pass, absent here and still listed. A
        // listed item that was never known comes from elsewhere and is left for receive.
        if (local.count(id) || !p.listed.count(id)) continue;
        std::optional<Fail> stop;
        if (!may_delete(p, id, unsure, stop)) {
            if (stop) return stop;
            continue;
        }
        auto done = p.delete_item(id);
        if (!done && done.fail().stopping()) return done.fail();
    }
    return std::nullopt;
}

void receive(Pass& p) {
    // Nothing in this loop may call delete_item for the current item: it would erase the entry
    // being visited.
    for (const auto& [item, listed] : p.listed) {
        if (p.stop) return;
        if (listed.seen) continue;
        auto got = p.remote.get_item(item);
        if (!got) {
            p.failed(got.fail());
            continue;
        }
        const bool appearance = got->kind == tavo_vault::kKindAppearance;
        if (!appearance && got->kind != tavo_vault::kKindIdentity) continue;
        auto plain = open_json(p.key, got->kind, item, got->rev, got->envelope);
        if (!plain) {
            p.out.status[item] = plain.error();
            continue;
        }
        if (appearance) {
            receive_appearance(p, item, got->rev, *plain);
        } else {
            receive_identity(p, item, got->rev, *plain);
            wipe_key(*plain);
        }
    }
}

// Failed deletions stay known so that the next pass tries them again. A held id stays only if it
// was known before: with held {A, B} and known {A}, B is not added, since that would let a later
// pass delete it by absence.
std::set<std::string> new_known(Pass& p, const State& state) {
    std::set<std::string> known = known_identities(p);
    for (const AppearanceSync& s : p.output_sync)
        if (s.uuid && s.rev != 0 && !s.off) known.insert(*s.uuid);
    known.insert(p.pending.begin(), p.pending.end());
    for (const std::string& id : p.held)
        if (state.known.count(id)) known.insert(id);
    return known;
}

}  // namespace

Json Outcome::to_json() const {
    Json j;
    j["state"] = state;
    j["message"] = message;
    j["appearances"] = appearances;
    Json s = Json::object();
    for (const auto& [id, words] : status) s[id] = words;
    j["status"] = s;
    j["sent"] = sent;
    j["received"] = received;
    j["removed"] = removed;
    j["copies"] = copies;
    j["certificatesChanged"] = certificates_changed;
    return j;
}

void Pass::emit(Json style, AppearanceSync carried) {
    output.push_back(std::move(style));
    output_sync.push_back(std::move(carried));
}

void Pass::emit_with(Json style, AppearanceSync facts) {
    if (!style.is_object()) facts = AppearanceSync{};
    Json synced = with_sync(std::move(style), facts);
    emit(std::move(synced), std::move(facts));
}

// An item already missing counts as deleted. After any other failure it is marked seen, or receive
// would bring back what was just removed here.
Answer<Done> Pass::delete_item(const std::string& id) {
    auto done = remote.delete_item(id);
    if (done || done.fail().is<Missing>()) {
        listed.erase(id);
        return Done{};
    }
    pending.insert(id);
    see(id);
    return done;
}

Outcome run(Remote& remote, const tavo_vault::VaultKey& key, State& state,
            signing::certs::Store& store, Json appearances, const std::string& device) {
    if (!state.vault_id) {
        Outcome out = untouched(std::move(appearances), std::nullopt);
        out.state = "off";
        return out;
    }
    auto listing = remote.list();
    if (!listing) return untouched(std::move(appearances), listing.fail());
    if (!listing->vault) return untouched(std::move(appearances), Fail(VaultGone{}));
    if (listing->vault->id != *state.vault_id) {
        Outcome out = untouched(std::move(appearances), std::nullopt);
        out.state = "vault-changed";
        out.message = kVaultChanged;
        return out;
    }
    Pass p{remote, key, store, *state.vault_id, device};
    for (Listed& item : listing->items)
        p.listed.insert_or_assign(std::move(item.id), Pass::ListedItem{item.rev});

    LocalIdentities identities = local_identities(p);
    // Identities the store does not list keep their items: not fetched back as new ones.
    p.held = identities.unlisted;
    for (const std::string& id : identities.unlisted) p.see(id);
    std::vector<AppearanceSync> facts;
    if (appearances.is_array())
        for (const Json& a : appearances) facts.push_back(sync_of(a));
    // Some items may be gone by the time this stops. Their ids stay in `known`, which does no
    // harm: the next listing lacks them and they are skipped.
    if (auto stop = delete_absent(p, state, local_set(facts, identities), identities.unreadable))
        return untouched(std::move(appearances), stop);

    p.output.get_ref<Json::array_t&>().reserve(facts.size());
    // Goes through all styles with no check of p.stop, because p.output replaces the page's list
    // and a style left out would be lost. The early ends above return `appearances` whole, so
    // moving out of it starts only here.
    for (std::size_t i = 0; i < facts.size(); ++i)
        sync_appearance(p, std::move(appearances[i]), facts[i]);
    send_new_styles(p);
    if (!p.stop) sync_identities(p);
    if (!p.stop) receive(p);

    // Unlike the early ends, a stop from here on still updates `known` and `last_run`, as items
    // may already have been sent.
    if (p.stop) stopped(p.out, *p.stop);
    state.known = new_known(p, state);
    // A clock set before 1970 counts as its first second.
    state.last_run = signing::iso(std::max<std::int64_t>(0, std::time(nullptr)));
    p.out.appearances = std::move(p.output);
    return std::move(p.out);
}

}  // namespace tavoombra::sync
