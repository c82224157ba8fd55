// The system keyring for real. The parent tests run this program again on three roads: inside
// a private D-Bus session with gnome-keyring's Secret Service unlocked, with no session bus at
// all, and on a bus where no Secret Service answers. The child tests run only on their road.
#include <gcr/gcr-base.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fstream>
#include <functional>

#include "helpers.hpp"
#include "signing/cmds.hpp"
#include "sync/cmds.hpp"

namespace certs_test {
namespace {

namespace fs = std::filesystem;

// The parent's Road::env sets this variable to "session", "prompted", "nobus" or "noprovider" for
// the child it starts. In an ordinary run it is unset, so the KeyringRoads tests run and the
// suites meant for a child skip themselves.
constexpr const char* kRoadVariable = "OMBRA_KEYRING_ROAD";

std::string road() {
    // getenv answers null for an unset variable, and a std::string must not be built from null.
    // Unset and empty both come out as "", which means the parent run.
    const char* v = std::getenv(kRoadVariable);
    return v ? v : "";
}

// ---- the parent: one road each ----

struct Road {
    // The folder must be declared before the script path, because members are initialized in order
    // and script's initializer calls home.path(). It also has to outlive the child, so each test
    // keeps its Road until expect_passed returns.
    TempDir home;
    fs::path script = home.path() / "road.sh";

    // The environment of a child that never sees the real home, display or bus.
    std::string env(const std::string& name) const {
        fs::path runtime = home.path() / "run";
        fs::create_directories(runtime);
        // The XDG rules ask for a runtime folder that its owner alone can use, hence the
        // permissions. Calling env again is harmless: create_directories accepts a folder that is
        // already there.
        fs::permissions(runtime, fs::perms::owner_all);
        std::string h = home.path().string();
        // The result is a command prefix ending in a space, so a caller can append a command or
        // further NAME=value pairs for env. TAVO_OMBRA_KEYRING is cleared because "off" in the
        // developer's shell would switch the keyring off in the child too. The paths go into the
        // shell command unquoted, so the temporary folder's path must hold no spaces or shell
        // characters.
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u TAVO_OMBRA_KEYRING"
               " HOME=" +
               h + " XDG_DATA_HOME=" + h + "/data XDG_CONFIG_HOME=" + h + "/config" +
               " XDG_CACHE_HOME=" + h + "/cache XDG_RUNTIME_DIR=" + runtime.string() + " " +
               kRoadVariable + "=" + name + " ";
    }

