// The account client against the fake account site on 127.0.0.1, with a keyring in memory.
#include "tavo-signin/account.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "fake_site.hpp"
#include "sign_in.hpp"
#include "signin_cmds.hpp"
#include "support.hpp"

namespace suite_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace account = tavo_signin::account;
namespace settings = tavo_signin::settings;
namespace http = account::http;

TEST(AccountSite, AddressTest) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://tavostudio.com", true},
        {"  https://tavostudio.com/sub  ", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:1", true},
        {"http://[::1]:443/x", true},
        {"http://127.0.0.1:", false},
        {"http://127.0.0.1:80a", false},
        {"http://192.168.1.4", false},
        {"http://localhost.evil.org", false},
        {"http://LOCALHOST", false},
        {"HTTPS://tavostudio.com", false},
        {"https://", false},
        {"https:///path", false},
        {"https://user@tavostudio.com", false},
        {"https://tavo\\studio.com", false},
        {"https://tavo studio.com", false},
        {"https://tavo\x7fstudio.com", false},
        {"ftp://tavostudio.com", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavo_signin::token_destination_allowed(c.address), c.allowed) << c.address;
}

// A missing, blank or slashes-only setting means the default site. Trailing slashes are cut, which
// suits routes such as "/api/token/" that bring their own. An address that fails the destination
// test gives an error and does not fall back to the default, so a mistyped setting is noticed.
TEST(AccountSite, SiteFromTheSetting) {
    using tavo_signin::account_site_from;
    const std::string deflt(tavo_signin::kDefaultSite);
    EXPECT_EQ(*account_site_from(std::nullopt), deflt);
    EXPECT_EQ(*account_site_from("   "), deflt);
    EXPECT_EQ(*account_site_from("  ///  "), deflt);
    EXPECT_EQ(*account_site_from("https://a.example///"), "https://a.example");
    EXPECT_EQ(*account_site_from(" http://127.0.0.1:9/ "), "http://127.0.0.1:9");
    EXPECT_EQ(account_site_from("http://10.0.0.1").error(), tavo_signin::kNotSecure);
}

// The reach of the commands with this keyring and shorter limits.
account::Reach reach_of(tavoombra::signing::keychain::MemoryKeychain& keyring) {
    // Starts from the reach the real commands use and changes just the two limits: 2 seconds to
    // connect and 5 for the whole call. Faults that hang for 1.5 seconds therefore still get their
    // answer through.
    account::Reach r = tavoombra::signin_cmds::account_reach(keyring);
    r.connect = 2000ms;
    r.whole = 5000ms;
    return r;
}

// One account on the fake site: a settings file pointing at it and a memory keyring.
struct Signin : ::testing::Test {
    TempDir dir;
    fs::path path = dir / "settings.json";
    tavoombra::signing::keychain::MemoryKeychain keyring;
    // Built from keyring, so it must be declared after it. The two stay tied: a later
    // keyring.refuse() takes effect through this reach.
    account::Reach reach = reach_of(keyring);
    FakeSite site;

    // A test that kept its token in memory leaves it behind for the next one, and a fresh keyring
    // member does not clear that. Forgetting comes first, before any setting is written, so it
    // also has to succeed with nothing to forget.
    void SetUp() override {
        ASSERT_TRUE(account::forget(path, reach));  // the memory slot is process-wide
        point_at(site.url());
    }
    // Changes the setting alone. A token already held stays, which the tests about other sites
    // depend on.
    void point_at(const std::string& url) {
        ASSERT_TRUE(settings::set_at(path, "accountSite", url));
    }

