// The account store's client over real HTTP against the fake account site: the refusal
// mapping, the strict reading of success answers, transport failures and the account rules.
#include "sync/http.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "device.hpp"
#include "tavo-signin/settings.hpp"

namespace sync_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace http = tavoombra::sync::http;
namespace sync = tavoombra::sync;

constexpr const char* kVaultId = "0b7e3c1a-5d2f-4e6a-9c8b-1a2b3c4d5e6f";
// Has to be well formed, since the item operations refuse an id such as "../vault" before they
// send anything. Ids in a list answer are not held to this: ListsThatRead reads "a" and "b".
constexpr const char* kItemId = "11111111-2222-4333-8444-555555555555";

// Each test gets its own site, token and client. The site accepts the token before the client is
// made, so a signed-out answer comes only from a queued fault.
struct Client : ::testing::Test {
    FakeSite site;
    std::string token = fresh_token();
    std::unique_ptr<http::Http> remote;

    void SetUp() override {
        site.accept_token(token);
        auto made = http::Http::make(site.url(), token, {2000ms, 5000ms});
        ASSERT_TRUE(made) << made.error();
        // The result owns the client, so it has to be moved out. A failed assertion above leaves
        // SetUp and gtest then skips the test body, so the tests can use remote without a null
        // check.
        remote = std::move(*made);
    }
    // Wraps one fault in the array that the site takes. Call it right before the request that it
    // should answer.
    void fault(json f) { site.fault(json::array({std::move(f)})); }
    // The route is the list's own, so tests of the other operations write out their faults with a
    // route of their own.
    json answer_of(int status, json body, json headers = json::object()) {
        return {{"route", "/api/signatures/"},
                {"status", status},
                {"body", body},
                {"headers", headers}};
    }
};

