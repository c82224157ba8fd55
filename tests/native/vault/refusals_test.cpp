// Every refusal of the vault, with the limit cases that must still pass beside them.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "tavo-vault/b64.hpp"

using namespace tavo_vault;
using namespace vault_test;

namespace {

using Json = nlohmann::ordered_json;
using Outcome = std::optional<Error>;

// The call is held back in a function, so building the table derives no keys; the work is done
// when the loop at the end of the test calls run.
struct Refusal {
    const char* name;
    std::function<Outcome()> run;
    Outcome want;  // nothing: must succeed
};

// The first call pays for making the vault and later ones share it. The reference is const: cases
// edit a copy or the JSON text, so no case can disturb the next.
const Created& vault() { return vault_with_recovery(); }
// Must stay equal to the passphrase that support.cpp creates the fixture with, or the cases that
// expect success or an error other than WrongSecret would fail.
std::string passphrase() { return "first passphrase"; }
// The optional key is read unchecked, which holds because the fixture is created with a recovery
// key. The text is 32 characters long: 26 symbols and 6 dashes.
std::string recovery() { return std::string(vault().recovery_key->view()); }

// The fixture's record text with one change made to its JSON.
std::string edited(const std::function<void(Json&)>& change) {
    // The ordered JSON type keeps the keys in their written order, so the new text differs from
    // the record's own only by the change.
    Json j = Json::parse(record_json(vault().record));
    change(j);
    return j.dump();
}

// Stops after parsing, which shows that a refusal comes from reading the record and not from a
// later unlock.
Outcome parse(const std::function<void(Json&)>& change) {
    return failure(parse_record(edited(change)));
}

// Parses the edited record (which must parse) and unlocks it.
Outcome unlock_edited(const std::function<void(Json&)>& change, Secret secret) {
    auto r = parse_record(edited(change));
    // A parse error is handed back as the outcome, so an expected Unreadable is met whether
    // parsing or unlocking reports it.
    if (!r) return r.error();
    return failure(unlock(*r, secret));
}

// The fixture's passphrase key, to seal a wrap envelope of another content.
Key passphrase_key_of(const VaultRecord& r) {
    // Salt and key are both dereferenced unchecked, so this needs a record whose salt decodes to
    // kSaltSize bytes and whose costs are accepted. The fixture's own record is such a one; a
    // record edited to be refused is not.
    auto salt = b64::decode(r.kdf.salt);
    return *kdf::passphrase_key(passphrase(),
                                std::span<const std::uint8_t, kSaltSize>(salt->data(), kSaltSize),
                                r.kdf.settings());
}

// The false asks for no recovery key. With the default costs a case tests the passphrase alone; a
// case about costs passes its own.
Outcome create(std::string passphrase, KdfSettings s = kCheap) {
    return failure(create_vault(passphrase, false, s));
}

// The vault key is already at hand, so nothing is unlocked first. The changed record is dropped
// and the fixture keeps its first passphrase.
Outcome change(std::string passphrase, KdfSettings s = kCheap) {
    return failure(change_passphrase(vault().record, vault().key, passphrase, s));
}

Outcome by_recovery(std::string text) {
    return failure(unlock(vault().record, Secret::recovery_key(std::move(text))));
}

// The content is filler, since these cases turn on kind, id and size. The revision is fixed at 1.
Outcome seal_sized(std::string_view kind, std::string_view id, std::size_t size) {
    return failure(seal_item(vault().key, kind, id, 1, tavo::Bytes(size, 'x')));
}

// A well-formed id in lower case; one case passes the same digits in upper case and expects
// BadItemId.
const std::string kId = "0f0e0d0c-0b0a-4908-8706-050403020100";

// Sealed at revision 3, which leaves a neighbour on either side: opening as 2 or as 4 must fail.
std::string item_body(std::size_t size = 5) {
    return *seal_item(vault().key, kKindAppearance, kId, 3, tavo::Bytes(size, 'i'));
}

// The defaults repeat what item_body seals with, so a case that passes one other argument fails
// for that argument alone.
Outcome open_body(std::string body, std::string_view kind = kKindAppearance,
                  std::string_view id = kId, std::uint64_t rev = 3) {
    return failure(open_item(vault().key, kind, id, rev, body));
}

// Changes the envelope while kind, id and revision still match, so the refusal comes from the
// envelope's own fields.
Outcome open_edited(const std::function<void(Json&)>& change) {
    Json j = Json::parse(item_body());
    change(j);
    return open_body(j.dump());
}

// Trailing blanks are legal JSON whitespace, so the text grows to an exact size and still parses.
// The text must not be longer than size already, because the unsigned subtraction would wrap
// round. The largest item fits: 524288 bytes and a 16-byte tag make 699072 base64 characters,
// below 786432.
std::string padded(std::string text, std::size_t size) {
    text.append(size - text.size(), ' ');
    return text;
}

// The last recovery symbol carries 3 bits and 2 spare zero bits; "5" (11101) sets one of them.
std::string with_last_symbol(char c) {
    std::string t = recovery();
    t.back() = c;
    return t;
}

// Appends whole strings, so a multi-byte character is never split: seven times "é" is 7 characters
// in 14 bytes.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Each row names one call and its exact error, so a refusal for another reason fails too. Rows
// with two faults pin the order of the checks: a bad id together with an oversized plaintext must
// report BadItemId, which a check of size first would turn into TooLarge.
TEST(Refusals, Table) {
    // Only the memory is out of range: 16384 lies below 19455, which is itself refused. The
    // lambdas that use it capture a copy, as it is a local of the test.
    const KdfSettings low_memory{16384, 2, 1};
    const Refusal cases[] = {
        // The passphrase counts Unicode scalar values, not bytes.
        {"create: 7 ASCII characters", [] { return create("seven77"); }, Error::ShortPassphrase},
        {"create: 7 two-byte characters (14 bytes)", [] { return create(repeat("é", 7)); },
         Error::ShortPassphrase},
        {"create: 7 four-byte characters (28 bytes)", [] { return create(repeat("😀", 7)); },
         Error::ShortPassphrase},
        {"create: 8 multi-byte characters", [] { return create(repeat("€", 8)); }, std::nullopt},
        {"create: short passphrase before bad settings",
         [] {
             // All three costs are too low as well, so ShortPassphrase can only come out if the
             // passphrase is checked before the settings.
             return create("short", {1, 1, 0});
         },
         Error::ShortPassphrase},
        {"change: 7 characters", [] { return change(repeat("ß", 7)); }, Error::ShortPassphrase},
        {"unlock: passphrase of any length, wrong",
         [] { return failure(unlock(vault().record, Secret::passphrase(""))); },
         Error::WrongSecret},
        {"unlock: wrong passphrase",
         [] { return failure(unlock(vault().record, Secret::passphrase("first passphrasE"))); },
         Error::WrongSecret},

        // Costs outside the accepted ranges, each bound and one past it.
        {"create: m 19455",
         [] {
             // One KiB short of 19 MiB (19 * 1024 = 19456). The 11-character passphrase passes,
             // which leaves the costs as the reason.
             return create("long enough", {19455, 2, 1});
         },
         Error::KdfRefused},
        {"create: m 262145",
         [] {
             // One KiB past 256 MiB (256 * 1024 = 262144).
             return create("long enough", {262145, 2, 1});
         },
         Error::KdfRefused},
        {"create: t 1",
         [] {
             // From here on memory stays at 19456, one above the refused 19455, so that the passes
             // or the lanes decide.
             return create("long enough", {19456, 1, 1});
         },
         Error::KdfRefused},
        {"create: t 11",
         [] {
             return create("long enough", {19456, 11, 1});
         },
         Error::KdfRefused},
        {"create: p 0",
         [] {
             // With t at 2 and m at 19456, the lanes are the only cost out of range; the next case
             // takes the other end with 5.
             return create("long enough", {19456, 2, 0});
         },
         Error::KdfRefused},
        {"create: p 5",
         [] {
             return create("long enough", {19456, 2, 5});
         },
         Error::KdfRefused},
        {"change: low memory", [=] { return change("long enough", low_memory); },
         Error::KdfRefused},
        {"passphrase_key: low memory",
         [=] {
             // The salt's content plays no part, because the call is refused for its costs.
             std::array<std::uint8_t, kSaltSize> salt{};
             // Calls the derivation directly, which shows that the cost limits hold there too and
             // not just through create_vault and change_passphrase.
             return failure(kdf::passphrase_key("long enough", salt, low_memory));
         },
         Error::KdfRefused},
        {"record with m 16384 parses", [] { return parse([](Json& j) { j["kdf"]["m"] = 16384; }); },
         std::nullopt},
        {"record with m 16384: passphrase refused",
         [] {
             // The case above shows that this record parses, so the refusal comes from unlocking.
             // The passphrase is the right one, and the error must be KdfRefused, not WrongSecret.
             return unlock_edited([](Json& j) { j["kdf"]["m"] = 16384; },
                                  Secret::passphrase(passphrase()));
         },
         Error::KdfRefused},
        {"record with m 16384: recovery key still unlocks",
         [] {
             // Unlocking by recovery key does not depend on the passphrase costs. If parse_record
             // refused such costs, this way into the vault would be lost as well.
             return unlock_edited([](Json& j) { j["kdf"]["m"] = 16384; },
                                  Secret::recovery_key(recovery()));
         },
         std::nullopt},
        {"record with t 11: passphrase refused",
         [] {
             // The same rule at the upper end: costs read from a record are bounded above too, so
             // a record cannot demand unlimited work.
             return unlock_edited([](Json& j) { j["kdf"]["t"] = 11; },
                                  Secret::passphrase(passphrase()));
         },
         Error::KdfRefused},

        // Record versions, algorithms, ids, salts and base64.
        {"record v 2", [] { return parse([](Json& j) { j["v"] = 2; }); }, Error::Unreadable},
        {"record kdf alg argon2i",
         [] { return parse([](Json& j) { j["kdf"]["alg"] = "argon2i"; }); }, Error::Unreadable},
        {"record wrap v 2", [] { return parse([](Json& j) { j["wrap"]["v"] = 2; }); },
         Error::Unreadable},
        {"record wrap alg A128GCM",
         [] { return parse([](Json& j) { j["wrap"]["alg"] = "A128GCM"; }); }, Error::Unreadable},
        {"record recovery alg other",
         [] { return parse([](Json& j) { j["recovery"]["alg"] = "a256gcm"; }); },
         Error::Unreadable},
        {"record upper-case vault id",
         [] {
             // Well-formed apart from its case. It is not the fixture's id, but that cannot matter
             // here, since parsing alone has no key to check it against.
             return parse([](Json& j) { j["vault_id"] = "C44E96BA-0BEC-4DDD-B29F-4EB17B951B75"; });
         },
         Error::Unreadable},
        {"record vault id without dashes",
         [] {
             // The text is 36 characters long, just like an id with dashes, so a check of length
             // alone would let it through.
             return parse([](Json& j) { j["vault_id"] = "c44e96ba0bec4dddb29f4eb17b951b75abcd"; });
         },
         Error::Unreadable},
        {"record 15-byte salt",
         [] { return parse([](Json& j) { j["kdf"]["salt"] = "AAAAAAAAAAAAAAAAAAAA"; }); },
         Error::Unreadable},
        {"record 17-byte salt",
         [] { return parse([](Json& j) { j["kdf"]["salt"] = "AAAAAAAAAAAAAAAAAAAAAAA"; }); },
         Error::Unreadable},
        {"record padded salt",
         [] { return parse([](Json& j) { j["kdf"]["salt"] = "AAAAAAAAAAAAAAAAAAAAAA=="; }); },
         Error::Unreadable},
        {"record salt with spare bits",
         [] { return parse([](Json& j) { j["kdf"]["salt"] = "AAAAAAAAAAAAAAAAAAAAAB"; }); },
         Error::Unreadable},
        {"record padded wrap nonce",
         [] {
             // Fifteen symbols and a pad make 16 characters, the length of a proper 12-byte nonce,
             // so the pad sign itself must be refused.
             return unlock_edited([](Json& j) { j["wrap"]["nonce"] = "AAAAAAAAAAAAAAA="; },
                                  Secret::passphrase(passphrase()));
         },
         Error::Unreadable},
        {"record wrap ct shorter than a tag",
         [] {
             // Twenty base64 characters are 15 bytes, one less than the 16-byte tag. That is a
             // malformed envelope, hence Unreadable and not WrongSecret.
             return unlock_edited([](Json& j) { j["wrap"]["ct"] = "AAAAAAAAAAAAAAAAAAAA"; },
                                  Secret::passphrase(passphrase()));
         },
         Error::Unreadable},
        {"record wrap holds 31 bytes",
         [] {
             // A copy, so that replacing the wrap leaves the shared fixture whole.
             auto r = vault().record;
             // Sealed with the right key and the right bound data, so decryption succeeds and the
             // length check on the content is reached: 31 bytes cannot be a 32-byte vault key.
             r.wrap = *seal(passphrase_key_of(r), wrap_aad(r.vault_id), tavo::Bytes(31, 7));
             return failure(unlock(r, Secret::passphrase(passphrase())));
         },
         Error::Unreadable},
        {"record wrap ct changed",
         [] {
             return unlock_edited(
                 [](Json& j) {
                     auto ct = j["wrap"]["ct"].get<std::string>();
                     // Swaps in another valid base64 character whatever stood there: "Q" becomes
                     // "A", and "A" becomes "B". The text still decodes to the same length, so the
                     // failure comes from authentication.
                     ct[0] = ct[0] == 'A' ? 'B' : 'A';
                     j["wrap"]["ct"] = ct;
                 },
                 Secret::passphrase(passphrase()));
         },
         Error::WrongSecret},
        {"record vault id changed (bound into the wrap)",
         [] {
             return unlock_edited(
                 [](Json& j) { j["vault_id"] = "00000000-0000-4000-8000-000000000000"; },
                 Secret::passphrase(passphrase()));
         },
         Error::WrongSecret},

        // Types and presence of keys.
        {"record m as text", [] { return parse([](Json& j) { j["kdf"]["m"] = "65536"; }); },
         Error::Unreadable},
        {"record m past 32 bits",
         [] { return parse([](Json& j) { j["kdf"]["m"] = 4294967296ull; }); }, Error::Unreadable},
        {"record p negative", [] { return parse([](Json& j) { j["kdf"]["p"] = -1; }); },
         Error::Unreadable},
        {"record t fractional", [] { return parse([](Json& j) { j["kdf"]["t"] = 3.0; }); },
         Error::Unreadable},
        {"record without wrap", [] { return parse([](Json& j) { j.erase("wrap"); }); },
         Error::Unreadable},
        {"record without salt", [] { return parse([](Json& j) { j["kdf"].erase("salt"); }); },
         Error::Unreadable},
        {"record vault id null", [] { return parse([](Json& j) { j["vault_id"] = nullptr; }); },
         Error::Unreadable},
        {"record recovery as text", [] { return parse([](Json& j) { j["recovery"] = "none"; }); },
         Error::Unreadable},
        {"record recovery without ct",
         [] { return parse([](Json& j) { j["recovery"].erase("ct"); }); }, Error::Unreadable},
        {"record with unknown keys", [] { return parse([](Json& j) {
                                              // The list becomes a JSON array. An unknown key is
                                              // ignored whatever its type, so records with added
                                              // keys can still be read.
                                              j["extra"] = {1, 2};
                                          }); },
         std::nullopt},
        {"record that is an array", [] { return failure(parse_record("[1]")); }, Error::Unreadable},
        {"record that is not JSON", [] { return failure(parse_record("{\"v\":1,")); },
         Error::Unreadable},
        {"record that is not UTF-8",
         [] { return failure(parse_record("{\"v\":1,\"vault_id\":\"\xff\"}")); },
         Error::Unreadable},

        // Missing or null recovery: no recovery key, said before the text is looked at.
        {"recovery null: parses", [] { return parse([](Json& j) { j["recovery"] = nullptr; }); },
         std::nullopt},
        {"recovery null: NoRecoveryKey",
         [] {
             // This text would be NotRecoveryKey on a record that has a recovery wrap, so the
             // expected error proves which check runs first.
             return unlock_edited([](Json& j) { j["recovery"] = nullptr; },
                                  Secret::recovery_key("not even base32 !"));
         },
         Error::NoRecoveryKey},
        {"recovery missing: NoRecoveryKey",
         [] {
             // A key that is valid for the fixture this time: leaving the entry out must act the
             // same as setting it to null.
             return unlock_edited([](Json& j) { j.erase("recovery"); },
                                  Secret::recovery_key(recovery()));
         },
         Error::NoRecoveryKey},

        // Recovery key texts.
        {"recovery: 25 symbols", [] { return by_recovery(recovery().substr(0, 31)); },
         Error::NotRecoveryKey},
        {"recovery: 27 symbols", [] { return by_recovery(recovery() + "A"); },
         Error::NotRecoveryKey},
        {"recovery: a 0", [] { return by_recovery("0" + recovery().substr(1)); },
         Error::NotRecoveryKey},
        {"recovery: a 1", [] { return by_recovery("1" + recovery().substr(1)); },
         Error::NotRecoveryKey},
        {"recovery: an 8", [] { return by_recovery("8" + recovery().substr(1)); },
         Error::NotRecoveryKey},
        {"recovery: padding", [] { return by_recovery(recovery() + "======"); },
         Error::NotRecoveryKey},
        {"recovery: a letter outside ASCII", [] { return by_recovery("É" + recovery().substr(1)); },
         Error::NotRecoveryKey},
        {"recovery: spare bits set", [] { return by_recovery(with_last_symbol('5')); },
         Error::NotRecoveryKey},
        {"recovery: bad UTF-8", [] { return by_recovery(recovery() + "\xC3"); },
         Error::NotRecoveryKey},
        {"recovery: empty", [] { return by_recovery(""); }, Error::NotRecoveryKey},
        {"recovery: only dashes and blanks", [] { return by_recovery("- - -"); },
         Error::NotRecoveryKey},
        {"recovery: another valid key",
         [] { return by_recovery("AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA"); }, Error::WrongSecret},

        // Record size: 4096 bytes parse, 4097 are refused unread.
        {"record of exactly 4096 bytes",
         [] { return failure(parse_record(padded(record_json(vault().record), kMaxRecordText))); },
         std::nullopt},
        {"record of 4097 bytes",
         [] {
             // The padded text is still valid JSON, so its size is the only ground for refusal.
             // The garbage case below adds that an oversized text gives TooLarge even where
             // parsing would give Unreadable.
             return failure(parse_record(padded(record_json(vault().record), kMaxRecordText + 1)));
         },
         Error::TooLarge},
        {"4097 bytes of garbage", [] { return failure(parse_record(std::string(4097, '!'))); },
         Error::TooLarge},

        // Items: kind before id before size.
        {"seal: kind Identity", [] { return seal_sized("Identity", kId, 1); }, Error::UnknownKind},
        {"seal: unknown kind and bad id", [] { return seal_sized("style", "x", 1); },
         Error::UnknownKind},
        {"seal: upper-case id",
         [] { return seal_sized(kKindIdentity, "0F0E0D0C-0B0A-4908-8706-050403020100", 1); },
         Error::BadItemId},
        {"seal: bad id and too large",
         [] { return seal_sized(kKindIdentity, "x", kMaxItemPlaintext + 1); }, Error::BadItemId},
        {"seal: plaintext of exactly 524288 bytes",
         [] { return seal_sized(kKindIdentity, kId, kMaxItemPlaintext); }, std::nullopt},
        {"seal: plaintext of 524289 bytes",
         [] { return seal_sized(kKindIdentity, kId, kMaxItemPlaintext + 1); }, Error::TooLarge},
        {"open: unknown kind before size",
         [] { return open_body(std::string(kMaxEnvelopeText + 1, ' '), "style"); },
         Error::UnknownKind},
        {"open: bad id before size",
         [] { return open_body(std::string(kMaxEnvelopeText + 1, ' '), kKindAppearance, "x"); },
         Error::BadItemId},
        {"open: envelope text of exactly 786432 bytes",
         [] { return open_body(padded(item_body(kMaxItemPlaintext), kMaxEnvelopeText)); },
         std::nullopt},
        {"open: envelope text of 786433 bytes",
         [] { return open_body(padded(item_body(kMaxItemPlaintext), kMaxEnvelopeText + 1)); },
         Error::TooLarge},
        {"open: revision 2", [] { return open_body(item_body(), kKindAppearance, kId, 2); },
         Error::WrongSecret},
        {"open: revision 4", [] { return open_body(item_body(), kKindAppearance, kId, 4); },
         Error::WrongSecret},
        {"open: other kind", [] { return open_body(item_body(), kKindIdentity); },
         Error::WrongSecret},
        {"open: other id",
         [] {
             // Only the last digit differs from kId. The id is valid, so it passes the id check
             // and fails because the envelope is bound to the other one.
             return open_body(item_body(), kKindAppearance, "0f0e0d0c-0b0a-4908-8706-050403020101");
         },
         Error::WrongSecret},
        {"open: envelope v 2", [] { return open_edited([](Json& j) { j["v"] = 2; }); },
         Error::Unreadable},
        {"open: envelope alg", [] { return open_edited([](Json& j) { j["alg"] = "A256CBC"; }); },
         Error::Unreadable},
        {"open: envelope without nonce",
         [] { return open_edited([](Json& j) { j.erase("nonce"); }); }, Error::Unreadable},
        {"open: 11-byte nonce",
         [] { return open_edited([](Json& j) { j["nonce"] = "AAAAAAAAAAAAAAA"; }); },
         Error::Unreadable},
        {"open: padded ct",
         [] { return open_edited([](Json& j) { j["ct"] = j["ct"].get<std::string>() + "="; }); },
         Error::Unreadable},
        {"open: not JSON", [] { return open_body("envelope"); }, Error::Unreadable},
        {"open: deeply nested JSON", [] { return open_body(std::string(390000, '[')); },
         Error::Unreadable},
    };
    // A failed row does not stop the loop, so one run reports every row that is wrong.
    for (const auto& c : cases) {
        // Both sides are optional, so an unexpected success fails just as a wrong error does. The
        // row's name tells which case it was.
        EXPECT_EQ(c.run(), c.want) << c.name;
    }
}
