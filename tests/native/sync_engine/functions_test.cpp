// The pass's functions on their own: reading sync facts, hashing, sealing and opening items,
// the words of failures and identity plaintexts.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <regex>

#include "support.hpp"
#include "sync/identity.hpp"
#include "tavo-vault/b64.hpp"
#include "tavo-vault/vault.hpp"
#include "tavo/hex.hpp"

namespace engine_test {
namespace {

// One bad member voids the whole record: with "off":"yes" the good "u" and 1 beside it are dropped
// too and the default facts come back. A null uuid or vault reads as none, and an unknown member
// is ignored.
TEST(SyncFunctions, ReadingSyncFacts) {
    const std::string A = item_id('a');
    struct Row {
        const char* sync;  // the "sync" member's JSON, or nullptr for none
        AppearanceSync want;
    };
    const std::vector<Row> rows = {
        {nullptr, {}},
        {R"({})", {}},
        {R"({"off":true,"uuid":null,"rev":4,"vault":null,"hash":"h","other":1})",
         {true, std::nullopt, 4, std::nullopt, "h"}},
        {R"({"uuid":"u","vault":"v"})", {false, "u", 0, "v", ""}},
        {R"({"off":"yes","uuid":"u","rev":1})", {}},
        {R"({"uuid":"u","rev":-1})", {}},
        {R"({"uuid":"u","rev":1.5})", {}},
        {R"({"uuid":7})", {}},
        {R"("not a record")", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sync ? row.sync : "none");
        Json a = style("a", "Mine");
        if (row.sync) a["sync"] = Json::parse(row.sync);
        EXPECT_EQ(sync_of(a), row.want);
    }
    EXPECT_EQ(sync_of(Json::array()), AppearanceSync{});
    // Written back with the none and empty members left out, in a fixed order.
    EXPECT_EQ(
        to_json(AppearanceSync{false, A, 2, kVault, "h"}).dump(),
        R"({"off":false,"uuid":")" + A + R"(","rev":2,"vault":")" + kVault + R"(","hash":"h"})");
    EXPECT_EQ(to_json(AppearanceSync{true, std::nullopt, 0, std::nullopt, ""}).dump(),
              R"({"off":true,"rev":0})");
}

TEST(SyncFunctions, StyleHelpers) {
    Json a = Json::parse(R"({"name":"Mine","id":"a","pts":[{"y":1,"x":2}]})");
    // The point's x and y are swapped as well as the outer members, so sorting has to reach into
    // nested objects.
    Json reordered = Json::parse(R"({"pts":[{"x":2,"y":1}],"id":"a","name":"Mine"})");
    // Member order and "sync" do not change the hash; content does.
    EXPECT_EQ(hash_of(a), hash_of(reordered));
    EXPECT_EQ(hash_of(a), hash_of(with_sync(a, {false, "u", 3, "v", "h"})));
    EXPECT_NE(hash_of(a), hash_of(style("a", "Mine")));
    EXPECT_TRUE(std::regex_match(hash_of(a), std::regex("[0-9a-f]{32}")));
    // The SHA-256 of the sorted compact text, cut to 32 digits (openssl dgst -sha256 of it).
    EXPECT_EQ(hash_of(Json::parse(R"({"b":1,"a":"x"})")), "cdab067e9f3beb32d1252cfd63e49259");
    // The same text as the JSON library's sorted dump, escapes and all.
    Json odd = Json::parse(R"({"z":[true,null,-3,18446744073709551615,2.5,-0.125],)"
                           R"("é":"tab\t\"q\" \\ \u0001 ü","a":{"d":{},"c":[]}})");
    const std::string text = Sorted(odd).dump();
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    // with_sync adds a "sync" member that text does not have, so the two agree just when hash_of
    // leaves it out again. 32 hex digits are the first 16 of the digest's 32 bytes.
    EXPECT_EQ(hash_of(with_sync(odd, {})), tavo::hex(digest).substr(0, 32));
    EXPECT_EQ(appearance_plain(with_sync(a, {})).dump(),
              R"({"style":{"id":"a","name":"Mine","pts":[{"x":2,"y":1}]},"v":1})");
    // An id that is not a string reads the same as an empty one, so a caller has one value to test
    // for.
    EXPECT_EQ(style_id(Json{{"id", ""}}), "");
    EXPECT_EQ(style_id(Json{{"id", 5}}), "");
    // A value that is not an object comes back as it was, since it has no member to drop or set.
    EXPECT_EQ(bare(Json(3)), Json(3));
    EXPECT_EQ(with_sync(Json("text"), {}), Json("text"));
}

TEST(SyncFunctions, SealingAndOpening) {
    const std::string A = item_id('a');
    auto sealed = seal_json(vault_key(), "appearance", A, 2, Sorted{{"v", 1}});
    ASSERT_TRUE(sealed.ok());
    auto opened = open_json(vault_key(), "appearance", A, 2, sealed.value());
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, (Json{{"v", 1}}));
    // The envelope was sealed for revision 2 and is opened here as 3. The revision is bound into
    // the seal, and a mismatch gives the same words as a wrong key.
    EXPECT_EQ(open_json(vault_key(), "appearance", A, 3, sealed.value()).error(),
              "An item in your account could not be opened (wrong passphrase or recovery key, or "
              "the data was changed).");
    // Sealing the two raw bytes directly goes round seal_json, whose input is already JSON. The
    // envelope then decrypts and fails at parsing, which has words of its own.
    auto not_json = tavo_vault::seal_item(
        vault_key(), "appearance", A, 1,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("{x"), 2));
    ASSERT_TRUE(not_json.ok());
    EXPECT_EQ(open_json(vault_key(), "appearance", A, 1, *not_json).error(),
              "An item in your account is not one Ombra can read.");
    EXPECT_EQ(seal_json(vault_key(), "appearance", "no id", 1, Sorted{}).fail().words(),
              "It could not be encrypted (bad item id).");
    // The string has 512 * 1024 characters and its two quotes bring the JSON to 524290 bytes, more
    // than one item may hold.
    EXPECT_EQ(
        seal_json(vault_key(), "appearance", A, 1, Sorted(std::string(524288, 'x'))).fail().words(),
        kTooLarge);
}

