/*
 * Keeps one account token and uses it for requests to the account site. Sign-in trades a code for
 * a token and stores it; later calls load it with its issuing site, compare that with the site in
 * the settings, and only then send it. The memory slot outranks the keyring when both hold
 * something. Functions ending in _locked need slot_mutex already held by the caller, and it is not
 * recursive. The network exchanges run without it, so the token can change while a request is
 * under way.
 */
#include "tavo-signin/account.hpp"

#include <mutex>

namespace tavo_signin::account {

namespace {

using nlohmann::json;

// The token when the keyring cannot keep it, for the life of the process. The mutex also
// serialises every change of the held token, so a check-then-forget sees no change between.
std::mutex slot_mutex;
std::optional<Held> slot;

// The keyring's secret: the token with the site it belongs to. A bare token (an older entry)
// belongs to the default site.
std::string encode(const Held& h) { return json{{"site", h.site}, {"token", h.token}}.dump(); }

std::optional<Held> decode(const std::string& secret) {
    // Parsing without exceptions lets an entry that is not JSON fall through to the bare-token
    // branch instead of throwing.
    json j = json::parse(secret, nullptr, false);
    Held h;
    if (j.is_object() && j.value("token", json()).is_string() &&
        j.value("site", json()).is_string()) {
        h.token = j["token"].get<std::string>();
        h.site = j["site"].get<std::string>();
    } else {
        h.token = secret;
        h.site = std::string(kDefaultSite);
    }
    if (h.token.empty()) return std::nullopt;
    return h;
}

std::optional<Held> current_locked(const Reach& reach) {
    // The slot comes first: it is filled when the keyring refused a token, and an older entry may
    // still be there.
    if (slot) return slot;
    auto secret = reach.keyring.get(kEntry);
    if (!secret) return std::nullopt;
    return decode(*secret);
}

// Into the keyring, else memory.
void keep_locked(const Held& h, const Reach& reach) {
    // put answers with a reason when it fails, so a value here means "not stored". After a success
    // the slot must be emptied, or an older token in it would hide the new one.
    if (reach.keyring.put(kEntry, encode(h)))
        slot = h;
    else
        slot.reset();
}

std::optional<std::string> text_at(const settings::Map& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

tavo::Result<std::string> site_of(const fs::path& settings) {
    return account_site_from(text_at(settings::read_at(settings), "accountSite"));
}

json body_of(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    return j.is_discarded() ? json() : j;
}

http::Limits limits(const Reach& reach, std::chrono::milliseconds whole) {
    return {reach.connect, whole};
}

tavo::Status forget_locked(const fs::path& settings, const Reach& reach) {
    // All three steps run before a failure is reported, so a keyring refusal does not leave the
    // account keys in the settings. If both fail, the keyring's reason is the one returned.
    slot.reset();
    auto kept = reach.keyring.forget(kEntry);
    auto rewritten = settings::update_at(settings, forget_at);
    if (kept)
        return tavo::fail("The account token could not be removed from the system keyring (" +
                          *kept + ").");
    return rewritten;
}

// Forgets only while `sent` is still the held token: a late 401 for an older token leaves a
// newer sign-in alone.
tavo::Status forget_if_held(const fs::path& settings, const std::string& sent, const Reach& reach) {
    std::lock_guard lock(slot_mutex);
    auto now = current_locked(reach);
    // With no token held the clean-up still runs, since account keys may remain in the settings.
    if (now && now->token != sent) return {};
    return forget_locked(settings, reach);
}

}  // namespace

nlohmann::ordered_json Reply::to_json() const {
    nlohmann::ordered_json j;
    j["status"] = status;
    j["body"] = body;
    return j;
}

std::optional<Held> held(const fs::path& settings, const Reach& reach) {
    settings::Map map = settings::read_at(settings);
    if (map.count("accountToken")) {
        auto leftover = text_at(map, "accountToken");
        {
            std::lock_guard lock(slot_mutex);
            // A token already held wins over the leftover, which is then simply erased from the
            // file. If the settings give no usable site, the leftover is booked on the default
            // site.
            if (leftover && !leftover->empty() && !current_locked(reach)) {
                auto site = account_site_from(text_at(map, "accountSite"));
                keep_locked({*leftover, site ? *site : std::string(kDefaultSite)}, reach);
            }
        }
        // A failed rewrite is tried again by the next access.
        (void)settings::update_at(settings, [](settings::Map& m) { m.erase("accountToken"); });
    }
    std::lock_guard lock(slot_mutex);
    return current_locked(reach);
}

std::optional<std::string> token(const fs::path& settings, const Reach& reach) {
    auto h = held(settings, reach);
    if (!h) return std::nullopt;
    return h->token;
}

bool signed_in_at(const fs::path& settings, const Reach& reach) {
    return token(settings, reach).has_value();
}

bool site_is_allowed(std::string_view address) { return token_destination_allowed(address); }

tavo::Status exchange_at(const fs::path& settings, const std::string& code,
                         const std::string& verifier, const Reach& reach) {
    auto site = site_of(settings);
    if (!site) return site.failure();
    nlohmann::ordered_json body;
    body["code"] = code;
    body["verifier"] = verifier;
    // The replace handler turns ill-formed UTF-8 in the code or verifier into U+FFFD; the default
    // handler would throw from dump.
    auto got =
        http::send({"POST", *site + "/api/token/", std::nullopt,
                    body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)},
                   limits(reach, reach.whole));
    if (!got) return got.failure();
    const json answer = body_of(got->body);
    if (got->status < 200 || got->status > 299) {
        if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
            return tavo::fail(answer["error"].get<std::string>());
        return tavo::fail(kNotIssued);
    }
    if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string() ||
        answer["token"].get<std::string>().empty())
        return tavo::fail(kNoToken);
    std::lock_guard lock(slot_mutex);
    // Stored with the site that was actually asked, so a settings change during the request cannot
    // tie the token to another site.
    keep_locked({answer["token"].get<std::string>(), *site}, reach);
    return {};
}

