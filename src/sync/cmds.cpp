/*
 * Carries out the page's sync commands, from setting up and unlocking a vault to running a pass
 * and turning sync off. They share the device's State, the key found by current_key and the
 * account reached through remote. A command that changes the account's vault does so first and
 * touches the device's state only once the account has accepted, so a refusal leaves the device as
 * it was. The table at the end ties each command to its name, its arguments and where it runs.
 */
#include "sync/cmds.hpp"

#include "signing/cmds.hpp"
#include "signin_cmds.hpp"
#include "signing/certs_detail.hpp"
#include "tavo-signin/settings.hpp"
#include "tavo-vault/vault.hpp"

namespace tavoombra::sync_cmds {

namespace account = tavo_signin::account;
using command::Json;
using command::Outcome;
using signing::certs::Store;

namespace {

Outcome vault_failed(tavo_vault::Error e) { return tavo::fail(vault_words(e)); }
Outcome remote_failed(const sync::Fail& f) { return tavo::fail(fail_words(f)); }
Outcome done(const tavo::Status& s) {
    if (!s) return s.failure();
    return command::null();
}

// An outcome of a pass that did not start: the styles come back as they were sent.
Outcome not_run(const Json& appearances, std::string state, std::string message) {
    sync::Outcome out;
    out.state = std::move(state);
    out.message = std::move(message);
    out.appearances = appearances;
    return command::value(out.to_json());
}

// "word:sentence" as the page splits it; a text without ":" is an "error".
Outcome not_run(const Json& appearances, const std::string& words) {
    // Only the first colon splits, so the sentence may hold more: "locked:Note: enter it" gives
    // the state "locked" and the message "Note: enter it".
    const auto colon = words.find(':');
    if (colon == std::string::npos) return not_run(appearances, "error", words);
    return not_run(appearances, words.substr(0, colon), words.substr(colon + 1));
}

// The account's vault record, read and parsed.
struct AccountVault {
    sync::VaultText text;
    tavo_vault::VaultRecord record;
};

tavo::Result<AccountVault> account_vault(sync::Remote& remote) {
    auto got = remote.get_vault();
    if (!got) return tavo::fail(fail_words(got.fail()));
    auto parsed = tavo_vault::parse_record(got->record);
    if (!parsed) return tavo::fail(vault_words(parsed.error()));
    // Both forms are kept because callers need both: rekey_finish sends the text's rev back, and
    // sync_unlock stores the record exactly as received.
    return AccountVault{std::move(got.value()), std::move(*parsed)};
}

// What a re-keying command works on: the account's record of the vault this device holds the
// key of, with the remote to send the new record to.
struct Rekey {
    std::unique_ptr<sync::http::Http> remote;
    AccountVault vault;
    VaultKey key;
};

tavo::Result<Rekey> rekey_start(App& app) {
    State state = read_state(app);
    // Looked for before the account is contacted, so a locked device is told so without a request.
    auto key = current_key(app, state);
    if (!key) return tavo::fail(kLocked);
    auto rem = remote(app);
    if (!rem) return rem.failure();
    auto vault = account_vault(**rem);
    if (!vault) return vault.failure();
    // The key belongs to the vault in this device's state. If the account now holds another vault,
    // that key must not be used to make a new record for it.
    if (!state.vault_id || *state.vault_id != vault->record.vault_id)
        return tavo::fail(kSetUpElsewhere);
    return Rekey{std::move(*rem), std::move(*vault), std::move(*key)};
}

// Sends the new record over the one it was made from and keeps it in sync.json (unless the
// device has moved to another vault meanwhile).
tavo::Status rekey_finish(App& app, Rekey& rekey, const tavo_vault::VaultRecord& made) {
    const std::string text = tavo_vault::record_json(made);
    // The rev is the one the record was read with, which ties the new record to the version it
    // replaces. If the account refuses it, the device's state is not touched.
    auto put = rekey.remote->put_vault(rekey.vault.text.rev, text);
    if (!put) return tavo::fail(fail_words(put.fail()));
    return update_state(app, [&](State& now) {
        // Compared with the state as it is now, not as rekey_start read it. An empty vault_id is
        // unequal too, so a device turned off meanwhile does not get the record back.
        if (now.vault_id != made.vault_id) return false;
        now.record = text;
        return true;
    });
}

tavo_vault::Secret secret_of(const std::string& text, bool recovery) {
    return recovery ? tavo_vault::Secret::recovery_key(text) : tavo_vault::Secret::passphrase(text);
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json Status::to_json() const {
    Json j;
    j["signedIn"] = signed_in;
    j["account"] = account;
    j["on"] = on;
    j["unlocked"] = unlocked;
    j["remembered"] = remembered;
    j["lastRun"] = last_run;
    j["canRemember"] = can_remember;
    j["stranded"] = stranded;
    return j;
}

Json SetUp::to_json() const {
    Json j;
    j["recoveryKey"] = text_or_null(recovery_key);
    j["note"] = text_or_null(note);
    return j;
}

Outcome sync_status(App& app, bool check) {
    const State state = read_state(app);
    auto path = tavo_signin::settings::settings_path(app);
    if (!path) return path.failure();
    Vault& vault = vault_of(app);
    const auto reach = signin_cmds::account_reach(vault.keyring());
    Status s;
    s.signed_in = account::signed_in_at(*path, reach);
    if (check && s.signed_in) {
        auto who = account::whoami_at(*path, reach);
        // Only a plain 401 overrides the local answer. A failed request or another status leaves
        // signed_in as it was, so being offline does not look like being signed out.
        if (who && who->status == 401) s.signed_in = false;
        // value() with a null default covers a missing name and one of the wrong type in a single
        // test, without throwing.
        if (who && who->status == 200 && who->body.is_object() &&
            who->body.value("username", nlohmann::json()).is_string())
            s.account = who->body["username"].get<std::string>();
    }
    s.on = state.vault_id.has_value();
    if (s.on) {
        auto secret = vault.keyring().get(entry_of(*state.vault_id));
        s.remembered = secret.has_value();
        // Only the presence of the entry matters here, so the key read from the keyring is wiped
        // at once.
        if (secret) signing::certs::detail::wipe(*secret);
        s.unlocked = current_key(app, state).has_value();
    }
    s.can_remember = !signing::keychain::switched_off();
    // A store that does not open leaves `stranded` at its default instead of failing the whole
    // status.
    if (auto store = open_store(app)) s.stranded = (*store)->stranded().size();
    s.last_run = state.last_run;
    return command::value(s.to_json());
}

Outcome sync_run(App& app, const Json& appearances) {
    Vault& vault = vault_of(app);
    // Held until the function returns, so the state is read, used by the pass and saved under one
    // lock. Reading the state before taking it could start from what another pass is about to
    // replace.
    auto running = vault.run_lock.lock();
    if (!running) return running.failure();
    State state = read_state(app);
    // Sync being off, a missing key and an unreachable remote are answers, not failures: the page
    // gets its styles back with a state word. The lock, the store and saving the result do fail
    // the command.
    if (!state.vault_id) return not_run(appearances, "off", "");
    auto key = current_key(app, state);
    if (!key) return not_run(appearances, "locked", kEnterPassphrase);
    auto rem = remote(app);
    if (!rem) return not_run(appearances, rem.error());
    auto store = open_store(app);
    if (!store) return store.failure();
    // sync::run works on `state` itself, so this copy is what keep_pass compares the result with,
    // and what vault_changed is given when the account's vault turned out to be another.
    const State before = state;
    sync::Outcome out = sync::run(**rem, *key, state, **store, appearances, device_name());
    if (out.state == "vault-changed") vault_changed(app, before);
    if (auto kept = keep_pass(app, before, state); !kept) return kept.failure();
    return command::value(out.to_json());
}

Outcome sync_setup(App& app, const std::string& passphrase, bool recovery, bool remember_key) {
    auto rem = remote(app);
    if (!rem) return rem.failure();
    auto made = tavo_vault::create_vault(passphrase, recovery, kCost);
    if (!made) return vault_failed(made.error());
    const std::string text = tavo_vault::record_json(made->record);
    // Revision 0 says that no vault is expected in the account. A revision conflict therefore
    // means one exists already, and is told apart from other failures before the general case.
    auto put = (*rem)->put_vault(0, text);
    if (!put && put.fail().is<sync::Rev>()) return tavo::fail(kExists);
    if (!put) return remote_failed(put.fail());
    State state = read_state(app);
    SetUp answer;
    // Whatever remember reports goes into the answer as a note; it does not stop the set-up, since
    // the account has the vault by now.
    if (remember_key) answer.note = remember(app, made->record.vault_id, made->key);
    if (auto in = arrived(app, state, made->record.vault_id, text, made->key); !in)
        return in.failure();
    // Handed over only after the account and the device have both taken the vault. Without a
    // recovery key the page gets null.
    if (made->recovery_key) answer.recovery_key = std::string(made->recovery_key->view());
    return command::value(answer.to_json());
}

Outcome sync_unlock(App& app, const std::string& secret, bool recovery, bool remember_key) {
    auto rem = remote(app);
    if (!rem) return rem.failure();
    auto vault = account_vault(**rem);
    if (!vault) return vault.failure();
    // The secret is tried on the record just fetched from the account. A wrong one ends the
    // command here, before anything is remembered or written.
    auto key = tavo_vault::unlock(vault->record, secret_of(secret, recovery));
    if (!key) return vault_failed(key.error());
    State state = read_state(app);
    std::optional<std::string> note;
    const std::string& id = vault->record.vault_id;
    if (remember_key) note = remember(app, id, *key);
    // Stores the record text as the account sent it, not one written anew from the parsed form.
    if (auto in = arrived(app, state, id, vault->text.record, *key); !in) return in.failure();
    return command::value(text_or_null(note));
}

Outcome sync_unlock_old(App& app, const std::string& passphrase) {
    State state = read_state(app);
    // The vault in use must be unlocked before an old one is tried.
    if (!current_key(app, state)) return tavo::fail(kLocked);
    auto store = open_store(app);
    if (!store) return store.failure();
    std::size_t count = 0;
    bool opened = false;
    // The passphrase is tried on every old record, as several may share it. Records that do not
    // parse or do not open are passed over, so one bad record does not block the rest.
    for (const auto& [vault_id, text] : state.old) {
        auto record = tavo_vault::parse_record(text);
        // A record kept under another vault's id opens nothing of that vault.
        if (!record || record->vault_id != vault_id) continue;
        auto key = tavo_vault::unlock(*record, tavo_vault::Secret::passphrase(passphrase));
        if (!key) continue;
        opened = true;
        count += rewrap_from(**store, vault_id, *key);
    }
    // `opened` is kept apart from `count`: a passphrase that fits but finds nothing to rewrap
    // answers 0, not an error. Two vaults giving 3 and 1 answer 4.
    if (!opened) return tavo::fail(kOldWrong);
    auto written = update_state(app, [&](State& now) {
        // Pruning works on the state as it is at the time of writing, not on the copy read at the
        // start, so changes made during the slow unlocking are kept.
        prune_old(**store, now);
        return true;
    });
    if (!written) return written.failure();
    return command::value(count);
}

Outcome sync_change_passphrase(App& app, const std::string& passphrase) {
    auto rekey = rekey_start(app);
    if (!rekey) return rekey.failure();
    // Works from the key already held, so the old passphrase is not asked for.
    auto changed =
        tavo_vault::change_passphrase(rekey->vault.record, rekey->key, passphrase, kCost);
    if (!changed) return vault_failed(changed.error());
    return done(rekey_finish(app, *rekey, *changed));
}

Outcome sync_new_recovery(App& app) {
    auto rekey = rekey_start(app);
    if (!rekey) return rekey.failure();
    auto made = tavo_vault::new_recovery_key(rekey->vault.record, rekey->key);
    if (!made) return vault_failed(made.error());
    // The new recovery key is shown only once its record is stored. Shown earlier, it could be
    // written down by the user although the account never took the record it opens.
    if (auto kept = rekey_finish(app, *rekey, made->record); !kept) return kept.failure();
    return command::value(std::string(made->recovery_key.view()));
}

Outcome sync_turn_off(App& app, bool delete_account_copy) {
    // The account's copy goes first: if it cannot be deleted, the command stops with sync still on
    // and can be repeated.
    if (delete_account_copy) {
        auto rem = remote(app);
        if (!rem) return rem.failure();
        if (auto gone = (*rem)->delete_vault(); !gone) return remote_failed(gone.fail());
    }
    State state = read_state(app);
    // Has to run before the new state is built, because state.old is the one part carried over.
    // Everything else, last_run included, returns to its default.
    set_aside(app, state);
    if (state.vault_id) vault_of(app).keyring().forget(entry_of(*state.vault_id));
    State off;
    off.old = state.old;
    if (auto written = write_state(app, off); !written) return written.failure();
    // Comes after the write, so a state that could not be saved does not also lose the key in use.
    drop_key(app);
    return command::null();
}

Outcome sync_lock(App& app) {
    const State state = read_state(app);
    // The keyring entry goes as well as the key in use. vault_id stays in the state, so
    // sync_status still reports sync as on.
    if (state.vault_id) vault_of(app).keyring().forget(entry_of(*state.vault_id));
    drop_key(app);
    return command::null();
}

Outcome cert_sync_set(App& app, const std::string& id, bool on) {
    auto store = open_store(app);
    if (!store) return store.failure();
    // The record is read, changed in one member and written back, so the certificate's other sync
    // facts survive. The flag is stored the other way round: on = true becomes off = false.
    auto meta = (*store)->sync_meta(id);
    if (!meta) return meta.failure();
    meta->off = !on;
    return done((*store)->set_sync_meta(id, *meta));
}

command::Table commands() {
    using namespace command;
    using command::boolean;
    // The blocking rows hand their whole body to the runner.
    auto pooled = [](auto body) {
        // `body` is copied into the handler, which lives on in the table after this function has
        // returned.
        return [body](Args& a) { return blocking([&] { return body(a); }); };
    };
    // The names declared in a row must be the ones its handler reads, such as "rememberKey". The
    // two Runs::sync rows skip the runner, as neither command contacts the account.
    return {
        {"sync_status", Runs::pool, {app(), state("vault"), boolean("check")}, pooled([](Args& a) {
             return sync_status(a.app(), a.boolean("check"));
         })},
        {"sync_run", Runs::pool, {app(), state("vault"), list("appearances")}, pooled([](Args& a) {
             return sync_run(a.app(), a.json("appearances"));
         })},
        {"sync_setup",
         Runs::pool,
         {app(), state("vault"), str("passphrase"), boolean("recovery"), boolean("rememberKey")},
         pooled([](Args& a) {
             return sync_setup(a.app(), a.str("passphrase"), a.boolean("recovery"),
                               a.boolean("rememberKey"));
         })},
        {"sync_unlock",
         Runs::pool,
         {app(), state("vault"), str("secret"), boolean("recovery"), boolean("rememberKey")},
         pooled([](Args& a) {
             return sync_unlock(a.app(), a.str("secret"), a.boolean("recovery"),
                                a.boolean("rememberKey"));
         })},
        {"sync_unlock_old",
         Runs::pool,
         {app(), state("vault"), str("passphrase")},
         pooled([](Args& a) { return sync_unlock_old(a.app(), a.str("passphrase")); })},
        {"sync_change_passphrase",
         Runs::pool,
         {app(), state("vault"), str("passphrase")},
         pooled([](Args& a) { return sync_change_passphrase(a.app(), a.str("passphrase")); })},
        {"sync_new_recovery", Runs::pool, {app(), state("vault")}, pooled([](Args& a) {
             return sync_new_recovery(a.app());
         })},
        {"sync_turn_off",
         Runs::pool,
         {app(), state("vault"), boolean("deleteAccountCopy")},
         pooled([](Args& a) { return sync_turn_off(a.app(), a.boolean("deleteAccountCopy")); })},
        {"sync_lock",
         Runs::sync,
         {app(), state("vault")},
         [](Args& a) { return sync_lock(a.app()); }},
        {"cert_sync_set",
         Runs::sync,
         {app(), state("certs"), str("id"), boolean("on")},
         [](Args& a) { return cert_sync_set(a.app(), a.str("id"), a.boolean("on")); }},
    };
}

}  // namespace tavoombra::sync_cmds