    // Runs every test of `suite` in this program again, behind `prefix`.
    Ran child(const std::string& prefix, const std::string& suite) const {
        // The link is resolved here, in this process. Passed on as /proc/self/exe it would name
        // whichever program starts the child, such as timeout or dbus-run-session.
        std::string self = fs::read_symlink("/proc/self/exe").string();
        // timeout stands outermost, so a keyring call that waits forever ends after 120 seconds
        // with a failing status instead of hanging the parent. The single quotes keep the shell
        // from expanding the asterisk in the filter.
        return run("timeout 120 " + prefix + " " + self + " --gtest_filter='" + suite + ".*'");
    }
};

// How many tests this program has in `suite`.
int cases_in(const std::string& suite) {
    // Parent and child are the same binary, so the tests registered here are those the child
    // should run. The count includes disabled tests; disabling one in a child suite would
    // therefore make expect_passed fail.
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        if (unit.GetTestSuite(i)->name() == suite) return unit.GetTestSuite(i)->total_test_count();
    }
    // An unknown suite counts as 0, which expect_passed turns into a failure. That matters because
    // GoogleTest exits with 0 when a filter matches no tests, so a misspelled suite name would
    // otherwise look like success.
    return 0;
}

// Runs the tests of `suite` behind `prefix`: every one of them ran and passed.
void expect_passed(const Road& road, const std::string& prefix, const std::string& suite) {
    const Ran r = road.child(prefix, suite);
    EXPECT_EQ(r.status, 0) << r.output;
    // A skipped test does not change GoogleTest's exit status. If the road variable did not reach
    // the child, its tests would skip and the status would still be 0, so the output is searched
    // as well.
    EXPECT_EQ(r.output.find("[  SKIPPED ]"), std::string::npos) << r.output;
    auto at = r.output.find("[  PASSED  ] ");
    // This has to be an ASSERT: the position is used as an offset below, and npos would point
    // outside the output.
    ASSERT_NE(at, std::string::npos) << r.output;
    const int cases = cases_in(suite);
    ASSERT_GT(cases, 0) << "no tests in " << suite;
    // The marker "[  PASSED  ] " is 13 characters long, so the number starts at offset 13 and atoi
    // stops at the space after it. For "[  PASSED  ] 6 tests." it reads 6, which must equal the
    // count of registered tests.
    EXPECT_EQ(std::atoi(r.output.c_str() + at + 13), cases) << r.output;
}

TEST(KeyringRoads, RealSecretServiceInADbusSession) {
    // A parent test that ran inside a child would start children of its own, so these tests run
    // only when no road is set.
    if (!road().empty()) GTEST_SKIP();
    Road r;
    // gnome-keyring makes the login collection (the default one) only from a non-empty
    // password; without it every store would wait for a prompt that cannot be shown.
    std::ofstream(r.script)
        << "printf 'ombra-test' | gnome-keyring-daemon --unlock --components=secrets "
           ">/dev/null || exit 3\nexec \"$@\"\n";
    // child() appends this program and its filter after the script's name, so they arrive in the
    // script as "$@". The exec makes the test program's exit status the script's own, while a
    // daemon that fails to start gives 3. The temporary ofstream above is destroyed at the end of
    // its statement, so the script is fully written before it runs.
    expect_passed(r, r.env("session") + "dbus-run-session -- sh " + r.script.string(),
                  "KeyringInSession");
}

TEST(KeyringRoads, LockedKeyringWithAPrompter) {
    if (!road().empty()) GTEST_SKIP();
    Road r;
    // The child starts gnome-keyring itself, after its own stand-in for the unlock prompt.
    expect_passed(r, r.env("prompted") + "dbus-run-session --", "KeyringLocked");
}

TEST(KeyringRoads, NoSessionBus) {
    if (!road().empty()) GTEST_SKIP();
    Road r;
    // Unsetting the address is not enough, since D-Bus clients then look for a bus in the runtime
    // folder or try to launch one. An address naming a socket that does not exist makes the
    // connection fail. env takes this as one more assignment after its own.
    std::string nobus =
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (r.home.path() / "no-bus").string() + " ";
    expect_passed(r, r.env("nobus") + nobus, "KeyringWithoutService");
}

TEST(KeyringRoads, NoSecretServiceOnTheBus) {
    if (!road().empty()) GTEST_SKIP();
    Road r;
    fs::path conf = r.home.path() / "bare.conf";
    // A session bus that activates no services, so nothing answers for the Secret Service.
    std::ofstream(conf)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
           "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // This road shares its suite with the road that has no bus: callers must get the same answers
    // whether the bus is missing or merely has no Secret Service.
    expect_passed(r,
                  r.env("noprovider") + "dbus-run-session --config-file=" + conf.string() + " --",
                  "KeyringWithoutService");
}

// ---- inside the session ----

const std::string kIdentity = "0123456789abcdef01234567";
// An entry for a vault is named "sync-vault-" followed by the vault's id, as the sync test below
// shows. These two names differ only in the last character, so a lookup that matched loosely would
// mix them up.
const std::string kVault = "sync-vault-6f1c2d3e-0000-4000-8000-000000000001";
const std::string kOtherVault = "sync-vault-6f1c2d3e-0000-4000-8000-000000000002";

TEST(KeyringInSession, PutGetReplaceForget) {
    if (road() != "session") GTEST_SKIP() << "runs inside its road";
    // The tests of this suite run in one child and share one keyring. Each has to remove its
    // entries, or a later check for an empty answer, like this one, would depend on test order.
    EXPECT_FALSE(keychain::get(kIdentity));
    EXPECT_EQ(keychain::put(kIdentity, "first"), std::nullopt);
    // nullopt means the secret was taken; otherwise put answers with the reason as text. A second
    // put under the same name has to replace the item, because two matching items would make get
    // answer nothing.
    EXPECT_EQ(keychain::put(kIdentity, "second"), std::nullopt);
    EXPECT_EQ(keychain::get(kIdentity), "second");
    EXPECT_EQ(keychain::put(kVault, "vault key one"), std::nullopt);
    EXPECT_EQ(keychain::put(kOtherVault, "vault key two"), std::nullopt);
    EXPECT_EQ(keychain::put("account-token", "t\xC3\xB6ken"), std::nullopt);
    EXPECT_EQ(keychain::get(kVault), "vault key one");
    EXPECT_EQ(keychain::get(kOtherVault), "vault key two");
    EXPECT_EQ(keychain::get("account-token"), "t\xC3\xB6ken");
    keychain::forget(kIdentity);
    EXPECT_FALSE(keychain::get(kIdentity));
    keychain::forget(kIdentity);  // nothing there: nothing said
    EXPECT_EQ(keychain::get(kVault), "vault key one");
    // The byte FF never occurs in UTF-8, so this secret is refused with a reason. kIdentity can
    // stay out of the cleanup loop below: it was forgotten above and this put stores nothing new
    // to keep.
    EXPECT_EQ(keychain::put(kIdentity, "\xFF"),
              "The system keyring did not take the password (Data is not UTF-8 encoded).");
    EXPECT_EQ(keychain::put("", "x"), "Attribute username is invalid: cannot be empty");
    for (const auto& e : {kVault, kOtherVault, std::string("account-token")}) keychain::forget(e);
}

TEST(KeyringInSession, RemoveSaysWhetherTheEntryIsGone) {
    if (road() != "session") GTEST_SKIP() << "runs inside its road";
    ASSERT_EQ(keychain::put("account-token", "token"), std::nullopt);
    {
        EnvGuard off("TAVO_OMBRA_KEYRING", "off");
        // While the switch is off, forget also answers nullopt, though the entry stays. So nullopt
        // means there is nothing to report, not that an entry was deleted. The inner block
        // restores the variable before the next read.
        EXPECT_EQ(keychain::system().forget("account-token"), std::nullopt);
    }
    EXPECT_EQ(keychain::get("account-token"), "token");  // switched off: left alone
    EXPECT_EQ(keychain::system().forget("account-token"), std::nullopt);
    EXPECT_FALSE(keychain::get("account-token"));
    EXPECT_EQ(keychain::system().forget("account-token"), std::nullopt);  // nothing there
}

TEST(KeyringInSession, TheSwitchIsExactlyOff) {
    if (road() != "session") GTEST_SKIP() << "runs inside its road";
    ASSERT_EQ(keychain::put(kIdentity, "kept"), std::nullopt);
    {
        EnvGuard off("TAVO_OMBRA_KEYRING", "off");
        EXPECT_FALSE(keychain::get(kIdentity));
        // Of the three operations only put reports the switch: get is empty and forget does
        // nothing. Reading "kept" after the block shows that the entry was neither overwritten nor
        // deleted.
        EXPECT_EQ(keychain::put(kIdentity, "other"), keychain::kTurnedOff);
        keychain::forget(kIdentity);
    }
    EXPECT_EQ(keychain::get(kIdentity), "kept");
    for (const char* on : {"OFF", " off", "", "0", "false"}) {
        SCOPED_TRACE(on);
        EnvGuard value("TAVO_OMBRA_KEYRING", on);
        EXPECT_EQ(keychain::get(kIdentity), "kept");
    }
    keychain::forget(kIdentity);
}

TEST(KeyringInSession, SeveralMatchingItemsAnswerNothing) {
    if (road() != "session") GTEST_SKIP() << "runs inside its road";
    // The schema lets the test store an item past the keychain code. Its two attributes, service
    // and username, are the ones the lookup matches on; DONT_MATCH_NAME leaves the schema's name
    // out of the comparison.
    static const SecretSchema schema = {"studio.tavo.ombra.Secret",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    ASSERT_EQ(keychain::put(kIdentity, "in the default collection"), std::nullopt);
    GError* error = nullptr;
    // The same attributes once more, in the session collection.
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_SESSION, "duplicate", "other",
                                           nullptr, &error, "service", keychain::kService,
                                           "username", kIdentity.c_str(), nullptr))
        << (error ? error->message : "");
    // With two items under the same attributes there is no telling which secret is right, so get
    // answers nothing rather than picking one, and put refuses to replace either.
    EXPECT_FALSE(keychain::get(kIdentity));
    auto refusal = keychain::put(kIdentity, "third");
    ASSERT_TRUE(refusal);
    // rfind with position 0 tests for a prefix. The message continues with a list of the matching
    // items, which differs from run to run.
    EXPECT_EQ(refusal->rfind("The system keyring did not take the password (Entry is matched by 2 "
                             "credentials: [",
                             0),
              0u)
        << *refusal;
    keychain::forget(kIdentity);
    EXPECT_FALSE(keychain::get(kIdentity));
}

