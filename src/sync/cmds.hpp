// The local half of signature sync and its commands: sync.json, the vault key in memory
// (managed state `vault`), the key remembered in the keyring ("sync-vault-<vault id>"), and the
// ten commands through which the page sets up, unlocks, runs, changes and turns off sync.
//
// Locks: the three slots of `Vault` are separate; `run_lock` is taken first and is the only one
// held across other work (by sync_run); the key and aside slots are never held together, and
// the certificate store's vault is set before the key slot is taken. Every write of sync.json
// in the process is serialised by one lock of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command.hpp"
#include "signing/certs.hpp"
#include "signing/keychain.hpp"
#include "sync/engine.hpp"
#include "sync/http.hpp"
#include "sync/state.hpp"
#include "tavo-vault/error.hpp"
#include "tavo-vault/kdf.hpp"
#include "tavo-vault/secret.hpp"
#include "tavo/guarded.hpp"

namespace tavoombra::sync_cmds {

using sync::State;
using tavo_vault::VaultKey;

inline constexpr const char* kStateFile = "sync.json";
inline constexpr const char* kEntryPrefix = "sync-vault-";
// The cost of every passphrase this program sets.
inline constexpr tavo_vault::KdfSettings kCost = tavo_vault::kdf::kAppSettings;

inline constexpr const char* kSignIn = "signed-out:Sign in to TavoStudio to sync your signatures.";
inline constexpr const char* kLocked = "locked:Unlock signature sync first.";
inline constexpr const char* kEnterPassphrase =
    "Enter your sync passphrase to sync on this device.";
inline constexpr const char* kExists =
    "exists:Your account already has synced signatures. Enter the sync passphrase you set on "
    "your other device.";
inline constexpr const char* kSetUpElsewhere =
    "Signature sync was set up again on another device. Unlock it with the new passphrase first.";
inline constexpr const char* kOldWrong =
    "wrong:That passphrase does not open your earlier sync setup.";

// A vault key together with the id of the vault it opens: a slot never hands out a key for
// another vault than it was kept for.
struct KeyOf {
    std::string vault_id;
    VaultKey key;
};

// Managed state `vault`, registered once at start-up with every slot empty.
class Vault {
public:
    // The keyring of the remembered key and of the account token (the system's when null).
    explicit Vault(std::shared_ptr<signing::keychain::Keychain> keyring = nullptr);
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    signing::keychain::Keychain& keyring() const { return *keyring_; }

