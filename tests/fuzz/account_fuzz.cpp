// libFuzzer target over what the account site answers and what the keyring hands back: the
// token exchange's answer keeps a token only when it names one, a refusal gives the site's words
// or the fixed sentence, whoami's answer is passed on as JSON or null and a 401 forgets the
// account; a keyring entry of any form reads as a token with its site, or as none. The HTTP
// exchange is this file's: it answers with the input's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "scratch.hpp"
#include "tavo-signin/account.hpp"

namespace account = tavo_signin::account;
using nlohmann::json;

namespace {

// What the site answers next, and what the program last asked of it.
account::http::Response answer;
std::optional<account::http::Request> asked;

std::map<std::string, std::string> keyring;

account::Reach reach() {
    account::Reach r;
    r.keyring.get = [](const std::string& entry) -> std::optional<std::string> {
        auto it = keyring.find(entry);
        if (it == keyring.end()) return std::nullopt;
        return it->second;
    };
    r.keyring.put = [](const std::string& entry, const std::string& secret) -> std::optional<std::string> {
        keyring[entry] = secret;
        return std::nullopt;
    };
    r.keyring.forget = [](const std::string& entry) -> std::optional<std::string> {
        keyring.erase(entry);
        return std::nullopt;
    };
    return r;
}

}  // namespace

namespace tavo_signin::account::http {

tavo::Result<Response> send(const Request& request, const Limits&) {
    asked = request;
    return answer;
}

}  // namespace tavo_signin::account::http

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    constexpr std::uint16_t kStatuses[] = {200, 201, 204, 299, 300, 400, 401, 403, 404, 500, 503};
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto cut = text.find('\n');
    const std::string secret(text.substr(0, cut));
    answer = {kStatuses[data[0] % std::size(kStatuses)],
              std::string(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1))};
    const bool success = answer.status >= 200 && answer.status <= 299;
    const json body = json::parse(answer.body, nullptr, false);

    const auto settings = fuzz::scratch("account-fuzz") / "settings.json";
    std::ofstream(settings, std::ios::trunc) << "{}";
    (void)account::forget(settings, reach());

    // A keyring entry of any form: a token with its site, or none.
    keyring[account::kEntry] = secret;
    const auto held = account::held(settings, reach());
    if (held && (held->token.empty() || held->site.empty())) std::abort();
    if (!secret.empty() && !held) {
        const json j = json::parse(secret, nullptr, false);
        if (!j.is_object()) std::abort();  // a bare token is one
    }

    // whoami: the site's answer passed on, a 401 forgetting the account.
    asked.reset();
    auto who = account::whoami_at(settings, reach());
    if (!who) std::abort();
    if (asked) {
        if (!held || asked->bearer != held->token || asked->url != held->site + "/api/whoami/") std::abort();
        if (who->status != answer.status) std::abort();
        if (who->body != (body.is_discarded() ? json() : body)) std::abort();
        if ((answer.status == 401) == account::held(settings, reach()).has_value()) std::abort();
    } else if (held && held->site == tavo_signin::kDefaultSite) {
        std::abort();  // a token of this site is always sent
    }

    // The token exchange: a token kept only when the answer names one.
    (void)account::forget(settings, reach());
    auto exchanged = account::exchange_at(settings, "code", "verifier", reach());
    const auto now = account::held(settings, reach());
    const bool names_token = body.is_object() && body.contains("token") && body["token"].is_string() &&
                             !body["token"].get<std::string>().empty();
    if (exchanged.ok() != (success && names_token)) std::abort();
    if (exchanged && (!now || now->token != body["token"].get<std::string>())) std::abort();
    if (!exchanged && now) std::abort();
    if (!exchanged && success && exchanged.error() != account::kNoToken) std::abort();
    if (!exchanged && !success) {
        const bool words = body.is_object() && body.contains("error") && body["error"].is_string();
        if (exchanged.error() != (words ? body["error"].get<std::string>() : std::string(account::kNotIssued)))
            std::abort();
    }
    return 0;
}
