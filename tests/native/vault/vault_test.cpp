// The golden fixture and the round trips of the vault's operations.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "support.hpp"

using namespace tavo_vault;
using namespace vault_test;

namespace {

// The path is fixed when the tests are built, so they run from any working directory. If the file
// is missing, parsing the failed stream throws and the test fails.
nlohmann::json golden() {
    std::ifstream in(TAVO_SOURCE_DIR "/tests/fixtures/vault/golden.json");
    return nlohmann::json::parse(in);
}

bool same(const VaultKey& a, const VaultKey& b) { return to_hex(a.span()) == to_hex(b.span()); }

// A failed unlock is recorded without ending the test, and an empty key is returned so that the
// caller can go on to its own comparison.
VaultKey unlocked(const VaultRecord& r, Secret s) {
    auto k = unlock(r, s);
    // The message is built only when the check fails, so error() is not called on a success.
    EXPECT_TRUE(k) << text(k.error());
    return k ? std::move(*k) : VaultKey{};
}

}  // namespace

// Built by an earlier build at the application's costs: every later build must open it
// byte for byte, which holds the fixed labels, salt and info in place.
TEST(Golden, EarlierVaultAndItemStillOpen) {
    const auto g = golden();
    // The record is stored as a string inside the fixture, not as a nested object, which keeps its
    // exact bytes for the comparison below.
    const std::string text = g["record"];
    auto record = parse_record(text);
    ASSERT_TRUE(record);
    // Parsing and writing again must give the same bytes, so a change in key order, spacing or
    // number format shows up here.
    EXPECT_EQ(record_json(*record), text);
    // Also means that the passphrase unlock below runs at the application's full costs and not at
    // kCheap.
    EXPECT_EQ(record->kdf.settings(), kdf::kAppSettings);

    auto by_passphrase = unlock(*record, Secret::passphrase(g["passphrase"]));
    ASSERT_TRUE(by_passphrase);
    EXPECT_EQ(to_hex(by_passphrase->span()), g["vaultKey"]);
    // The recovery key is a second way to the same vault key, so both results are compared with
    // one stored value.
    auto by_recovery = unlock(*record, Secret::recovery_key(g["recoveryKey"]));
    ASSERT_TRUE(by_recovery);
    EXPECT_EQ(to_hex(by_recovery->span()), g["vaultKey"]);

    const auto& item = g["item"];
    // Kind, id and revision are bound into the envelope, so they must be the ones it was sealed
    // with. The temporary strings live until the call returns.
    auto plain =
        open_item(*by_passphrase, item["kind"].get<std::string>(), item["id"].get<std::string>(),
                  item["rev"].get<std::uint64_t>(), item["envelope"].get<std::string>());
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), item["plaintext"]);
}

TEST(RoundTrip, CreateThenUnlockEitherWay) {
    const Created& c = vault_with_recovery();
    ASSERT_TRUE(c.recovery_key);
    // Six groups of four and one of two make 26 symbols. At 5 bits each they hold 130 bits: a
    // 128-bit key and 2 spare bits.
    EXPECT_TRUE(std::regex_match(std::string(c.recovery_key->view()),
                                 std::regex("([A-Z2-7]{4}-){6}[A-Z2-7]{2}")));
    EXPECT_TRUE(std::regex_match(
        c.record.vault_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                      "[0-9a-f]{12}")));
    // Lengths in base64 without padding: 22 characters hold the 16-byte salt, 16 hold a 12-byte
    // nonce, and 64 hold 48 bytes, the 32-byte vault key and its 16-byte tag.
    EXPECT_EQ(c.record.kdf.salt.size(), 22u);
    EXPECT_EQ(c.record.wrap.nonce.size(), 16u);
    EXPECT_EQ(c.record.wrap.ct.size(), 64u);
    ASSERT_TRUE(c.record.recovery);
    // As long as the passphrase wrap, because both seal the same vault key.
    EXPECT_EQ(c.record.recovery->ct.size(), 64u);

    EXPECT_TRUE(same(unlocked(c.record, Secret::passphrase("first passphrase")), c.key));
    std::string lower(c.recovery_key->view());
    // Typing the recovery key in small letters must work. The cast to unsigned char is needed
    // because tolower is undefined for negative values.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(same(unlocked(c.record, Secret::recovery_key(lower)), c.key));
}

