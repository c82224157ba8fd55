/*
 * Turns an update feed's answer into a Release, keeps it only when its semantic version is later
 * than the running one, and replaces the executable with the signed package. check() and install()
 * share no state: install() takes the Release as an argument and repeats the version and address
 * tests instead of relying on an earlier check(). The package streams through download() into a
 * Temporary beside the executable. The signature and the version it names are tested on that
 * finished file, and only then does a rename put it in place. Failures come back as tavo::fail
 * values.
 */
#include "webview/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "tavo/os_error.hpp"
#include "webview/minisign.hpp"

namespace webview::updater {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// pre holds the dot-separated pre-release identifiers as text: 1.2.0-rc.10 gives {"rc", "10"}. An
// empty pre marks a plain release.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// The whole text must be one number that fits 64 bits: "0" passes, while "", "01" and "1x" fail.
// out may already be written when the result is false, as with the 1 of "1x".
bool number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Empty pieces are kept, so "1..2" gives "1", "", "2" and an empty text gives one empty piece;
// parse_version relies on this to refuse them. The views point into the caller's text, which must
// outlive them.
std::vector<std::string_view> split(std::string_view s, char c) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(c);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

std::optional<Version> parse_version(std::string_view s) {
    if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
    // Build metadata is cut before the dash is looked for, so 1.0.0+a-b reads as the release 1.0.0
    // and not as a pre-release.
    s = s.substr(0, s.find('+'));
    Version v;
    auto dash = s.find('-');
    // Only the text before the first dash is split here; otherwise the dots of 1.0.0-rc.1 would
    // count as extra core parts.
    auto core = split(s.substr(0, dash), '.');
    if (core.size() != 3 || !number(core[0], v.major) || !number(core[1], v.minor) ||
        !number(core[2], v.patch))
        return std::nullopt;
    if (dash != std::string_view::npos) {
        for (auto part : split(s.substr(dash + 1), '.')) {
            // A trailing dash, as in "1.0.0-", leaves one empty identifier and is refused here.
            if (part.empty()) return std::nullopt;
            v.pre.emplace_back(part);
        }
    }
    return v;
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Semantic-version precedence: a pre-release comes before its release.
int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // With equal cores, 1.2.0 against 1.2.0-rc.1 gives 1, and two plain releases give 0.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        if (x == y) continue;
        const bool nx = all_digits(x), ny = all_digits(y);
        // Numeric identifiers are compared by length and then as text, so rc.9 comes before rc.10
        // and a long run of digits cannot overflow.
        if (nx && ny)
            return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
        // A numeric identifier ranks below a textual one: 1.0.0-1 comes before 1.0.0-alpha.
        if (nx != ny) return nx ? -1 : 1;
        return x < y ? -1 : 1;
    }
    // Every shared identifier is equal, so the longer list is the later version: rc comes before
    // rc.1.
    return a.pre.size() == b.pre.size() ? 0 : (a.pre.size() < b.pre.size() ? -1 : 1);
}

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The values go in as they stand, so they must already be fit for a URL.
std::string feed_url(const Config& c) {
    std::string url = c.endpoint;
    replace_all(url, "{{target}}", c.target);
    replace_all(url, "{{arch}}", c.arch);
    replace_all(url, "{{current_version}}", c.current_version);
    return url;
}

// Any fault but a timeout becomes kUnreachable, so callers handle too_large, and success, before
// coming here.
tavo::Failure transport(tavo::http::Fault fault) {
    return tavo::fail(fault == tavo::http::Fault::timeout ? kTooSlow : kUnreachable);
}

// Whole words are compared, so "version:1.2.0-rc.1" does not pass for 1.2.0. The match is textual:
// a feed version of "v1.2.0" needs "version:v1.2.0" in the comment.
bool names_version(const std::string& comment, const std::string& version) {
    const std::string token = "version:" + version;
    for (auto word : split(comment, ' ')) {
        if (word == token) return true;
        // The comment may list its facts with tabs too.
        for (auto part : split(word, '\t'))
            if (part == token) return true;
    }
    return false;
}

