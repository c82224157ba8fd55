// How identities find their passwords: the state of each kind of identity as one table, then
// the rules around it (what is kept, what is forgotten, identities from the account).
#include <gtest/gtest.h>

#include <functional>

#include "helpers.hpp"

namespace certs_test {
namespace {

namespace fs = std::filesystem;

// The same text as the default password of StoreFixture::keep, so an identity made with
// f.keep("Own") opens with it.
const std::string kPassword = "password1";
const std::string kSomeId = "0123456789abcdef01234567";

// Fills the whole key with one byte, so key_of(1) and key_of(2) stand for the keys of two
// different vaults.
certs::VaultKey key_of(std::uint8_t b) {
    certs::VaultKey k{};
    k.fill(b);
    return k;
}

// An identity from the account, kept while vault v1 is unlocked.
std::string from_account(StoreFixture& f) {
    // The vault's key must be set before keep_synced, which encrypts the identity under a password
    // derived from it and answers kVaultLocked without it.
    f.store->set_vault("v1", key_of(1));
    PKey key = p256();
    // The 4 is the item's revision and "v1" its vault; the rewrap test below checks that the first
    // survives and the second changes.
    auto kept = f.store->keep_synced(pkcs8(key.get()), {simple_cert("Synced", key.get())},
                                     certs::SyncMeta{false, "item-1", 4, "v1"});
    // An ASSERT cannot be used in a function that returns a value, so a failure is thrown and ends
    // the calling test.
    if (!kept) throw std::runtime_error(kept.error());
    return kept->id;
}

struct StateCase {
    const char* what;
    // The function may replace f.store, which is how a case moves on to "the next run": the folder
    // and the keyring stay, while passwords and vault keys held in memory are gone.
    std::function<std::string(StoreFixture&)> setup;  // answers the identity's id
    bool unlocked, remembered, stranded, from_account;
    std::string opening;  // the error of opening without a password; empty when it opens
    bool remembered_after;
};

TEST(PasswordStates, EachKindOfIdentity) {
    const std::vector<StateCase> cases = {
        {"kept in an earlier run",
         [](StoreFixture& f) {
             auto id = f.keep("Own").id;
             f.store = f.fresh();
             return id;
         },
         false, false, false, false, certs::kLocked, false},
        {"kept in this run", [](StoreFixture& f) { return f.keep("Own").id; }, true, false, false,
         false, "", false},
        {"unlocked by typing its password",
         [](StoreFixture& f) {
             auto id = f.keep("Own").id;
             f.store = f.fresh();
             if (!f.store->unlock(id, kPassword, false)) throw std::runtime_error("unlock");
             return id;
         },
         true, false, false, false, "", false},
        {"remembered in the keyring",
         [](StoreFixture& f) {
             auto id = f.keep("Own", kPassword, true).id;
             f.store = f.fresh();
             return id;
         },
         true, true, false, false, "", true},
        {"remembered password gone stale",
         [](StoreFixture& f) {
             auto id = f.keep("Own").id;
             f.store = f.fresh();
             // The flags tell whether a password is at hand, not whether it works. This row
             // therefore expects unlocked and remembered to be true at first; opening then fails
             // with kWrongPassword and drops the bad entry, so remembered_after is false.
             f.keyring->put(id, "not the password");
             return id;
         },
         true, true, false, false, certs::kWrongPassword, false},
        {"locked again",
         [](StoreFixture& f) {
             auto id = f.keep("Own", kPassword, true).id;
             EXPECT_TRUE(f.store->lock(id).ok());
             return id;
         },
         false, false, false, false, certs::kLocked, false},
        {"from the account, vault key at hand", from_account, true, false, false, true, "", false},
        {"from the account, after lock",
         [](StoreFixture& f) {
             auto id = from_account(f);
             // Locking takes away passwords kept for the identity, but not the vault's key. The
             // password can be derived again at once, so this identity still counts as unlocked.
             EXPECT_TRUE(f.store->lock(id).ok());
             return id;
         },
         true, false, false, true, "", false},
        {"from the account, vault locked",
         [](StoreFixture& f) {
             auto id = from_account(f);
             // The vault is still v1 and only its key is missing, so the identity is locked but
             // not stranded: supplying the key again would open it.
             f.store->set_vault("v1", std::nullopt);
             return id;
         },
         false, false, false, true, certs::kVaultLockedAccount, false},
        {"stranded by a new vault",
         [](StoreFixture& f) {
             auto id = from_account(f);
             f.store->set_vault_id("v2");
             return id;
         },
         false, false, true, true, certs::kOldVault, false},
        {"stranded with the new vault's key at hand",
         [](StoreFixture& f) {
             auto id = from_account(f);
             // Holding a current key does not help here. The file's password was derived from the
             // key of v1, so it stays stranded until rewrap moves it to v2.
             f.store->set_vault("v2", key_of(2));
             return id;
         },
         false, false, true, true, certs::kOldVault, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        std::string id = c.setup(f);
        // The flags have to be read before open is called, because opening can itself change them
        // by forgetting a stale remembered password.
        auto i = f.store->identity(id);
        ASSERT_TRUE(i.ok()) << i.error();
        EXPECT_EQ(i->unlocked, c.unlocked);
        EXPECT_EQ(i->remembered, c.remembered);
        EXPECT_EQ(i->stranded, c.stranded);
        EXPECT_EQ(i->from_account, c.from_account);
        auto opened = f.store->open(id, std::nullopt);
        EXPECT_EQ(opened.ok() ? "" : opened.error(), c.opening);
        EXPECT_EQ(f.keyring->peek(id).has_value(), c.remembered_after);
        // A derived password never reaches the keyring or the cache.
        if (c.from_account) {
            EXPECT_EQ(f.keyring->size(), 0u);
        }
    }
}

TEST(Passwords, ATypedWrongPasswordLeavesTheRememberedOne) {
    StoreFixture f;
    auto id = f.keep("Own", kPassword, true).id;
    // A wrong password that was typed says nothing about the remembered one, so the entry stays.
    // Compare the stale case in the table, where the remembered password itself failed and was
    // dropped.
    EXPECT_EQ(f.store->unlock(id, "wrong password", false).error(), certs::kWrongPassword);
    EXPECT_EQ(f.keyring->peek(id), kPassword);
    EXPECT_TRUE(f.store->open(id, std::nullopt).ok());
}

TEST(Passwords, OnlyWhatTheUserTypedIsKeptOrRemembered) {
    StoreFixture f;
    auto id = from_account(f);
    // An empty password counts as none typed, so the store falls back on the derived one. That is
    // never offered to the keyring, even though remember is true, and no note is given about it.
    auto unlocked = f.store->unlock(id, "", true);
    ASSERT_TRUE(unlocked.ok()) << unlocked.error();
    EXPECT_FALSE(unlocked->note.has_value());
    ASSERT_TRUE(f.store->signer(id, "").ok());
    EXPECT_EQ(f.keyring->size(), 0u);
    // Taking the vault's key away leaves a cached password as the only way in, so the error below
    // shows that unlock and signer cached nothing.
    f.store->set_vault("v1", std::nullopt);
    // Had the derived password been cached, the identity would still open.
    EXPECT_EQ(f.store->open(id, std::nullopt).error(), certs::kVaultLockedAccount);

    // An identity of the user's own opened by its cached password, "remember" ticked with an
    // empty field: nothing was typed, nothing is remembered.
    auto own = f.keep("Own").id;
    ASSERT_TRUE(f.store->unlock(own, "", true).ok());
    EXPECT_FALSE(f.keyring->peek(own));
}

TEST(Passwords, SignerKeepsATypedPassword) {
    StoreFixture f;
    auto id = f.keep("Own").id;
    f.store = f.fresh();
    EXPECT_EQ(f.store->signer(id, std::nullopt).error(), certs::kLocked);
    EXPECT_EQ(f.store->key_and_certs(id).error(), certs::kLocked);
    // A password given to signer is kept in memory once it has opened the file. key_and_certs
    // takes no password and failed above, so its success at the end depends on this call.
    auto signer = f.store->signer(id, kPassword);
    ASSERT_TRUE(signer.ok()) << signer.error();
    EXPECT_EQ(signer->chain.size(), 1u);
    EXPECT_TRUE(signer->key.sign({1, 2, 3}).ok());
    EXPECT_TRUE(f.store->key_and_certs(id).ok());
}

TEST(Passwords, ADamagedFileDoesNotCostTheRememberedPassword) {
    StoreFixture f;
    auto id = f.keep("Own", kPassword, true).id;
    fs::path p12 = f.store->folder() / (id + ".p12");
    Bytes whole = read_bytes(p12);
    // The first 100 bytes are not a complete PKCS#12 structure. The failure is thus reported as
    // damage and not as a wrong password, and only a wrong password costs the keyring entry.
    write_bytes(p12, Bytes(whole.begin(), whole.begin() + 100));
    auto opened = f.store->open(id, std::nullopt);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().rfind(
                  "The stored certificate file is damaged or of a kind Ombra cannot read (", 0),
              0u)
        << opened.error();
    EXPECT_EQ(f.keyring->peek(id), kPassword);
    EXPECT_TRUE(f.store->identity(id)->unlocked);
    // Restored, it opens with what was remembered all along.
    write_bytes(p12, whole);
    // A new store is used so that the password can only come from the keyring, not from the memory
    // of the store that kept the identity.
    EXPECT_TRUE(f.fresh()->open(id, std::nullopt).ok());
}

TEST(Passwords, TheFileIsReadOnlyOnceAPasswordIsFound) {
    StoreFixture f;
    // No file has this id, yet the first answer is kLocked: the search for a password comes first
    // and ends the call. The missing certificate is noticed only once a password is given.
    EXPECT_EQ(f.store->open(kSomeId, std::nullopt).error(), certs::kLocked);
    EXPECT_EQ(f.store->open(kSomeId, kPassword).error(), "There is no such certificate.");
}

TEST(Passwords, OpeningAnIdentityWithoutItsKey) {
    StoreFixture f;
    auto id = f.keep("Own").id;
    PKey key = p256();
    // A certificate-only file under the same password.
    Bytes only_cert = [&] {
        TempDir d;
        const Bytes der = simple_cert("Own", key.get());
        write_bytes(d.path() / "c.der", der);
        // openssl reads the password from the environment, which run's shell inherits, so the
        // guard has to stay until the last command is done. The returned bytes are read before the
        // guard and the folder are destroyed.
        EnvGuard pass("OMBRA_TEST_PASS", kPassword.c_str());
        run("openssl x509 -inform DER -in " + (d.path() / "c.der").string() + " -out " +
            (d.path() / "c.pem").string());
        run("openssl pkcs12 -export -nokeys -in " + (d.path() / "c.pem").string() +
            " -passout env:OMBRA_TEST_PASS -out " + (d.path() / "c.p12").string());
        return read_bytes(d.path() / "c.p12");
    }();
    ASSERT_FALSE(only_cert.empty());
    // The store still holds the password from keep, and the replacement file uses the same one.
    // Decryption therefore succeeds, and the missing key is what gets reported.
    write_bytes(f.store->folder() / (id + ".p12"), only_cert);
    EXPECT_EQ(f.store->open(id, std::nullopt).error(), "The stored certificate has lost its key.");
}

TEST(Vault, RewrapMovesAStrandedIdentityToTheCurrentVault) {
    StoreFixture f;
    auto id = from_account(f);
    f.store->set_vault("v2", key_of(2));
    auto stranded = f.store->stranded();
    ASSERT_EQ(stranded.size(), 1u);
    // Each entry pairs the identity with the vault its password was derived from, which tells the
    // caller whose key rewrap will need.
    EXPECT_EQ(stranded[0], std::make_pair(id, std::string("v1")));

    // The key passed to rewrap is that of the old vault; the new one comes from set_vault. A wrong
    // old key is refused and leaves the file as it was, so the next call with key_of(1) succeeds.
    EXPECT_EQ(f.store->rewrap(id, key_of(9)).error(), certs::kWrongPassphrase);
    ASSERT_TRUE(f.store->rewrap(id, key_of(1)).ok());
    EXPECT_TRUE(f.store->stranded().empty());
    auto i = f.store->identity(id);
    EXPECT_FALSE(i->stranded);
    EXPECT_TRUE(i->unlocked);
    EXPECT_TRUE(f.store->open(id, std::nullopt).ok());
    auto m = f.store->meta(id);
    EXPECT_EQ(m->derived_vault, "v2");
    EXPECT_EQ(m->sync.rev, 4u);  // everything else stays

    // Without the current key there is nothing to wrap it under.
    f.store->set_vault("v3", std::nullopt);
    // The identity now belongs to v2 and key_of(2) is its right old key, so the refusal is due to
    // v3 having no key at hand.
    EXPECT_EQ(f.store->rewrap(id, key_of(2)).error(), certs::kVaultLocked);
    auto own = f.keep("Own").id;
    EXPECT_EQ(f.store->rewrap(own, key_of(2)).error(),
              "This certificate did not come from the account.");
}

TEST(Vault, SettingTheSameIdKeepsTheKeyAnotherDropsIt) {
    StoreFixture f;
    auto id = from_account(f);
    f.store->set_vault_id("v1");
    EXPECT_TRUE(f.store->open(id, std::nullopt).ok());
    // With no current vault the identity is locked rather than stranded: the error is
    // kVaultLockedAccount, not kOldVault, since there is no other vault it could have been left
    // behind by.
    f.store->set_vault_id(std::nullopt);
    EXPECT_EQ(f.store->open(id, std::nullopt).error(), certs::kVaultLockedAccount);
}

TEST(Vault, KeepingFromTheAccountNeedsAnItemIdAndTheKey) {
    StoreFixture f;
    PKey key = p256();
    Bytes der = simple_cert("Synced", key.get());
    f.store->set_vault("v1", key_of(1));
    EXPECT_EQ(f.store->keep_synced(pkcs8(key.get()), {der}, certs::SyncMeta{}).error(),
              "the item has no id");
    PKey ed = ed25519();
    EXPECT_EQ(f.store->keep_synced(pkcs8(ed.get()), {der}, certs::SyncMeta{false, "u"}).error(),
              certs::kKeyRefused);
    f.store->set_vault("v1", std::nullopt);
    EXPECT_EQ(f.store->keep_synced(pkcs8(key.get()), {der}, certs::SyncMeta{false, "u"}).error(),
              certs::kVaultLocked);
    // Each refusal must come before anything is written, so after the three failed calls the store
    // is still empty.
    EXPECT_TRUE(f.store->list().empty());
}

TEST(DerivedPassword, IsFixedForeverAndUrlSafe) {
    certs::VaultKey k{};
    // The key is the bytes 0 to 31 in order, a fixed input that makes the expected text below
    // reproducible.
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
    std::string pw = certs::derived_password(k, "item-1");
    // Identities from the account open only under this exact value.
    EXPECT_EQ(pw, "HUDPrCP2Xpbz1PCDraYCctBnXXWqkCY8eFUB56KPz0E");
    EXPECT_EQ(pw.size(), 43u);
    for (char c : pw)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    // Both inputs count: another item under the same key, or another key for the same item, gives
    // a different password.
    EXPECT_NE(certs::derived_password(k, "item-2"), pw);
    EXPECT_NE(certs::derived_password(key_of(0), "item-1"), pw);
}

}  // namespace
}  // namespace certs_test