TEST(KeyringInSession, StoreRemembersLocksAndForgets) {
    if (road() != "session") GTEST_SKIP() << "runs inside its road";
    TempDir dir;
    auto store = std::make_unique<certs::Store>(dir.path() / "certificates");
    auto made = store->create({"Real Keyring", "", "", "2026-01-01", "2030-01-01", "p256"},
                              "password1", true);
    ASSERT_TRUE(made.ok()) << made.error();
    // The streamed text is evaluated only when the check fails, that is when note holds a value,
    // so dereferencing it here is sound.
    EXPECT_FALSE(made->note.has_value()) << *made->note;
    EXPECT_TRUE(made->remembered);
    store = std::make_unique<certs::Store>(dir.path() / "certificates");  // the next run
    // The new store has no password in memory, so opening without one succeeds only through the
    // keyring. The lock that follows must drop both the copy in memory and the keyring entry,
    // which is stored under the identity's id.
    EXPECT_TRUE(store->open(made->id, std::nullopt).ok());
    EXPECT_FALSE(store->lock(made->id)->unlocked);
    EXPECT_FALSE(keychain::get(made->id));
    auto unlocked = store->unlock(made->id, "password1", true);
    ASSERT_TRUE(unlocked.ok());
    EXPECT_TRUE(unlocked->remembered);
    ASSERT_TRUE(store->remove(made->id).ok());
    EXPECT_FALSE(keychain::get(made->id));
}

