#include "sync/http.hpp"

#include "tavo-signin/http.hpp"
#include "tavo-signin/site.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::sync::http {

namespace {

namespace signin = tavo_signin::account;

std::string_view site_base(std::string_view site) {
    site = tavo::utf8::trim(site);
    while (!site.empty() && site.back() == '/') site.remove_suffix(1);
    return site;
}

std::optional<std::string> site_setting(const std::filesystem::path& settings) {
    const auto map = tavo_signin::settings::read_at(settings);
    auto it = map.find("accountSite");
    if (it == map.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

// Ids and kinds go into the path as one segment each: nothing in them can climb out of the
// store's routes or add to the query.
std::string segment(std::string_view text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string item_path(const std::string& id) { return "items/" + segment(id) + "/"; }

void scrub(std::string& text, const std::string& token) {
    if (token.empty()) return;
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at))
        text.replace(at, token.size(), "…");
}

}  // namespace

tavo::Result<std::optional<Account>> account(const std::filesystem::path& settings,
                                             const signin::Reach& reach) {
    auto held = signin::held(settings, reach);
    if (!held || held->token.empty()) return std::optional<Account>();
    auto site = tavo_signin::account_site_from(site_setting(settings));
    if (!site) return site.failure();
    // A token is only ever sent to the site that issued it.
    if (held->site != *site) return std::optional<Account>();
    return std::optional<Account>(Account{*site, held->token});
}

tavo::Result<std::unique_ptr<Http>> Http::make(std::string_view site, std::string token,
                                               Limits limits) {
    const std::string_view trimmed = site_base(site);
    if (!signin::site_is_allowed(trimmed)) return tavo::fail(tavo_signin::kNotSecure);
    signin::http::install_tls_provider();
    return std::unique_ptr<Http>(
        new Http(std::string(trimmed) + std::string(kApi), std::move(token), limits));
}

Fail Http::without_token(Fail fail) const {
    Fail::Kind kind = fail.kind();
    if (auto* o = std::get_if<Offline>(&kind)) scrub(o->text, token_);
    if (auto* o = std::get_if<Other>(&kind)) scrub(o->text, token_);
    return Fail(std::move(kind));
}

Answer<Reply> Http::send(const char* method, std::string_view path,
                         std::optional<std::string_view> body) {
    tavo::http::Request r;
    r.method = method;
    r.url = base_ + std::string(path);
    r.user_agent = kUserAgent;
    r.headers = {"Accept: application/json", "Authorization: Bearer " + token_};
    if (body) {
        r.headers.push_back("Content-Type: application/json");
        r.body = std::string(*body);
    }
    r.keep_headers = {"retry-after"};
    std::string received;
    auto got = tavo::http::exchange(r, {limits_.connect, limits_.whole, kBodyMax},
                                    [&received](std::string_view piece, auto) {
                                        received.append(piece);
                                        return true;
                                    });
    if (got.fault != tavo::http::Fault::none) return offline(got.fault);
    std::optional<std::string> retry;
    if (auto it = got.headers.find("retry-after"); it != got.headers.end()) retry = it->second;
    return answer(got.status, received, retry);
}

Answer<Reply> Http::ok(Answer<Reply> reply) {
    if (!reply) return without_token(reply.fail());
    if (reply->status != 200) return without_token(refusal(reply.value()));
    return reply;
}

Answer<Reply> Http::get(std::string_view path) { return ok(send("GET", path, std::nullopt)); }

Answer<Reply> Http::post(std::string_view path, std::string_view body) {
    return ok(send("POST", path, body));
}

namespace {

// The reading of a 200 answer, or the failure that came instead.
template <class T, class Read>
Answer<T> read(Answer<Reply> reply, Read reader) {
    if (!reply) return reply.fail();
    return reader(reply->body);
}

Answer<Done> done(const Answer<Reply>& reply) {
    if (!reply) return reply.fail();
    return Done{};
}

}  // namespace

Answer<Listing> Http::list() { return read<Listing>(get(""), listing_of); }

Answer<VaultText> Http::get_vault() { return read<VaultText>(get("vault/"), vault_of); }

Answer<std::uint64_t> Http::put_vault(std::uint64_t base_rev, const std::string& record) {
    return read<std::uint64_t>(post("vault/?base_rev=" + std::to_string(base_rev), record), rev_of);
}

Answer<Done> Http::delete_vault() { return done(post("vault/delete/", "")); }

Answer<ItemText> Http::get_item(const std::string& id) {
    return read<ItemText>(get(item_path(id)), item_of);
}

Answer<std::uint64_t> Http::put_item(const std::string& id, const std::string& kind,
                                     std::uint64_t base_rev, const std::string& envelope) {
    return read<std::uint64_t>(
        post(item_path(id) + "?kind=" + segment(kind) + "&base_rev=" + std::to_string(base_rev),
             envelope),
        rev_of);
}

Answer<Done> Http::delete_item(const std::string& id) {
    return done(post(item_path(id) + "delete/", ""));
}

}  // namespace tavoombra::sync::http
