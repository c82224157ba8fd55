/*
 * Reads and rewrites sync.json and moves the vault key between the keyring, the memory slots and
 * the certificate store. A key arrives through arrived, or through current_key from the keyring;
 * both use keep_key, which gives it to the store first and the key slot second. When the vault
 * changes, set_aside or vault_changed puts the old key aside, and arrived uses it to re-wrap
 * identities still stranded under that vault. Helpers edit the caller's State in memory; it
 * reaches the disk through write_state or update_state, which share one mutex.
 */
#include <openssl/crypto.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>

#include "signing/cmds.hpp"
#include "signin_cmds.hpp"
#include "signing/certs_detail.hpp"
#include "sync/cmds.hpp"
#include "tavo-recent/io.hpp"
#include "tavo-signin/settings.hpp"
#include "tavo-vault/b64.hpp"
#include "tavo-vault/vault.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::sync_cmds {

namespace fs = std::filesystem;
namespace detail = signing::certs::detail;
using signing::certs::Store;

namespace {

constexpr std::size_t kTempNameBytes = 8;
constexpr const char* kNoDataFolder = "The application's data folder is not known.";
constexpr const char* kThisDevice = "this device";

// The mutex is not recursive: code running under it, such as a `change` callback of update_state,
// must not call write_state or update_state.
std::mutex& state_writing() {
    static std::mutex m;
    return m;
}

// The store's own copy of a key, wiped when it goes.
struct StoreKey {
    signing::certs::VaultKey bytes{};
    explicit StoreKey(const VaultKey& key) {
        std::copy(key.span().begin(), key.span().end(), bytes.begin());
    }
    ~StoreKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    StoreKey(const StoreKey&) = delete;
    StoreKey& operator=(const StoreKey&) = delete;
};

tavo::Status write_locked(const App& app, const State& state) {
    auto path = state_path(app);
    if (!path) return path.failure();
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return tavo::fail(ec.message());
    const std::string text = sync::state_text(state);
    auto suffix = detail::random_bytes(kTempNameBytes);
    if (!suffix) return suffix.failure();
    const fs::path temp = path->parent_path() / ("sync." + detail::hex(*suffix) + ".part");
    int err = detail::replace_file(*path, temp, 0600, false, tavo::Bytes(text.begin(), text.end()));
    if (err) return tavo::fail(tavo::system_text(err));
    return {};
}

}  // namespace

Vault::Vault(std::shared_ptr<signing::keychain::Keychain> keyring)
    : keyring_(keyring ? std::move(keyring) : signing::keychain::system_shared()) {}

// ---- sync.json ----

tavo::Result<fs::path> state_path(const App& app) {
    if (app.data_dir().empty()) return tavo::fail(kNoDataFolder);
    return app.data_dir() / kStateFile;
}

State read_state(const App& app) {
    auto path = state_path(app);
    if (!path) return {};
    auto text = tavo_recent::io::read_whole(*path);
    if (!text) return {};
    return sync::state_from_text(*text).value_or(State{});
}

tavo::Status write_state(const App& app, const State& state) {
    std::lock_guard lock(state_writing());
    return write_locked(app, state);
}

// The read is inside the lock, so no other write of this process falls between it and the write
// back. A false from `change` discards the edit and still counts as success.
tavo::Status update_state(const App& app, const std::function<bool(State&)>& change) {
    std::lock_guard lock(state_writing());
    State state = read_state(app);
    if (!change(state)) return {};
    return write_locked(app, state);
}

// Copies just two fields onto the freshly read state, so a record changed during the pass
// survives. If the pass ran for vault A and the file now names B, the lambda answers false,
// nothing is written and the caller still gets success.
tavo::Status keep_pass(const App& app, const State& ran, const State& left) {
    if (left.known == ran.known && left.last_run == ran.last_run) return {};
    return update_state(app, [&](State& now) {
        if (now.vault_id != ran.vault_id) return false;
        now.known = left.known;
        now.last_run = left.last_run;
        return true;
    });
}

std::optional<std::string> vault_in_use(const App& app) { return read_state(app).vault_id; }

// ---- the vault key ----

std::string entry_of(const std::string& vault_id) { return kEntryPrefix + vault_id; }