    // Runs the exchange with a code the fake site made for this verifier. The token is then read
    // back through account::token, so the helper works wherever it was kept, in the keyring or in
    // memory. A failure gives an empty string, which callers check for where they need the token.
    std::string sign_in() {
        const std::string verifier = "verifier-0123456789-0123456789-0123456789";
        auto s = account::exchange_at(path, site.code_for(verifier), verifier, reach);
        EXPECT_TRUE(s) << (s ? "" : s.error());
        auto t = account::token(path, reach);
        return t ? *t : "";
    }
    // Reads the keyring entry past the client, to show its exact form. No entry gives a JSON null;
    // an entry that is not JSON would throw.
    json stored() {
        auto secret = keyring.peek(account::kEntry);
        return secret ? json::parse(*secret) : json();
    }
    // Whether a request to the route reached the site (waits for it a minute at most).
    bool site_saw(const std::string& route) {
        // Returns once the request is logged, without waiting for its answer, so a test can act
        // while the site still hangs. The route must have no earlier entry in the log, or this
        // returns at once.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (site.log_of(route).empty()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
};

TEST_F(Signin, ExchangeKeepsTheTokenWithItsSiteInTheKeyringOnly) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(stored(), (json{{"site", site.url()}, {"token", token}}));
    EXPECT_EQ(read_file(path).find(token), std::string::npos);
    auto asked = site.log_of("/api/token/");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["method"], "POST");
    EXPECT_EQ(asked[0]["userAgent"], "TavoStudio/0.1.0");
    // There is no token yet at the exchange, so no authorization header may be sent.
    EXPECT_EQ(asked[0]["authorization"], nullptr);
    // Parsed objects are sorted by key, so this says that "code" is present and nothing sorts
    // before it.
    EXPECT_EQ(json::parse(asked[0]["body"].get<std::string>()).begin().key(), "code");
    EXPECT_TRUE(account::signed_in_at(path, reach));
}

// An "error" text in the site's JSON is handed on as it is, even when empty. A refusal without one
// gives kNotIssued, and a 200 with a missing or empty token gives kNoToken. None of them may leave
// the account signed in.
TEST_F(Signin, ExchangeRefusals) {
    struct Case {
        json fault;
        std::string text;
    };
    const Case cases[] = {
        {{{"status", 400}, {"body", {{"error", "Code expired."}}}}, "Code expired."},
        {{{"status", 400}, {"body", {{"error", ""}}}}, ""},
        {{{"status", 400}, {"body", ""}}, account::kNotIssued},
        {{{"status", 200}, {"body", json::object()}}, account::kNoToken},
        {{{"status", 200}, {"body", {{"token", ""}}}}, account::kNoToken},
        {{{"status", 500}, {"body", "<html>oops</html>"}, {"contentType", "text/html"}},
         account::kNotIssued},
    };
    for (const auto& c : cases) {
        // The cases are const, so the route is added to a copy.
        json f = c.fault;
        f["route"] = "/api/token/";
        site.fault(json::array({f}));
        auto s = account::exchange_at(path, "some-code", "some-verifier", reach);
        ASSERT_FALSE(s) << f.dump();
        EXPECT_EQ(s.error(), c.text) << f.dump();
        EXPECT_FALSE(account::signed_in_at(path, reach));
    }
}

// A keyring that refuses must not make the sign-in fail. The 200 from whoami shows that the token
// in memory is really sent and accepted.
TEST_F(Signin, ARefusingKeyringKeepsTheTokenInMemory) {
    keyring.refuse("The system keyring is not there.");
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(keyring.size(), 0u);
    EXPECT_EQ(read_file(path).find(token), std::string::npos);
    auto who = account::whoami_at(path, reach);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->status, 200);
}

TEST_F(Signin, KeyringSwitchedOffKeepsTheTokenInMemory) {
    EnvScope env;
    env.set("TAVO_OMBRA_KEYRING", "off");
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    // The keyring would have taken the token here; it stays empty because the variable turns it
    // off.
    EXPECT_EQ(keyring.size(), 0u);
    EXPECT_TRUE(account::signed_in_at(path, reach));
}

TEST_F(Signin, WhoamiAndDestinationsSendTheBearerToken) {
    const std::string token = sign_in();
    auto who = account::whoami_at(path, reach);
    ASSERT_TRUE(who);
    // The text is compared whole, so the order of status before body counts too.
    EXPECT_EQ(who->to_json().dump(),
              R"({"status":200,"body":{"name":"Robin Example","username":"robin@example.org"}})");
    auto where = account::destinations_at(path, reach);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->body["destinations"][0]["name"], "Living room");
    for (const char* route : {"/api/whoami/", "/api/destinations/"}) {
        auto asked = site.log_of(route);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]["authorization"], "Bearer " + token);
        EXPECT_EQ(asked[0]["userAgent"], "TavoStudio/0.1.0");
    }
}

// Status 0 with a null body stands for "not asked". The missing token has to be noticed before the
// address is judged, since the other order would give kNotSecure here.
TEST_F(Signin, NoTokenSendsNothingEvenToAnInsecureSite) {
    point_at("http://10.1.2.3");
    auto who = account::whoami_at(path, reach);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->to_json().dump(), R"({"status":0,"body":null})");
    EXPECT_TRUE(site.log().empty());
}