// The whole header has to be an optional single plus followed by digits. With none as the result,
// the client falls back to the retry field of the body, as the 429 cases of the list test show.
TEST(RetryAfter, OnlyAPlainNumberOfSeconds) {
    struct Case {
        std::string header;
        std::optional<std::uint64_t> seconds;
    };
    // The largest unsigned 64-bit number still reads, and one more gives none instead of wrapping
    // round to 0. Spaces are not trimmed, and a stray byte after the digits spoils the number:
    // "12" followed by a control character is not read as 12.
    const Case cases[] = {
        {"120", 120},
        {"+15", 15},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-5", std::nullopt},
        {"++5", std::nullopt},
        {"1.5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"12\x01", std::nullopt},
        {"12\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::retry_after_seconds(c.header), c.seconds) << c.header;
}

// Every refusal and every unreadable answer of the list request, through the fault queue.
TEST_F(Client, RefusalsAndUnreadableAnswersOfTheList) {
    const std::string kBusy = "Rate ";
    struct Case {
        json fault;
        std::string failure;
    };
    // Expected for a 200 answer that breaks off or has no items array, and also when a single
    // entry is bad: one good item followed by one without a rev fails the whole list and does not
    // give a list of one. An item needs a string id and a whole, non-negative rev, so 5 as an id
    // and -1 or 1.5 as a rev all end here.
    const std::string not_understood = std::string("offline:") + http::kNotUnderstood;
    // The status picks the kind of failure and the error field refines it: 404 with "vault" means
    // the vault is gone, and any other 404 here means a missing entry. A 409 "rev" without a
    // usable number reads as revision 0. For a 429 the header wins over the body, so 120 beats 30;
    // a header holding a date leaves the body's 30, and without a usable number in either the wait
    // is 60 seconds. Only 200 is a success, so 201 is refused even with a readable list.
    const Case cases[] = {
        {answer_of(401, {{"error", "nope"}}),
         "signed-out:You are no longer signed in to TavoStudio. Sign in again to sync."},
        {answer_of(404, {{"error", "vault"}}),
         "vault-gone:Your account no longer has the signatures you synced."},
        {answer_of(404, {{"error", "nothing"}}), "missing:That is no longer in your account."},
        {answer_of(404, ""), "missing:That is no longer in your account."},
        {answer_of(409, {{"error", "rev"}, {"rev", 7}}), "Rev 7"},
        {answer_of(409, {{"error", "rev"}}), "Rev 0"},
        {answer_of(409, {{"error", "rev"}, {"rev", -3}}), "Rev 0"},
        {answer_of(409, {{"error", "vault"}}),
         "vault-gone:Your account no longer has the signatures you synced."},
        {answer_of(409, {{"error", "busy"}}), "The account site refused that (409 busy)."},
        {answer_of(413, {{"error", "quota"}}),
         "quota:Your account has no room for more signatures."},
        {answer_of(413, json::object()), http::kTooLarge},
        {answer_of(429, {{"retry", 30}}, {{"Retry-After", "120"}}), "Rate 120"},
        {answer_of(429, {{"retry", 30}}, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
         "Rate 30"},
        {answer_of(429, {{"retry", -1}}), "Rate 60"},
        {answer_of(429, ""), "Rate 60"},
        {answer_of(503, {{"error", "maintenance"}}),
         "offline:The account site could not do that just now (503, maintenance)."},
        {{{"route", "/api/signatures/"},
          {"status", 502},
          {"body", "<html>bad gateway</html>"},
          {"contentType", "text/html"}},
         "offline:The account site could not do that just now (502)."},
        {{{"route", "/api/signatures/"},
          {"status", 400},
          {"body", "no"},
          {"contentType", "text/plain"}},
         "The account site refused that (400 )."},
        {answer_of(201, {{"items", json::array()}}), "The account site refused that (201 )."},
        // A success that cannot be read is never an empty list.
        {{{"route", "/api/signatures/"},
          {"status", 200},
          {"body", "{\"items\": ["},
          {"contentType", "text/plain"}},
         not_understood},
        {answer_of(200, json::object()), not_understood},
        {answer_of(200, {{"vault", {{"id", kVaultId}, {"rev", 1}}}}), not_understood},
        {answer_of(200, {{"items", "none"}}), not_understood},
        {answer_of(200, {{"items", nullptr}}), not_understood},
        {answer_of(200, json::array()), not_understood},
        {answer_of(200,
                   {{"items", json::array({{{"id", kItemId}, {"rev", 1}}, {{"id", kItemId}}})}}),
         not_understood},
        {answer_of(200, {{"items", json::array({{{"id", kItemId}, {"rev", -1}}})}}),
         not_understood},
        {answer_of(200, {{"items", json::array({{{"id", kItemId}, {"rev", 1.5}}})}}),
         not_understood},
        {answer_of(200, {{"items", json::array({{{"id", 5}, {"rev", 1}}})}}), not_understood},
        {answer_of(200, {{"items", json::array({1})}}), not_understood},
        {{{"route", "/api/signatures/"}, {"close", true}},
         "offline:Could not reach the account site."},
    };
    // One fault serves one request, so the cases do not affect each other. The fatal assertion
    // stops the test before fail is read from a success.
    for (const auto& c : cases) {
        fault(c.fault);
        auto got = remote->list();
        ASSERT_FALSE(got) << c.fault.dump();
        EXPECT_EQ(described(got.fail()), c.failure) << c.fault.dump();
    }
}

TEST_F(Client, ListsThatRead) {
    // The ids are out of order on purpose of the check: items keep the order of the answer, so "b"
    // stays first and revision 9 belongs to the second entry.
    fault(answer_of(
        200, {{"vault", {{"id", kVaultId}, {"rev", 4}}},
              {"items", json::array({{{"id", "b"}, {"rev", 2}}, {{"id", "a"}, {"rev", 9}}})}}));
    auto got = remote->list();
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->vault);
    EXPECT_EQ(got->vault->id, kVaultId);
    EXPECT_EQ(got->vault->rev, 4u);
    ASSERT_EQ(got->items.size(), 2u);
    EXPECT_EQ(got->items[0].id, "b");
    EXPECT_EQ(got->items[1].rev, 9u);

    // A vault that is not an object is none; one without a readable id or rev still counts.
    fault(answer_of(200, {{"vault", "x"}, {"items", json::array()}}));
    got = remote->list();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->vault);
    // An items array that is present but empty is a real empty list, unlike the missing or null
    // items that fail in the test above.
    EXPECT_TRUE(got->items.empty());
    // The vault is read more leniently than an item: the numeric id becomes an empty string and -1
    // becomes revision 0, where the same values in an item would fail the whole list.
    fault(answer_of(200, {{"vault", {{"id", 3}, {"rev", -1}}}, {"items", json::array()}}));
    got = remote->list();
    ASSERT_TRUE(got && got->vault);
    EXPECT_EQ(got->vault->id, "");
    EXPECT_EQ(got->vault->rev, 0u);
}

// The operations return different types, so each is wrapped in a function that turns its outcome
// into one string. That lets a single table hold successes and failures of them all.
TEST_F(Client, SuccessAnswersOfTheOtherOperations) {
    using Op = std::function<std::string(http::Http&)>;
    // Calls ok only for a success, and otherwise gives the failure as described writes it. The
    // answer is a temporary that lives until this call ends, which is long enough because both
    // branches build a new string.
    auto fail_or = [](const auto& answer, auto ok) -> std::string {
        return answer ? ok(answer) : described(answer.fail());
    };
    const Op get_vault = [&](http::Http& r) {
        return fail_or(r.get_vault(), [](auto& a) {
            return a.value().record + " @" + std::to_string(a.value().rev);
        });
    };
    const Op get_item = [&](http::Http& r) {
        return fail_or(r.get_item(kItemId), [](auto& a) {
            return a.value().kind + " " + a.value().envelope + " @" + std::to_string(a.value().rev);
        });
    };
    // The revision and the body sent here do not affect the outcome, since the queued fault
    // answers and not the site's store. The text is the revision read from that answer.
    const Op put_vault = [&](http::Http& r) {
        return fail_or(r.put_vault(3, "{}"), [](auto& a) { return std::to_string(a.value()); });
    };
    const Op put_item = [&](http::Http& r) {
        return fail_or(r.put_item(kItemId, "appearance", 0, "{}"),
                       [](auto& a) { return std::to_string(a.value()); });
    };
    // A deletion has no value to show, so "done" stands for success.
    const Op delete_item = [&](http::Http& r) {
        return fail_or(r.delete_item(kItemId), [](auto&) { return std::string("done"); });
    };
    const Op delete_vault = [&](http::Http& r) {
        return fail_or(r.delete_vault(), [](auto&) { return std::string("done"); });
    };
    // Ends in a slash, so the deletion cases can append "delete/" to it.
    const std::string item_route = std::string("/api/signatures/items/") + kItemId + "/";
    const std::string not_understood = std::string("offline:") + http::kNotUnderstood;
    struct Case {
        // Points at one of the functions above, which outlive the table, so no std::function is
        // copied into the cases.
        const Op* op;
        std::string route;
        int status;
        json body;
        std::string result;
    };
    // A record or envelope has to be a JSON object and comes back as compact text; the string "{}"
    // is not an object and gives the bad vault failure. An unreadable rev fails the answer, but an
    // unreadable kind only becomes empty, which is why that result starts with a space. Deletions
    // look at the status alone: 200 with a body that is not JSON is done, while 204 is refused.
    const Case cases[] = {
        {&get_vault,
         "/api/signatures/vault/",
         200,
         {{"record", {{"v", 1}, {"vault_id", kVaultId}}}, {"rev", 2}},
         std::string("{\"v\":1,\"vault_id\":\"") + kVaultId + "\"} @2"},
        {&get_vault,
         "/api/signatures/vault/",
         200,
         {{"record", "{}"}, {"rev", 2}},
         std::string("offline:") + http::kBadVault},
        {&get_vault,
         "/api/signatures/vault/",
         200,
         {{"record", json::object()}, {"rev", -2}},
         not_understood},
        {&get_vault, "/api/signatures/vault/", 200, {{"record", json::object()}}, not_understood},
        {&get_item,
         item_route,
         200,
         {{"kind", "identity"}, {"envelope", {{"v", 1}}}, {"rev", 5}},
         "identity {\"v\":1} @5"},
        {&get_item,
         item_route,
         200,
         {{"kind", 4}, {"envelope", {{"v", 1}}}, {"rev", 5}},
         " {\"v\":1} @5"},
        {&get_item,
         item_route,
         200,
         {{"envelope", json::array()}, {"rev", 5}},
         std::string("offline:") + http::kBadItem},
        {&get_item, item_route, 200, {{"envelope", json::object()}, {"rev", "5"}}, not_understood},
        {&put_vault, "/api/signatures/vault/", 200, {{"rev", 4}}, "4"},
        {&put_vault, "/api/signatures/vault/", 200, {{"rev", "4"}}, not_understood},
        {&put_item, item_route, 200, {{"rev", 1}}, "1"},
        {&put_item, item_route, 200, json::object(), not_understood},
        {&delete_item, item_route + "delete/", 200, "not even json", "done"},
        {&delete_item, item_route + "delete/", 204, "", "The account site refused that (204 )."},
        {&delete_vault, "/api/signatures/vault/delete/", 200, "", "done"},
    };
    for (const auto& c : cases) {
        fault({{"route", c.route}, {"status", c.status}, {"body", c.body}});
        EXPECT_EQ((*c.op)(*remote), c.result) << c.route << " " << c.body.dump();
    }
}

// No fault is queued here, so the site's own store answers. The steps build on each other: each
// expected revision depends on the writes before it.
TEST_F(Client, TheStoreKeepsRevisionsAndRefusesStaleWrites) {
    // The record is compared as exact text after a trip through JSON, so it has to be compact with
    // its keys in sorted order, as the JSON library writes them. Its vault_id is also the id that
    // the list reports later.
    const std::string record = std::string("{\"v\":1,\"vault_id\":\"") + kVaultId + "\"}";
    // A new account has no vault, and then even writing an item fails as vault-gone: the vault has
    // to be stored first.
    ASSERT_EQ(described(remote->get_vault().fail()),
              "vault-gone:Your account no longer has the signatures you synced.");
    ASSERT_EQ(described(remote->put_item(kItemId, "appearance", 0, "{}").fail()),
              "vault-gone:Your account no longer has the signatures you synced.");
    // A write names the revision it builds on, with 0 for something not stored yet. The first
    // write gives 1; repeating it with 0 is stale and is refused with the current revision, 1.
    EXPECT_EQ(remote->put_vault(0, record).value(), 1u);
    EXPECT_EQ(described(remote->put_vault(0, record).fail()), "Rev 1");
    auto vault = remote->get_vault();
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->record, record);
    EXPECT_EQ(vault->rev, 1u);

    // An item counts its own revisions, starting at 1 although the vault is already at 1. Base 0
    // creates it, a second write with base 0 is refused with Rev 1, and base 1 moves it to 2.
    EXPECT_EQ(remote->put_item(kItemId, "appearance", 0, "{\"ct\":\"a\"}").value(), 1u);
    EXPECT_EQ(described(remote->put_item(kItemId, "appearance", 0, "{}").fail()), "Rev 1");
    EXPECT_EQ(remote->put_item(kItemId, "appearance", 1, "{\"ct\":\"b\"}").value(), 2u);
    auto listed = remote->list();
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->vault);
    EXPECT_EQ(listed->vault->id, kVaultId);
    ASSERT_EQ(listed->items.size(), 1u);
    // Two writes were accepted, so the item is at 2. The refused one left no trace, and the
    // envelope read below is the one from the last accepted write.
    EXPECT_EQ(listed->items[0].rev, 2u);
    auto item = remote->get_item(kItemId);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, "appearance");
    EXPECT_EQ(item->envelope, "{\"ct\":\"b\"}");

    // Deleting takes no base revision. The vault is still there, so reading the item afterwards
    // gives missing and not vault-gone.
    EXPECT_TRUE(remote->delete_item(kItemId));
    EXPECT_EQ(described(remote->get_item(kItemId).fail()),
              "missing:That is no longer in your account.");
    EXPECT_TRUE(remote->delete_vault());
    // Listing an account without a vault succeeds and just has no vault in it, while get_vault on
    // such an account fails, as at the start of this test.
    listed = remote->list();
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->vault);
}