// A failure is told in two ways: item_words gives the text for a single item, while stopped writes
// a state and a message into the outcome of the pass. For a busy, full or unreachable account the
// item gets a shorter phrase; in the other rows both texts are the same.
TEST(SyncFunctions, WordsOfFailures) {
    struct Row {
        Fail fail;
        std::string item, state, message;
    };
    // Other can carry a state in front of a colon. ":odd" therefore has an empty state and the
    // words "odd", while text without a colon, as in the 409 row, gets the state "error".
    const std::vector<Row> rows = {
        {Fail(Rate{30}), "Waiting to send", "rate",
         "The account is busy. Ombra will try again in 30 seconds."},
        {Fail(Quota{}), "No room in your account", "quota",
         "Your account has no room for more signatures."},
        {Fail(Offline{"Could not reach the account site."}), "Waiting for connection", "offline",
         "Could not reach the account site."},
        {Fail(SignedOut{}), "You are no longer signed in to TavoStudio. Sign in again to sync.",
         "signed-out", "You are no longer signed in to TavoStudio. Sign in again to sync."},
        {Fail(Missing{}), "That is no longer in your account.", "missing",
         "That is no longer in your account."},
        {Fail(Other{"The account site refused that (409 busy)."}),
         "The account site refused that (409 busy).", "error",
         "The account site refused that (409 busy)."},
        {Fail(Other{kTooLarge}),
         "This signature is too large to keep in your account. Use a smaller image.", "too-large",
         "This signature is too large to keep in your account. Use a smaller image."},
        {Fail(Other{":odd"}), "odd", "", "odd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fail.words());
        EXPECT_EQ(item_words(row.fail), row.item);
        Outcome out;
        stopped(out, row.fail);
        EXPECT_EQ(out.state, row.state);
        EXPECT_EQ(out.message, row.message);
    }
}

TEST(SyncFunctions, IdentityPlaintexts) {
    using tavo_vault::b64::encode;
    // In unpadded base64 these are AQID, BAU and Bg, the strings in the expected JSON and in the
    // rows below.
    const tavo::Bytes key{1, 2, 3}, cert{4, 5}, ca{6};
    tavoombra::signing::certs::Identity i;
    i.name = "Ada";
    i.valid_from = "2026-01-01T00:00:00Z";
    i.valid_until = "2029-01-01T00:00:00Z";
    // The first certificate in the list becomes "cert" and the rest go into "chain", so the
    // identity's own certificate has to come first.
    EXPECT_EQ(identity_plain(i, key, {cert, ca}).dump(),
              R"({"cert":"BAU","chain":["Bg"],"created":"2026-01-01T00:00:00Z",)"
              R"("expires":"2029-01-01T00:00:00Z","name":"Ada","pkcs8":"AQID"})");

    struct Row {
        const char* plain;
        std::string error;
        // Counts the identity's own certificate too: "cert" and one "Bg" make 2.
        std::size_t chain = 0;
    };
    // Unreadable chain entries are skipped: of [7,"Bg","B==","Bg"] both "Bg" stay, unmerged, and
    // with the certificate that makes 3. A chain that is not an array counts as empty. The key and
    // certificate are required, and the key is looked at first, so [1], which lacks both, reports
    // the key. The padding in "AQI=" is refused, so that key counts as absent.
    const std::vector<Row> rows = {
        {R"({"pkcs8":"AQID","cert":"BAU","chain":["Bg"]})", "", 2},
        {R"({"pkcs8":"AQID","cert":"BAU","chain":[7,"Bg","B==","Bg"]})", "", 3},
        {R"({"pkcs8":"AQID","cert":"BAU","chain":"Bg"})", "", 1},
        {R"({"pkcs8":"AQID","cert":"BAU"})", "", 1},
        {R"({"cert":"BAU"})", "A certificate in your account has no key."},
        {R"({"pkcs8":"AQI=","cert":"BAU"})", "A certificate in your account has no key."},
        {R"({"pkcs8":"AQID","cert":5})",
         "A certificate in your account is missing its certificate."},
        {R"([1])", "A certificate in your account has no key."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plain);
        auto parts = identity_from(Json::parse(row.plain));
        EXPECT_EQ(parts.ok() ? "" : parts.error(), row.error);
        // A failed answer has no parts to read, so the rows that expect an error end here.
        if (!parts) continue;
        EXPECT_EQ(parts->key, key);
        EXPECT_EQ(parts->chain.front(), cert);
        EXPECT_EQ(parts->chain.size(), row.chain);
    }
}

}  // namespace
}  // namespace engine_test