std::optional<VaultKey> remembered_key(App& app, const std::string& vault_id) {
    auto secret = vault_of(app).keyring().get(entry_of(vault_id));
    if (!secret) return std::nullopt;
    auto bytes = tavo_vault::b64::decode(tavo::utf8::trim(*secret));
    // Wiped before the checks below, so the text is gone whichever way they turn out.
    detail::wipe(*secret);
    if (!bytes || bytes->size() != VaultKey::size()) {
        if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
        return std::nullopt;
    }
    VaultKey key(std::span<const std::uint8_t, VaultKey::size()>(bytes->data(), VaultKey::size()));
    // The key holds its own copy by now; the decoded buffer would otherwise be freed with the key
    // still in it.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key;
}

std::optional<std::string> remember(App& app, const std::string& vault_id, const VaultKey& key) {
    std::string secret = tavo_vault::b64::encode(key.span());
    auto refused = vault_of(app).keyring().put(entry_of(vault_id), secret);
    detail::wipe(secret);
    return refused;
}

tavo::Status keep_key(App& app, const std::string& vault_id, const VaultKey& key) {
    auto store = open_store(app);
    if (!store) return store.failure();
    {
        // The block ends, and so wipes the copy, before the key slot is locked.
        StoreKey copy(key);
        (*store)->set_vault(vault_id, copy.bytes);
    }
    auto slot = vault_of(app).key.lock();
    if (!slot) return slot.failure();
    **slot = KeyOf{vault_id, key.clone()};
    return {};
}

std::optional<VaultKey> current_key(App& app, const State& state) {
    {
        // This lock has to end with the block, because keep_key below locks the same slot again.
        auto slot = vault_of(app).key.lock();
        if (!slot) return std::nullopt;
        if (**slot && state.vault_id && (**slot)->vault_id == *state.vault_id)
            return (**slot)->key.clone();
    }
    if (!state.vault_id) return std::nullopt;
    auto remembered = remembered_key(app, *state.vault_id);
    if (!remembered || !keep_key(app, *state.vault_id, *remembered)) return std::nullopt;
    return remembered;
}

void drop_key(App& app) {
    // The store keeps the vault's id and loses its key. A store that cannot be opened does not
    // keep the slot below from being emptied.
    const auto vault_id = read_state(app).vault_id;
    if (auto store = open_store(app)) (*store)->set_vault(vault_id, std::nullopt);
    auto slot = vault_of(app).key.lock();
    if (slot) (*slot)->reset();
}

// Leaves state.vault_id in place, because arrived still needs it to name the keyring entry to
// forget. With vault id A and record R, old[A] becomes R and state.record becomes empty.
void set_aside(App& app, State& state) {
    if (!state.vault_id) return;
    const std::string id = *state.vault_id;
    if (state.record) state.old[id] = *std::exchange(state.record, std::nullopt);
    Vault& vault = vault_of(app);
    auto key = slot_key(vault.key, id);
    if (!key) key = remembered_key(app, id);
    if (key) put_aside(vault, id, std::move(*key));
}

tavo::Status arrived(App& app, State& state, const std::string& vault_id, const std::string& record,
                     const VaultKey& key) {
    Vault& vault = vault_of(app);
    // An empty vault_id also differs, so a first set-up comes through here and set_aside returns
    // at once. With the same id, `known` and the keyring entry stay and the record is replaced.
    if (state.vault_id != vault_id) {
        set_aside(app, state);
        // Must follow set_aside, which may have to read the key from this very entry.
        if (state.vault_id) vault.keyring().forget(entry_of(*state.vault_id));
        state.vault_id = vault_id;
        // An id left here that the new vault also lists and this device lacks would be deleted
        // from the account by the next pass.
        state.known.clear();
    }
    state.record = record;
    if (auto kept = keep_key(app, vault_id, key); !kept) return kept;
    auto store = open_store(app);
    if (!store) return store.failure();
    // Cloned out so that the aside lock, which ends with the if, is not held while the store
    // re-wraps.
    std::optional<KeyOf> earlier;
    if (auto aside = vault.aside.lock(); aside && **aside)
        earlier = KeyOf{(**aside)->vault_id, (**aside)->key.clone()};
    // A set-aside key only ever re-wraps identities of the vault it was kept for.
    if (earlier && earlier->vault_id != vault_id)
        rewrap_from(**store, earlier->vault_id, earlier->key);
    // Runs after the re-wrap, so that identities no longer stranded do not hold on to their old
    // vault's record.
    prune_old(**store, state);
    return write_state(app, state);
}