// A file beside the target, made with create-new; removed by the destructor unless kept.
class Temporary {
public:
    // For /opt/app the pattern is /opt/.app.update-XXXXXX. Sharing the target's directory keeps
    // the later rename within one file system. mkostemp writes the real name into the pattern; on
    // failure path_ stays empty, so the destructor has nothing to unlink.
    explicit Temporary(const fs::path& target) {
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0)
            path_ = pattern;
        else
            error_ = errno;
    }
    ~Temporary() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
    }
    // A copy would close the descriptor and unlink the file a second time.
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    bool ok() const { return fd_ >= 0; }
    int error() const { return error_; }
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    // write(2) may take only part of a piece or be interrupted, so this loops until all of it is
    // stored. A result of 0 counts as failure, which keeps the loop from spinning.
    bool write(std::string_view piece) {
        while (!piece.empty()) {
            ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void keep() { kept_ = true; }

private:
    int fd_ = -1;
    int error_ = 0;
    fs::path path_;
    bool kept_ = false;
};

tavo::Failure os_failure(const std::string& what, int error) {
    return tavo::fail(what + ": " + tavo::os_error(error));
}

tavo::Status download(const Config& config, const Release& release, Temporary& file,
                      const Events& events) {
    bool began = false;
    bool write_failed = false;
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    tavo::http::Request request;
    request.url = release.url;
    request.user_agent = config.user_agent;
    auto got =
        tavo::http::exchange(request, config.package, [&](std::string_view piece, auto length) {
            if (!began) {
                began = true;
                // The announced length is kept for the completeness test after the exchange; it
                // may be absent.
                announced = length;
                if (events.started) events.started(length);
            }
            if (!file.write(piece)) {
                write_failed = true;
                return false;
            }
            received += piece.size();
            if (events.chunk) events.chunk(piece.size());
            return true;
        });
    // Returning false from the callback ends the exchange early, so this flag is tested before any
    // fault the exchange reports; the disk is the cause, not the network.
    if (write_failed) return tavo::fail("The update could not be written beside the program.");
    if (got.fault == tavo::http::Fault::too_large)
        return tavo::fail("The update is larger than an update can be.");
    if (got.fault == tavo::http::Fault::unreachable && began) return tavo::fail(kCut);
    if (got.fault != tavo::http::Fault::none) return transport(got.fault);
    if (got.status != 200)
        return tavo::fail("The update server answered " + std::to_string(got.status) +
                          " for the download.");
    // With 1000 bytes announced and 600 received the download counts as cut. Without an announced
    // length this test is skipped.
    if (announced && *announced != received) return tavo::fail(kCut);
    // An empty body never runs the callback, so started is reported here to keep it ahead of
    // finished.
    if (!began && events.started) events.started(std::uint64_t{0});
    // The data must be on disk before install() renames the file; otherwise a crash could leave
    // the executable's name on incomplete contents.
    if (::fsync(file.fd()) != 0)
        return os_failure("The update could not be written beside the program", errno);
    if (events.finished) events.finished();
    return {};
}

}  // namespace

// The comparison is strict: the same version, or one that differs only in build metadata, is not
// newer.
bool newer(std::string_view candidate, std::string_view current) {
    auto a = parse_version(candidate), b = parse_version(current);
    return a && b && compare(*a, *b) > 0;
}

bool address_allowed(std::string_view url) {
    if (url.rfind("https://", 0) == 0) return url.size() > 8;
    constexpr std::string_view loopback = "http://127.0.0.1:";
    if (url.rfind(loopback, 0) != 0) return false;
    auto rest = url.substr(loopback.size());
    auto digits = rest.find_first_not_of("0123456789");
    return digits != 0 && (digits == std::string_view::npos || rest[digits] == '/');
}