// With a token held, the address is judged before the token's site is compared with it. The other
// order would give status 0, as for a different site that is allowed.
TEST_F(Signin, AnInsecureSiteGetsNeitherCodeNorToken) {
    sign_in();
    point_at("http://10.1.2.3");
    EXPECT_EQ(account::exchange_at(path, "c", "v", reach).error(), tavo_signin::kNotSecure);
    EXPECT_EQ(account::whoami_at(path, reach).error(), tavo_signin::kNotSecure);
}

TEST_F(Signin, TheTokenGoesOnlyToTheSiteThatIssuedIt) {
    sign_in();
    FakeSite other;
    point_at(other.url());
    auto who = account::whoami_at(path, reach);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->status, 0);
    // Signing out succeeds as well, without showing the token to the site now set.
    ASSERT_TRUE(account::sign_out_at(path, 1000ms, reach));
    EXPECT_TRUE(other.log().empty());
}

// Only a 401 from whoami ends the sign-in; the same status from destinations changes nothing.
// Forgetting removes the token and the three account keys, and leaves the site address and keys of
// other features in place.
TEST_F(Signin, A401FromWhoamiForgetsTheAccountButKeepsOtherKeys) {
    sign_in();
    for (const char* key : {"accountState", "accountCache", "accountName", "ui.ombra.pins"})
        ASSERT_TRUE(settings::set_at(path, key, json{{"k", 1}}));
    site.fault(json::array({{{"route", "/api/destinations/"}, {"status", 401}}}));
    auto where = account::destinations_at(path, reach);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->status, 401);
    EXPECT_TRUE(account::signed_in_at(path, reach));  // destinations forget nothing

    site.fault(
        json::array({{{"route", "/api/whoami/"}, {"status", 401}, {"body", {{"error", "gone"}}}}}));
    auto who = account::whoami_at(path, reach);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->to_json().dump(), R"({"status":401,"body":{"error":"gone"}})");
    EXPECT_FALSE(account::signed_in_at(path, reach));
    EXPECT_EQ(keyring.size(), 0u);
    auto map = settings::read_at(path);
    EXPECT_EQ(map.count("accountState") + map.count("accountCache") + map.count("accountName"), 0u);
    EXPECT_EQ(map.count("ui.ombra.pins"), 1u);
    EXPECT_EQ(map.count("accountSite"), 1u);
}

TEST_F(Signin, ALate401ForAnOldTokenLeavesANewerSignInAlone) {
    const std::string old = sign_in();
    // The hang of 1.5 seconds leaves time for a second sign-in, yet stays under the 5 second
    // limit, so the first call ends with the 401 and not with a time-out.
    site.fault(json::array({{{"route", "/api/whoami/"}, {"hangMs", 1500}, {"status", 401}}}));
    // The lambda uses fixture members by reference. If an ASSERT returns early, the future's
    // destructor waits for the thread, so they are still alive when it ends.
    auto late = std::async(std::launch::async, [&] { return account::whoami_at(path, reach); });
    // The whoami is under way with the old token; a new sign-in lands meanwhile.
    ASSERT_TRUE(site_saw("/api/whoami/")) << "the whoami never reached the site";
    const std::string fresh = sign_in();
    ASSERT_NE(fresh, old);
    auto who = late.get();
    ASSERT_TRUE(who);
    EXPECT_EQ(who->status, 401);
    // A 401 may forget the token it was given for, not whichever is held when it arrives.
    EXPECT_EQ(account::token(path, reach), fresh);
}

TEST_F(Signin, AnswersThatAreNotJsonHaveANullBody) {
    sign_in();
    site.fault(json::array({{{"route", "/api/whoami/"},
                             {"status", 500},
                             {"body", "<h1>down</h1>"},
                             {"contentType", "text/html"}}}));
    auto who = account::whoami_at(path, reach);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->to_json().dump(), R"({"status":500,"body":null})");
    EXPECT_TRUE(account::signed_in_at(path, reach));
}