    tavo::Guarded<std::optional<KeyOf>> key;    // the key of sync.json's vault, when unlocked
    tavo::Guarded<std::optional<KeyOf>> aside;  // the last vault set aside, never written anywhere
    tavo::Guarded<bool> run_lock;               // held by sync_run for one whole pass

private:
    std::shared_ptr<signing::keychain::Keychain> keyring_;
};

// ---- sync.json ----

// <data>/sync.json, or "The application's data folder is not known."
tavo::Result<std::filesystem::path> state_path(const App& app);
// The file's state; the empty state (sync off) when it is missing or unreadable. Never fails.
State read_state(const App& app);
// Replaces sync.json under the process's one lock: a uniquely named private (0600) sibling,
// created new, flushed and renamed over it. Fails with the system's words, leaving the file.
tavo::Status write_state(const App& app, const State& state);
// Under the same lock: reads the file, lets `change` edit it and writes it when `change`
// answers true, so changes made by others meanwhile are kept.
tavo::Status update_state(const App& app, const std::function<bool(State&)>& change);
// What a pass changed ("known", "lastRun": `left` against `ran`, the state it started from),
// put into sync.json as it is now, unless the file names another vault by then: a command that
// changed the file during the pass keeps its change. Nothing is written when nothing changed.
tavo::Status keep_pass(const App& app, const State& ran, const State& left);
// sync.json's "vaultId" (read anew on every call); the certificate store asks it when built.
std::optional<std::string> vault_in_use(const App& app);

// ---- the vault key ----

std::string entry_of(const std::string& vault_id);
// The remembered key of the vault: the entry's secret, trimmed, strict URL-safe base64 of
// exactly 32 bytes; none otherwise (the entry is left as it is).
std::optional<VaultKey> remembered_key(App& app, const std::string& vault_id);
// Keeps the key in the keyring; the keyring's refusal text otherwise.
std::optional<std::string> remember(App& app, const std::string& vault_id, const VaultKey& key);
// The key of the state's vault: the one in memory when it is that vault's, else a remembered
// one, which is then kept. None when the state names no vault or no key is at hand.
std::optional<VaultKey> current_key(App& app, const State& state);
// Into the certificate store, then into the key slot.
tavo::Status keep_key(App& app, const std::string& vault_id, const VaultKey& key);
// Empties the key slot and the store's key; the keyring entry stays. Never fails.
void drop_key(App& app);
// Moves the state's record into "old" and its vault's key (in memory or remembered) aside.
void set_aside(App& app, State& state);
// Installs a vault that was just set up or unlocked and writes sync.json.
tavo::Status arrived(App& app, State& state, const std::string& vault_id, const std::string& record,
                     const VaultKey& key);
// After a pass found another vault in the account: the key of the state's vault goes aside
// (for the identities of that vault once the new one is unlocked) and out of memory; the
// keyring entry and sync.json stay as they are.
void vault_changed(App& app, const State& state);
// Re-wraps the identities stranded under that vault to the store's current key; how many.
std::size_t rewrap_from(signing::certs::Store& store, const std::string& vault_id,
                        const VaultKey& key);

// ---- helpers of every command ----

// The managed `vault` (registered at start-up; a missing one is a bug: std::logic_error).
Vault& vault_of(App& app);
// The process's certificate store (sign_cmds::store).
tavo::Result<std::shared_ptr<signing::certs::Store>> open_store(App& app);
// A copy of the slot's key when it is the key of that vault; none otherwise or when poisoned.
std::optional<VaultKey> slot_key(tavo::Guarded<std::optional<KeyOf>>& slot,
                                 const std::string& vault_id);
// Puts the vault and its key aside (the key is dropped when the slot is poisoned).
void put_aside(Vault& vault, const std::string& vault_id, VaultKey key);
// Keeps in "old" only the vaults that some stranded identity still derives its password from.
void prune_old(signing::certs::Store& store, State& state);

// COMPUTERNAME trimmed, else the hostname file trimmed; "this device" when empty.
std::string device_name(const std::filesystem::path& hostname = "/etc/hostname");
// The account's signature store, or "signed-out:..." when nobody is signed in, or the
// settings' and client's failure texts.
tavo::Result<std::unique_ptr<sync::http::Http>> remote(App& app);
std::string vault_words(tavo_vault::Error error);
std::string fail_words(const sync::Fail& fail);
// Runs a command's body (already on the blocking pool); a body that ends abnormally answers
// "the sync task failed ({})".
command::Outcome blocking(const std::function<command::Outcome()>& body);

// ---- the commands ----

struct Status {
    bool signed_in = false;
    std::string account;
    bool on = false, unlocked = false, remembered = false;
    std::string last_run;
    bool can_remember = false;
    std::size_t stranded = 0;
    command::Json to_json() const;
};

struct SetUp {
    std::optional<std::string> recovery_key;
    std::optional<std::string> note;
    command::Json to_json() const;
};

command::Outcome sync_status(App& app, bool check);
command::Outcome sync_run(App& app, const command::Json& appearances);
command::Outcome sync_setup(App& app, const std::string& passphrase, bool recovery,
                            bool remember_key);
command::Outcome sync_unlock(App& app, const std::string& secret, bool recovery, bool remember_key);
command::Outcome sync_unlock_old(App& app, const std::string& passphrase);
command::Outcome sync_change_passphrase(App& app, const std::string& passphrase);
command::Outcome sync_new_recovery(App& app);
command::Outcome sync_turn_off(App& app, bool delete_account_copy);
command::Outcome sync_lock(App& app);
command::Outcome cert_sync_set(App& app, const std::string& id, bool on);

// The rows: sync_lock and cert_sync_set on the window's thread, the rest on the blocking pool.
command::Table commands();

}  // namespace tavoombra::sync_cmds
