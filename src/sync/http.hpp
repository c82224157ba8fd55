// The account's signature store over HTTPS: JSON below "<site>/api/signatures/" with the
// account token as a bearer credential. Records and envelopes pass through as text.
//
// Every call blocks until the answer is read or a time limit ends it: call it from the
// blocking pool only. No failure text holds the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sync/remote.hpp"
#include "tavo-signin/account.hpp"
#include "tavo/http.hpp"
#include "tavo/result.hpp"

namespace tavoombra::sync::http {

using Json = nlohmann::ordered_json;

inline constexpr const char* kUserAgent = "TavoOmbra/0.8.0";
inline constexpr std::string_view kApi = "/api/signatures/";
inline constexpr const char* kNotUnderstood =
    "The account site gave an answer Ombra does not understand.";
inline constexpr const char* kBadVault = "The account site sent a vault Ombra cannot read.";
inline constexpr const char* kBadItem = "The account site sent an item Ombra cannot read.";
inline constexpr const char* kTooSlow = "The account site took too long to answer.";
inline constexpr const char* kUnreachable = "Could not reach the account site.";
inline constexpr const char* kTooLarge =
    "too-large:This signature is too large to keep in your account. Use a smaller image.";
inline constexpr const char* kBadId = "That is not an item id Ombra can ask the account for.";
inline constexpr const char* kBadKind = "That is not a kind of item the account keeps.";
// Answers longer than this are not the store's and end the transfer.
inline constexpr std::uint64_t kBodyMax = 16u << 20;
// Seconds a busy account is given when it names none.
inline constexpr std::uint64_t kDefaultWait = 60;

struct Limits {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds whole{60000};
};

// The account site and the token for it.
struct Account {
    std::string site;
    std::string token;
};

// The signed-in account: none when there is no token (or an empty one; the site is then not
// looked at) or when the token was issued by another site than the one set now. The site is
// settings.json's "accountSite" trimmed, without trailing "/", else the default site; an
// address that is not secure fails with tavo_signin::kNotSecure.
tavo::Result<std::optional<Account>> account(const std::filesystem::path& settings,
                                             const tavo_signin::account::Reach& reach);

// One answer: the status, the body as JSON (null when it is not JSON) and Retry-After in
// whole seconds (none when absent or not a plain number).
struct Reply {
    std::uint16_t status = 0;
    Json body;
    std::optional<std::uint64_t> retry_after;
};

// Retry-After as seconds: visible ASCII (blank and tab allowed), an unsigned decimal number
// that fits in 64 bits with an optional "+", nothing else. A date or anything else is none.
std::optional<std::uint64_t> retry_after_seconds(std::string_view header);

Reply answer(std::uint16_t status, std::string_view body,
             const std::optional<std::string>& retry_after);

// The failure of an answer whose status is not 200.
Fail refusal(const Reply& reply);

// The failure of a request that got no answer.
Fail offline(tavo::http::Fault fault);

// The successful answers of each operation, read strictly: a list whose "items" is missing,
// not an array or holds an element without a text "id" and a non-negative integer "rev" (or a
// body that is not JSON) is Offline(kNotUnderstood), never an empty list.
Answer<Listing> listing_of(const Json& body);
Answer<VaultText> vault_of(const Json& body);
Answer<ItemText> item_of(const Json& body);
Answer<std::uint64_t> rev_of(const Json& body);

// Item operations refuse, without a request, an id that is not of the item form (Other(kBadId))
// and a kind other than "appearance" and "identity" (Other(kBadKind)).
class Http : public Remote {
public:
    // The client of "<site without trailing '/'>/api/signatures/". Fails with "Could not start
    // a connection: {}" when the client cannot be built, tavo_signin::kNotSecure for a site
    // that fails the address test.
    static tavo::Result<std::unique_ptr<Http>> make(std::string_view site, std::string token,
                                                    Limits limits = {});

    const std::string& base() const { return base_; }

    Answer<Reply> get(std::string_view path);
    Answer<Reply> post(std::string_view path, std::string_view body);

    Answer<Listing> list() override;
    Answer<VaultText> get_vault() override;
    Answer<std::uint64_t> put_vault(std::uint64_t base_rev, const std::string& record) override;
    Answer<Done> delete_vault() override;
    Answer<ItemText> get_item(const std::string& id) override;
    Answer<std::uint64_t> put_item(const std::string& id, const std::string& kind,
                                   std::uint64_t base_rev, const std::string& envelope) override;
    Answer<Done> delete_item(const std::string& id) override;

private:
    Http(std::string base, std::string token, Limits limits)
        : base_(std::move(base)), token_(std::move(token)), limits_(limits) {}
    Answer<Reply> send(const char* method, std::string_view path,
                       std::optional<std::string_view> body);
    // The reply when it is a 200, else its refusal.
    Answer<Reply> ok(Answer<Reply> reply);
    Fail without_token(Fail fail) const;

    std::string base_;
    std::string token_;
    Limits limits_;
};

}  // namespace tavoombra::sync::http
