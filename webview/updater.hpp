// The framework's updater: asks the application's signed update feed whether a newer version
// exists, downloads it beside the running file with progress, checks its minisign signature
// against the build's public key and only then puts it in place of the running file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/http.hpp"
#include "tavo/result.hpp"

namespace webview::updater {

inline constexpr const char* kNotOffered = "unsupported: Updates are not offered by this build.";
inline constexpr const char* kManaged =
    "managed: Updates for this copy come from your system's package manager";
inline constexpr const char* kNotInPlace =
    "This copy of Ombra cannot replace its own file; download the new version instead.";
inline constexpr const char* kUnreachable = "Could not reach the update server.";
inline constexpr const char* kTooSlow = "The update server took too long to answer.";
inline constexpr const char* kCut = "The download of the update was cut off.";
inline constexpr const char* kBadFeed = "The update server's answer is not an update feed.";
inline constexpr const char* kBadAddress = "The update's address is not a secure web address.";
inline constexpr const char* kOtherVersion = "The update's signature is for another version.";
inline constexpr std::uint64_t kFeedMax = 64u << 10;
inline constexpr std::uint64_t kPackageMax = 512u << 20;

struct Config {
    // The feed's address, with {{target}}, {{arch}} and {{current_version}} filled in by the
    // check; empty when the build offers no updates.
    std::string endpoint;
    std::string public_key;  // the minisign public key file, as text or in base64
    std::string current_version;
    std::string target = "linux";
    std::string arch;
    std::string user_agent;
    std::filesystem::path executable;  // the file an update replaces
    std::function<bool()> managed;     // a system package manager installed this copy
    std::function<bool()> in_place;    // this copy may replace its own file
    tavo::http::Limits feed{std::chrono::milliseconds(15000), std::chrono::milliseconds(30000),
                            kFeedMax};
    tavo::http::Limits package{std::chrono::milliseconds(15000), std::chrono::minutes(30),
                               kPackageMax};
};

// One entry of the feed: {"version", "notes", "pub_date", "url", "signature"}.
struct Release {
    std::string version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;  // the minisign signature file, as text or in base64
};

struct Events {
    std::function<void(std::optional<std::uint64_t> length)> started;
    std::function<void(std::size_t length)> chunk;
    std::function<void()> finished;
};

// Whether `candidate` is a later semantic version than `current`; false when either does not read.
bool newer(std::string_view candidate, std::string_view current);

// Only https addresses, or http to 127.0.0.1 with a port (a feed on this machine).
bool address_allowed(std::string_view url);

// The feed's answer body as a release; kBadFeed when it is not one.
tavo::Result<Release> parse_feed(std::string_view body);

// Asks the feed. No answer (204), or a version that is not newer than the running one, gives
// nullopt. A package-managed copy is refused before any request (kManaged); a build without an
// endpoint or key with kNotOffered. Safe on any thread; blocks for the exchange.
tavo::Result<std::optional<Release>> check(const Config& config);

// Downloads the release to a temporary file beside the executable, reporting progress, checks
// its signature with the build's key (the trusted comment must name the release's version with
// "version:<v>") and then renames it over the executable. On every failure the temporary file is
// removed and the executable is untouched.
tavo::Status install(const Config& config, const Release& release, const Events& events);

}  // namespace webview::updater
