// The store's folder: ids, listing, describing, deleting, trusted signers, private writes, side
// records that do not read, and writers of one identity at the same time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "helpers.hpp"

namespace certs_test {
namespace {

namespace fs = std::filesystem;

const std::string kSomeId = "0123456789abcdef01234567";

bool any_part_file(const fs::path& folder) {
    for (const auto& n : names_in(folder))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0) return true;
    return false;
}

TEST(ValidId, AcceptsTwentyFourHexDigitsOfEitherCase) {
    struct Case {
        std::string id;
        bool ok;
    };
    const std::vector<Case> cases = {
        {kSomeId, true},
        {"0123456789ABCDEF01234567", true},
        {"xyz", false},
        {kSomeId.substr(0, 23), false},
        {kSomeId + "8", false},
        {"0123456789abcdef0123456g", false},
        {"../../../../etc/passwd000", false},
        {"0123456789abcdef012345\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto st = certs::valid_id(c.id);
        EXPECT_EQ(st.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(st.error(), "There is no such certificate.");
        }
    }
}

TEST(ValidId, EveryOperationTakingAnIdRefusesAMalformedOne) {
    StoreFixture f;
    f.keep("Someone");
    auto& s = *f.store;
    const std::string bad = "../certificates/../../x";
    const std::vector<std::pair<const char*, std::function<std::string()>>> ops = {
        {"identity", [&] { return s.identity(bad).error(); }},
        {"stored_cert", [&] { return s.stored_cert(bad).error(); }},
        {"remove", [&] { return s.remove(bad).error(); }},
        {"meta", [&] { return s.meta(bad).error(); }},
        {"write_meta", [&] { return s.write_meta(bad, {}).error(); }},
        {"sync_meta", [&] { return s.sync_meta(bad).error(); }},
        {"set_sync_meta", [&] { return s.set_sync_meta(bad, {}).error(); }},
        {"open", [&] { return s.open(bad, "password1").error(); }},
        {"unlock", [&] { return s.unlock(bad, "password1", false).error(); }},
        {"lock", [&] { return s.lock(bad).error(); }},
        {"signer", [&] { return s.signer(bad, std::nullopt).error(); }},
        {"export_p12", [&] { return s.export_p12(bad, "password1", "password2").error(); }},
        {"rewrap", [&] { return s.rewrap(bad, certs::VaultKey{}).error(); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        EXPECT_EQ(op(), "There is no such certificate.");
    }
    EXPECT_EQ(names_in(f.dir.path()), std::vector<std::string>{"certificates"});
}

TEST(StoreList, ListsIdentitiesNewestFirstAndSkipsStrayFiles) {
    StoreFixture f;
    EXPECT_TRUE(f.store->list().empty());  // no folder yet
    EXPECT_FALSE(fs::exists(f.store->folder()));

    f.clock = 1'800'000'000;
    auto older = f.keep("Older");
    f.clock += 10;
    auto zed = f.keep("Zed");
    auto amy = f.keep("Amy");  // the same second as Zed: by name
    auto bare = f.keep("Without record");
    fs::remove(f.store->folder() / (bare.id + ".json"));
    auto half = f.keep("Half");
    fs::remove(f.store->folder() / (half.id + ".cer"));
    write_bytes(f.store->folder() / "notes.p12", {1});
    write_bytes(f.store->folder() / (kSomeId + ".P12"), {1});

    std::vector<std::string> names;
    for (const auto& i : f.store->list()) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Amy", "Zed", "Older", "Without record"}));
    EXPECT_EQ(f.store->list().back().added, "");
    EXPECT_EQ(older.added, "2027-01-15T08:00:00Z");
}

TEST(StoreIdentity, DescribesTheStoredCertificate) {
    StoreFixture f;
    PKey key = p256();
    Bytes der = make_cert({{{NID_commonName, V_ASN1_UTF8STRING, "Holder"},
                            {NID_organizationName, V_ASN1_UTF8STRING, "Org"}},
                           {},
                           {"holder@example.org"},
                           1'000'000'000,
                           4'102'444'800},
                          key.get());
    f.clock = 1'800'000'000;
    auto kept = f.store->keep(pkcs8(key.get()), {der}, "password1", false);
    ASSERT_TRUE(kept.ok()) << kept.error();
    certs::Json j = certs::to_json(*kept);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id",         "name",        "email",      "organisation", "issuer",
                        "selfSigned", "validFrom",   "validUntil", "expired",      "notYetValid",
                        "keyType",    "fingerprint", "subject",    "unlocked",     "remembered",
                        "added",      "stranded",    "syncOn",     "synced",       "fromAccount"}));
    EXPECT_EQ(j["name"], "Holder");
    EXPECT_EQ(j["email"], "holder@example.org");
    EXPECT_EQ(j["organisation"], "Org");
    EXPECT_EQ(j["issuer"], "Self-signed");
    EXPECT_EQ(j["validFrom"], "2001-09-09T01:46:40Z");
    EXPECT_EQ(j["validUntil"], "2100-01-01T00:00:00Z");
    EXPECT_EQ(j["expired"], false);
    EXPECT_EQ(j["notYetValid"], false);
    EXPECT_EQ(j["unlocked"], true);  // kept in this run
    EXPECT_EQ(j["remembered"], false);
    EXPECT_EQ(j["syncOn"], true);
    EXPECT_EQ(j["synced"], false);
    EXPECT_EQ(j["fromAccount"], false);
    EXPECT_EQ(kept->id.size(), 24u);
    EXPECT_EQ(f.store->stored_cert(kept->id).value(), der);
    // Private files.
    for (const char* ext : {".p12", ".cer", ".json"}) {
        struct stat st {};
        ASSERT_EQ(::stat((f.store->folder() / (kept->id + ext)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << ext;
    }
    f.clock = 4'102'444'801;
    EXPECT_TRUE(f.store->identity(kept->id)->expired);
}

TEST(StoreRemove, RemovesFilesPasswordAndKeyringEntry) {
    StoreFixture f;
    auto i = f.keep("Gone", "password1", true);
    ASSERT_TRUE(f.keyring->peek(i.id));
    ASSERT_TRUE(f.store->remove(i.id).ok());
    EXPECT_FALSE(f.keyring->peek(i.id));
    EXPECT_TRUE(names_in(f.store->folder()).empty());
    EXPECT_EQ(f.store->open(i.id, std::nullopt).error(), certs::kLocked);
    // An accepted id with no files, upper case too.
    EXPECT_TRUE(f.store->remove("0123456789ABCDEF01234567").ok());
    EXPECT_EQ(f.store->identity("0123456789ABCDEF01234567").error(),
              "There is no such certificate.");
}

TEST(StoreTrust, TrustsOnceUntrustsAndWritesPrettyJson) {
    StoreFixture f;
    PKey key = p256();
    Bytes signer = simple_cert("Trusted Signer", key.get());
    // Untrusting before the folder exists makes nothing.
    ASSERT_TRUE(f.store->untrust("abc").ok());
    EXPECT_FALSE(fs::exists(f.store->folder()));

    ASSERT_TRUE(f.store->trust(signer).ok());
    ASSERT_TRUE(f.store->trust(signer).ok());
    auto list = f.store->trusted();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    auto fp = certs::cert_info(signer)->fingerprint;
    EXPECT_EQ((*list)[0].fingerprint, fp);
    EXPECT_EQ((*list)[0].name, "Trusted Signer");
    std::string text = read_text(f.store->folder() / "trusted.json");
    EXPECT_EQ(text.substr(0, 8), "[\n  {\n  ");
    EXPECT_NE(text.find("\"fingerprint\": \"" + fp + "\",\n    \"name\""), std::string::npos)
        << text;

    ASSERT_TRUE(f.store->untrust("not-listed").ok());
    EXPECT_EQ(read_text(f.store->folder() / "trusted.json"), text);

    auto own = f.keep("Myself");
    EXPECT_EQ(f.store->trusted_fingerprints(), (std::set<std::string>{fp, own.fingerprint}));

    ASSERT_TRUE(f.store->untrust(fp).ok());
    EXPECT_TRUE(f.store->trusted()->empty());
    EXPECT_EQ(read_text(f.store->folder() / "trusted.json"), "[]");
    EXPECT_FALSE(any_part_file(f.store->folder()));
}

TEST(WritePrivate, FailureLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    fs::path target = dir.path() / "a.json";
    ASSERT_TRUE(certs::write_private(target, {'o', 'l', 'd'}).ok());
    // A folder in the way of the rename.
    fs::path blocked = dir.path() / "b.json";
    fs::create_directories(blocked / "inside");
    auto st = certs::write_private(blocked, {'n', 'e', 'w'});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("The certificate could not be kept on this device (", 0), 0u)
        << st.error();
    EXPECT_TRUE(fs::is_directory(blocked));
    auto missing = certs::write_private(dir.path() / "no-folder" / "c.json", {'x'});
    EXPECT_EQ(missing.error(),
              "The certificate could not be kept on this device (No such file or directory).");
    EXPECT_EQ(read_text(target), "old");
    EXPECT_FALSE(any_part_file(dir.path()));
}

TEST(WritePrivate, WritersOfOnePathNeverShareATemporaryFile) {
    TempDir dir;
    fs::path target = dir.path() / "x.p12";
    constexpr int kThreads = 8, kWrites = 20;
    std::vector<Bytes> contents;
    for (int t = 0; t < kThreads; ++t)
        contents.emplace_back(64 * 1024, static_cast<std::uint8_t>('a' + t));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i)
                if (!certs::write_private(target, contents[t])) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    Bytes last = read_bytes(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end());
    EXPECT_FALSE(any_part_file(dir.path()));
}

TEST(SideRecords, ARecordThatDoesNotReadIsNeverReplaced) {
    StoreFixture f;
    auto i = f.keep("Recorded");
    fs::path json = f.store->folder() / (i.id + ".json");
    struct Case {
        const char* what;
        std::string content;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"added\": \"2026", "it is not JSON"},
        {"no added", "{\"sync\":{}}", "it has no \"added\""},
        {"wrong kind", "{\"added\":\"x\",\"derived\":5}", "\"derived\" is not a text"},
        {"sync not a record", "{\"added\":\"x\",\"sync\":[]}", "\"sync\" is not a record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(json, Bytes(c.content.begin(), c.content.end()));
        std::string expected =
            std::string("The side record of this certificate cannot be read (") + c.reason + ").";
        EXPECT_EQ(f.store->meta(i.id).error(), expected);
        EXPECT_EQ(f.store->sync_meta(i.id).error(), expected);
        EXPECT_EQ(f.store->set_sync_meta(i.id, certs::SyncMeta{true}).error(), expected);
        EXPECT_EQ(read_text(json), c.content);
        // The identity itself is still there, described as one without a side record.
        auto described = f.store->identity(i.id);
        ASSERT_TRUE(described.ok()) << described.error();
        EXPECT_EQ(described->added, "");
        EXPECT_EQ(described->name, "Recorded");
    }
    // A missing record reads as the default and can be written.
    fs::remove(json);
    EXPECT_EQ(f.store->meta(i.id)->added, "");
    ASSERT_TRUE(f.store->set_sync_meta(i.id, certs::SyncMeta{true, "u-1", 3, std::nullopt}).ok());
    EXPECT_EQ(read_text(json), R"({"added":"","sync":{"off":true,"uuid":"u-1","rev":3}})");
}

TEST(SideRecords, AnIdentityWithADamagedRecordListsLastAndCanBeDeleted) {
    StoreFixture f;
    f.clock = 1'800'000'000;
    auto damaged = f.keep("Damaged");
    f.clock += 10;
    auto newer = f.keep("Newer");
    const fs::path json = f.store->folder() / (damaged.id + ".json");
    const std::string whole = read_text(json);
    const std::string cut = whole.substr(0, whole.size() / 2);
    write_bytes(json, Bytes(cut.begin(), cut.end()));

    auto listed = f.store->list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, newer.id);
    EXPECT_EQ(listed[1].id, damaged.id);
    EXPECT_EQ(listed[1].added, "");
    // Its signatures still count as the user's own.
    EXPECT_TRUE(f.store->trusted_fingerprints().count(damaged.fingerprint));

    ASSERT_TRUE(f.store->remove(damaged.id).ok());
    for (const char* ext : {".p12", ".cer", ".json"})
        EXPECT_FALSE(fs::exists(f.store->folder() / (damaged.id + ext))) << ext;
    ASSERT_EQ(f.store->list().size(), 1u);
}

TEST(SideRecords, ReadsKeysInAnyOrderAndKeepsUnknownOnesOut) {
    StoreFixture f;
    auto i = f.keep("Ordered");
    fs::path json = f.store->folder() / (i.id + ".json");
    std::string text =
        R"({"derived_vault":"v1","extra":1,"sync":{"vault":"v1","rev":7,"uuid":"u"},"derived":"u","added":"2026-01-01T00:00:00Z"})";
    write_bytes(json, Bytes(text.begin(), text.end()));
    auto m = f.store->meta(i.id);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->added, "2026-01-01T00:00:00Z");
    EXPECT_EQ(m->derived, "u");
    EXPECT_EQ(m->derived_vault, "v1");
    EXPECT_EQ(m->sync.rev, 7u);
    ASSERT_TRUE(f.store->write_meta(i.id, *m).ok());
    EXPECT_EQ(
        read_text(json),
        R"({"added":"2026-01-01T00:00:00Z","sync":{"off":false,"uuid":"u","rev":7,"vault":"v1"},"derived":"u","derived_vault":"v1"})");
}

TEST(TrustedFile, AListThatDoesNotReadIsNeverReplaced) {
    StoreFixture f;
    PKey key = p256();
    Bytes signer = simple_cert("Signer", key.get());
    ASSERT_TRUE(f.store->trust(signer).ok());
    fs::path file = f.store->folder() / "trusted.json";
    for (std::string content : {std::string("[{\"fingerprint\":"), std::string("{}"),
                                std::string("[{\"fingerprint\":\"a\",\"name\":\"b\"}]")}) {
        SCOPED_TRACE(content);
        write_bytes(file, Bytes(content.begin(), content.end()));
        EXPECT_FALSE(f.store->trusted().ok());
        // A check counts the list as empty; writing over it stays refused.
        EXPECT_TRUE(f.store->trusted_fingerprints().empty());
        auto st = f.store->trust(signer);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().rfind("The list of trusted signers cannot be read (", 0), 0u)
            << st.error();
        EXPECT_FALSE(f.store->untrust("a").ok());
        EXPECT_EQ(read_text(file), content);
    }
    fs::remove(file);
    EXPECT_TRUE(f.store->trusted()->empty());
}