TEST(RoundTrip, RecordTextIsCompactOrderedAndStable) {
    const Created& c = vault_with_recovery();
    const auto text = record_json(c.record);
    // No value in a record contains a blank, so a blank could only come from formatting.
    EXPECT_EQ(text.find(' '), std::string::npos);
    // The ordered type is essential here: the plain one sorts keys by name and would hide the
    // order in the text.
    const auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "vault_id", "kdf", "wrap", "recovery"}));
    keys.clear();
    for (auto& [k, v] : j["kdf"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"alg", "m", "t", "p", "salt"}));
    keys.clear();
    for (auto& [k, v] : j["wrap"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "alg", "nonce", "ct"}));

    auto back = parse_record(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(record_json(*back), text);
}

TEST(RoundTrip, WithoutRecoveryKeyAndAttachingOneLater) {
    auto c = create_vault("no recovery yet", false, kCheap);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->recovery_key);
    // Without a recovery key the entry is left out entirely, not written as null, though
    // parse_record accepts both.
    EXPECT_EQ(record_json(c->record).find("recovery"), std::string::npos);

    // Updates the record it is given and returns the new key's text, unlike new_recovery_key,
    // which returns a new record.
    auto text = attach_recovery(c->record, c->key);
    ASSERT_TRUE(text);
    // Goes through the JSON text, so the test covers what would be stored and not just the object
    // in memory.
    auto reread = parse_record(record_json(c->record));
    ASSERT_TRUE(reread);
    EXPECT_TRUE(same(unlocked(*reread, Secret::recovery_key(std::string(text->view()))), c->key));
}

TEST(RoundTrip, ChangePassphraseKeepsIdRecoveryAndItems) {
    const Created& c = vault_with_recovery();
    // The vault's id serves as the item id, since any lower-case UUID will do.
    auto item = seal_item(c.key, kKindIdentity, c.record.vault_id, 1, bytes_of("p12 bytes"));
    ASSERT_TRUE(item);

    auto changed = change_passphrase(c.record, c.key, "second passphrase", kCheap);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->vault_id, c.record.vault_id);
    // A new passphrase gets a new salt, so nothing derived from the old one carries over.
    EXPECT_NE(changed->kdf.salt, c.record.kdf.salt);
    ASSERT_TRUE(changed->recovery);
    // The recovery wrap seals the vault key under the recovery key and is bound to the vault id.
    // Neither changes, so it is kept as it is.
    EXPECT_EQ(changed->recovery->ct, c.record.recovery->ct);

    auto key = unlocked(*changed, Secret::passphrase("second passphrase"));
    EXPECT_TRUE(same(key, c.key));
    EXPECT_EQ(failure(unlock(*changed, Secret::passphrase("first passphrase"))),
              Error::WrongSecret);
    EXPECT_TRUE(
        same(unlocked(*changed, Secret::recovery_key(std::string(c.recovery_key->view()))), c.key));
    // Opened with the key taken from the changed record: items are sealed under the vault key, so
    // they need no resealing.
    EXPECT_TRUE(open_item(key, kKindIdentity, c.record.vault_id, 1, *item));
}

TEST(RoundTrip, NewRecoveryKeyRetiresTheOldOne) {
    const Created& c = vault_with_recovery();
    // Kept to prove that new_recovery_key leaves the record it was given untouched.
    const std::string before = record_json(c.record);
    auto rekeyed = new_recovery_key(c.record, c.key);
    ASSERT_TRUE(rekeyed);
    EXPECT_EQ(record_json(c.record), before);
    EXPECT_NE(rekeyed->recovery_key.view(), c.recovery_key->view());

    const std::string old_key(c.recovery_key->view());
    // The old key is still well-formed, so the error is WrongSecret and not NotRecoveryKey.
    EXPECT_EQ(failure(unlock(rekeyed->record, Secret::recovery_key(old_key))), Error::WrongSecret);
    EXPECT_TRUE(same(
        unlocked(rekeyed->record, Secret::recovery_key(std::string(rekeyed->recovery_key.view()))),
        c.key));
    // The passphrase wrap is carried over, so the passphrase goes on working without being asked
    // for.
    EXPECT_EQ(rekeyed->record.wrap.ct, c.record.wrap.ct);
}

