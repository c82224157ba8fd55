// The one HTTP exchange of every account call, over libcurl: the user agent, the time limits,
// the system's root certificates, no redirect followed, no proxy for the loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tavo/result.hpp"

namespace tavo_signin::account::http {

inline constexpr const char* kUserAgent = "TavoStudio/0.1.0";
inline constexpr const char* kTooSlow = "The account site took too long to answer.";
inline constexpr const char* kUnreachable = "Could not reach the account site.";

struct Limits {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds whole{30000};
};

struct Request {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::optional<std::string> bearer;  // the token, sent as Authorization: Bearer
    std::optional<std::string> json;    // a JSON body; POST without one sends an empty body
};

struct Response {
    std::uint16_t status = 0;
    std::string body;
};

// Once per process, from any thread: the TLS library's set-up.
void install_tls_provider();

// Sends the request and answers what came back, whatever its status. Transport failures give
// kTooSlow or kUnreachable, a client that cannot be made "Could not start a connection: {}".
// No failure text holds the request's token.
tavo::Result<Response> send(const Request& request, const Limits& limits);

}  // namespace tavo_signin::account::http