TEST_F(Client, RequestsCarryTheTokenTheAgentAndTheJsonType) {
    (void)remote->list();
    (void)remote->put_vault(0, "{\"v\":1}");
    (void)remote->put_item(kItemId, "identity", 0, "{}");
    (void)remote->delete_vault();
    // The outcomes above are ignored because only the requests matter here. Four entries for four
    // calls also show that no call sent anything extra, and the fatal size check guards the
    // indexing below.
    auto log = site.log();
    ASSERT_EQ(log.size(), 4u);
    for (const auto& entry : log) {
        EXPECT_EQ(entry["authorization"], "Bearer " + token);
        EXPECT_EQ(entry["userAgent"], "TavoOmbra/0.8.0");
        // A request other than a POST has no content type, which the log holds as null. Wrapping
        // both values in json lets one comparison cover both.
        EXPECT_EQ(entry["contentType"],
                  entry["method"] == "POST" ? json("application/json") : json(nullptr));
    }
    EXPECT_EQ(log[0]["path"], "/api/signatures/");
    // The base revision and the kind travel in the query, so the body is the record or envelope
    // itself with nothing wrapped round it.
    EXPECT_EQ(log[1]["query"], "?base_rev=0");
    EXPECT_EQ(log[1]["body"], "{\"v\":1}");
    EXPECT_EQ(log[2]["path"], std::string("/api/signatures/items/") + kItemId + "/");
    EXPECT_EQ(log[2]["query"], "?kind=identity&base_rev=0");
    EXPECT_EQ(log[3]["path"], "/api/signatures/vault/delete/");
    EXPECT_EQ(log[3]["body"], "");
}

