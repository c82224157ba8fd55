// The sync commands through their rows, two devices of one account against the fake account
// site, each with its own folders, certificate store and keyring in memory.
#include <gtest/gtest.h>

#include "command_table.hpp"
#include "device.hpp"
#include "helpers.hpp"
#include "sync/cmds.hpp"
#include "tavo-vault/vault.hpp"

namespace sync_test {
namespace {

using nlohmann::json;
namespace certs = tavoombra::signing::certs;
namespace account = tavo_signin::account;
using tavoombra::command::Runs;
using T = tavoombra::command::Type;

constexpr const char* kPass = "correct horse battery";
constexpr const char* kOtherPass = "another long passphrase";
// The text before the colon is a short code, the rest the sentence. This one answers input that
// does not have the shape of a key; kWrong answers a well-formed secret that does not open the
// vault.
const std::string kNotARecoveryKey =
    "wrong:That is not a recovery key. It is 26 letters and digits in groups of four.";
const std::string kWrong =
    "wrong:That does not open your synced signatures. Check it and try again.";

// Most rows run on the pool; locking and the switch for one certificate run as sync. A parameter
// that moves or changes its type fails here, before a page would notice.
TEST(SyncRows, NamesThreadsAndArguments) {
    suite_test::expect_rows(
        sync_cmds::commands(),
        {
            {"sync_status", Runs::pool, {{T::app, ""}, {T::state, "vault"}, {T::boolean, "check"}}},
            {"sync_run", Runs::pool, {{T::app, ""}, {T::state, "vault"}, {T::list, "appearances"}}},
            {"sync_setup",
             Runs::pool,
             {{T::app, ""},
              {T::state, "vault"},
              {T::string, "passphrase"},
              {T::boolean, "recovery"},
              {T::boolean, "rememberKey"}}},
            {"sync_unlock",
             Runs::pool,
             {{T::app, ""},
              {T::state, "vault"},
              {T::string, "secret"},
              {T::boolean, "recovery"},
              {T::boolean, "rememberKey"}}},
            {"sync_unlock_old",
             Runs::pool,
             {{T::app, ""}, {T::state, "vault"}, {T::string, "passphrase"}}},
            {"sync_change_passphrase",
             Runs::pool,
             {{T::app, ""}, {T::state, "vault"}, {T::string, "passphrase"}}},
            {"sync_new_recovery", Runs::pool, {{T::app, ""}, {T::state, "vault"}}},
            {"sync_turn_off",
             Runs::pool,
             {{T::app, ""}, {T::state, "vault"}, {T::boolean, "deleteAccountCopy"}}},
            {"sync_lock", Runs::sync, {{T::app, ""}, {T::state, "vault"}}},
            {"cert_sync_set",
             Runs::sync,
             {{T::app, ""}, {T::state, "certs"}, {T::string, "id"}, {T::boolean, "on"}}},
        });
    // Every one of them is in the program's one table.
    std::set<std::string_view> names;
    // Guards against a row that works in these tests but was not added to the program's table.
    for (const auto& row : tavoombra::command_table()) names.insert(row.name);
    for (const auto& row : sync_cmds::commands()) EXPECT_TRUE(names.count(row.name)) << row.name;
}

// Two devices share one site and one token. The site is declared before them, so it is destroyed
// after them and is still there while they go.
struct Sync : ::testing::Test {
    FakeSite site;
    std::string token = fresh_token();
    Device a, b;
    suite_test::EnvScope env;