// The target is on the same fake site, so a followed redirect would show in its log. A 307 keeps
// method and body, so following it would send the code and verifier on to the new address.
TEST_F(Signin, ARedirectIsNeverFollowed) {
    const std::string token = sign_in();
    const std::string elsewhere = site.url() + "/api/elsewhere/";
    site.fault(json::array(
        {{{"route", "/api/whoami/"}, {"status", 302}, {"headers", {{"Location", elsewhere}}}},
         {{"route", "/api/token/"}, {"status", 307}, {"headers", {{"Location", elsewhere}}}}}));
    auto who = account::whoami_at(path, reach);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->status, 302);
    EXPECT_EQ(account::exchange_at(path, "c", "v", reach).error(), account::kNotIssued);
    EXPECT_TRUE(site.log_of("/api/elsewhere/").empty());
    EXPECT_EQ(account::token(path, reach), token);
}

TEST_F(Signin, TimeOutsAndAnUnreachableSite) {
    sign_in();
    account::Reach quick = reach;
    // The site hangs ten times longer than this limit, which makes the first call a time-out. A
    // connection that closes without an answer is told apart as unreachable. Neither says anything
    // about the token, so the account stays signed in.
    quick.whole = 300ms;
    site.fault(json::array({{{"route", "/api/whoami/"}, {"hangMs", 3000}, {"status", 200}}}));
    EXPECT_EQ(account::whoami_at(path, quick).error(), http::kTooSlow);
    site.fault(json::array({{{"route", "/api/whoami/"}, {"close", true}}}));
    EXPECT_EQ(account::whoami_at(path, quick).error(), http::kUnreachable);
    EXPECT_TRUE(account::signed_in_at(path, reach));
}

// The network sockets of this process.
std::vector<int> open_sockets() {
    std::vector<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        // Other threads may close a descriptor between the listing and this read; such entries are
        // skipped.
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec);
        if (ec || target.string().rfind("socket:", 0) != 0) continue;
        const int fd = std::stoi(e.path().filename());
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        // Unix sockets also show as "socket:" links, so the address family decides.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            (addr.ss_family == AF_INET || addr.ss_family == AF_INET6))
            fds.push_back(fd);
    }
    return fds;
}

TEST_F(Signin, ConnectionsToTheSiteAreNotInheritedByPrograms) {
    sign_in();
    // Sockets open before the call, such as those of the fake site, are left out of the check.
    const auto before = open_sockets();
    site.fault(json::array({{{"route", "/api/whoami/"}, {"hangMs", 1500}, {"status", 200}}}));
    auto call = std::async(std::launch::async, [&] { return account::whoami_at(path, reach); });
    ASSERT_TRUE(site_saw("/api/whoami/")) << "the whoami never reached the site";
    std::size_t seen = 0;
    for (int fd : open_sockets()) {
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        ++seen;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    }
    // Without this the test would pass even if the call's socket had not been found.
    EXPECT_GT(seen, 0u);
    EXPECT_TRUE(call.get());
}

TEST_F(Signin, SignOutTellsTheSiteAndForgets) {
    const std::string token = sign_in();
    ASSERT_TRUE(settings::set_at(path, "accountState", json{{"name", "Robin"}}));
    ASSERT_TRUE(account::sign_out_at(path, 4000ms, reach));
    auto told = site.log_of("/api/sign-out/");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["authorization"], "Bearer " + token);
    EXPECT_FALSE(account::signed_in_at(path, reach));
    EXPECT_EQ(settings::read_at(path).count("accountState"), 0u);
}

// Telling the site is an attempt, and its failure does not make the sign-out fail. The 60 second
// bound leaves room for a slow machine and is half the hang; it does not measure the 300 ms wait
// itself.
TEST_F(Signin, SignOutWithAHangingSiteStillForgetsWithinTheWait) {
    sign_in();
    site.fault(json::array({{{"route", "/api/sign-out/"}, {"hangMs", 120000}, {"status", 200}}}));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(account::sign_out_at(path, 300ms, reach));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_FALSE(account::signed_in_at(path, reach));
}

// If the keyring will not let go of the token, the sign-out must say so, with the keyring's own
// reason in brackets, since the token is still stored.
TEST_F(Signin, SignOutReportsATokenTheKeyringKept) {
    sign_in();
    keyring.hold_on("the collection is locked");
    auto s = account::sign_out_at(path, 1000ms, reach);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(),
              "The account token could not be removed from the system keyring (the collection is "
              "locked).");
    keyring.hold_on(std::nullopt);
}