// The id becomes part of the request path, where a slash, dots or a question mark would change
// which route is asked for. The client therefore checks its form first, and checks that the kind
// is one it knows; "vault" is not.
TEST_F(Client, AnIdOrKindOutOfFormSendsNothing) {
    EXPECT_EQ(remote->delete_item("../vault").fail().words(), http::kBadId);
    EXPECT_EQ(remote->get_item(std::string(kItemId) + "/?x=1").fail().words(), http::kBadId);
    EXPECT_EQ(remote->put_item(kItemId, "vault", 0, "{}").fail().words(), http::kBadKind);
    // The failures alone could also have come from the site; the empty log shows that they were
    // decided before any request.
    EXPECT_TRUE(site.log().empty());
}

TEST_F(Client, TimeOutAndTheTokenNeverInAFailure) {
    // The fixture's client allows 5000 ms and would sit out the 3000 ms hang, so this one has its
    // second limit cut to 400 ms. The late body has no items and would give a different failure,
    // so the text below can only come from the time limit.
    auto quick = http::Http::make(site.url(), token, {2000ms, 400ms});
    ASSERT_TRUE(quick);
    fault({{"route", "/api/signatures/"}, {"hangMs", 3000}, {"status", 200}, {"body", "{}"}});
    EXPECT_EQ((*quick)->list().fail().words(), "offline:The account site took too long to answer.");
    // The site's error word normally appears in the failure text, as "maintenance" does for a 503.
    // A site that echoes the token there must not bring it into a message, and this holds both for
    // the offline failure and for the plain refusal of a 400.
    fault(answer_of(503, {{"error", "bad token " + token}}));
    EXPECT_EQ(remote->list().fail().words().find(token), std::string::npos);
    fault(answer_of(400, {{"error", token}}));
    EXPECT_EQ(remote->list().fail().words().find(token), std::string::npos);
}

