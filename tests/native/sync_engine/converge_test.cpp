// Two devices, each with its own certificate store and styles, syncing through one account
// until they agree: sending, receiving, deleting, switching off and a conflicting edit.
#include <gtest/gtest.h>

#include "support.hpp"

namespace engine_test {
namespace {

bool quiet(const Outcome& o) {
    return o.sent == 0 && o.received == 0 && o.removed == 0 && o.copies == 0 &&
           !o.certificates_changed && o.status.empty();
}

// Passes on both in turn until a round changes nothing here or in the account.
void settle(Device& a, Device& b, MemoryRemote& r) {
    for (int round = 0; round < 6; ++round) {
        r.requests.clear();
        Outcome x = a.pass(r), y = b.pass(r);
        ASSERT_EQ(x.state, "ok") << x.message;
        ASSERT_EQ(y.state, "ok") << y.message;
        if (quiet(x) && quiet(y) && r.count("put ") == 0 && r.count("delete ") == 0) return;
    }
    FAIL() << "the devices did not settle";
}

// Each style by its item id, without its local id and sync facts.
std::map<std::string, Sorted> styles_of(const Device& d) {
    std::map<std::string, Sorted> out;
    for (const Json& s : d.styles) {
        Sorted b = bare(s);
        b.erase("id");
        out[sync_of(s).uuid.value_or("none")] = b;
    }
    return out;
}

std::map<std::string, std::string> identities_of(Device& d) {
    std::map<std::string, std::string> out;
    for (const auto& i : d.certs.store->list())
        out[i.fingerprint] = d.certs.store->sync_meta(i.id)->uuid.value_or("none");
    return out;
}

void expect_agree(Device& a, Device& b, std::size_t styles, std::size_t identities) {
    EXPECT_EQ(styles_of(a), styles_of(b));
    EXPECT_EQ(identities_of(a), identities_of(b));
    EXPECT_EQ(a.styles.size(), styles);
    EXPECT_EQ(identities_of(a).size(), identities);
    EXPECT_EQ(a.state.known, b.state.known);
}

Json* named(Device& d, const std::string& name) {
    for (Json& s : d.styles)
        if (s["name"] == name) return &s;
    return nullptr;
}

TEST(SyncConvergence, TwoDevicesAgree) {
    MemoryRemote r = account();
    Device a("Laptop"), b("Phone");
    a.styles = Json::array({style("a1", "Mine"), style("a2", "Stamp")});
    b.styles = Json::array({style("a1", "Bob")});  // the same local id as one of A's
    a.certs.keep("Alice");
    auto bob = b.certs.keep("Bob").id;

    settle(a, b, r);
    expect_agree(a, b, 3, 2);
    EXPECT_EQ(r.items.size(), 5u);

    // A deletes a style.
    a.styles.erase(a.styles.begin() + 1);
    settle(a, b, r);
    expect_agree(a, b, 2, 2);
    EXPECT_EQ(r.items.size(), 4u);

    // Both edit the same style before either passes: A's edit wins the revision, B's comes
    // back as a copy.
    (*named(a, "Mine"))["ink"] = "#f00";
    (*named(b, "Mine"))["ink"] = "#0f0";
    settle(a, b, r);
    expect_agree(a, b, 3, 2);
    ASSERT_TRUE(named(a, "Mine (from Phone)"));
    EXPECT_EQ((*named(a, "Mine"))["ink"], "#f00");
    EXPECT_EQ((*named(a, "Mine (from Phone)"))["ink"], "#0f0");

    // B switches its identity off: it leaves the account and A's copy goes with it.
    auto facts = *b.certs.store->sync_meta(bob);
    facts.off = true;
    ASSERT_TRUE(b.certs.store->set_sync_meta(bob, facts).ok());
    settle(a, b, r);
    EXPECT_EQ(identities_of(a).size(), 1u);
    EXPECT_EQ(identities_of(b).size(), 2u);
    EXPECT_EQ(r.items.size(), 4u);
    EXPECT_EQ(styles_of(a), styles_of(b));
}

// The same certificate imported on both devices before either synced.
TEST(SyncConvergence, OneCertificateImportedTwice) {
    MemoryRemote r = account();
    Device a("Laptop"), b("Phone");
    certs_test::PKey key = certs_test::p256();
    const tavo::Bytes pkcs8 = certs_test::pkcs8(key.get()),
                      cert = certs_test::simple_cert("Both", key.get());
    auto mine = a.certs.store->keep(pkcs8, {cert}, "password1", false);
    auto theirs = b.certs.store->keep(pkcs8, {cert}, "password2", false);
    settle(a, b, r);
    EXPECT_EQ(a.certs.store->list().size(), 1u);
    EXPECT_EQ(b.certs.store->list().size(), 1u);
    // Each still opens with its own password.
    EXPECT_TRUE(a.certs.store->key_and_certs(mine->id).ok());
    EXPECT_TRUE(b.certs.store->key_and_certs(theirs->id).ok());
}

}  // namespace
}  // namespace engine_test
