// The updater against a loopback feed (tests/update-feed/feed.mjs) with a key made in the test:
// a newer version installs and its file runs in place of the old one; tampered files, other
// keys, edited trusted comments, replayed and older versions are refused and leave the running
// file as it was; no update, an unreachable server and a cut connection; a package-managed copy
// sends nothing; the page's offer installs only what its last check found.
#include "webview/updater.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../platform/temp_dir.hpp"
#include "../server_child.hpp"
#include "webview/minisign.hpp"
#include "webview/update_offer.hpp"

namespace {

namespace fs = std::filesystem;
namespace updater = webview::updater;
namespace minisign = webview::minisign;

std::string b64(const std::string& raw) {
    // EVP_EncodeBlock writes four characters for every three bytes begun and then a closing NUL,
    // hence the extra 1. For 74 bytes the buffer is 4 * 25 + 1 = 101, and the returned count of
    // 100, which leaves out the NUL, trims it.
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()),
                            static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An Ed25519 key in minisign's framing, signing as minisign does.
class TestKey {
public:
    // The id is taken as raw bytes and goes unchanged into both the key and the signature blocks.
    // key_ has to start as null, because keygen then allocates the key that the destructor frees.
    explicit TestKey(std::string id) : id_(std::move(id)) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~TestKey() { EVP_PKEY_free(key_); }

    // The public key file in base64, as the build option holds it.
    std::string public_file_base64() const {
        // The key line encodes "Ed", the 8 id bytes and the 32 key bytes: 42 bytes, so 56
        // characters. The two-line file is then encoded as a whole once more, so a reader has to
        // undo base64 twice.
        std::string raw(32, '\0');
        std::size_t len = 32;
        EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &len);
        std::string file = "untrusted comment: minisign public key " + hex_id() + "\n" +
                           b64("Ed" + id_ + raw) + "\n";
        return b64(file);
    }

    std::string sign(const std::string& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 takes no separate digest, so the digest argument is null and the whole message
        // goes through one EVP_DigestSign call. The result is 64 bytes.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        std::string sig(64, '\0');
        std::size_t len = 64;
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }

    // The signature file of `data`, prehashed ("ED") or not ("Ed"), with its trusted comment.
    std::string signature_file(const std::string& data, const std::string& comment,
                               bool prehashed = true,
                               const std::string* signed_comment = nullptr) const {
        std::string message = data;
        if (prehashed) {
            // In the prehashed form the key signs the 64-byte BLAKE2b-512 digest in place of the
            // data. The mark written before the id has to agree with this choice, since it tells
            // the reader which of the two to verify.
            std::string digest(64, '\0');
            unsigned int n = 64;
            EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()),
                       &n, EVP_blake2b512(), nullptr);
            message = digest;
        }
        std::string sig = sign(message);
        // The second signature covers the 64 raw signature bytes followed by the trusted comment,
        // which ties the comment to this one signature. When signed_comment is given, that text is
        // signed while `comment` is what gets printed, which imitates a comment edited after
        // signing.
        std::string global = sign(sig + (signed_comment ? *signed_comment : comment));
        return "untrusted comment: signature from minisign secret key\n" +
               b64(std::string(prehashed ? "ED" : "Ed") + id_ + sig) +
               "\ntrusted comment: " + comment + "\n" + b64(global) + "\n";
    }

private:
    std::string hex_id() const {
        static const char* digits = "0123456789ABCDEF";
        std::string out;
        // The unsigned loop variable keeps the shift and the index within 0 to 15 for bytes above
        // 0x7f. The id bytes are written in their stored order, so 01 02 to 08 reads
        // "0102030405060708".
        for (unsigned char c : id_) out += {digits[c >> 4], digits[c & 15]};
        return out;
    }
    std::string id_;
    EVP_PKEY* key_ = nullptr;
};

// The loopback feed, serving the folder it is given.
class Feed {
public:
    explicit Feed(const fs::path& folder)
        : folder_(folder),
          server_({TAVO_NODE, std::string(TAVO_SOURCE_DIR) + "/tests/update-feed/feed.mjs",
                   folder.string()}) {
        // The child's first output line has to be a JSON object with the feed's url. Parsing with
        // exceptions off turns anything else into a value that is no object, so the error below
        // can quote the line that came instead.
        auto j = nlohmann::json::parse(server_.first_line(), nullptr, false);
        if (!j.is_object())
            throw std::runtime_error("the feed did not start: " + server_.first_line());
        url_ = j["url"].get<std::string>();
    }
    const std::string& url() const { return url_; }
    std::string requests() const {
        // A log that does not exist yet reads as empty text, so a test can prove that nothing was
        // sent by comparing with "".
        return fs::exists(folder_ / "requests.log") ? read(folder_ / "requests.log") : "";
    }

private:
    fs::path folder_;
    ServerChild server_;
    std::string url_;
};

