/*
 * Carries out each operation on the account's store as one blocking request with the bearer token,
 * and turns the reply into a typed answer or a failure. An operation builds its path and goes
 * through get or post to send, which reports transport faults. Then ok turns any status but 200
 * into a refusal and takes the token out of failure texts, and a reader checks the shape of the
 * body. Separately, account decides which site and token may be used together, and make is the way
 * to a client.
 */
#include "sync/http.hpp"

#include "tavo-signin/http.hpp"
#include "tavo-signin/site.hpp"
#include "tavo-vault/vault.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::sync::http {

namespace {

namespace signin = tavo_signin::account;

// The result is a view into the caller's text, so it must be copied before that text goes. All
// trailing slashes are dropped because kApi brings its own leading one.
std::string_view site_base(std::string_view site) {
    site = tavo::utf8::trim(site);
    while (!site.empty() && site.back() == '/') site.remove_suffix(1);
    return site;
}

// A setting that is missing or is not text reads as none, which leaves the choice of site to
// account_site_from.
std::optional<std::string> site_setting(const std::filesystem::path& settings) {
    const auto map = tavo_signin::settings::read_at(settings);
    auto it = map.find("accountSite");
    if (it == map.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

// Only ids of the item form go into a path: nothing in them can climb out of the store's
// routes or add to the query.
std::optional<Fail> unusable(const std::string& id) {
    // The sense is inverted: an empty result means the id may be used, a value is the failure to
    // return.
    if (tavo_vault::is_item_id(id)) return std::nullopt;
    return Fail(Other{kBadId});
}

std::string item_path(const std::string& id) { return "items/" + id + "/"; }

void scrub(std::string& text, const std::string& token) {
    // An empty token would be found at every position, and the loop would insert marks without
    // end.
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

// The constructor is private, so a client exists only for an address that passed this test, and
// the TLS provider is installed before its first request.
tavo::Result<std::unique_ptr<Http>> Http::make(std::string_view site, std::string token,
                                               Limits limits) {
    const std::string_view trimmed = site_base(site);
    if (!signin::site_is_allowed(trimmed)) return tavo::fail(tavo_signin::kNotSecure);
    signin::http::install_tls_provider();
    return std::unique_ptr<Http>(
        new Http(std::string(trimmed) + std::string(kApi), std::move(token), limits));
}

// Failure texts may repeat what the site or the transport said. Offline and Other have their text
// searched for the token; other kinds are returned as they came.
Fail Http::without_token(Fail fail) const {
    if (const auto* o = std::get_if<Offline>(&fail.kind())) {
        std::string text = o->text;
        scrub(text, token_);
        return Fail(Offline{std::move(text)});
    }
    if (const auto* o = std::get_if<Other>(&fail.kind())) {
        std::string text = o->text;
        scrub(text, token_);
        return Fail(Other{std::move(text)});
    }
    return fail;
}

// Any status counts as a reply here; only a transport fault is a failure. Judging the status is
// left to ok.
Answer<Reply> Http::send(const char* method, std::string_view path,
                         std::optional<std::string_view> body) {
    tavo::http::Request r;
    r.method = method;
    r.url = base_ + std::string(path);
    r.user_agent = kUserAgent;
    r.headers = {"Accept: application/json", "Authorization: Bearer " + token_};
    // An empty body is still a body: the delete calls post "" and get a Content-Type, while a GET
    // passes none.
    if (body) {
        r.headers.push_back("Content-Type: application/json");
        r.body = std::string(*body);
    }
    r.keep_headers = {"retry-after"};
    std::string received;
    // Pieces gather in received, and kBodyMax caps the answer at 16 MiB (16 << 20 bytes). The text
    // is parsed only once the fault check has passed, so a transfer cut short is never read as an
    // answer.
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

// Only 200 passes. Another success status, such as 204, is treated as a refusal too.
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
    // The reader runs only on a 200 reply, so it has to judge the body but not the status.
    if (!reply) return reply.fail();
    return reader(reply->body);
}

// The body of a delete answer is not looked at; the 200 is enough.
Answer<Done> done(const Answer<Reply>& reply) {
    if (!reply) return reply.fail();
    return Done{};
}

}  // namespace

// The empty path asks for base_ itself.
Answer<Listing> Http::list() { return read<Listing>(get(""), listing_of); }

Answer<VaultText> Http::get_vault() { return read<VaultText>(get("vault/"), vault_of); }

Answer<std::uint64_t> Http::put_vault(std::uint64_t base_rev, const std::string& record) {
    // The revision the change is based on travels in the query and the record is the body,
    // unaltered: base 3 posts to vault/?base_rev=3.
    return read<std::uint64_t>(post("vault/?base_rev=" + std::to_string(base_rev), record), rev_of);
}

Answer<Done> Http::delete_vault() { return done(post("vault/delete/", "")); }

Answer<ItemText> Http::get_item(const std::string& id) {
    if (auto no = unusable(id)) return *no;
    return read<ItemText>(get(item_path(id)), item_of);
}

Answer<std::uint64_t> Http::put_item(const std::string& id, const std::string& kind,
                                     std::uint64_t base_rev, const std::string& envelope) {
    // Id and kind go into the address unescaped, so both are checked before a request is made. An
    // appearance based on revision 4 is posted to the item's path with
    // ?kind=appearance&base_rev=4.
    if (auto no = unusable(id)) return *no;
    if (kind != tavo_vault::kKindAppearance && kind != tavo_vault::kKindIdentity)
        return Fail(Other{kBadKind});
    return read<std::uint64_t>(
        post(item_path(id) + "?kind=" + kind + "&base_rev=" + std::to_string(base_rev), envelope),
        rev_of);
}

// Unlike put_item, this sends no base revision, so the request does not say which revision the
// caller last saw.
Answer<Done> Http::delete_item(const std::string& id) {
    if (auto no = unusable(id)) return *no;
    return done(post(item_path(id) + "delete/", ""));
}

}  // namespace tavoombra::sync::http