tavo::Result<Reply> get_with_token(const fs::path& settings, std::string_view route,
                                   bool forget_on_401, const Reach& reach) {
    auto h = held(settings, reach);
    if (!h) return Reply{};
    auto site = site_of(settings);
    if (!site) return site.failure();
    // A token issued by another site is never sent here.
    if (h->site != *site) return Reply{};
    auto got = http::send({"GET", *site + std::string(route), h->token, std::nullopt},
                          limits(reach, reach.whole));
    if (!got) return got.failure();
    Reply reply{got->status, body_of(got->body)};
    // After a successful clean-up the caller still gets the 401 reply; a failed one replaces it
    // with an error.
    if (reply.status == 401 && forget_on_401) {
        if (auto forgot = forget_if_held(settings, h->token, reach); !forgot)
            return forgot.failure();
    }
    return reply;
}

tavo::Result<Reply> whoami_at(const fs::path& settings, const Reach& reach) {
    return get_with_token(settings, "/api/whoami/", true, reach);
}

// A 401 here leaves the account in place; the whoami call is the one that drops it.
tavo::Result<Reply> destinations_at(const fs::path& settings, const Reach& reach) {
    return get_with_token(settings, "/api/destinations/", false, reach);
}

tavo::Status sign_out_at(const fs::path& settings, std::chrono::milliseconds wait,
                         const Reach& reach) {
    auto h = held(settings, reach);
    auto site = site_of(settings);
    // The token has to be loaded before it is forgotten. With no token, no usable site or a token
    // from another site, the request is skipped. Its result is dropped, so an unreachable site
    // cannot prevent the local clean-up.
    if (h && site && h->site == *site)
        (void)http::send({"POST", *site + "/api/sign-out/", h->token, std::nullopt},
                         limits(reach, wait));
    return forget(settings, reach);
}

tavo::Status forget(const fs::path& settings, const Reach& reach) {
    std::lock_guard lock(slot_mutex);
    return forget_locked(settings, reach);
}

// accountSite is kept, so the next sign-in asks the same site. Erasing a key that is absent does
// nothing.
void forget_at(settings::Map& map) {
    for (const char* key : {"accountToken", "accountState", "accountCache", "accountName"})
        map.erase(key);
}

}  // namespace tavo_signin::account
