// The browser sign-in's one-shot HTTP listener on 127.0.0.1: the account site sends the
// browser back here with the code (or an error) and the state of this sign-in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/result.hpp"

namespace tavo_signin {

// What the browser brought back.
struct Callback {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    nlohmann::ordered_json to_json() const;
};

// A listening socket (close-on-exec, non-blocking); closed with the object.
class Listener {
public:
    Listener() = default;
    explicit Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }
    void close();
    int release();  // the socket, no longer closed by this object

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The limits of one wait (tests shorten them).
struct WaitLimits {
    std::chrono::milliseconds total{300000};
    std::chrono::milliseconds per_connection{5000};
    std::size_t line_max = 8192;
    std::size_t connections = 16;  // open at once; more wait in the backlog
};

inline constexpr const char* kTimedOut = "Sign-in timed out. Nothing was changed.";

// Binds 127.0.0.1 on a port the system picks. Fails with "Could not listen: {}", "Could not
// read the port: {}" or "Could not set the listener: {}".
tavo::Result<Listener> open_listener();

// Waits for the one request whose state is `state` and that carries a code or an error; every
// other request gets the "Sign-in stopped" page and the wait goes on. Idle, broken or
// unreadable connections are closed without ending the wait. The listener is closed at the end.
tavo::Result<Callback> wait_for_callback(Listener listener, std::string_view state,
                                         const WaitLimits& limits = {});

// The code, state and error in the query of a request line; values percent-decoded.
Callback parse_request_line(std::string_view line);

// The answer page for a connection (written in full, errors ignored), then closes it.
void respond(int connection, bool code_came_back);

}  // namespace tavo_signin
