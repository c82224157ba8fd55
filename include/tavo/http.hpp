// One HTTP exchange over libcurl, for every client of the program: the time limits, the system's
// root certificates, no redirect followed, no proxy for the loopback, close-on-exec sockets, and
// the body handed to a sink as it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::http {

struct Limits {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds whole{30000};
    std::uint64_t body_max = 4u << 20;  // a longer body ends the transfer
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::string user_agent;
    std::vector<std::string> headers;  // whole header lines
    std::optional<std::string> body;   // POST without one sends an empty body
    // Answer headers to keep (names in lower case); the values of the final answer's lines.
    std::vector<std::string> keep_headers;
};

// Takes each piece of the body with the length the server announced (when it did); answers
// false to end the transfer.
using Sink = std::function<bool(std::string_view piece, std::optional<std::uint64_t> announced)>;

enum class Fault { none, setup, timeout, unreachable, too_large, stopped };

struct Outcome {
    Fault fault = Fault::none;
    std::uint16_t status = 0;  // when fault is none
    std::string detail;        // the library's words, for setup failures
    // Each kept header's value as sent (blanks around it removed); the last line of a name
    // counts.
    std::map<std::string, std::string> headers;
};

// Once per process, from any thread: the TLS library's set-up.
void init_once();

// Sends the request and streams the answer's body into the sink, whatever the status.
Outcome exchange(const Request& request, const Limits& limits, const Sink& sink);

}  // namespace tavo::http