tavo::Result<Release> parse_feed(std::string_view body) {
    json j = json::parse(body.begin(), body.end(), nullptr, false);
    if (!j.is_object()) return tavo::fail(kBadFeed);
    // A missing key reads as empty text, while a key of another type gives nullopt and fails the
    // whole feed. So notes and pub_date may be absent but may not be numbers.
    auto text = [&j](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end()) return std::string();
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text("version"), url = text("url"), signature = text("signature");
    auto notes = text("notes"), date = text("pub_date");
    if (!version || !url || !signature || !notes || !date) return tavo::fail(kBadFeed);
    if (version->empty() || url->empty() || signature->empty()) return tavo::fail(kBadFeed);
    if (!parse_version(*version)) return tavo::fail(kBadFeed);
    return Release{*version, *notes, *date, *url, *signature};
}

tavo::Result<std::optional<Release>> check(const Config& config) {
    if (config.endpoint.empty() || config.public_key.empty()) return tavo::fail(kNotOffered);
    if (config.managed && config.managed()) return tavo::fail(kManaged);
    // The key is read before the request, so a malformed one fails without any network traffic.
    auto key = minisign::parse_public_key(config.public_key);
    if (!key) return key.failure();
    const std::string url = feed_url(config);
    if (!address_allowed(url)) return tavo::fail(kBadAddress);
    tavo::http::Request request;
    request.url = url;
    request.user_agent = config.user_agent;
    request.headers.push_back("Accept: application/json");
    std::string body;
    auto got = tavo::http::exchange(request, config.feed, [&body](std::string_view piece, auto) {
        body.append(piece);
        return true;
    });
    if (got.fault == tavo::http::Fault::too_large) return tavo::fail(kBadFeed);
    if (got.fault != tavo::http::Fault::none) return transport(got.fault);
    if (got.status == 204) return std::optional<Release>();
    if (got.status != 200)
        return tavo::fail("The update server answered " + std::to_string(got.status) + ".");
    auto release = parse_feed(body);
    if (!release) return release.failure();
    // This comes before the address and signature tests, so an entry that is not newer means "no
    // update" even when those fields are malformed.
    if (!newer(release->version, config.current_version)) return std::optional<Release>();
    if (!address_allowed(release->url)) return tavo::fail(kBadAddress);
    // Only the signature's form can be tested here; checking it against the package waits for
    // install().
    if (auto s = minisign::parse_signature(release->signature); !s) return s.failure();
    return std::optional<Release>(std::move(*release));
}

tavo::Status install(const Config& config, const Release& release, const Events& events) {
    if (config.endpoint.empty() || config.public_key.empty()) return tavo::fail(kNotOffered);
    if (config.managed && config.managed()) return tavo::fail(kManaged);
    if (!config.in_place || !config.in_place()) return tavo::fail(kNotInPlace);
    if (!newer(release.version, config.current_version))
        return tavo::fail("That update is not newer than this version.");
    if (!address_allowed(release.url)) return tavo::fail(kBadAddress);
    auto key = minisign::parse_public_key(config.public_key);
    if (!key) return key.failure();
    auto signature = minisign::parse_signature(release.signature);
    if (!signature) return signature.failure();

    // From here on, each early return removes the file through the destructor. The tests above
    // come first, so a refused install neither creates a file nor downloads.
    Temporary file(config.executable);
    if (!file.ok())
        return os_failure("The update could not be written beside the program", file.error());
    if (auto got = download(config, release, file, events); !got) return got;
    if (auto verified = minisign::verify(*key, *signature, file.path()); !verified) return verified;
    // A package correctly signed as 1.1.0 but offered as 1.2.0 is refused here.
    if (!names_version(signature->trusted_comment, release.version))
        return tavo::fail(kOtherVersion);

    struct stat st {};
    // mkostemp creates the file readable and writable by its owner only, so the old executable's
    // mode is copied, or 0755 is used when it cannot be read.
    const mode_t mode = ::stat(config.executable.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    if (::fchmod(file.fd(), mode) != 0)
        return os_failure("The update could not be made runnable", errno);
    // The rename swaps the name in one step, so a reader finds either the old file or the new one.
    // The running process keeps the old file open.
    if (::rename(file.path().c_str(), config.executable.c_str()) != 0)
        return os_failure("The update could not take the program's place", errno);
    file.keep();
    // Syncing the directory makes the rename itself durable. Its failure is ignored because the
    // new file is already in place.
    int dir = ::open(config.executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace webview::updater