// Outer spaces and trailing slashes are dropped before the API path is added, and a port is kept.
// Plain http passes for the loopback address but not for another host. An empty site is refused
// here: the default site is filled in by http::account, not by make.
TEST(HttpMake, TheBaseHasOneSlashBeforeTheApi) {
    struct Case {
        std::string site;
        std::string base;
    };
    const Case cases[] = {
        {"https://a.example", "https://a.example/api/signatures/"},
        {"  https://a.example///  ", "https://a.example/api/signatures/"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/api/signatures/"},
        {"http://10.0.0.1", tavo_signin::kNotSecure},
        {"", tavo_signin::kNotSecure},
    };
    for (const auto& c : cases) {
        auto made = http::Http::make(c.site, "t");
        // The expected column holds either the base or the error text, so accepted and refused
        // sites share one table.
        EXPECT_EQ(made ? (*made)->base() : made.error(), c.base) << c.site;
    }
}

// Which account the settings and the held token give.
TEST(Account, SiteAndTokenRules) {
    const std::string deflt(tavo_signin::kDefaultSite);
    struct Case {
        std::optional<json> setting;      // accountSite; none: the key is missing
        std::optional<std::string> held;  // the token's site; none: no token
        std::string result;
    };
    // A setting that is missing, blank or not a string means the default site. Otherwise it is
    // trimmed before it is compared with the token's site, so trailing slashes do not sign the
    // user out, but a token for another site does not count. The insecure address is an error only
    // when a token is held for it; without one the answer is simply not signed in.
    const Case cases[] = {
        {std::nullopt, deflt, deflt},
        {json(""), deflt, deflt},
        {json("   "), deflt, deflt},
        {json(7), deflt, deflt},
        {json("https://a.example///"), "https://a.example", "https://a.example"},
        {json(" https://a.example "), "https://a.example", "https://a.example"},
        {json("http://10.0.0.1"), "http://10.0.0.1", tavo_signin::kNotSecure},
        {json("http://10.0.0.1"), std::nullopt, "not signed in"},
        {json("https://b.example"), "https://a.example", "not signed in"},
        {std::nullopt, std::nullopt, "not signed in"},
    };
    for (const auto& c : cases) {
        // A new device for each case starts with its own folder and keyring, so no setting or
        // token carries over from the case before.
        Device d;
        if (c.setting)
            ASSERT_TRUE(tavo_signin::settings::set_at(d.settings(), "accountSite", *c.setting));
        if (c.held) keep_token(*d.keyring, *c.held, "the-token");
        auto got = http::account(d.settings(), d.reach());
        // There are three outcomes: an error, a success without an account, and an account. The
        // error has to be tested first, because the inner value exists only on a success.
        std::string result = !got ? got.error() : !*got ? "not signed in" : (*got)->site;
        EXPECT_EQ(result, c.result) << (c.setting ? c.setting->dump() : "(none)");
        if (got && *got) EXPECT_EQ((*got)->token, "the-token");
    }
}

}  // namespace
}  // namespace sync_test