// Both programs are shell scripts that print a different line, so running the file shows which one
// is on disk.
const std::string kOld = "#!/bin/sh\necho old version\n";
const std::string kNew = "#!/bin/sh\necho new version\n";

// Each test gets its own feed, key and installed program. A test publishes a release into the
// served folder, runs the updater with config(), and then looks at the program's folder. Members
// are destroyed in reverse order, so the feed goes before the folder it serves.
class Updater : public ::testing::Test {
protected:
    TempDir served;
    TempDir program;
    TestKey key{"\x01\x02\x03\x04\x05\x06\x07\x08"};
    std::unique_ptr<Feed> feed;
    fs::path exe;

    void SetUp() override {
        feed = std::make_unique<Feed>(served.path());
        exe = program.write("ombra", kOld);
        // The file has to be executable for runs() to start it, and the install test expects the
        // new file to have this same mode.
        fs::permissions(exe, fs::perms(0755));
    }

    // Reads the address from the running feed, so it has to be called while `feed` is set. The
    // placeholders stay in the endpoint for the updater to fill in, and the two callbacks give
    // fixed answers so that the machine running the test has no say in them.
    updater::Config config() const {
        updater::Config c;
        c.endpoint = feed->url() + "/updates/ombra/{{target}}/{{arch}}/{{current_version}}";
        c.public_key = key.public_file_base64();
        c.current_version = "0.8.0";
        c.arch = "x86_64";
        c.executable = exe;
        c.managed = [] { return false; };
        c.in_place = [] { return true; };
        return c;
    }

    // Publishes `data` as version `version`, signed with `signature` (by default a right one).
    void publish(const std::string& version, const std::string& data, std::string signature = "") {
        // The version is part of the file name, so a later publish replaces feed.json but leaves
        // earlier releases where they were.
        served.write("ombra-" + version, data);
        // The default signature names the published version in its trusted comment. Refusal tests
        // pass their own signature file to break one of these ties at a time; the feed carries
        // either one in base64.
        if (signature.empty())
            signature =
                key.signature_file(data, "timestamp:1765800000\tfile:ombra version:" + version);
        nlohmann::json feed_json = {{"version", version},
                                    {"notes", "Better."},
                                    {"pub_date", "2026-12-01T10:00:00Z"},
                                    {"url", feed->url() + "/files/ombra-" + version},
                                    {"signature", b64(signature)}};
        served.write("feed.json", feed_json.dump());
    }

    // What the program's file prints when run: the restart runs this file.
    std::string runs() const {
        // Standard output is read to its end, so "new version\n" comes back with its line break.
        // If the shell cannot be started the result is empty, which matches neither script.
        std::string out;
        FILE* p = ::popen(exe.c_str(), "r");
        char buf[64];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) ::pclose(p);
        return out;
    }

    // Only the program's file is in its folder: no temporary file is left.
    std::vector<std::string> program_files() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(program.path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Runs both steps as one and stops at the first failure. An absent update becomes the error
    // "no update", so a test that expects a particular refusal cannot pass merely because nothing
    // was offered.
    tavo::Status check_and_install(updater::Events events = {}) {
        auto found = updater::check(config());
        if (!found) return found.failure();
        if (!*found) return tavo::fail("no update");
        return updater::install(config(), **found, events);
    }
};

TEST_F(Updater, ANewerVersionInstallsWithProgressAndRunsInPlaceOfTheOld) {
    // The padding is one long shell comment, so the file grows by 300000 characters and still runs
    // as the new script.
    const std::string data = kNew + std::string(300000, '#') + "\n";
    publish("0.9.0", data);
    auto found = updater::check(config());
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.9.0");
    EXPECT_EQ((*found)->notes, "Better.");
    EXPECT_NE(feed->requests().find("GET /updates/ombra/linux/x86_64/0.8.0"), std::string::npos)
        << feed->requests();

    // Being optional, `announced` cannot equal the size unless the event came with a length. The
    // chunk sizes are added up because the test does not depend on how the download is divided.
    std::optional<std::uint64_t> announced;
    std::uint64_t chunks = 0;
    int finished = 0;
    updater::Events events{[&](auto n) { announced = n; }, [&](std::size_t n) { chunks += n; },
                           [&] { ++finished; }};
    auto done = updater::install(config(), **found, events);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(announced, data.size());
    EXPECT_EQ(chunks, data.size());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(read(exe), data);
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(runs(), "new version\n");
    // One name in the folder means the install left no temporary file or backup beside the
    // program.
    EXPECT_EQ(program_files(), std::vector<std::string>{"ombra"});
}

