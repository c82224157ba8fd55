// The account on the maker's account site: where the account token lives, the four account
// calls, and forgetting the account.
//
// The token is kept in the system keyring as the entry "account-token" together with the site
// that issued it, or, while the keyring is off or refuses it, in memory until the process
// ends. It is only ever sent to that site, never written to a file, logged or given to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tavo-signin/http.hpp"
#include "tavo-signin/settings.hpp"
#include "tavo-signin/site.hpp"
#include "tavo/result.hpp"

namespace tavo_signin::account {

namespace fs = std::filesystem;

inline constexpr const char* kEntry = "account-token";
inline constexpr const char* kNoToken = "The site did not send a token.";
inline constexpr const char* kNotIssued = "The site would not issue a token.";

// The answer of whoami and destinations: status 0 means there was no token and nothing was sent.
struct Reply {
    std::uint16_t status = 0;
    nlohmann::json body;  // null when absent or not JSON
    nlohmann::ordered_json to_json() const;
};

// A token with the site base that issued it.
struct Held {
    std::string token;
    std::string site;
};

// The credential store the token is kept in; the application hands in its keyring.
struct Keyring {
    // The secret of the entry, or none.
    std::function<std::optional<std::string>(const std::string& entry)> get;
    // None when stored, else why not.
    std::function<std::optional<std::string>(const std::string& entry, const std::string& secret)>
        put;
    // None when the entry is gone (or no keyring holds it), else why it is still there.
    std::function<std::optional<std::string>(const std::string& entry)> forget;
};

// Where the calls reach: the keyring and the time limits (tests shorten them).
struct Reach {
    Keyring keyring;
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds whole{30000};
};

// The held token; a leftover accountToken in settings.json is first moved into the keyring
// (or memory) and removed from the file.
std::optional<Held> held(const fs::path& settings, const Reach& reach);
std::optional<std::string> token(const fs::path& settings, const Reach& reach);
bool signed_in_at(const fs::path& settings, const Reach& reach);

// The site test, for signature sync.
bool site_is_allowed(std::string_view address);

// Trades the browser's code and the proof verifier for a token and keeps it.
tavo::Status exchange_at(const fs::path& settings, const std::string& code,
                         const std::string& verifier, const Reach& reach);

// GETs the route with the token. A 401 forgets the account when `forget_on_401` and the token
// sent is still the one held.
tavo::Result<Reply> get_with_token(const fs::path& settings, std::string_view route,
                                   bool forget_on_401, const Reach& reach);
tavo::Result<Reply> whoami_at(const fs::path& settings, const Reach& reach);
tavo::Result<Reply> destinations_at(const fs::path& settings, const Reach& reach);

// Tells the site (within `wait`, errors ignored), then forgets the account, always. Fails
// when the keyring kept the token or settings.json could not be rewritten.
tavo::Status sign_out_at(const fs::path& settings, std::chrono::milliseconds wait,
                         const Reach& reach);

// Empties the memory slot, removes the keyring entry and the account keys of settings.json.
tavo::Status forget(const fs::path& settings, const Reach& reach);

// The settings change of forgetting: accountToken, accountState, accountCache, accountName.
void forget_at(settings::Map& map);

}  // namespace tavo_signin::account