TEST_F(Signin, ALeftoverTokenInTheSettingsFileMovesToTheKeyring) {
    ASSERT_TRUE(settings::set_at(path, "accountToken", "left-over"));
    // The fake site did not issue this token, so it has to be told to accept it.
    site.accept_token("left-over");
    // Reading the token is what moves it: it leaves the settings file and gets the site now set as
    // its issuer.
    EXPECT_EQ(account::token(path, reach), "left-over");
    EXPECT_EQ(settings::read_at(path).count("accountToken"), 0u);
    EXPECT_EQ(stored(), (json{{"site", site.url()}, {"token", "left-over"}}));
    auto who = account::whoami_at(path, reach);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->status, 200);
}

TEST_F(Signin, AnOlderBareKeyringEntryBelongsToTheDefaultSite) {
    // The entry is a plain string without a site, unlike the JSON that the exchange stores. A
    // false answer from put means success.
    ASSERT_FALSE(keyring.put(account::kEntry, "bare-token"));
    auto h = account::held(path, reach);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->site, tavo_signin::kDefaultSite);
    auto who = account::whoami_at(path, reach);  // the fake is not the default site
    ASSERT_TRUE(who);
    EXPECT_EQ(who->status, 0);
    EXPECT_TRUE(site.log().empty());
}

TEST(SigninTls, ASelfSignedSiteIsRefused) {
    TempDir dir;
    const fs::path cert = dir / "cert.pem", key = dir / "key.pem";
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    FakeSite site(cert, key);
    ASSERT_EQ(site.url().rfind("https://", 0), 0u);
    tavoombra::signing::keychain::MemoryKeychain keyring;
    account::Reach reach = reach_of(keyring);
    const fs::path path = dir / "settings.json";
    // This test does without the fixture, so it clears the process-wide slot itself.
    ASSERT_TRUE(account::forget(path, reach));
    ASSERT_TRUE(settings::set_at(path, "accountSite", site.url()));
    EXPECT_EQ(account::exchange_at(path, site.code_for("v"), "v", reach).error(),
              http::kUnreachable);
    EXPECT_FALSE(account::signed_in_at(path, reach));
    // The refusal comes during the handshake, before the code and verifier are sent.
    EXPECT_TRUE(site.log().empty());
}

// The rows fix each command's name, where it runs and its parameters. The calls after them form
// one sequence on a single app, so their order counts.
TEST(AccountCommands, RowsAndCallsThroughTheTable) {
    using tavoombra::command::Runs;
    using tavoombra::command::Type;
    const auto table = tavoombra::signin_cmds::account_commands();
    expect_rows(
        table, {
                   {"account_exchange",
                    Runs::pool,
                    {{Type::app, ""}, {Type::string, "code"}, {Type::string, "verifier"}}},
                   {"account_whoami", Runs::pool, {{Type::app, ""}}},
                   {"account_destinations", Runs::pool, {{Type::app, ""}}},
                   {"account_signed_in", Runs::pool, {{Type::app, ""}}},
                   {"account_sign_out", Runs::pool, {{Type::app, ""}}},
                   {"begin_sign_in", Runs::async, {{Type::state, "state"}}},
                   {"await_sign_in", Runs::pool, {{Type::state, "state"}, {Type::string, "state"}}},
                   {"cancel_sign_in", Runs::sync, {{Type::state, "state"}}},
               });
    EnvScope env;
    env.set("TAVO_OMBRA_KEYRING", "off");  // never the desktop's own keyring
    TempDir root;
    tavoombra::App app = app_in(root.path());
    // The name must match the state parameter in the rows. In await_sign_in the second "state" is
    // a string argument of the call, which is why the call below passes "s".
    app.manage("state", std::make_shared<tavoombra::PendingSignIn>());
    EXPECT_EQ(call(table, "account_whoami", app)->dump(), R"({"status":0,"body":null})");
    EXPECT_EQ(call(table, "account_signed_in", app)->dump(), "false");
    // Has to come before begin_sign_in, as it checks the error for a wait with nothing begun.
    EXPECT_EQ(call(table, "await_sign_in", app, {{"state", "s"}}).error(), tavoombra::kNotStarted);
    auto port = call(table, "begin_sign_in", app);
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->is_number_unsigned());
    // Ends the sign-in begun above, which nobody completes. A command with nothing to return
    // answers null.
    EXPECT_EQ(call(table, "cancel_sign_in", app)->dump(), "null");
    EXPECT_EQ(call(table, "account_sign_out", app)->dump(), "null");
}

}  // namespace
}  // namespace suite_test