// The copy must be made before drop_key empties the slot. A key that is just in the keyring is not
// put aside here.
void vault_changed(App& app, const State& state) {
    Vault& vault = vault_of(app);
    if (state.vault_id)
        if (auto held = slot_key(vault.key, *state.vault_id))
            put_aside(vault, *state.vault_id, std::move(*held));
    drop_key(app);
}

// With identity a stranded under V1 and b under V2, a call for V1 tries a alone and answers 1 if
// its re-wrap succeeds, else 0.
std::size_t rewrap_from(Store& store, const std::string& vault_id, const VaultKey& key) {
    StoreKey copy(key);
    std::size_t count = 0;
    for (const auto& [identity, derived_under] : store.stranded())
        if (derived_under == vault_id && store.rewrap(identity, copy.bytes)) ++count;
    return count;
}

// ---- helpers of every command ----

Vault& vault_of(App& app) {
    Vault* v = app.state<Vault>("vault");
    // Inside a command's body this exception is caught by blocking and becomes its failure text.
    if (!v) throw std::logic_error("state not registered: vault");
    return *v;
}

tavo::Result<std::shared_ptr<Store>> open_store(App& app) {
    auto* certs = app.state<sign_cmds::Certs>("certs");
    if (!certs) return tavo::fail("state not managed for field `certs`");
    return sign_cmds::store(app, *certs);
}

std::optional<VaultKey> slot_key(tavo::Guarded<std::optional<KeyOf>>& slot,
                                 const std::string& vault_id) {
    auto held = slot.lock();
    if (!held || !**held || (**held)->vault_id != vault_id) return std::nullopt;
    return (**held)->key.clone();
}

// The slot holds one vault at a time: a later call replaces the key kept before, even another
// vault's.
void put_aside(Vault& vault, const std::string& vault_id, VaultKey key) {
    auto aside = vault.aside.lock();
    if (aside) **aside = KeyOf{vault_id, std::move(key)};
}

void prune_old(Store& store, State& state) {
    std::set<std::string> needed;
    for (const auto& [identity, vault_id] : store.stranded()) needed.insert(vault_id);
    std::erase_if(state.old, [&](const auto& entry) { return !needed.count(entry.first); });
}

std::string device_name(const fs::path& hostname) {
    std::string name;
    // A COMPUTERNAME that is set but blank still takes this branch, so the result is "this device"
    // and the hostname file is not read. One that is not valid UTF-8 falls through to the file.
    if (const char* env = std::getenv("COMPUTERNAME"); env && tavo::utf8::valid(env)) {
        name = std::string(tavo::utf8::trim(env));
    } else if (auto text = tavo_recent::io::read_whole(hostname)) {
        name = std::string(tavo::utf8::trim(*text));
    }
    return name.empty() ? kThisDevice : name;
}

tavo::Result<std::unique_ptr<sync::http::Http>> remote(App& app) {
    auto path = tavo_signin::settings::settings_path(app);
    if (!path) return path.failure();
    auto account = sync::http::account(*path, signin_cmds::account_reach(vault_of(app).keyring()));
    if (!account) return account.failure();
    if (!*account) return tavo::fail(kSignIn);
    return sync::http::Http::make((*account)->site, (*account)->token);
}

std::string vault_words(tavo_vault::Error error) {
    using tavo_vault::Error;
    // The word before the first colon is a code, in the manner of kSignIn and kLocked; the default
    // text has none.
    switch (error) {
        case Error::WrongSecret:
            return "wrong:That does not open your synced signatures. Check it and try again.";
        case Error::ShortPassphrase:
            return "short:The sync passphrase needs at least " +
                   std::to_string(tavo_vault::kMinPassphraseScalars) + " characters.";
        case Error::NoRecoveryKey:
            return "wrong:Your synced signatures were set up without a recovery key.";
        case Error::NotRecoveryKey:
            return "wrong:That is not a recovery key. It is 26 letters and digits in groups of "
                   "four.";
        default:
            return "The sync vault could not be used (" + std::string(tavo_vault::text(error)) +
                   ").";
    }
}

std::string fail_words(const sync::Fail& fail) { return fail.words(); }

command::Outcome blocking(const std::function<command::Outcome()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return tavo::fail(std::string("the sync task failed (") + e.what() + ")");
    }
}

}  // namespace tavoombra::sync_cmds