TEST(RoundTrip, ItemsOpenOnlyForTheirKindIdAndRevision) {
    const Created& c = vault_with_recovery();
    const std::string id = *new_item_id();
    const std::string other_id = *new_item_id();
    for (auto kind : {kKindIdentity, kKindAppearance}) {
        auto body = seal_item(c.key, kind, id, 3, bytes_of("payload"));
        ASSERT_TRUE(body);
        auto plain = open_item(c.key, kind, id, 3, *body);
        ASSERT_TRUE(plain);
        EXPECT_EQ(std::string(plain->begin(), plain->end()), "payload");
        auto other_kind = kind == kKindIdentity ? kKindAppearance : kKindIdentity;
        // Each of the four calls below changes one bound value and leaves the rest right, so every
        // value is shown to count by itself.
        EXPECT_EQ(failure(open_item(c.key, kind, id, 2, *body)), Error::WrongSecret);
        EXPECT_EQ(failure(open_item(c.key, kind, id, 4, *body)), Error::WrongSecret);
        EXPECT_EQ(failure(open_item(c.key, other_kind, id, 3, *body)), Error::WrongSecret);
        EXPECT_EQ(failure(open_item(c.key, kind, other_id, 3, *body)), Error::WrongSecret);
    }
    // Covers two limits at once: the largest 64-bit revision and an empty plaintext.
    auto big_rev = seal_item(c.key, kKindAppearance, id, UINT64_MAX, {});
    ASSERT_TRUE(big_rev);
    auto empty = open_item(c.key, kKindAppearance, id, UINT64_MAX, *big_rev);
    // Success with no bytes is different from a failure, so the result is checked before its
    // content.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Pins the bound text itself: the parts are joined by bars and the revision is written in
    // decimal. Any change to it would make items sealed earlier fail to open.
    EXPECT_EQ(item_aad(kKindAppearance, id, 10), "tavo-vault-1|appearance|" + id + "|10");
}

TEST(RoundTrip, EverySealingTakesAFreshNonce) {
    const Created& c = vault_with_recovery();
    std::set<std::string> nonces, texts;
    for (int i = 0; i < 20; ++i) {
        // Key, kind, id, revision and content are the same in each round, so only the nonce can
        // make the envelopes differ.
        auto body = seal_item(c.key, kKindAppearance, c.record.vault_id, 1, bytes_of("same"));
        ASSERT_TRUE(body);
        texts.insert(*body);
        nonces.insert(nlohmann::json::parse(*body)["nonce"].get<std::string>());
    }
    // A set drops duplicates, so a single repeat would leave fewer than 20.
    EXPECT_EQ(texts.size(), 20u);
    EXPECT_EQ(nonces.size(), 20u);
}

TEST(RoundTrip, IdsAreVersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = uuid();
        ASSERT_TRUE(id);
        EXPECT_TRUE(is_item_id(*id));
        // Eight digits, a dash, four digits and a dash put the version digit at index 14; five
        // characters on, index 19 holds the variant.
        EXPECT_EQ((*id)[14], '4');
        EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 50u);

    struct Case {
        const char* text;
        bool ok;
    };
    // The refused texts each miss the shape in one way: upper case, 35 or 37 characters, a digit
    // in place of the first dash, a character that is not hex, or nothing at all.
    const Case cases[] = {
        {"00000000-0000-0000-0000-000000000000", true},
        {"abcdef01-2345-6789-abcd-ef0123456789", true},  // version and variant not tested
        {"ABCDEF01-2345-6789-abcd-ef0123456789", false},
        {"abcdef01-2345-6789-abcd-ef012345678", false},
        {"abcdef01-2345-6789-abcd-ef01234567890", false},
        {"abcdef0112345-6789-abcd-ef0123456789", false},
        {"abcdef01-2345-6789-abcd-ef012345678g", false},
        {"{bcdef01-2345-6789-abcd-ef0123456789", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_item_id(c.text), c.ok) << c.text;
}

TEST(Secrets, MovedFromHoldersAreWiped) {
    auto c = create_vault("a passphrase here", true, kCheap);
    ASSERT_TRUE(c);
    VaultKey moved = std::move(c->key);
    // The moved-from key still has its 32 bytes, now all zero, so no second copy of the secret
    // stays behind.
    EXPECT_EQ(to_hex(c->key.span()), std::string(64, '0'));
    EXPECT_NE(to_hex(moved.span()), std::string(64, '0'));
    auto copy = moved.clone();
    EXPECT_TRUE(same(copy, moved));

    SecretText text = std::move(*c->recovery_key);
    // Moving out of the optional's value leaves the optional itself filled, so the emptied holder
    // can still be looked at.
    EXPECT_TRUE(c->recovery_key->view().empty());
    EXPECT_EQ(text.view().size(), 32u);
}