TEST_F(Updater, AnUnhashedSignatureVerifiesToo) {
    // With `false` the key signs the file's bytes themselves and the block is marked "Ed", so this
    // takes the other branch of the verification.
    publish("0.9.0", kNew, key.signature_file(kNew, "file:ombra version:0.9.0", false));
    auto done = check_and_install();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(runs(), "new version\n");
}

TEST_F(Updater, RefusedUpdatesLeaveTheRunningFileAsItWas) {
    // Sharing the id gets this key past the comparison of ids, so the refusal has to come from the
    // signature itself. The stranger's id differs and gives the other message.
    TestKey other("\x01\x02\x03\x04\x05\x06\x07\x08");  // same id, another key
    TestKey stranger("\x09\x09\x09\x09\x09\x09\x09\x09");
    // The edited case prints 0.9.1 but signs this text. It expects the signature error and not
    // kOtherVersion, so the comment's signature has to be checked before its version is compared.
    // The tampered case changes the character at index 10, the "e" of "echo", and keeps the
    // length.
    const std::string comment = "file:ombra version:0.9.0";
    const std::string edited = "file:ombra version:0.9.1";
    struct Case {
        const char* name;
        std::string signature;
        std::string served;  // what the feed gives for the signed data
        std::string want;
    } cases[] = {
        {"a tampered byte", key.signature_file(kNew, comment),
         kNew.substr(0, 10) + "X" + kNew.substr(11), "The update's signature does not verify."},
        {"a wrong key id", stranger.signature_file(kNew, comment), kNew,
         "The update was signed with another key."},
        {"another key under our id", other.signature_file(kNew, comment), kNew,
         "The update's signature does not verify."},
        {"an edited trusted comment", key.signature_file(kNew, edited, true, &comment), kNew,
         "The update's signature does not verify."},
        {"an old build's signature replayed as a new version",
         key.signature_file(kNew, "file:ombra version:0.7.0"), kNew, updater::kOtherVersion},
        {"no version in the trusted comment", key.signature_file(kNew, "file:ombra"), kNew,
         updater::kOtherVersion},
    };
    // The cases share one program file without resetting it, since each must leave kOld in place
    // for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("0.9.0", c.served, c.signature);
        auto done = check_and_install();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.want);
        EXPECT_EQ(read(exe), kOld);
        EXPECT_EQ(program_files(), std::vector<std::string>{"ombra"});
    }
}

TEST_F(Updater, OlderOrTheSameVersionIsNoUpdate) {
    // The last one is a pre-release of the running 0.8.0 and therefore older than it, although its
    // text is longer.
    for (const char* version : {"0.7.9", "0.8.0", "0.8.0-rc.1"}) {
        SCOPED_TRACE(version);
        publish(version, kNew);
        auto found = updater::check(config());
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(*found);
        // An install of it is refused as well, whoever asks.
        updater::Release r{version, "", "", feed->url() + "/files/ombra-" + std::string(version),
                           key.signature_file(kNew, std::string("version:") + version)};
        // This release skips the check and is rightly signed, with a trusted comment that names
        // its own version. That leaves the version order as the reason to refuse, so install has
        // to compare versions itself.
        EXPECT_FALSE(updater::install(config(), r, {}));
        EXPECT_EQ(read(exe), kOld);
    }
}

TEST_F(Updater, NoUpdateUnreachableAndCut) {
    // A feed with nothing to offer is a successful check with an empty result, which the test
    // keeps apart from a failed one.
    auto none = updater::check(config());  // no feed.json: 204
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    publish("0.9.0", kNew + std::string(100000, '#'));
    // The file named "cut" in the served folder makes the feed break off the download. The payload
    // is over 100000 bytes, so part of the file is still to come, and neither that part nor a
    // temporary file may remain.
    served.write("cut", "5000");
    auto cut = check_and_install();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), updater::kCut);
    EXPECT_EQ(read(exe), kOld);
    EXPECT_EQ(program_files(), std::vector<std::string>{"ombra"});

    // The configuration is taken before the feed stops because config() reads the feed's url.
    auto c = config();
    feed.reset();  // nobody listens there now
    auto gone = updater::check(c);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), updater::kUnreachable);
}

