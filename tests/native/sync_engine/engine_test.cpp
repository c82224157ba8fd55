// The pass's decisions for signature styles against the in-memory account, as one table: each
// case sets up a device and the account, runs one pass and compares what came back, what the
// state keeps and which requests were made.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "support.hpp"

namespace engine_test {
namespace {

const std::string A = item_id('a'), B = item_id('b'), C = item_id('c');
// A fixed time in the past, so a case can tell whether the pass moved `last_run`.
const std::string kLastRun = "2026-01-01T00:00:00Z";
const std::string kTooLargeWords =
    "This signature is too large to keep in your account. Use a smaller image.";
// What this refusal does depends on the request: on the list it ends the pass with "error", while
// on a delete the pass goes on and the deletion stays pending.
const Fail kRefused = Fail(Other{"The account site refused that (400 )."});

// A style that was sent as revision 1 and then switched off: it still names its item in the
// account, which is how the pass knows what to delete.
Json off_with(const Json& s, const std::string& uuid) {
    return with_sync(s, AppearanceSync{true, uuid, 1, kVault, hash_of(s)});
}

std::string uuid_of(const Json& a) { return sync_of(a).uuid.value_or(""); }

// All zero unless a case says otherwise, so a case without counts also checks that nothing was
// sent, received, removed or copied.
struct Counts {
    std::uint64_t sent = 0, received = 0, removed = 0, copies = 0;
};

// A field that a case leaves out is still checked against its default: state "ok", no message, no
// requests, no status. Designated initialisers must follow the order of declaration, so moving a
// field here means reordering the cases.
struct Case {
    const char* what;
    std::function<void(Device&, MemoryRemote&)> setup;
    std::string state = "ok";  // of the outcome
    std::string message;
    // The number that ends a put is the revision it expects to replace: 0 for a new item, 1 for an
    // edit of an item last seen at revision 1.
    std::vector<std::string> requests;  // "?" for a fresh item id
    std::map<std::string, std::string> status;
    Counts counts;
    bool untouched = false;  // styles, "known" and "lastRun" come back as they were
    // Runs after the shared comparisons, and may start a second pass to see what the first left
    // pending.
    std::function<void(Device&, MemoryRemote&)> check;
};

// Built at the first call and kept for the whole run, so the loop can hold references into it.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {.what = "sync off on this device",
         .setup =
             [](Device& d, MemoryRemote&) {
                 // Without a vault the pass does not even ask for the list, and the synced style
                 // keeps its facts.
                 d.state.vault_id.reset();
                 d.styles.push_back(synced(style("a", "Mine"), A, 1));
             },
         .state = "off",
         .untouched = true},
        {.what = "the account has no vault",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 // An account without a vault must not be read as an account whose items were all
                 // deleted. The pass stops after the list, so the new style is not sent and
                 // `known` survives.
                 r.vault.reset();
                 d.styles.push_back(style("a", "Mine"));
             },
         .state = "vault-gone",
         .message = "Your account no longer has the signatures you synced.",
         .requests = {"list"},
         .untouched = true},
        {.what = "sync set up again elsewhere",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 // The listed vault differs from the one this device holds a key for, so the pass
                 // stops before it compares items or sends the style.
                 r.vault->id = kOtherVault;
                 d.styles.push_back(style("a", "Mine"));
             },
         .state = "vault-changed",
         .message = "Signature sync was set up again on another device. Enter the new sync "
                    "passphrase to continue.",
         .requests = {"list"},
         .untouched = true},
        {.what = "a refusal of the list without a kind word",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 r.fail_next("list", kRefused);
                 d.styles.push_back(style("a", "Mine"));
             },
         .state = "error",
         .message = "The account site refused that (400 ).",
         .requests = {"list"},
         .untouched = true},
        // The style was deleted here; its item is still listed and known.
        {.what = "an unreadable list deletes nothing",
         .setup =
             [](Device&, MemoryRemote& r) {
                 // With a readable list, an item that is known and listed but absent here would be
                 // deleted. Without one the pass ends before that decision.
                 seed_style(r, A, 1, style("a", "Mine"));
                 r.fail_next("list", Fail(Offline{"Could not reach the account site."}));
             },
         .state = "offline",
         .message = "Could not reach the account site.",
         .requests = {"list"},
         .untouched = true,
         .check = [](Device&, MemoryRemote& r) { EXPECT_TRUE(r.items.count(A)); }},
        {.what = "a style switched off leaves the account",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 seed_style(r, A, 1, style("a", "Mine"));
                 // Taken out of `known` so that the delete can come only from the switched-off
                 // style itself, not from the rule for items missing here.
                 d.state.known.erase(A);
                 d.styles.push_back(off_with(style("a", "Mine"), A));
             },
         .requests = {"list", "delete " + A},
         .status = {{"a", "Local only"}},
         .check =
             [](Device& d, MemoryRemote& r) {
                 // After the delete the item id, vault and hash are gone and the revision is back
                 // to 0; the switch alone remains. A later pass then finds no item to delete for
                 // this style.
                 EXPECT_EQ(d.styles[0]["sync"], Json::parse(R"({"off":true,"rev":0})"));
                 EXPECT_FALSE(r.items.count(A));
                 EXPECT_TRUE(d.state.known.empty());
             }},
        {.what = "a new style is sent as revision 1",
         .setup = [](Device& d, MemoryRemote&) { d.styles.push_back(style("a", "Mine")); },
         .requests = {"list", "put ? appearance 0"},
         .counts = {.sent = 1},
         .check =
             [](Device& d, MemoryRemote& r) {
                 AppearanceSync s = sync_of(d.styles[0]);
                 ASSERT_TRUE(s.uuid && tavo_vault::is_item_id(*s.uuid));
                 // The hash is that of the style without its sync facts, so storing the facts does
                 // not make the style look edited.
                 EXPECT_EQ(s,
                           (AppearanceSync{false, s.uuid, 1, kVault, hash_of(style("a", "Mine"))}));
                 EXPECT_EQ(r.items.at(*s.uuid).rev, 1u);
                 // `known` began with A, which is neither here nor in the account, so it drops out
                 // and the new id takes its place.
                 EXPECT_EQ(d.state.known, std::set<std::string>{*s.uuid});
                 EXPECT_NE(d.state.last_run, kLastRun);
             }},
        {.what = "an unchanged synced style is not sent",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 seed_style(r, A, 3, style("a", "Mine"));
                 // Revision 3 on both sides and a hash that matches the content: neither side
                 // moved, so the list is the only request.
                 d.styles.push_back(synced(style("a", "Mine"), A, 3));
             },
         .requests = {"list"},
         .check =
             [](Device& d, MemoryRemote&) {
                 EXPECT_EQ(d.styles, Json::array({synced(style("a", "Mine"), A, 3)}));
                 EXPECT_EQ(d.state.known, std::set<std::string>{A});
             }},
        {.what = "a synced style the account dropped is removed",
         .setup = [](Device& d,
                     MemoryRemote&) { d.styles.push_back(synced(style("a", "Mine"), A, 2)); },
         .requests = {"list"},
         .counts = {.removed = 1},
         .check =
             [](Device& d, MemoryRemote&) {
                 // Synced before and no longer listed means another device deleted it, so it is
                 // removed here and not sent again.
                 EXPECT_TRUE(d.styles.empty());
                 EXPECT_TRUE(d.state.known.empty());
             }},
        {.what = "edited here while another device raised the revision",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 seed_style(r, A, 2, style("a", "Mine", "#00f"));
                 // The facts are taken before the ink changes, so the stored hash no longer
                 // matches. With revision 1 here against 2 in the account, both sides have moved.
                 Json edited = synced(style("a", "Mine"), A, 1);
                 edited["ink"] = "#f00";
                 d.styles.push_back(edited);
             },
         .requests = {"list", "get " + A, "put ? appearance 0"},
         .counts = {.sent = 1, .received = 1, .copies = 1},
         .check =
             [](Device& d, MemoryRemote&) {
                 ASSERT_EQ(d.styles.size(), 2u);
                 // The account's version keeps the place and the item id. The local edit is not
                 // lost: it becomes a second style with its own item, sent in the same pass.
                 EXPECT_EQ(Sorted(d.styles[0]), Sorted(synced(style("a", "Mine", "#00f"), A, 2)));
                 const Json& copy = d.styles[1];
                 // The copy needs its own local id: the original id, a dash and eight hex digits.
                 EXPECT_TRUE(std::regex_match(style_id(copy), std::regex("a-[0-9a-f]{8}")));
                 EXPECT_EQ(copy["name"], "Mine (from Laptop)");
                 EXPECT_EQ(copy["ink"], "#f00");
                 EXPECT_EQ(sync_of(copy).rev, 1u);
                 EXPECT_EQ(d.state.known, (std::set<std::string>{A, uuid_of(copy)}));
             }},
        {.what = "edited here when the account's revision moved during the send",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 seed_style(r, A, 1, style("a", "Theirs"));
                 // The stored hash belongs to "Old", so the style counts as edited. The revisions
                 // still agree at 1, so it is sent directly instead of being fetched first.
                 d.styles.push_back(with_sync(style("a", "Mine"),
                                              {false, A, 1, kVault, hash_of(style("a", "Old"))}));
                 // The send is answered with revision 2 although the list said 1. The pass then
                 // resolves it like a conflict seen in the list: fetch, take the account's version
                 // and send the local one as a copy.
                 r.fail_next("put " + A, Fail(Rev{2}));
             },
         .requests = {"list", "put " + A + " appearance 1", "get " + A, "put ? appearance 0"},
         .counts = {.sent = 1, .received = 1, .copies = 1},
         .check =
             [](Device& d, MemoryRemote&) {
                 ASSERT_EQ(d.styles.size(), 2u);
                 EXPECT_EQ(d.styles[0]["name"], "Theirs");
                 EXPECT_EQ(d.styles[1]["name"], "Mine (from Laptop)");
             }},
        {.what = "an edit that made it equal to the account's version makes no copy",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 seed_style(r, A, 2, style("a", "Mine", "#00f"));
                 // The hash is stale and the revision behind, which looks like a conflict, but the
                 // content already equals the account's. Only the facts move to revision 2; a copy
                 // would be a plain duplicate.
                 d.styles.push_back(with_sync(style("a", "Mine", "#00f"),
                                              {false, A, 1, kVault, hash_of(style("a", "Mine"))}));
             },
         .requests = {"list", "get " + A},
         .counts = {.received = 1},
         .check =
             [](Device& d, MemoryRemote&) {
                 EXPECT_EQ(Sorted(d.styles),
                           Sorted(Json::array({synced(style("a", "Mine", "#00f"), A, 2)})));
             }},
        {.what = "a style from another device whose id is taken here",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 seed_style(r, A, 1, style("a", "Mine"));
                 seed_style(r, B, 4, style("a", "Theirs"));
                 d.styles.push_back(synced(style("a", "Mine"), A, 1));
             },
         .requests = {"list", "get " + B},
         .counts = {.received = 1},
         .check =
             [](Device& d, MemoryRemote&) {
                 ASSERT_EQ(d.styles.size(), 2u);
                 // Local id "a" is taken, so the arriving style gets "s" and the first eight
                 // characters of its item id. Without a new id, two styles here would share one.
                 EXPECT_EQ(Sorted(d.styles[1]), Sorted(synced(style("sbbbbbbbb", "Theirs"), B, 4)));
                 EXPECT_EQ(d.state.known, (std::set<std::string>{A, B}));
             }},
        {.what = "the account is busy on the second of three",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 d.styles = Json::array({style("a", "A"), style("b", "B"), style("c", "C")});
                 d.certs.keep("Not looked at");
                 // The last argument lets one matching request through first, so the first put
                 // succeeds and the second fails.
                 r.fail_next("put ", Fail(Rate{30}), 1);
             },
         .state = "rate",
         .message = "The account is busy. Ombra will try again in 30 seconds.",
         .requests = {"list", "put ? appearance 0", "put ? appearance 0"},
         .status = {{"b", "Waiting to send"}},
         .counts = {.sent = 1},
         .check =
             [](Device& d, MemoryRemote&) {
                 EXPECT_EQ(sync_of(d.styles[0]).rev, 1u);
                 // Neither style gained sync facts: "b" was refused and "c" was not tried, because
                 // a busy account ends the pass. Both will count as new next time, while the first
                 // keeps its revision and is not sent twice.
                 EXPECT_EQ(d.styles[1], style("b", "B"));
                 EXPECT_EQ(d.styles[2], style("c", "C"));
                 EXPECT_EQ(d.state.known, std::set<std::string>{uuid_of(d.styles[0])});
                 // The time moves even though the pass was cut short, as part of its work was
                 // done.
                 EXPECT_NE(d.state.last_run, kLastRun);
             }},
        {.what = "a style too large to seal",
         .setup =
             [](Device& d, MemoryRemote&) {
                 // 600000 characters of ink are too much to seal, so this style fails before a
                 // request is made. That does not stop the pass: the single put is for "b".
                 d.styles = Json::array(
                     {style("big", "Big", std::string(600000, 'x')), style("b", "Small")});
             },
         .requests = {"list", "put ? appearance 0"},
         .status = {{"big", kTooLargeWords}},
         .counts = {.sent = 1},
         .check = [](Device& d, MemoryRemote&) { EXPECT_FALSE(d.styles[0].contains("sync")); }},
        {.what = "a style without an id is keyed by the empty text",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 d.styles.push_back(Json{{"name", "No id"}});
                 // A full account is reported on the style and the pass still ends "ok", unlike a
                 // busy account, which ends it with "rate".
                 r.fail_next("put ", Fail(Quota{}));
             },
         .requests = {"list", "put ? appearance 0"},
         .status = {{"", "No room in your account"}}},
        // A delete that failed is tried again at the next pass; meanwhile the deleted style is
        // not fetched back.
        {.what = "a failed deletion stays pending",
         .setup =
             [](Device&, MemoryRemote& r) {
                 seed_style(r, A, 1, style("a", "Deleted here"));
                 r.fail_next("delete " + A, kRefused);
             },
         .requests = {"list", "delete " + A},
         .check =
             [](Device& d, MemoryRemote& r) {
                 EXPECT_TRUE(d.styles.empty());
                 // The id stays known after the refusal. Were it dropped, the next pass would take
                 // A for a new item from another device and bring the deleted style back.
                 EXPECT_EQ(d.state.known, std::set<std::string>{A});
                 d.pass(r);
                 // The count covers both passes: the refused delete and the one that goes through.
                 EXPECT_EQ(r.count("delete " + A), 2u);
                 EXPECT_FALSE(r.items.count(A));
                 EXPECT_TRUE(d.state.known.empty());
             }},
        {.what = "a failed deletion of a style switched off stays pending",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 seed_style(r, A, 1, style("a", "Mine"));
                 d.state.known.erase(A);
                 d.styles.push_back(off_with(style("a", "Mine"), A));
                 r.fail_next("delete " + A, kRefused);
             },
         .requests = {"list", "delete " + A},
         .status = {{"a", "Local only"}},
         .check =
             [](Device& d, MemoryRemote& r) {
                 // It was not known before the pass. The failed delete adds it, so the deletion is
                 // remembered even if the style itself goes away.
                 EXPECT_EQ(d.state.known, std::set<std::string>{A});
                 d.pass(r);
                 EXPECT_FALSE(r.items.count(A));
             }},
        {.what = "a deletion that stopped leaves everything as it was",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 seed_style(r, A, 1, style("a", "Deleted here"));
                 d.styles.push_back(style("n", "New"));
                 // A failure to reach the account ends the whole pass, where a plain refusal does
                 // not. Deletions come before sends, so the new style was not sent yet and nothing
                 // needs saving.
                 r.fail_next("delete " + A,
                             Fail(Offline{"The account site took too long to answer."}));
             },
         .state = "offline",
         .message = "The account site took too long to answer.",
         .requests = {"list", "delete " + A},
         .untouched = true},
        // Its uuid cannot be read, so no identity item is deleted by absence meanwhile; items
        // shown to be styles still are.
        {.what = "an identity whose side record cannot be read",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 auto id = d.certs.keep("Own").id;
                 ASSERT_TRUE(d.certs.store->set_sync_meta(id, {false, C, 1, kVault}).ok());
                 seed(r, C, "identity", 1, Sorted{{"v", 1}});
                 seed_style(r, A, 1, style("a", "Deleted here"));
                 d.state.known.insert(C);
                 // A lone brace is not complete JSON, so the identity is here but its link to C
                 // cannot be read. To the pass, C looks like an item deleted on this device.
                 certs_test::write_bytes(d.certs.store->folder() / (id + ".json"), {'{'});
             },
         .requests = {"list", "get " + A, "delete " + A, "get " + C},
         .check =
             [](Device& d, MemoryRemote& r) {
                 // C stays known, so a later pass can still decide about it once the side record
                 // is readable.
                 EXPECT_EQ(d.state.known, std::set<std::string>{C});
                 EXPECT_TRUE(r.items.count(C));
                 EXPECT_FALSE(r.items.count(A));
                 EXPECT_EQ(certs_test::names_in(d.certs.store->folder()).size(), 3u);
             }},
    };
    return table;
}

TEST(SyncPass, Decisions) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Device d;
        // Set before the case's own setup, so that a setup can remove A or add further ids.
        d.state.known = {A};
        d.state.last_run = kLastRun;
        MemoryRemote r = account();
        c.setup(d, r);
        // Both snapshots are taken after the setup and before the pass, which updates the device
        // in place.
        const Json sent = d.styles;
        const State before = d.state;
        Outcome out = d.pass(r);

        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.message, c.message);
        expect_requests(r, c.requests);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.sent, c.counts.sent);
        EXPECT_EQ(out.received, c.counts.received);
        EXPECT_EQ(out.removed, c.counts.removed);
        EXPECT_EQ(out.copies, c.counts.copies);
        if (c.untouched) {
            EXPECT_EQ(out.appearances, sent);
            EXPECT_EQ(d.state.known, before.known);
            EXPECT_EQ(d.state.last_run, before.last_run);
        }
        // Last on purpose: a check that runs another pass adds requests and changes the state
        // compared above.
        if (c.check) c.check(d, r);
    }
}

}  // namespace
}  // namespace engine_test
