// The vault key: remembered in the keyring, held in memory, handed to a real certificate store,
// set aside and re-wrapped when another vault arrives.
#include <gtest/gtest.h>

#include "device.hpp"
#include "helpers.hpp"
#include "signing/cmds.hpp"
#include "tavo-vault/b64.hpp"
#include "tavo-vault/vault.hpp"

namespace sync_test {
namespace {

namespace sync = tavoombra::sync;
namespace certs = tavoombra::signing::certs;
using sync::State;
using tavo_vault::VaultKey;

constexpr const char* kA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kB = "bbbbbbbb-0000-4000-8000-000000000002";

// A key of 32 equal bytes, so different fills give keys that are easy to tell apart.
VaultKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(fill);
    return VaultKey(std::span<const std::uint8_t, 32>(bytes));
}

// Keys are compared through their base64 text throughout these tests.
std::string text_of(const VaultKey& k) { return tavo_vault::b64::encode(k.span()); }

TEST(RememberedKey, DecodeRules) {
    const std::string good = text_of(key_of(7));
    // One byte under and one over the 32 a key needs; both are well-formed base64, so length alone
    // must rule them out.
    const std::string short_key = tavo_vault::b64::encode(std::vector<std::uint8_t>(31, 7));
    const std::string long_key = tavo_vault::b64::encode(std::vector<std::uint8_t>(33, 7));
    std::string standard = good;
    for (char& c : standard)
        if (c == '-') c = '+';
    struct Case {
        std::string secret;
        bool key;
    };
    // Whitespace around the secret is trimmed, but padding is refused. For the changed last
    // character: the final two bytes 07 07 encode as "Bwc", where c is 28 and its two low bits are
    // zero. H is 7, with both low bits set, so the text is not the one form that encodes those
    // bytes.
    const Case cases[] = {
        {good, true},
        {"  " + good + "\n", true},
        {good + "=", false},
        {short_key, false},
        {long_key, false},
        {good.substr(0, 42) + "H", false},  // unused bits set in the last character
        {"not base64 at all!", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A new device for each case, so a key decoded earlier cannot answer for a later secret.
        Device d;
        // `put` returns an error or nothing, so false means it was stored. The empty case is
        // stored as one space, which makes it a blank entry and not a missing one.
        ASSERT_FALSE(d.keyring->put(sync_cmds::entry_of(kA), c.secret.empty() ? " " : c.secret));
        auto got = sync_cmds::remembered_key(d.app, kA);
        EXPECT_EQ(got.has_value(), c.key) << c.secret;
        if (got) EXPECT_EQ(text_of(*got), good);
        EXPECT_TRUE(d.keyring->peek(sync_cmds::entry_of(kA))) << "the entry stays";
    }
}

TEST(RememberedKey, RememberAndTheSwitch) {
    Device d;
    // `remember` returns the error words, or nothing on success, so false is the good result here.
    EXPECT_FALSE(sync_cmds::remember(d.app, kA, key_of(3)));
    EXPECT_EQ(d.keyring->peek("sync-vault-" + std::string(kA)), text_of(key_of(3)));
    // 32 bytes are 256 bits; at six bits a character that takes 43 characters without padding.
    EXPECT_EQ(text_of(key_of(3)).size(), 43u);
    ASSERT_TRUE(sync_cmds::remembered_key(d.app, kA));
    d.keyring->refuse("The keyring is away.");
    EXPECT_EQ(sync_cmds::remember(d.app, kB, key_of(3)), "The keyring is away.");
    // The refusal is lifted before the switch is tested, so the error that follows comes from the
    // switch and not from the keyring.
    d.keyring->refuse(std::nullopt);
    suite_test::EnvScope env;
    env.set("TAVO_OMBRA_KEYRING", "off");
    // The entry for this vault was stored above and has not been removed; with the keyring
    // switched off it is simply not used.
    EXPECT_FALSE(sync_cmds::remembered_key(d.app, kA));
    EXPECT_EQ(sync_cmds::remember(d.app, kB, key_of(3)), keychain::kTurnedOff);
}

TEST(DeviceName, FromTheEnvironmentElseTheHostnameFile) {
    suite_test::TempDir dir;
    struct Case {
        std::optional<std::string> computername;
        std::optional<std::string> hostname_file;
        std::string name;
    };
    // A variable that is set decides the name even when it is blank: "   " gives "this device"
    // although the file says "host". The file counts when the variable is unset, and a blank or
    // missing file then gives the fallback.
    const Case cases[] = {
        {"  desk  ", "host\n", "desk"},
        {"   ", "host\n", "this device"},
        {std::nullopt, "host\n", "host"},
        {std::nullopt, " \n", "this device"},
        {std::nullopt, std::nullopt, "this device"},
    };
    for (const auto& c : cases) {
        suite_test::EnvScope env;
        env.set("COMPUTERNAME", c.computername);
        const fs::path file = dir / "hostname";
        // Removes the file of the case before, so that the last case really runs without one.
        fs::remove(file);
        if (c.hostname_file) suite_test::write_file(file, *c.hostname_file);
        EXPECT_EQ(sync_cmds::device_name(file), c.name);
    }
}

TEST(VaultWords, ByError) {
    using tavo_vault::Error;
    // "wrong:" and "short:" in front of the words tell the kinds of error apart. The refusal of
    // key settings below carries no such prefix, so code that splits these texts must cope with
    // plain words too.
    EXPECT_EQ(sync_cmds::vault_words(Error::WrongSecret),
              "wrong:That does not open your synced signatures. Check it and try again.");
    EXPECT_EQ(sync_cmds::vault_words(Error::ShortPassphrase),
              "short:The sync passphrase needs at least 8 characters.");
    EXPECT_EQ(sync_cmds::vault_words(Error::NoRecoveryKey),
              "wrong:Your synced signatures were set up without a recovery key.");
    EXPECT_EQ(sync_cmds::vault_words(Error::NotRecoveryKey),
              "wrong:That is not a recovery key. It is 26 letters and digits in groups of four.");
    EXPECT_EQ(sync_cmds::vault_words(Error::KdfRefused),
              "The sync vault could not be used (the vault asks for key settings this app will "
              "not use).");
}

// One device with a real store and an identity that came from the account under vault A.
struct Keys : ::testing::Test {
    Device d;
    std::shared_ptr<certs::Store> store;
    std::string identity;

    // A fatal failure here makes the test framework skip the test body, so the tests can use
    // `store` without checking it.
    void SetUp() override {
        auto s = sync_cmds::open_store(d.app);
        ASSERT_TRUE(s) << s.error();
        store = *s;
    }
    void synced_identity_under_a() {
        // Comes before the identity is kept: `keep_synced` is given neither a password nor a key,
        // so the store must have A's key by then.
        ASSERT_TRUE(sync_cmds::keep_key(d.app, kA, key_of(1)));
        auto key = certs_test::p256();
        certs::SyncMeta meta;
        meta.uuid = *tavo_vault::new_item_id();
        auto kept = store->keep_synced(certs_test::pkcs8(key.get()),
                                       {certs_test::simple_cert("Robin", key.get())}, meta);
        ASSERT_TRUE(kept) << kept.error();
        identity = kept->id;
    }
    // Built in memory and not written to disk; a test that needs it in the file writes it or hands
    // it to a function that does.
    State on_a() {
        State s;
        s.vault_id = kA;
        s.record = "record of A";
        s.known = {"k1"};
        return s;
    }
    // Reads the set-aside slot under its lock. The three levels are the lock attempt, the guard
    // and the optional key inside it. The key is cloned so that the result stays valid after the
    // lock is released on return.
    std::optional<sync_cmds::KeyOf> aside() {
        auto slot = d.vault().aside.lock();
        if (!slot || !**slot) return std::nullopt;
        return sync_cmds::KeyOf{(**slot)->vault_id, (**slot)->key.clone()};
    }
};

TEST_F(Keys, CurrentKeyOnlyForTheVaultTheStateNames) {
    State s = on_a();
    EXPECT_FALSE(sync_cmds::current_key(d.app, s));
    ASSERT_TRUE(sync_cmds::keep_key(d.app, kB, key_of(2)));
    // A key in memory counts only when its vault matches the state's; using B's key for A would
    // fail to open A's items.
    EXPECT_FALSE(sync_cmds::current_key(d.app, s)) << "the key in memory is B's";
    ASSERT_FALSE(sync_cmds::remember(d.app, kA, key_of(1)));
    auto k = sync_cmds::current_key(d.app, s);
    ASSERT_TRUE(k);
    EXPECT_EQ(text_of(*k), text_of(key_of(1)));
    // Now in memory: found without the keyring.
    d.keyring->forget(sync_cmds::entry_of(kA));
    // The keyring entry is gone, so this succeeds only because the lookup above also put the key
    // in memory.
    EXPECT_TRUE(sync_cmds::current_key(d.app, s));
    EXPECT_FALSE(sync_cmds::current_key(d.app, State{}));
    sync_cmds::write_state(d.app, s);
    sync_cmds::drop_key(d.app);
    // The key is now in neither place: dropped from memory here, removed from the keyring earlier.
    EXPECT_FALSE(sync_cmds::current_key(d.app, s));
}

TEST_F(Keys, KeepKeyWithoutAStoreChangesNothing) {
    // An application with an empty data path, given its own certificate and vault objects so that
    // the missing folder is what fails.
    tavoombra::App nowhere({d.dir / "config", fs::path()}, nullptr);
    nowhere.manage("certs", std::make_shared<tavoombra::sign_cmds::Certs>());
    nowhere.manage("vault", std::make_shared<sync_cmds::Vault>(d.keyring));
    EXPECT_EQ(sync_cmds::keep_key(nowhere, kA, key_of(1)).error(),
              "The application's data folder is not known.");
    // The slot stays empty after the failure, so memory does not claim a key that the store was
    // never given.
    EXPECT_FALSE(sync_cmds::slot_key(nowhere.state<sync_cmds::Vault>("vault")->key, kA));
}

TEST_F(Keys, SetAsideMovesTheRecordAndTheKey) {
    State s = on_a();
    // An older record under the same vault id shows that setting aside replaces it with the
    // current one.
    s.old[kA] = "an older record of A";
    ASSERT_TRUE(sync_cmds::keep_key(d.app, kA, key_of(1)));
    sync_cmds::set_aside(d.app, s);
    EXPECT_FALSE(s.record);
    EXPECT_EQ(s.old[kA], "record of A");
    // Setting aside moves the record out but leaves the vault id alone; naming the new vault is a
    // separate step.
    EXPECT_EQ(s.vault_id, kA);
    auto held = aside();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->vault_id, kA);
    EXPECT_EQ(text_of(held->key), text_of(key_of(1)));
}

TEST_F(Keys, ArrivedWithTheSameVaultReplacesOnlyTheRecord) {
    // Remembered first, so the last check can show that an arrival of the same vault does not
    // forget its entry.
    ASSERT_FALSE(sync_cmds::remember(d.app, kA, key_of(1)));
    State s = on_a();
    ASSERT_TRUE(sync_cmds::arrived(d.app, s, kA, "new record of A", key_of(1)));
    State read = sync_cmds::read_state(d.app);
    EXPECT_EQ(read.record, "new record of A");
    // The vault is the same, so its item ids still hold and are kept; contrast the new vault
    // below, where they are cleared.
    EXPECT_EQ(read.known, std::set<std::string>{"k1"});
    EXPECT_TRUE(read.old.empty());
    EXPECT_FALSE(aside());
    EXPECT_TRUE(d.keyring->peek(sync_cmds::entry_of(kA)));
}

TEST_F(Keys, ANewVaultRewrapsIdentitiesOfTheOldOneWhenItsKeyIsAtHand) {
    synced_identity_under_a();
    // The key is already in memory from the helper. The keyring entry is added so that forgetting
    // the replaced vault can be seen.
    ASSERT_FALSE(sync_cmds::remember(d.app, kA, key_of(1)));
    State s = on_a();
    ASSERT_TRUE(sync_cmds::arrived(d.app, s, kB, "record of B", key_of(2)));
    EXPECT_FALSE(d.keyring->peek(sync_cmds::entry_of(kA))) << "the replaced vault is forgotten";
    EXPECT_TRUE(store->stranded().empty());
    EXPECT_TRUE(store->key_and_certs(identity)) << "opens under B's key";
    const std::string text = suite_test::read_file(d.dir / "data" / "sync.json");
    // The raw text is searched because an empty `old` is left out of the file. With the identity
    // re-wrapped under B, nothing needs A's record any longer.
    EXPECT_EQ(text.find("\"old\""), std::string::npos);
    State read = sync_cmds::read_state(d.app);
    EXPECT_EQ(read.vault_id, kB);
    // The ids belonged to items of A. Kept under B, they would look like synced items that the new
    // vault lacks.
    EXPECT_TRUE(read.known.empty());
    EXPECT_EQ(read.record, "record of B");
}

TEST_F(Keys, ANewVaultWithTheOldKeyUnknownKeepsTheOldRecord) {
    synced_identity_under_a();
    // The aside slot starts with a third vault's key. Since A's key cannot be found, the arrival
    // has nothing to put there and must not clear what it holds.
    sync_cmds::put_aside(d.vault(), "cccccccc-0000-4000-8000-000000000003", key_of(9));
    // The key of A is neither in memory nor remembered.
    ASSERT_TRUE(sync_cmds::keep_key(d.app, kB, key_of(2)));
    State s = on_a();
    ASSERT_TRUE(sync_cmds::arrived(d.app, s, kB, "record of B", key_of(2)));
    auto held = aside();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->vault_id, "cccccccc-0000-4000-8000-000000000003") << "aside kept what it held";
    ASSERT_EQ(store->stranded().size(), 1u);
    // The record stays under `old` while an identity still depends on A's key.
    EXPECT_EQ(sync_cmds::read_state(d.app).old.at(kA), "record of A");
    // The right key, once at hand, re-wraps it.
    EXPECT_EQ(sync_cmds::rewrap_from(*store, kA, key_of(5)), 0u) << "a wrong key re-wraps nothing";
    // The result is the number of identities re-wrapped: key 5 gives 0 and leaves the identity
    // stranded, key 1 gives 1 and empties the list.
    EXPECT_EQ(sync_cmds::rewrap_from(*store, kA, key_of(1)), 1u);
    EXPECT_TRUE(store->stranded().empty());
}

}  // namespace
}  // namespace sync_test