// Signature sync's vault key in the real keyring: remembered, found by the next run, forgotten
// by the lock command.
TEST(KeyringInSession, SyncVaultKeyRemembersAndLocks) {
    if (road() != "session") GTEST_SKIP() << "runs inside its road";
    namespace sync_cmds = tavoombra::sync_cmds;
    TempDir dir;
    const std::string vault = "0b7e3c1a-5d2f-4e6a-9c8b-1a2b3c4d5e6f";
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(42);
    const tavo_vault::VaultKey key{std::span<const std::uint8_t, 32>(bytes)};
    // Each call builds a new App with new managed objects over the same two folders, so what
    // survives is what went to disk or into the keyring. In "app = run_of_the_program()" the new
    // App is built before the old one is destroyed.
    auto run_of_the_program = [&] {
        auto app = std::make_unique<tavoombra::App>(
            tavoombra::Dirs{dir.path() / "config", dir.path() / "data"}, nullptr);
        app->manage("certs", std::make_shared<tavoombra::sign_cmds::Certs>());
        app->manage("vault", std::make_shared<sync_cmds::Vault>());
        return app;
    };
    auto app = run_of_the_program();
    sync_cmds::State state;
    state.vault_id = vault;
    // The state must be written first: the next run learns the vault's id from read_state, and
    // current_key needs it to find the keyring entry.
    ASSERT_TRUE(sync_cmds::write_state(*app, state));
    EXPECT_FALSE(sync_cmds::remember(*app, vault, key));
    // The entry is text, not the raw 32 bytes. Base64 without padding takes 43 characters for
    // them: 256 bits at 6 bits each, rounded up.
    EXPECT_EQ(keychain::get("sync-vault-" + vault)->size(), 43u);
    app = run_of_the_program();
    auto found = sync_cmds::current_key(*app, sync_cmds::read_state(*app));
    ASSERT_TRUE(found);
    EXPECT_TRUE(std::equal(found->span().begin(), found->span().end(), bytes.begin()));
    EXPECT_TRUE(sync_cmds::sync_lock(*app));
    EXPECT_FALSE(keychain::get("sync-vault-" + vault));
    app = run_of_the_program();
    EXPECT_FALSE(sync_cmds::current_key(*app, sync_cmds::read_state(*app)));
}

