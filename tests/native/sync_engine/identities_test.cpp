// The pass's identity step against a real certificate store in a temporary folder: sending,
// locked identities, identities stranded under an earlier vault, removal, adoption by
// fingerprint and identities that arrive from other devices.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"
#include "sync/identity.hpp"

namespace engine_test {
namespace {

namespace certs = tavoombra::signing::certs;
namespace fs = std::filesystem;
using certs_test::PKey;

const std::string C = item_id('c'), D = item_id('d');
const std::string kUnlock = "Unlock this certificate to sync it";
const std::string kEarlier = "From your earlier sync setup: enter the old passphrase to keep it";

certs::VaultKey other_key() {
    certs::VaultKey k{};
    k.fill(9);
    return k;
}

// A key and its self-signed certificate, as an identity item holds them.
struct Made {
    // Members are initialised in the order they are declared, and both lines below read key, so it
    // has to stay first.
    PKey key = certs_test::p256();
    tavo::Bytes pkcs8 = certs_test::pkcs8(key.get());
    tavo::Bytes cert = certs_test::simple_cert("Made", key.get());
};

// The identity's own certificate goes in front because identity_plain writes the first one as
// "cert" and the others as "chain". With one certificate in `more`, a device that receives the
// item ends up with a chain of two.
Sorted plain_of(const Made& m, std::vector<tavo::Bytes> more = {}) {
    certs::Identity i;
    i.name = "Made";
    std::vector<tavo::Bytes> chain{m.cert};
    chain.insert(chain.end(), more.begin(), more.end());
    return identity_plain(i, m.pkcs8, chain);
}

// An identity that came through the account under an earlier vault.
std::string stranded(Device& d, const Made& m) {
    // keep_synced needs the key of the vault the store is set to, so the earlier vault has to be
    // in place before the call and the current one is put back after it. The facts saved with the
    // identity still name kOtherVault, and that difference is what strands it.
    d.certs.store->set_vault(kOtherVault, other_key());
    auto kept = d.certs.store->keep_synced(m.pkcs8, {m.cert}, {false, C, 1, kOtherVault});
    // gtest's ASSERT macros return without a value and cannot be used in a function that answers a
    // string, so a failed setup throws instead.
    if (!kept) throw std::runtime_error(kept.error());
    d.certs.store->set_vault(kVault, store_key());
    return kept->id;
}

// A stranded identity whose item the account holds at revision 2.
std::string stranded_and_listed(Device& d, MemoryRemote& r) {
    Made m;
    // The same Made fills the account's item and the stranded identity, so both hold one key and
    // certificate. The item is at revision 2 while the identity's facts say 1, which lets a case
    // tell the fetched copy's facts from the old ones.
    seed(r, C, "identity", 2, plain_of(m));
    return stranded(d, m);
}

// An identity of this device with the given sync facts, its item listed at `listed` (0: not
// listed).
std::string own_with(Device& d, MemoryRemote& r, const certs::SyncMeta& facts,
                     std::uint64_t listed) {
    auto id = d.certs.keep("Own").id;
    EXPECT_TRUE(d.certs.store->set_sync_meta(id, facts).ok());
    // The content is not an identity plaintext, so a pass that fetched and opened this item would
    // report a failure. Cases built on this helper thus rely on the listing alone.
    if (listed) seed(r, C, "identity", listed, Sorted{{"v", 1}});
    return id;
}

std::vector<std::string> ids(Device& d) {
    std::vector<std::string> out;
    for (const auto& i : d.certs.store->list()) out.push_back(i.id);
    return out;
}

certs::SyncMeta meta(Device& d, const std::string& id) {
    auto m = d.certs.store->sync_meta(id);
    if (!m) throw std::runtime_error(m.error());
    return *m;
}

// Sync facts in their stored form, to compare them whole.
certs::Json facts(const certs::SyncMeta& m) { return certs::to_json(m); }
certs::Json facts(Device& d, const std::string& id) { return facts(meta(d, id)); }

// The identity is still the store's only one.
void kept_alone(Device& d, MemoryRemote&, const std::string& id) {
    EXPECT_EQ(ids(d), std::vector<std::string>{id});
}

// The store's only identity came from `item` (revision 1) with a chain of two.
auto kept_from(const std::string& item) {
    // The lambda takes its own copy of the id, because it runs long after kept_from has returned.
    return [item](Device& d, MemoryRemote&, const std::string&) {
        auto now = ids(d);
        // Stops the check here when the store is empty, since the lines below index now[0].
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(facts(d, now[0]), facts({false, item, 1, kVault}));
        auto own = d.certs.store->key_and_certs(now[0]);
        ASSERT_TRUE(own.ok()) << own.error();
        EXPECT_EQ(own->chain.size(), 2u);
        EXPECT_TRUE(d.certs.store->identity(now[0])->from_account);
    };
}

// A field left out of a case keeps its default and is still compared: no words means no status,
// and the counts are expected to be 0. Designated initialisers must follow the order of
// declaration, so a new field has to be placed where the cases can name it in turn.
struct Case {
    const char* what;
    // Answers the id of the identity the case is about.
    std::function<std::string(Device&, MemoryRemote&)> setup;
    std::vector<std::string> requests;         // "?" for a fresh item id
    std::string words;                         // its status, when it has one
    std::map<std::string, std::string> items;  // status of items by item id
    std::uint64_t sent = 0, received = 0, removed = 0;
    bool changed = false;
    std::function<void(Device&, MemoryRemote&, const std::string&)> check;
};

// Each case prepares a device and an account, runs one pass and compares the requests in order,
// the whole status map, the counts and the change flag. The case's own check then looks at what
// the store and the account hold.
TEST(IdentitySync, Steps) {
    const std::vector<Case> cases = {
        {.what = "a new identity is sent as revision 1",
         .setup = [](Device& d, MemoryRemote&) { return d.certs.keep("Own").id; },
         .requests = {"list", "put ? identity 0"},
         .sent = 1,
         .changed = true,
         .check =
             [](Device& d, MemoryRemote& r, const std::string& id) {
                 auto m = meta(d, id);
                 // The item id is made during the pass, so it can be learned only from the stored
                 // facts. The assertion guards the uses of *m.uuid below.
                 ASSERT_TRUE(m.uuid);
                 EXPECT_EQ(m.rev, 1u);
                 EXPECT_EQ(m.vault, kVault);
                 EXPECT_EQ(d.state.known, std::set<std::string>{*m.uuid});
                 // What was sent opens to the identity's own key and certificate.
                 const auto& item = r.items.at(*m.uuid);
                 // A put with base revision 0 makes revision 1, and the envelope opens only under
                 // the revision it was sealed for, so this also shows that the pass sealed for the
                 // new revision and not for the base.
                 auto plain = open_json(vault_key(), "identity", *m.uuid, 1, item.envelope);
                 ASSERT_TRUE(plain.ok());
                 auto parts = identity_from(*plain);
                 ASSERT_TRUE(parts.ok());
                 auto own = d.certs.store->key_and_certs(id);
                 EXPECT_EQ(parts->key, own->key);
                 EXPECT_EQ(parts->chain, own->chain);
                 EXPECT_EQ((*plain)["name"], "Own");
             }},
        {.what = "a locked identity waits for its password",
         .setup =
             [](Device& d, MemoryRemote&) {
                 auto id = d.certs.keep("Locked").id;
                 // A fresh store over the same folder no longer has the first identity unlocked.
                 // It does not know the vault either, so that is set again. "Open" is kept after
                 // the swap and stays unlocked, which accounts for the single put while "Locked"
                 // waits at revision 0.
                 d.certs.store = d.certs.fresh();
                 d.certs.store->set_vault(kVault, store_key());
                 d.certs.keep("Open");
                 return id;
             },
         .requests = {"list", "put ? identity 0"},
         .words = kUnlock,
         .sent = 1,
         .changed = true,
         .check = [](Device& d, MemoryRemote&,
                     const std::string& id) { EXPECT_EQ(meta(d, id).rev, 0u); }},
        {.what = "stranded under an earlier vault the account does not list",
         .setup = [](Device& d, MemoryRemote&) { return stranded(d, Made{}); },
         .requests = {"list"},
         .words = kEarlier,
         .check = kept_alone},
        {.what = "stranded under an earlier vault, the account holds it",
         .setup = stranded_and_listed,
         .requests = {"list", "get " + C},
         .received = 1,
         .changed = true,
         .check =
             [](Device& d, MemoryRemote&, const std::string& id) {
                 auto now = ids(d);
                 ASSERT_EQ(now.size(), 1u);
                 // The stranded identity is replaced, not repaired: the fetched copy has an id of
                 // its own, carries revision 2 under the current vault, and the old entry is gone.
                 EXPECT_NE(now[0], id);
                 EXPECT_EQ(facts(d, now[0]), facts({false, C, 2, kVault}));
                 EXPECT_FALSE(d.certs.store->identity(now[0])->stranded);
                 EXPECT_TRUE(d.certs.store->key_and_certs(now[0]).ok());
                 EXPECT_EQ(d.state.known, std::set<std::string>{C});
             }},
        // The new copy is kept first: when that fails, the stranded one is still there.
        {.what = "stranded, the account holds it, but the copy cannot be kept",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 auto id = stranded_and_listed(d, r);
                 // The key is taken away after the setup because stranded needs one to keep its
                 // identity. The pass can still fetch and open the item with the account's key,
                 // but the store cannot keep the copy.
                 d.certs.store->set_vault(kVault, std::nullopt);
                 return id;
             },
         .requests = {"list", "get " + C},
         .words = certs::kVaultLocked,
         .check = kept_alone},
        // The old one cannot be removed (its key file is in the way): the copy kept by the
        // first pass is not kept again by the next.
        {.what = "stranded, replaced, but the old one cannot be removed",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 auto id = stranded_and_listed(d, r);
                 // A directory with something in it takes the place of the key file, and
                 // fs::remove refuses a directory that is not empty. The system's text for that
                 // error ends up in the expected words.
                 fs::path p12 = d.certs.store->folder() / (id + ".p12");
                 fs::remove(p12);
                 fs::create_directories(p12 / "in the way");
                 return id;
             },
         .requests = {"list", "get " + C},
         .words = "The certificate could not be removed (Directory not empty).",
         .received = 1,
         .changed = true,
         .check =
             [](Device& d, MemoryRemote& r, const std::string& id) {
                 EXPECT_EQ(ids(d).size(), 2u);
                 // A second pass against the same account meets both identities. The copy already
                 // carries item C, so nothing is received, the count stays at two, and the failed
                 // removal is tried and reported again.
                 Outcome again = d.pass(r);
                 EXPECT_EQ(again.received, 0u);
                 EXPECT_EQ(again.status.at(id),
                           "The certificate could not be removed (Directory not empty).");
                 EXPECT_EQ(ids(d).size(), 2u);
             }},
        {.what = "stranded, fetching it fails: the pass goes on",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 r.fail_next("get " + C, Fail(Offline{"Could not reach the account site."}));
                 // The style gives the pass something to do ahead of the identity step: its put
                 // comes before the failing get. The failure stays with the identity as its
                 // status, and the pass still ends as "ok".
                 d.styles.push_back(style("a", "Sent before"));
                 return stranded_and_listed(d, r);
             },
         .requests = {"list", "put ? appearance 0", "get " + C},
         .words = "offline:Could not reach the account site.",
         .sent = 1},
        {.what = "synced before and no longer listed",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 // The facts name the current vault, so an unlisted item means it was removed from
                 // the account, and the identity goes too. A stranded identity, whose facts name
                 // another vault, is kept in the same situation.
                 return own_with(d, r, {false, C, 1, kVault}, 0);
             },
         .requests = {"list"},
         .removed = 1,
         .changed = true,
         .check = [](Device& d, MemoryRemote&,
                     const std::string&) { EXPECT_TRUE(ids(d).empty()); }},
        {.what = "listed with another revision: the facts follow without a fetch",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 // The facts say revision 1 and the listing says 5. The stored revision moves to 5
                 // with no get, and the certificates do not count as changed.
                 return own_with(d, r, {false, C, 1, kVault}, 5);
             },
         .requests = {"list"},
         .check = [](Device& d, MemoryRemote&,
                     const std::string& id) { EXPECT_EQ(meta(d, id).rev, 5u); }},
        {.what = "an item of a certificate this store holds is adopted",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 Made m;
                 auto kept = d.certs.store->keep(m.pkcs8, {m.cert}, "password1", false);
                 // A locked identity without facts cannot be sent, so item C is still unclaimed
                 // when the pass reaches it. Left unlocked, the identity would go out as a new
                 // item before C is fetched. Adoption writes facts only: the id stays, and so does
                 // the need to unlock.
                 d.certs.store = d.certs.fresh();  // locked: not sent first
                 d.certs.store->set_vault(kVault, store_key());
                 seed(r, C, "identity", 3, plain_of(m));
                 return kept->id;
             },
         .requests = {"list", "get " + C},
         .words = kUnlock,
         .received = 1,
         .changed = true,
         .check =
             [](Device& d, MemoryRemote&, const std::string& id) {
                 EXPECT_EQ(ids(d), std::vector<std::string>{id});
                 EXPECT_EQ(facts(d, id), facts({false, C, 3, kVault}));
             }},
        // Imported on two devices before either synced: each keeps its own item rather than
        // taking the other's id on every pass.
        {.what = "an item of a certificate this store already syncs as another item",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 Made m;
                 auto kept = d.certs.store->keep(m.pkcs8, {m.cert}, "password1", false);
                 // The identity is tied to D before the pass, and D and C hold the same
                 // certificate. The pass fetches C because no identity here claims it, finds the
                 // certificate already synced as D, and leaves the facts alone without counting
                 // anything as received.
                 EXPECT_TRUE(d.certs.store->set_sync_meta(kept->id, {false, D, 1, kVault}).ok());
                 seed(r, D, "identity", 1, plain_of(m));
                 seed(r, C, "identity", 1, plain_of(m));
                 return kept->id;
             },
         .requests = {"list", "get " + C},
         .check =
             [](Device& d, MemoryRemote&, const std::string& id) {
                 EXPECT_EQ(ids(d), std::vector<std::string>{id});
                 EXPECT_EQ(facts(d, id), facts({false, D, 1, kVault}));
             }},
        {.what = "an item from another device is kept under the vault key",
         .setup =
             [](Device&, MemoryRemote& r) {
                 Made m, ca;
                 // The second certificate is self-signed too and did not issue the first. It only
                 // makes the chain two long, which kept_from checks.
                 seed(r, C, "identity", 1, plain_of(m, {ca.cert}));
                 // There is no identity on the device yet, so the case has no id to give. That
                 // works because it expects no words, and the id is used as a status key only when
                 // there are some.
                 return std::string();
             },
         .requests = {"list", "get " + C},
         .received = 1,
         .changed = true,
         .check = kept_from(C)},
        {.what = "items without a key, and with a number in the chain",
         .setup =
             [](Device&, MemoryRemote& r) {
                 Made m, ca;
                 Sorted keyless = plain_of(m);
                 keyless.erase("pkcs8");
                 seed(r, C, "identity", 1, keyless);
                 Sorted odd = plain_of(m, {ca.cert});
                 // The chain becomes [12, ca]. The number is skipped on reading, so D is still
                 // kept with its own certificate and the other one. C comes first and fails for
                 // want of a key, which shows that one bad item does not hold up the next.
                 odd["chain"].insert(odd["chain"].begin(), 12);
                 seed(r, D, "identity", 1, odd);
                 return std::string();
             },
         .requests = {"list", "get " + C, "get " + D},
         .items = {{C, "A certificate in your account has no key."}},
         .received = 1,
         .changed = true,
         .check = kept_from(D)},
        {.what = "switched off while listed: the item leaves the account",
         .setup =
             [](Device& d, MemoryRemote& r) {
                 return own_with(d, r, {true, C, 1, kVault}, 1);
             },
         .requests = {"list", "delete " + C},
         .check =
             [](Device& d, MemoryRemote& r, const std::string& id) {
                 // Just the off switch is left of the facts. With the item id cleared and the
                 // revision at 0, switching sync on again starts as for a new identity. The
                 // certificate itself stays, so neither `removed` nor the change flag is set.
                 EXPECT_EQ(facts(d, id), facts({true, std::nullopt, 0, std::nullopt}));
                 EXPECT_FALSE(r.items.count(C));
                 EXPECT_TRUE(d.state.known.empty());
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device d;
        MemoryRemote r = account();
        std::string id = c.setup(d, r);
        Outcome out = d.pass(r);
        // Trouble with a single identity or item is reported in the status map, so the pass is
        // "ok" in every case here.
        EXPECT_EQ(out.state, "ok");
        expect_requests(r, c.requests);
        std::map<std::string, std::string> status = c.items;
        if (!c.words.empty()) status[id] = c.words;
        // The maps are compared whole, so a status the case did not name fails the test as much as
        // a missing one.
        EXPECT_EQ(out.status, status);
        EXPECT_EQ(out.sent, c.sent);
        EXPECT_EQ(out.received, c.received);
        EXPECT_EQ(out.removed, c.removed);
        EXPECT_EQ(out.certificates_changed, c.changed);
        // This has to come after the comparisons above, because a check may run another pass,
        // which adds requests to the same account.
        if (c.check) c.check(d, r, id);
    }
}

}  // namespace
}  // namespace engine_test