TEST_F(Updater, APackageManagedCopyMakesNoRequest) {
    // A newer release is ready, so the empty request log shows that the managed copy was turned
    // away before asking and not for want of an update.
    publish("0.9.0", kNew);
    auto c = config();
    c.managed = [] { return true; };
    auto found = updater::check(c);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), updater::kManaged);
    EXPECT_EQ(feed->requests(), "");
}

TEST_F(Updater, ABuildWithoutFeedOrKeyOffersNoUpdates) {
    // Each copy lacks just one of the two settings, so either gap alone must be enough to refuse,
    // again before a request is made.
    auto no_feed = config();
    no_feed.endpoint.clear();
    auto no_key = config();
    no_key.public_key.clear();
    for (const auto& c : {no_feed, no_key}) {
        auto found = updater::check(c);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), updater::kNotOffered);
    }
    EXPECT_EQ(feed->requests(), "");
}

TEST_F(Updater, ACopyThatCannotReplaceItsFileDoesNotInstall) {
    publish("0.9.0", kNew);
    // The check uses the normal configuration and succeeds. Only the install gets the changed
    // in_place, so the refusal belongs to that step.
    auto found = updater::check(config());
    ASSERT_TRUE(found && *found);
    auto c = config();
    c.in_place = [] { return false; };
    auto done = updater::install(c, **found, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), updater::kNotInPlace);
    EXPECT_EQ(read(exe), kOld);
}

// Keeps the answers given to the page, as the channel would send them.
class PageAnswer final : public webview::Responder {
public:
    // Each kind of answer gets its own prefix, so one list shows both the order of the answers and
    // whether each was a result or a rejection.
    void json(std::string compact) override { said.push_back("json " + compact); }
    void bytes(tavo::Bytes) override { said.push_back("bytes"); }
    void reject(std::string text) override { said.push_back("rejected " + text); }
    std::vector<std::string> said;
};

// The page's offer: an install takes only the release the last check found, never one the
// feed names later, and reports its progress to the page.
TEST_F(Updater, TheOfferInstallsOnlyWhatTheLastCheckFound) {
    const auto c = config();
    webview::Pool pool("offer-test", 1);
    std::vector<nlohmann::json> events;
    webview::UpdateOffer offer(c, pool, std::make_shared<std::atomic<bool>>(true),
                               [&](const std::string& event, const std::string& payload) {
                                   EXPECT_EQ(event, "tavo://update-progress");
                                   events.push_back(nlohmann::json::parse(payload));
                               });
    PageAnswer page;
    // No check has been made yet, so this install has nothing to take and must be rejected.
    offer.install(page);
    const std::string data = kNew + std::string(600000, '#') + "\n";
    publish("0.9.0", data);
    offer.check(page);
    // This rewrites feed.json to name 1.0.0 while the 0.9.0 file stays served. If the install
    // asked the feed again it would fetch the later script, and the comparison with `data` below
    // would fail.
    publish("1.0.0", "#!/bin/sh\necho later version\n");
    offer.install(page);
    // The answers are read directly after the calls, so each call must have answered the page by
    // the time it returns.
    ASSERT_EQ(page.said.size(), 3u);
    EXPECT_EQ(page.said[0], "rejected There is no update to install; check for updates first.");
    EXPECT_EQ(page.said[1], R"(json {"body":"Better.","currentVersion":"0.8.0","date":"2026-12-01T10:00:00Z","version":"0.9.0"})");
    EXPECT_EQ(page.said[2], "json null");
    EXPECT_EQ(read(exe), data);

    // Three events are the least that can hold a start, one piece of progress and a finish.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), nlohmann::json::parse(
        R"({"event":"Started","data":{"contentLength":)" + std::to_string(data.size()) + "}}"));
    EXPECT_EQ(events.back(), nlohmann::json::parse(R"({"event":"Finished"})"));
    std::size_t progressed = 0;
    // Skips the first and last events, compared above, so everything between them must be progress
    // and the lengths must add up to the whole file.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        progressed += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(progressed, data.size());

    // A check that finds nothing newer withdraws the offer.
    fs::remove(served / "feed.json");
    // The configuration still says 0.8.0 although 0.9.0 is now installed, so it is the missing
    // feed.json that empties this check. The install after it must not fall back on the release
    // found earlier.
    offer.check(page);
    offer.install(page);
    EXPECT_EQ(page.said[3], "json null");
    EXPECT_EQ(page.said[4], "rejected There is no update to install; check for updates first.");
}