    void SetUp() override {
        // Unset first, so that a value from the surrounding shell cannot switch the keyring off
        // for the tests.
        env.set("TAVO_OMBRA_KEYRING", std::nullopt);
        a.sign_in(site, token);
        b.sign_in(site, token);
    }
    Json setup(Device& d, bool recovery = true, bool remember = false,
               const std::string& pass = kPass) {
        return d.value("sync_setup",
                       {{"passphrase", pass}, {"recovery", recovery}, {"rememberKey", remember}});
    }
    // Hands back the Result, unlike setup and status, because many tests expect a refusal here.
    tavo::Result<Json> unlock(Device& d, const std::string& secret, bool recovery = false,
                              bool remember = false) {
        return d.call("sync_unlock",
                      {{"secret", secret}, {"recovery", recovery}, {"rememberKey", remember}});
    }
    Json status(Device& d, bool check = false) {
        return d.value("sync_status", {{"check", check}});
    }
    // Returns a copy of what the site holds now; call it again after a change instead of keeping
    // the old one.
    json account_store() { return site.store()["robin@example.org"]; }
    // Works only while the account has a vault: without one the field is null, and turning null
    // into a string throws.
    std::string vault_id() { return account_store()["vault"]["record"]["vault_id"]; }
    fs::path state_file(Device& d) { return d.dir / "data" / "sync.json"; }
    // Empty when the keyring has no entry. The entry is named after the vault the account holds
    // now, so ask before that copy is deleted.
    std::string remembered(Device& d) {
        return d.keyring->peek(sync_cmds::entry_of(vault_id())).value_or("");
    }
    // Makes a new key with a matching certificate and keeps both in the device's store as a synced
    // identity under a new item id. It answers the store's own id, or an empty string after
    // recording a failure.
    std::string synced_identity(Device& d) {
        auto store = sync_cmds::open_store(d.app);
        auto key = certs_test::p256();
        certs::SyncMeta meta;
        meta.uuid = *tavo_vault::new_item_id();
        auto kept = (*store)->keep_synced(certs_test::pkcs8(key.get()),
                                          {certs_test::simple_cert("Robin", key.get())}, meta);
        EXPECT_TRUE(kept) << kept.error();
        return kept ? kept->id : "";
    }
};

TEST_F(Sync, StatusBeforeSyncIsSetUp) {
    Device out;
    // Compares the text, so the order of the fields is fixed as well as their values.
    EXPECT_EQ(status(out).dump(),
              R"({"signedIn":false,"account":"","on":false,"unlocked":false,"remembered":false,)"
              R"("lastRun":"","canRemember":true,"stranded":0})");
    // A stored token is enough to count as signed in. The account's name is known only from the
    // site, so it stays empty until a check is asked for.
    EXPECT_EQ(status(a)["signedIn"], true);
    EXPECT_EQ(status(a)["account"], "");
    EXPECT_TRUE(site.log_of("/api/whoami/").empty()) << "no check, no request";
    EXPECT_EQ(status(a, true)["account"], "robin@example.org");

    // A dropped connection says nothing about the token, so the device stays signed in and only
    // the name is missing.
    site.fault(json::array({{{"route", "/api/whoami/"}, {"close", true}}}));
    auto offline = status(a, true);
    EXPECT_EQ(offline["signedIn"], true);
    EXPECT_EQ(offline["account"], "");

    // The value is compared with its letter case: "Off" does not switch the keyring off, "off"
    // does.
    env.set("TAVO_OMBRA_KEYRING", "Off");
    EXPECT_EQ(status(out)["canRemember"], true);
    env.set("TAVO_OMBRA_KEYRING", "off");
    EXPECT_EQ(status(out)["canRemember"], false);
    env.set("TAVO_OMBRA_KEYRING", std::nullopt);

    // Unlike the dropped connection, a 401 is the site's answer about the token, so the device is
    // signed out and the entry removed.
    site.fault(
        json::array({{{"route", "/api/whoami/"}, {"status", 401}, {"body", json::object()}}}));
    EXPECT_EQ(status(a, true)["signedIn"], false);
    EXPECT_FALSE(a.keyring->peek(account::kEntry)) << "the refused token is forgotten";
}

TEST_F(Sync, SetUpSendsTheRecordAndUnlocksThisDevice) {
    auto made = setup(a, true, true);
    ASSERT_TRUE(made["recoveryKey"].is_string());
    // 26 characters in groups of four make seven groups, the last with two; six separators bring
    // the text to 26 + 6 = 32.
    EXPECT_EQ(made["recoveryKey"].get<std::string>().size(), 32u);
    EXPECT_EQ(made["note"], nullptr);
    const std::string id = vault_id();
    EXPECT_EQ(account_store()["vault"]["rev"], 1);
    EXPECT_EQ(sync_cmds::read_state(a.app).vault_id, id);
    // The local copy is kept as JSON text; parsing it first makes the comparison independent of
    // spacing and key order.
    EXPECT_EQ(json::parse(*sync_cmds::read_state(a.app).record),
              account_store()["vault"]["record"]);
    EXPECT_EQ(remembered(a).size(), 43u);
    EXPECT_EQ(suite_test::mode_of(state_file(a)), 0600u);
    auto s = status(a);
    EXPECT_EQ(s["on"], true);
    EXPECT_EQ(s["unlocked"], true);
    EXPECT_EQ(s["remembered"], true);
    // With the keyring off, its entry no longer counts as remembered, but the key held in memory
    // goes on working.
    env.set("TAVO_OMBRA_KEYRING", "off");
    s = status(a);
    EXPECT_EQ(s["remembered"], false);
    EXPECT_EQ(s["unlocked"], true) << "still in memory";
    EXPECT_EQ(s["canRemember"], false);
    env.set("TAVO_OMBRA_KEYRING", std::nullopt);

    // The other device meets the vault that is there.
    EXPECT_EQ(
        b.error("sync_setup", {{"passphrase", kPass}, {"recovery", false}, {"rememberKey", false}}),
        sync_cmds::kExists);
    // A refused set-up must not tie the second device to the vault it met.
    EXPECT_FALSE(sync_cmds::read_state(b.app).vault_id);
}

TEST_F(Sync, SetUpRefusals) {
    Device out;
    // The passphrase is too short as well, so this fixes the order of the checks: signing in comes
    // first.
    EXPECT_EQ(out.error("sync_setup",
                        {{"passphrase", "short"}, {"recovery", false}, {"rememberKey", false}}),
              sync_cmds::kSignIn);
    // Seven characters, one below the minimum of eight.
    EXPECT_EQ(a.error("sync_setup",
                      {{"passphrase", "seven77"}, {"recovery", false}, {"rememberKey", false}}),
              "short:The sync passphrase needs at least 8 characters.");
    // The number 1 is not taken for true; the parameter check rejects it before the command runs.
    EXPECT_EQ(
        a.error("sync_setup", {{"passphrase", kPass}, {"recovery", 1}, {"rememberKey", false}})
            .rfind("invalid args `recovery`", 0),
        0u);
    // The site's 413 with the word quota becomes a coded sentence the page can show.
    site.fault(json::array(
        {{{"route", "/api/signatures/vault/"}, {"status", 413}, {"body", {{"error", "quota"}}}}}));
    EXPECT_EQ(
        a.error("sync_setup", {{"passphrase", kPass}, {"recovery", false}, {"rememberKey", false}}),
        "quota:Your account has no room for more signatures.");
    // The state is not written when the account refuses the record, so this device does not
    // believe in a vault that is not there.
    EXPECT_FALSE(sync_cmds::read_state(a.app).vault_id);

    // The same call goes through once the fault is used up, so the refused attempt left nothing in
    // the way. Without a recovery key the field is null, not absent.
    auto plain = setup(a, false, false);
    EXPECT_EQ(plain.dump(), R"({"recoveryKey":null,"note":null})");
    EXPECT_EQ(remembered(a), "");
}

TEST_F(Sync, AKeyringThatRefusesBecomesTheNote) {
    // Signs in step by step because the keyring has to refuse before the token arrives.
    Device c;
    ASSERT_TRUE(tavo_signin::settings::set_at(c.settings(), "accountSite", site.url()));
    c.keyring->refuse("The keyring is away.");
    const std::string verifier = "verifier-0123456789-0123456789-0123456789";
    // The same verifier goes to the site and into the exchange. The exchange succeeds even though
    // the keyring refuses.
    ASSERT_TRUE(account::exchange_at(c.settings(), site.code_for(verifier), verifier, c.reach()));
    // Being unable to remember the key does not undo the set-up: the reason comes back in note,
    // and the key stays usable in memory.
    EXPECT_EQ(setup(c, false, true)["note"], "The keyring is away.");
    EXPECT_EQ(status(c)["unlocked"], true);
    (void)account::forget(c.settings(), c.reach());
}

TEST_F(Sync, UnlockWithThePassphraseOrTheRecoveryKey) {
    const std::string recovery = setup(a)["recoveryKey"];
    EXPECT_EQ(unlock(b, "not the passphrase").error(), kWrong);
    // A passphrase sent as a recovery key gets the message about the shape, not the one about a
    // wrong secret.
    EXPECT_EQ(unlock(b, kPass, true).error(), kNotARecoveryKey);
    EXPECT_FALSE(sync_cmds::read_state(b.app).vault_id) << "a failed unlock writes nothing";
    auto opened = unlock(b, kPass);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, nullptr);
    EXPECT_EQ(status(b)["unlocked"], true);
    EXPECT_EQ(status(b)["remembered"], false);
    // Unlocking brings the account's record onto this device as well, just as set-up did on the
    // first one.
    EXPECT_EQ(json::parse(*sync_cmds::read_state(b.app).record),
              account_store()["vault"]["record"]);

