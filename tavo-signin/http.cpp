/*
 * Turns an account request into one transfer of the shared HTTP client and its outcome into a
 * response or a failure text. The body arrives in pieces that are collected in memory under a size
 * limit. An HTTP error status still counts as a response, so callers must check it; only faults of
 * the transfer become failures.
 */
#include "tavo-signin/http.hpp"

#include "tavo/http.hpp"

namespace tavo_signin::account::http {

namespace {

// Answers bigger than this are not the account site's and end the transfer.
constexpr std::uint64_t kBodyMax = 4u << 20;

}  // namespace

void install_tls_provider() { tavo::http::init_once(); }

tavo::Result<Response> send(const Request& request, const Limits& limits) {
    tavo::http::Request r;
    // Any method other than POST goes out as GET, and a json body is then ignored.
    r.method = request.method == "POST" ? "POST" : "GET";
    r.url = request.url;
    r.user_agent = kUserAgent;
    r.headers.push_back("Accept: application/json");
    if (request.bearer) r.headers.push_back("Authorization: Bearer " + *request.bearer);
    if (request.method == "POST") {
        if (request.json) r.headers.push_back("Content-Type: application/json");
        r.body = request.json ? *request.json : std::string();
    }
    Response response;
    auto got = tavo::http::exchange(r, {limits.connect, limits.whole, kBodyMax},
                                    [&response](std::string_view piece, auto) {
                                        response.body.append(piece);
                                        return true;
                                    });
    using tavo::http::Fault;
    switch (got.fault) {
        case Fault::none:
            break;
        case Fault::setup:
            return tavo::fail("Could not start a connection: " + got.detail);
        case Fault::timeout:
            return tavo::fail(kTooSlow);
        default:
            return tavo::fail(kUnreachable);
    }
    response.status = got.status;
    return response;
}

}  // namespace tavo_signin::account::http