// ---- a keyring that is locked, with a prompt that answers as told ----

class KeyringLocked : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (road() != "prompted") return;
        // gnome-keyring asks this prompter instead of the desktop's.
        setenv("GNOME_KEYRING_TEST_PROMPTER", gcr_mock_prompter_start(), 1);
        // The outcome is only noted here; SetUp asserts it, so a daemon that did not start fails
        // each test that needs it.
        started_ = std::system("printf 'ombra-test' | gnome-keyring-daemon --unlock "
                               "--components=secrets >/dev/null") == 0;
    }
    static void TearDownTestSuite() {
        if (road() == "prompted") gcr_mock_prompter_stop();
    }

    void SetUp() override {
        if (road() != "prompted") GTEST_SKIP() << "runs inside its road";
        ASSERT_TRUE(started_);
        GError* error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
        ASSERT_TRUE(service_) << (error ? error->message : "");
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped or failed, and then service_ is still null.
        if (service_) g_object_unref(service_);
    }

    void lock_default() {
        GError* error = nullptr;
        SecretCollection* c = secret_collection_for_alias_sync(
            service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_TRUE(c) << (error ? error->message : "no default collection");
        // A list of one node on the stack, in the order data, next, previous. It must not be
        // passed to g_list_free; only the collection's reference is released below.
        GList objects{c, nullptr, nullptr};
        EXPECT_EQ(secret_service_lock_sync(service_, &objects, nullptr, nullptr, &error), 1);
        EXPECT_TRUE(secret_collection_get_locked(c));
        g_object_unref(c);
    }

    // Items of the entry as they are, none unlocked.
    guint stored(const std::string& entry) {
        // The table has no destroy functions and merely borrows its strings, which is why the
        // casts are harmless. They must stay alive until the table is released, after the search.
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>("service"),
                            const_cast<char*>(keychain::kService));
        g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(entry.c_str()));
        // SECRET_SEARCH_ALL alone returns locked items too, without unlocking them or loading
        // secrets. Counting therefore raises no prompt and does not use up an answer queued for
        // the mock prompter.
        GList* items = secret_service_search_sync(service_, nullptr, attrs, SECRET_SEARCH_ALL,
                                                  nullptr, nullptr);
        g_hash_table_unref(attrs);
        guint n = g_list_length(items);
        g_list_free_full(items, g_object_unref);
        return n;
    }

    SecretService* service_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(KeyringLocked, EveryOperationUnlocksFirst) {
    // The collection is unlocked here, since no answer to a prompt has been queued. Each test of
    // this fixture therefore has to end with it unlocked, or the next test's first put would meet
    // a prompt nobody expects.
    ASSERT_EQ(keychain::put(kIdentity, "first"), std::nullopt);
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // The steps build on each other: put replaces "first", get must then see "second", and forget
    // leaves no item for the count at the end. The loop locks the collection again before each, as
    // the previous step unlocked it.
    const std::vector<Step> steps = {
        {"put", [] { EXPECT_EQ(keychain::put(kIdentity, "second"), std::nullopt); }},
        {"get", [] { EXPECT_EQ(keychain::get(kIdentity), "second"); }},
        {"forget", [] { EXPECT_EQ(keychain::forget(kIdentity), std::nullopt); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        lock_default();
        gcr_mock_prompter_expect_password_ok("ombra-test", nullptr);
        step.run();
        // The queued answer is used up when a prompt is shown. If it is still waiting, the
        // operation got by without unlocking, and the step proved nothing.
        EXPECT_FALSE(gcr_mock_prompter_is_expecting()) << "no unlock prompt was shown";
    }
    EXPECT_EQ(stored(kIdentity), 0u);
}

TEST_F(KeyringLocked, ADismissedPromptKeepsTheSecretAndSaysSo) {
    ASSERT_EQ(keychain::put(kIdentity, "kept"), std::nullopt);
    lock_default();
    gcr_mock_prompter_expect_password_cancel();
    // A dismissed prompt leaves the item in place, so forget must report it: the caller would
    // otherwise believe the secret gone. The count of 1 afterwards confirms that it is still
    // there.
    auto said = keychain::forget(kIdentity);
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "The system keyring kept the secret of " + kIdentity + ": it stayed locked.");
    EXPECT_EQ(stored(kIdentity), 1u);
    EXPECT_FALSE(gcr_mock_prompter_is_expecting());
    // Reading after a dismissed prompt asks once and answers nothing.
    gcr_mock_prompter_expect_password_cancel();
    EXPECT_FALSE(keychain::get(kIdentity));
    EXPECT_FALSE(gcr_mock_prompter_is_expecting());
    // Nothing stored: nothing to say, locked or not.
    gcr_mock_prompter_expect_password_cancel();
    EXPECT_EQ(keychain::forget(kVault), std::nullopt);
    gcr_mock_prompter_expect_password_ok("ombra-test", nullptr);
    EXPECT_EQ(keychain::forget(kIdentity), std::nullopt);
    EXPECT_EQ(stored(kIdentity), 0u);
}

TEST_F(KeyringLocked, LockingAnIdentityForgetsItsPassword) {
    TempDir dir;
    certs::Store store(dir.path() / "certificates");
    auto made = store.create({"Locked Keyring", "", "", "2026-01-01", "2030-01-01", "p256"},
                             "password1", true);
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(made->remembered);
    lock_default();
    gcr_mock_prompter_expect_password_ok("ombra-test", nullptr);
    // Locking the identity has to unlock the keyring first, because the remembered password can be
    // deleted only then. The removal at the end needs no second answer, as the collection stays
    // unlocked.
    auto locked = store.lock(made->id);
    ASSERT_TRUE(locked.ok()) << locked.error();
    EXPECT_FALSE(locked->remembered);
    EXPECT_EQ(stored(made->id), 0u);
    ASSERT_TRUE(store.remove(made->id).ok());
}

// ---- no bus, or a bus without a Secret Service ----

TEST(KeyringWithoutService, GetIsEmptyPutSaysWhyForgetIsQuiet) {
    if (road() != "nobus" && road() != "noprovider") GTEST_SKIP() << "runs inside its road";
    EXPECT_FALSE(keychain::get(kIdentity));
    EXPECT_EQ(keychain::put(kIdentity, "secret"), keychain::kNoKeyring);
    keychain::forget(kIdentity);
    EXPECT_EQ(keychain::system().forget(kIdentity), std::nullopt);  // no keyring holds it
    {
        EnvGuard off("TAVO_OMBRA_KEYRING", "off");
        // The switch takes precedence over the missing service: the same put that answered
        // kNoKeyring above now answers kTurnedOff.
        EXPECT_EQ(keychain::put(kIdentity, "secret"), keychain::kTurnedOff);
    }
    TempDir dir;
    certs::Store store(dir.path() / "certificates");
    auto made =
        store.create({"No Keyring", "", "", "2026-01-01", "2030-01-01", "p256"}, "password1", true);
    ASSERT_TRUE(made.ok()) << made.error();
    // A keyring that cannot be reached does not make create fail. The identity is kept, note
    // carries the reason, and its password is held in memory until the store goes away.
    EXPECT_EQ(made->note, keychain::kNoKeyring);
    EXPECT_TRUE(made->unlocked);  // for this run
    EXPECT_FALSE(made->remembered);
}

}  // namespace
}  // namespace certs_test
