// The pass's steps for signing identities: each identity of the store, and the identities
// that arrive from other devices.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <filesystem>

#include "sync/identity.hpp"
#include "sync/items.hpp"
#include "sync/pass.hpp"
#include "tavo-vault/vault.hpp"
#include "tavo/hex.hpp"

namespace tavoombra::sync {
namespace {

using signing::certs::Identity;
using signing::certs::Meta;
using signing::certs::Store;
using signing::certs::SyncMeta;

constexpr const char* kEarlierSetup =
    "From your earlier sync setup: enter the old passphrase to keep it";
constexpr const char* kUnlockToSync = "Unlock this certificate to sync it";
constexpr std::size_t kIdDigits = 24;

void wipe(tavo::Bytes& b) { OPENSSL_cleanse(b.data(), b.size()); }

std::string fingerprint(const tavo::Bytes& der) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(der.data(), der.size(), digest.data());
    return tavo::hex(digest);
}

SyncMeta facts(const Pass& p, bool off, const std::string& item, std::uint64_t rev) {
    return SyncMeta{off, item, rev, p.vault};
}

std::vector<LocalIdentity> read_identities(Store& store) {
    std::vector<LocalIdentity> out;
    for (Identity& i : store.list()) {
        auto meta = store.meta(i.id);
        out.push_back({std::move(i), meta ? std::optional(std::move(*meta)) : std::nullopt});
    }
    return out;
}

// The vault the identity's password derives under; none for a password of the user's own.
std::optional<std::string> password_vault(Store& store, const Meta& meta) {
    if (!meta.derived) return std::nullopt;
    if (meta.derived_vault && !meta.derived_vault->empty()) return meta.derived_vault;
    return store.vault_id();
}

// Another identity that already holds the account's copy under the current vault.
bool replaced_already(Pass& p, const std::string& old_id, const std::string& uuid) {
    for (const LocalIdentity& l : read_identities(p.store)) {
        if (l.identity.id == old_id || l.identity.stranded || !l.meta) continue;
        if (l.meta->sync.uuid == uuid && l.meta->sync.vault == p.vault) return true;
    }
    return false;
}

// The account's copy in place of one stranded under an earlier vault. The new copy is kept
// before the old one goes, so a failure in between loses nothing; a copy kept by an earlier
// pass whose removal failed is not made twice.
tavo::Status replace(Pass& p, const Identity& old, const SyncMeta& sync, const ItemText& got) {
    const std::string& uuid = *sync.uuid;
    if (!replaced_already(p, old.id, uuid)) {
        auto plain = open_json(p.key, tavo_vault::kKindIdentity, uuid, got.rev, got.envelope);
        if (!plain) return plain.failure();
        auto parts = identity_from(*plain);
        wipe_key(*plain);
        if (!parts) return parts.failure();
        p.store_changed = true;
        auto kept =
            p.store.keep_synced(parts->key, parts->chain, facts(p, sync.off, uuid, got.rev));
        wipe(parts->key);
        if (!kept) return kept.failure();
        ++p.out.received;
        p.out.certificates_changed = true;
    }
    p.store_changed = true;
    auto gone = p.store.remove(old.id);
    if (gone) p.out.certificates_changed = true;
    return gone;
}

void earlier_vault(Pass& p, const Identity& i, const SyncMeta& sync) {
    if (!sync.uuid) return;
    p.see(*sync.uuid);
    if (!p.listed.count(*sync.uuid)) {
        p.out.status[i.id] = kEarlierSetup;
        return;
    }
    auto got = p.remote.get_item(*sync.uuid);
    if (!got) {
        p.out.status[i.id] = got.fail().words();
        return;
    }
    if (auto done = replace(p, i, sync, got.value()); !done) p.out.status[i.id] = done.error();
}

// A failure to write them is left alone: the next pass sees the same and tries again.
void set_facts(Pass& p, const Identity& i, const SyncMeta& facts) {
    p.store_changed = true;
    (void)p.store.set_sync_meta(i.id, facts);
}

// False when a stopping failure ends the step.
bool switch_off(Pass& p, const Identity& i, const SyncMeta& sync) {
    if (!sync.uuid) return true;
    if (p.listed.count(*sync.uuid)) {
        p.listed.erase(*sync.uuid);
        auto done = p.delete_item(*sync.uuid);
        if (!done && done.fail().stopping()) {
            p.failed(done.fail());
            return false;
        }
    }
    set_facts(p, i, SyncMeta{true, std::nullopt, 0, std::nullopt});
    return true;
}

Answer<std::uint64_t> put_identity(Pass& p, const Identity& i, const std::string& item) {
    auto own = p.store.key_and_certs(i.id);
    if (!own) {
        const std::string& e = own.error();
        if (e.rfind("locked:", 0) == 0 || e.rfind("vault-locked:", 0) == 0)
            return Fail(Other{kUnlockToSync});
        return Fail(Other{e});
    }
    Sorted plain = identity_plain(i, own->key, own->chain);
    wipe(own->key);
    auto envelope = seal_json(p.key, tavo_vault::kKindIdentity, item, 1, plain);
    wipe_key(plain);
    if (!envelope) return envelope.fail();
    return p.remote.put_item(item, std::string(tavo_vault::kKindIdentity), 0, envelope.value());
}

// False when a stopping failure ends the step.
bool send(Pass& p, const Identity& i, const std::string& item) {
    auto rev = put_identity(p, i, item);
    if (!rev) {
        p.out.status[i.id] = item_words(rev.fail());
        p.failed(rev.fail());
        return !rev.fail().stopping();
    }
    ++p.out.sent;
    p.out.certificates_changed = true;
    set_facts(p, i, facts(p, false, item, rev.value()));
    return true;
}

// False when a stopping failure ends the step.
bool keep_in_step(Pass& p, const Identity& i, const SyncMeta& sync) {
    const std::uint64_t known = sync.vault == p.vault ? sync.rev : 0;
    auto made = item_id_for(sync.uuid);
    if (!made) return true;
    const std::string item = *made;
    auto listed = p.listed.find(item);
    if (listed != p.listed.end()) {
        listed->second.seen = true;
        if (listed->second.rev != known) set_facts(p, i, facts(p, false, item, listed->second.rev));
        return true;
    }
    if (known == 0) return send(p, i, item);
    // Another device deleted it from the account.
    p.store_changed = true;
    if (p.store.remove(i.id)) {
        ++p.out.removed;
        p.out.certificates_changed = true;
    }
    return true;
}

bool one_identity(Pass& p, const LocalIdentity& l) {
    // A side record that cannot be read: passed over.
    if (!l.meta) return true;
    const SyncMeta& sync = l.meta->sync;
    auto vault = password_vault(p.store, *l.meta);
    if (vault && *vault != p.vault) {
        earlier_vault(p, l.identity, sync);
        return true;
    }
    if (sync.off) return switch_off(p, l.identity, sync);
    return keep_in_step(p, l.identity, sync);
}

// The identity already syncs as another item of this vault that the account lists: the
// arriving item is a second copy of its certificate (one imported on two devices). Adopting
// it would swap the two ids on every pass of every device; each keeps its own instead.
bool second_copy(Pass& p, const std::string& id, const std::string& item) {
    auto sync = p.store.sync_meta(id);
    return sync && sync->uuid && *sync->uuid != item && sync->vault == p.vault &&
           p.listed.count(*sync->uuid);
}

// Identity files of the folder that the store's list leaves out.
std::vector<std::string> unlisted_ids(Store& store, const std::set<std::string>& shown) {
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(store.folder(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        std::string id = path.stem().string();
        if (path.extension() != ".p12" || id.size() != kIdDigits || shown.count(id)) continue;
        if (signing::certs::valid_id(id)) out.push_back(id);
    }
    return out;
}

}  // namespace

void sync_identities(Pass& p) {
    for (const LocalIdentity& l : p.identities)
        if (!one_identity(p, l)) return;
}

void receive_identity(Pass& p, const std::string& item, std::uint64_t rev, const Json& plain) {
    auto parts = identity_from(plain);
    if (!parts) {
        p.out.status[item] = parts.error();
        return;
    }
    const SyncMeta sync = facts(p, false, item, rev);
    const std::string print = fingerprint(parts->chain.front());
    std::optional<std::string> same;
    for (const Identity& i : p.store.list()) {
        if (i.fingerprint == print) {
            same = i.id;
            break;
        }
    }
    if (same && second_copy(p, *same, item)) {
        p.see(item);
        return;
    }
    tavo::Status done;
    p.store_changed = true;
    if (same) {
        done = p.store.set_sync_meta(*same, sync);
    } else if (auto kept = p.store.keep_synced(parts->key, parts->chain, sync); !kept) {
        done = kept.failure();
    }
    wipe(parts->key);
    if (!done) {
        p.out.status[item] = done.error();
        return;
    }
    p.see(item);
    ++p.out.received;
    p.out.certificates_changed = true;
}

LocalIdentities local_identities(Pass& p) {
    LocalIdentities local;
    p.identities = read_identities(p.store);
    std::set<std::string> listed;
    for (const LocalIdentity& l : p.identities) {
        listed.insert(l.identity.id);
        if (!l.meta)
            local.unreadable = true;
        else if (l.meta->sync.uuid && !l.meta->sync.off)
            local.uuids.insert(*l.meta->sync.uuid);
    }
    for (const std::string& id : unlisted_ids(p.store, listed)) {
        auto sync = p.store.sync_meta(id);
        if (!sync)
            local.unreadable = true;
        else if (sync->uuid && !sync->off)
            local.unlisted.insert(*sync->uuid);
    }
    return local;
}

std::set<std::string> known_identities(Pass& p) {
    if (p.store_changed) p.identities = read_identities(p.store);
    std::set<std::string> known;
    for (const LocalIdentity& l : p.identities) {
        if (!l.meta) continue;
        const SyncMeta& s = l.meta->sync;
        if (s.vault == p.vault && s.uuid && s.rev != 0 && !s.off) known.insert(*s.uuid);
    }
    return known;
}

}  // namespace tavoombra::sync