// Numbers compare as numbers, so rc.10 is over rc.9 and 0.10.0 over 0.9.0, where comparing text
// would say the opposite. A release is over its own pre-release, and a longer pre-release over its
// prefix. A leading "v" and a build suffix do not prevent a match. Text that is no full version,
// such as "0.9" or "0.09.0", gives false on either side, so an unreadable version does not lead to
// an update.
TEST(UpdaterRules, Versions) {
    struct {
        const char *a, *b;
        bool newer;
    } cases[] = {
        {"0.9.0", "0.8.0", true},
        {"0.8.1", "0.8.0", true},
        {"1.0.0", "0.99.99", true},
        {"0.8.0", "0.8.0", false},
        {"0.7.9", "0.8.0", false},
        {"0.8.0", "0.8.0-rc.1", true},
        {"0.8.0-rc.2", "0.8.0-rc.1", true},
        {"0.8.0-rc.10", "0.8.0-rc.9", true},
        {"0.8.0-beta", "0.8.0-alpha", true},
        {"0.8.0-alpha.1", "0.8.0-alpha", true},
        {"v0.9.0", "0.8.0", true},
        {"0.9.0+build.7", "0.8.0", true},
        {"0.10.0", "0.9.0", true},
        {"0.9", "0.8.0", false},
        {"0.09.0", "0.8.0", false},
        {"", "0.8.0", false},
        {"0.9.0", "nonsense", false},
    };
    for (auto& c : cases) EXPECT_EQ(updater::newer(c.a, c.b), c.newer) << c.a << " over " << c.b;
}

TEST(UpdaterRules, Addresses) {
    struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://updates.tavostudio.com/updates/ombra", true},
        {"http://127.0.0.1:8080/updates", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1/updates", false},
        {"http://127.0.0.1:80x/", false},
        {"http://localhost:8080/", false},
        {"http://updates.tavostudio.com/", false},
        {"HTTPS://updates.tavostudio.com/", false},
        {"file:///tmp/ombra", false},
        {"https://", false},
    };
    for (auto& c : cases) EXPECT_EQ(updater::address_allowed(c.url), c.ok) << c.url;
}

TEST(UpdaterRules, FeedsThatAreNoFeed) {
    // Beyond text that is no object, these cover a version of the wrong type, a version with two
    // parts, a missing url, a missing signature, and notes that are present but no string. All
    // must give the same error.
    const char* bad[] = {
        "",
        "[]",
        "{}",
        R"({"version": 9, "url": "https://x/", "signature": "s"})",
        R"({"version": "0.9", "url": "https://x/", "signature": "s"})",
        R"({"version": "0.9.0", "signature": "s"})",
        R"({"version": "0.9.0", "url": "https://x/"})",
        R"({"version": "0.9.0", "url": "https://x/", "signature": "s", "notes": 3})",
    };
    for (auto* body : bad) {
        auto r = updater::parse_feed(body);
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), updater::kBadFeed);
    }
    // Unknown fields are ignored and absent notes become empty text, so a feed can gain fields
    // without breaking this reader.
    auto good = updater::parse_feed(
        R"({"version": "0.9.0", "url": "https://x/", "signature": "s", "extra": 1})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->notes, "");
}

TEST(UpdaterRules, KeysAndSignaturesThatDoNotRead) {
    TestKey key("\x01\x02\x03\x04\x05\x06\x07\x08");
    EXPECT_TRUE(minisign::parse_public_key(key.public_file_base64()));
    const std::string file = key.signature_file("data", "version:1.0.0");
    EXPECT_TRUE(minisign::parse_signature(file));
    // The signature file reads both as plain text and wrapped in base64, the form in which
    // publish() puts it in the feed.
    EXPECT_TRUE(minisign::parse_signature(b64(file)));
    // The fourth text has a key line of 4 characters where a real one has 56, and the last is a
    // good key file cut off after 40 characters.
    for (const std::string& bad :
         {std::string(), std::string("untrusted comment: x\n"), b64("not a key file"),
          std::string("untrusted comment: x\nRWQ=\n"), key.public_file_base64().substr(0, 40)}) {
        EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
    }
    std::string no_trusted = file;
    no_trusted.replace(no_trusted.find("trusted comment: "), 7, "Trusted");
    // The search starts before the closing line break, so it finds the break ahead of the last
    // line. That line, the comment's signature, is replaced by one that decodes to 5 bytes where
    // 64 are needed.
    std::string short_global =
        file.substr(0, file.rfind('\n', file.size() - 2) + 1) + b64("short") + "\n";
    for (const std::string& bad : {std::string(), file.substr(0, file.find("trusted")), no_trusted,
                                   short_global, b64("x")}) {
        EXPECT_FALSE(minisign::parse_signature(bad)) << bad;
    }
}

}  // namespace