TEST(Writers, RewrapAndSyncFlagsOfOneIdentityAtOnceKeepBothFilesWhole) {
    StoreFixture f;
    certs::VaultKey a{}, b{};
    a.fill(0xA1);
    b.fill(0xB2);
    f.store->set_vault("vault-a", a);
    PKey key = p256();
    auto kept = f.store->keep_synced(pkcs8(key.get()), {simple_cert("Shared", key.get())},
                                     certs::SyncMeta{false, "item-1", 1, "vault-a"});
    ASSERT_TRUE(kept.ok()) << kept.error();
    const std::string id = kept->id;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> last_rev{0};
    std::thread flags([&] {
        for (std::uint64_t rev = 2; !done; ++rev) {
            ASSERT_TRUE(
                f.store->set_sync_meta(id, certs::SyncMeta{false, "item-1", rev, std::nullopt})
                    .ok());
            last_rev = rev;
        }
    });
    const certs::VaultKey* keys[] = {&a, &b};
    const char* ids[] = {"vault-a", "vault-b"};
    for (int round = 1; round <= 6; ++round) {
        f.store->set_vault(ids[round % 2], *keys[round % 2]);
        ASSERT_TRUE(f.store->rewrap(id, *keys[(round + 1) % 2]).ok()) << round;
    }
    done = true;
    flags.join();
    auto opened = f.store->open(id, std::nullopt);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto m = f.store->meta(id);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->derived_vault, "vault-a");
    EXPECT_EQ(m->sync.rev, last_rev.load());
    EXPECT_FALSE(any_part_file(f.store->folder()));
}

}  // namespace
}  // namespace certs_test