    Device c;
    c.sign_in(site, token);
    std::string typed = recovery;
    // Lower case must open the vault too, as people type the key by hand.
    for (char& ch : typed) ch = static_cast<char>(std::tolower(ch));
    auto recovered = unlock(c, typed, true, true);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(remembered(c).size(), 43u);
    EXPECT_EQ(sync_cmds::read_state(c.app).vault_id, vault_id());
}

TEST_F(Sync, UnlockRefusals) {
    // No device has set up a vault yet, so the account has nothing to unlock.
    EXPECT_EQ(unlock(b, kPass).error(),
              "vault-gone:Your account no longer has the signatures you synced.");
    setup(a, false);
    // Six groups of four and one of two are 26 characters, so the shape passes; the refusal is
    // about the vault, which was set up without a recovery key.
    EXPECT_EQ(unlock(b, "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA", true).error(),
              "wrong:Your synced signatures were set up without a recovery key.");
    // The site answers with success but a record of another form, so the refusal has to come from
    // reading the record, not from the status.
    site.fault(json::array({{{"route", "/api/signatures/vault/"},
                             {"status", 200},
                             {"body", {{"record", {{"v", 2}}}, {"rev", 1}}}}}));
    EXPECT_EQ(unlock(b, kPass).error(),
              "The sync vault could not be used (not a vault this app can read).");
    Device out;
    EXPECT_EQ(unlock(out, kPass).error(), sync_cmds::kSignIn);
}

TEST_F(Sync, ChangeThePassphrase) {
    setup(a);
    ASSERT_TRUE(unlock(b, kPass));
    ASSERT_TRUE(a.call("sync_change_passphrase", {{"passphrase", kOtherPass}}));
    // The same vault goes from revision 1 to 2; the change replaces the record and does not set up
    // a second vault.
    EXPECT_EQ(account_store()["vault"]["rev"], 2);
    EXPECT_EQ(json::parse(*sync_cmds::read_state(a.app).record),
              account_store()["vault"]["record"]);
    // A device that never held the key shows which passphrase opens the record now: the old one
    // fails and the new one works.
    Device c;
    c.sign_in(site, token);
    EXPECT_EQ(unlock(c, kPass).error(), kWrong);
    EXPECT_TRUE(unlock(c, kOtherPass));

    // Another device changed it in between: the account refuses the stale revision.
    site.fault(json::array({{{"route", "/api/signatures/vault/"},
                             {"method", "POST"},
                             {"status", 409},
                             {"body", {{"error", "rev"}, {"rev", 3}}}}}));
    // The conflict is reported, not retried, so the other device's change is not overwritten.
    EXPECT_EQ(b.error("sync_change_passphrase", {{"passphrase", "a third passphrase"}}),
              "rev:Another device changed this at the same time.");
    EXPECT_EQ(b.error("sync_change_passphrase", {{"passphrase", "short"}}),
              "short:The sync passphrase needs at least 8 characters.");

    // Signed in but never unlocked: there is no key in memory that a new passphrase could protect.
    Device locked;
    locked.sign_in(site, token);
    EXPECT_EQ(locked.error("sync_change_passphrase", {{"passphrase", kOtherPass}}),
              sync_cmds::kLocked);
}

TEST_F(Sync, ARekeyOfAVaultSetUpAgainElsewhereIsRefused) {
    setup(a);
    ASSERT_TRUE(unlock(b, kPass));
    // The second device removes the shared vault and sets up another under a different passphrase,
    // while the first still holds the key and state of the old one.
    ASSERT_TRUE(b.call("sync_turn_off", {{"deleteAccountCopy", true}}));
    setup(b, true, false, kOtherPass);
    // The old key must not be written over the new vault's record, which would shut out the device
    // that made it.
    EXPECT_EQ(a.error("sync_change_passphrase", {{"passphrase", kOtherPass}}),
              sync_cmds::kSetUpElsewhere);
    EXPECT_EQ(a.error("sync_new_recovery"), sync_cmds::kSetUpElsewhere);
}

TEST_F(Sync, ANewRecoveryKeyReplacesTheOldOne) {
    const std::string first = setup(a)["recoveryKey"];
    auto second = a.call("sync_new_recovery");
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(second->is_string());
    EXPECT_NE(second->get<std::string>(), first);
    // Still well formed, so the answer is that it does not open the vault, not that it is no
    // recovery key.
    EXPECT_EQ(unlock(b, first, true).error(), kWrong);
    EXPECT_TRUE(unlock(b, second->get<std::string>(), true));
    EXPECT_TRUE(unlock(b, kPass)) << "the passphrase still opens it";
}

TEST_F(Sync, TurnOffKeepsOrDeletesTheAccountCopy) {
    setup(a, true, true);
    const std::string id = vault_id();
    // The connection drops while the account copy is being deleted. Turning sync off locally
    // anyway would leave a copy the person asked to have removed.
    site.fault(json::array({{{"route", "/api/signatures/vault/delete/"}, {"close", true}}}));
    EXPECT_EQ(a.error("sync_turn_off", {{"deleteAccountCopy", true}}),
              "offline:Could not reach the account site.");
    EXPECT_EQ(status(a)["on"], true) << "sync stays on";

    ASSERT_TRUE(a.call("sync_turn_off", {{"deleteAccountCopy", false}}));
    // Without the delete flag the account keeps the very same vault.
    EXPECT_EQ(account_store()["vault"]["record"]["vault_id"], id);
    auto off = sync_cmds::read_state(a.app);
    EXPECT_FALSE(off.vault_id);
    EXPECT_FALSE(off.record);
    EXPECT_TRUE(off.known.empty());
    // The vault is filed under old by its id, so that identities wrapped with its key can still be
    // brought back.
    EXPECT_EQ(off.old.count(id), 1u);
    EXPECT_FALSE(a.keyring->peek(sync_cmds::entry_of(id)));
    auto s = status(a);
    EXPECT_EQ(s["on"], false);
    EXPECT_EQ(s["unlocked"], false);

    // The kept account copy lets the same device join again with the same passphrase.
    ASSERT_TRUE(unlock(a, kPass));
    ASSERT_TRUE(a.call("sync_turn_off", {{"deleteAccountCopy", true}}));
    EXPECT_EQ(account_store()["vault"], nullptr);
    EXPECT_EQ(status(a)["on"], false);
}

TEST_F(Sync, LockForgetsTheKeyEverywhere) {
    setup(a, false, true);
    EXPECT_TRUE(a.call("sync_lock"));
    EXPECT_TRUE(a.call("sync_lock")) << "twice in a row";
    auto s = status(a);
    // Locking drops the key from memory and from the keyring but keeps the vault's record, so sync
    // is still on and asks for the passphrase.
    EXPECT_EQ(s["on"], true);
    EXPECT_EQ(s["unlocked"], false);
    EXPECT_EQ(s["remembered"], false);
    EXPECT_EQ(a.error("sync_new_recovery"), sync_cmds::kLocked);
    Device out;
    EXPECT_TRUE(out.call("sync_lock")) << "never fails";
}

TEST_F(Sync, AfterAnotherVaultWasFoundARememberedKeyComesBack) {
    setup(a, false, true);
    const std::string before = suite_test::read_file(state_file(a));
    // Called directly with the state unchanged, to see what it does to the keys alone: the file
    // must stay the same byte for byte.
    sync_cmds::vault_changed(a.app, sync_cmds::read_state(a.app));
    EXPECT_EQ(suite_test::read_file(state_file(a)), before);
    // The key has left the active slot and waits in aside together with its vault's id.
    EXPECT_FALSE(sync_cmds::slot_key(a.vault().key, vault_id()));
    {
        // The block ends the guard on aside before status runs below.
        auto aside = a.vault().aside.lock();
        ASSERT_TRUE(aside && **aside);
        EXPECT_EQ((**aside)->vault_id, vault_id());
    }
    EXPECT_EQ(remembered(a).size(), 43u);
    // The slot was empty a moment ago, so the key has been found again for the vault in the state.
    EXPECT_EQ(status(a)["unlocked"], true);
}

TEST_F(Sync, ARememberedKeyUnlocksTheNextRun) {
    setup(a, false, true);
    // What the next run of the program finds: the keyring and sync.json, nothing in memory.
    a.app.manage("vault", std::make_shared<sync_cmds::Vault>(a.keyring));
    // The new Vault starts with no key in memory and is given the same keyring, so the answer
    // rests on the remembered entry.
    EXPECT_EQ(status(a)["unlocked"], true);
    // Making a recovery key needs the vault key itself, which proves more than the status flag
    // does.
    EXPECT_TRUE(a.call("sync_new_recovery"));
}

TEST_F(Sync, RunAnswersTheEarlySituationsAsOutcomes) {
    // The bare 7 is no style at all; getting the list back unchanged shows that an early end
    // neither filters nor repairs it.
    const Json styles = Json::array({{{"id", "s1"}, {"name", "Robin"}}, 7});
    auto outcome = [&](Device& d) { return d.value("sync_run", {{"appearances", styles}}); };
    // Off, locked, signed out and an unusable address are answers with a state, not errors, so the
    // page gets its styles back in these cases.
    auto off = outcome(a);
    EXPECT_EQ(off["state"], "off");
    EXPECT_EQ(off["message"], "");
    EXPECT_EQ(off["appearances"], styles);
    EXPECT_EQ(off["status"], Json::object());
    EXPECT_EQ(off["certificatesChanged"], false);

    setup(a);
    ASSERT_TRUE(a.call("sync_lock"));
    auto locked = outcome(a);
    EXPECT_EQ(locked["state"], "locked");
    EXPECT_EQ(locked["message"], "Enter your sync passphrase to sync on this device.");

    ASSERT_TRUE(unlock(a, kPass));
    // Taken after unlocking and before signing out, so a later difference could only come from the
    // run.
    const std::string before = suite_test::read_file(state_file(a));
    ASSERT_TRUE(tavo_signin::account::forget(a.settings(), a.reach()));
    auto signed_out = outcome(a);
    EXPECT_EQ(signed_out["state"], "signed-out");
    EXPECT_EQ(signed_out["message"], "Sign in to TavoStudio to sync your signatures.");
    EXPECT_EQ(signed_out["appearances"], styles);
    EXPECT_EQ(suite_test::read_file(state_file(a)), before) << "nothing written";

    ASSERT_TRUE(tavo_signin::settings::set_at(a.settings(), "accountSite", "http://10.0.0.9"));
    // A token is put in place for this address too; without it the run would stop at signed-out
    // and never reach the check of the address.
    keep_token(*a.keyring, "http://10.0.0.9", token);
    auto insecure = outcome(a);
    EXPECT_EQ(insecure["state"], "error");
    EXPECT_EQ(insecure["message"], tavo_signin::kNotSecure);
    // An argument of the wrong type is a real error, unlike the outcomes above.
    EXPECT_EQ(a.error("sync_run", {{"appearances", "none"}}).rfind("invalid args `appearances`", 0),
              0u);
}

TEST_F(Sync, OldIdentitiesComeBackWithTheOldPassphrase) {
    setup(a);
    // Wrapped with the first vault's key, which is about to be replaced.
    const std::string identity = synced_identity(a);
    ASSERT_TRUE(a.call("sync_turn_off", {{"deleteAccountCopy", true}}));
    // A new run of the program: the key of the turned-off vault is no longer in memory.
    a.app.manage("vault", std::make_shared<sync_cmds::Vault>(a.keyring));
    setup(a, false, false, kOtherPass);
    // The identity is still in the store, but its key belongs to the old vault, which nothing in
    // memory can open.
    EXPECT_EQ(status(a)["stranded"], 1);
    EXPECT_EQ(sync_cmds::read_state(a.app).old.size(), 1u);
    // The current vault's passphrase does not open the old one; the two are kept apart.
    EXPECT_EQ(a.error("sync_unlock_old", {{"passphrase", kOtherPass}}), sync_cmds::kOldWrong);
    auto count = a.call("sync_unlock_old", {{"passphrase", kPass}});
    ASSERT_TRUE(count) << count.error();
    // The answer is the number of identities brought back.
    EXPECT_EQ(*count, 1);
    EXPECT_EQ(status(a)["stranded"], 0);
    // With nothing left that needs it, the old vault's entry disappears from the file, so the
    // right passphrase is refused when tried again.
    EXPECT_EQ(suite_test::read_file(state_file(a)).find("\"old\""), std::string::npos);
    EXPECT_EQ(a.error("sync_unlock_old", {{"passphrase", kPass}}), sync_cmds::kOldWrong);
    EXPECT_TRUE((*sync_cmds::open_store(a.app))->key_and_certs(identity));

    ASSERT_TRUE(a.call("sync_lock"));
    // Checked before the passphrase: without the current key there is nothing to wrap an old
    // identity with.
    EXPECT_EQ(a.error("sync_unlock_old", {{"passphrase", kPass}}), sync_cmds::kLocked);
}

TEST_F(Sync, AnIdentityOfTheReplacedVaultIsRewrappedAtOnce) {
    setup(a);
    const std::string identity = synced_identity(a);
    ASSERT_TRUE(a.call("sync_turn_off", {{"deleteAccountCopy", true}}));
    // Same steps as the test before but within one run: the old key is still in memory, so set-up
    // moves the identity to the new vault without asking for the old passphrase.
    setup(a, false, false, kOtherPass);
    EXPECT_EQ(status(a)["stranded"], 0);
    EXPECT_TRUE((*sync_cmds::open_store(a.app))->key_and_certs(identity));
}

TEST_F(Sync, CertSyncSetSwitchesOneIdentity) {
    // An unknown id is refused even before sync has been set up.
    EXPECT_EQ(a.error("cert_sync_set", {{"id", "nope"}, {"on", false}}), certs::kNoSuchCertificate);
    setup(a);
    const std::string identity = synced_identity(a);
    ASSERT_TRUE(a.call("cert_sync_set", {{"id", identity}, {"on", false}}));
    // Opened once and kept across the second switch, so the last check also shows that an open
    // store sees a change made by the command.
    auto store = *sync_cmds::open_store(a.app);
    EXPECT_TRUE(store->sync_meta(identity)->off);
    EXPECT_TRUE(store->sync_meta(identity)->uuid) << "the rest of the record stays";
    ASSERT_TRUE(a.call("cert_sync_set", {{"id", identity}, {"on", true}}));
    EXPECT_FALSE(store->sync_meta(identity)->off);
}

}  // namespace
}  // namespace sync_test
