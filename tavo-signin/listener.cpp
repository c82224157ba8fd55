/*
 * Waits on a loopback port for the browser to return from sign-in and takes code, state and error
 * from the request line. open_listener makes the socket and notes its port; wait_for_callback then
 * owns it and runs one poll loop over the listener and the open connections. A connection whose
 * first line is in leaves the list, is parsed, gets a small page and is closed. A request that
 * does not carry the expected state is answered too, but the loop goes on waiting.
 */
#include "tavo-signin/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tavo/os_error.hpp"
#include "tavo/utf8.hpp"

namespace tavo_signin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;display:flex;align-items:center;justify-content:"
    "center;height:100vh;margin:0;background:#f6f7f9;color:#16181d}div{text-align:center}h1{"
    "font-size:20px;margin:0 0 8px}p{color:#6b7488;margin:0}";

// The code is not traded yet, so the page claims no success: the application finishes.
constexpr const char* kCameBackTitle = "Return to the application";
constexpr const char* kCameBackText =
    "Go back to the application to finish signing in. You can close this tab.";
constexpr const char* kStoppedTitle = "Sign-in stopped";
constexpr const char* kStoppedText = "Nothing was shared. You can close this tab.";

std::string page(const char* title, const char* text) {
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + title +
           "</title><style>" + kStyle + "</style></head><body><div><h1>" + title + "</h1><p>" +
           text + "</p></div></body></html>";
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" is a blank, "%XY" a byte, a "%" without two hexadecimal digits stays; then UTF-8.
std::string decode_value(std::string_view v) {
    std::string out;
    // "a+b%2Fc%" comes out as "a b/c%": 2 and F give 2 * 16 + 15 = 47, the slash, and the last "%"
    // has no digits after it.
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') {
            out += ' ';
        } else if (v[i] == '%' && i + 2 < v.size() && hex_digit(v[i + 1]) >= 0 &&
                   hex_digit(v[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(v[i + 1]) * 16 + hex_digit(v[i + 2]));
            i += 2;
        } else {
            out += v[i];
        }
    }
    // Repair waits until the whole value is decoded, because one character may be spread over
    // several escapes, as in %C3%A9.
    return tavo::utf8::lossy(out);
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view second_piece(std::string_view line) {
    std::size_t i = 0;
    for (int piece = 0; piece < 2; ++piece) {
        while (i < line.size() && blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (piece == 1) return line.substr(start, i - start);
    }
    return {};
}

void set_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void set_timeout(int fd, int option, std::chrono::milliseconds ms) {
    timeval tv{static_cast<time_t>(ms.count() / 1000),
               static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// One accepted connection and what it has sent of its first line.
struct Connection {
    int fd;
    // Set at accept and not extended by later data, so a client that sends a byte at a time cannot
    // keep its place.
    Clock::time_point deadline;
    std::string line;
};

enum class Read { more, line, dropped };

// Reads what is there; a line is whole at its line feed, at the size limit or at the end.
Read read_some(Connection& c, std::size_t line_max) {
    char buffer[8192];
    // The room shrinks as the line grows, so the line cannot pass line_max: with a limit of 10000
    // and 9000 bytes held, at most 1000 more are read.
    const std::size_t room = std::min(sizeof buffer, line_max - c.line.size());
    const ssize_t n = ::recv(c.fd, buffer, room, 0);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? Read::more
                                                                           : Read::dropped;
    if (n == 0) return Read::line;
    c.line.append(buffer, static_cast<std::size_t>(n));
    if (auto nl = c.line.find('\n'); nl != std::string::npos) {
        // Header bytes that came in the same read are cut off, so the UTF-8 check and the parser
        // see the request line alone.
        c.line.resize(nl + 1);
        return Read::line;
    }
    return c.line.size() >= line_max ? Read::line : Read::more;
}

// These errors leave the listening socket usable: no connection is waiting after all, a signal
// came, or the peer gave up first. Any other error ends the wait.
bool accept_failure_passes(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED;
}

}  // namespace

nlohmann::ordered_json Callback::to_json() const {
    auto text = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
    };
    nlohmann::ordered_json j;
    j["code"] = text(code);
    j["state"] = text(state);
    j["error"] = text(error);
    return j;
}

// The source must give up its descriptor, or both destructors would close the same number.
Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
    other.fd_ = -1;
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        port_ = other.port_;
        other.fd_ = -1;
    }
    return *this;
}

Listener::~Listener() { close(); }

int Listener::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Listener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

tavo::Result<Listener> open_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return tavo::fail("Could not listen: " + tavo::os_error(errno));
    // Owns the socket from here on, so every early return closes it. The port is still 0 because
    // the system picks a free one at bind, and getsockname reads it back.
    Listener listener(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
        return tavo::fail("Could not listen: " + tavo::os_error(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return tavo::fail("Could not read the port: " + tavo::os_error(errno));
    // A connection reported by poll can be gone before accept4 runs; on a blocking socket that
    // call could then hang past the time limit.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return tavo::fail("Could not set the listener: " + tavo::os_error(errno));
    return Listener(listener.release(), ntohs(addr.sin_port));
}

// "GET /?code=a%20b&state=x HTTP/1.1" gives code "a b" and state "x". Names are compared
// undecoded, a piece without "=" is skipped, and the last of repeated names wins.
Callback parse_request_line(std::string_view line) {
    Callback cb;
    std::string_view target = second_piece(line);
    auto q = target.find('?');
    if (q == std::string_view::npos) return cb;
    std::string_view query = target.substr(q + 1);
    while (true) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view name = piece.substr(0, eq);
            std::string value = decode_value(piece.substr(eq + 1));
            if (name == "code")
                cb.code = value;
            else if (name == "state")
                cb.state = value;
            else if (name == "error")
                cb.error = value;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return cb;
}

void respond(int connection, bool code_came_back) {
    const std::string body =
        code_came_back ? page(kCameBackTitle, kCameBackText) : page(kStoppedTitle, kStoppedText);
    const std::string all =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // The accepted socket is non-blocking for the poll loop, where a full send buffer would cut
    // the page short. Blocking with a limit of two seconds per send lets it drain. The connection
    // is closed here however the sending ends.
    set_blocking(connection);
    set_timeout(connection, SO_SNDTIMEO, std::chrono::milliseconds(2000));
    std::size_t sent = 0;
    while (sent < all.size()) {
        // MSG_NOSIGNAL makes a vanished browser an error return; otherwise SIGPIPE would by
        // default end the process. One call may take only part of the text, hence the loop.
        ssize_t n = ::send(connection, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(connection);
}

tavo::Result<Callback> wait_for_callback(Listener listener, std::string_view state,
                                         const WaitLimits& limits) {
    const auto end = Clock::now() + limits.total;
    std::vector<Connection> open;
    // Closes the connections still in the list on every way out. It is declared after the vector,
    // so it runs while the vector still exists.
    struct CloseAll {
        std::vector<Connection>& open;
        ~CloseAll() {
            for (auto& c : open) ::close(c.fd);
        }
    } close_all{open};

    while (true) {
        const auto now = Clock::now();
        if (now >= end) return tavo::fail(kTimedOut);
        // Idle connections (a browser's pre-connection, a stalled client) are let go quietly.
        std::erase_if(open, [&](const Connection& c) {
            if (now < c.deadline) return false;
            ::close(c.fd);
            return true;
        });
        auto next = end;
        for (const auto& c : open) next = std::min(next, c.deadline);

        std::vector<pollfd> fds;
        // At the connection limit the listener is left out of the poll and new clients wait in the
        // backlog. Then fds begins with a connection instead of the listener, which is why first
        // is 0 or 1 below.
        const bool take_more = open.size() < limits.connections;
        if (take_more) fds.push_back({listener.fd(), POLLIN, 0});
        for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
        // The cast drops fractions, so 1 ms is added: 2.6 ms left becomes 3 and not 2, which keeps
        // poll from waking just short of the deadline and spinning.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        if (::poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0) {
            if (errno == EINTR) continue;
            return tavo::fail("Could not accept: " + tavo::os_error(errno));
        }

        std::size_t first = 0;
        if (take_more) {
            first = 1;
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0)
                    open.push_back({fd, Clock::now() + limits.per_connection, {}});
                else if (!accept_failure_passes(errno))
                    return tavo::fail("Could not accept: " + tavo::os_error(errno));
            }
        }
        for (std::size_t i = first; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // Looked up by descriptor, because positions shift as connections are erased, and one
            // accepted in this round is in the list but not in fds.
            auto it = std::find_if(open.begin(), open.end(),
                                   [&](const Connection& c) { return c.fd == fds[i].fd; });
            Read r = read_some(*it, limits.line_max);
            if (r == Read::more) continue;
            // Copied before the erase destroys the element. CloseAll no longer covers this
            // descriptor, so each path below must close it, directly or through respond.
            Connection c = *it;
            open.erase(it);
            if (r == Read::dropped) {
                ::close(c.fd);
                continue;
            }
            Callback cb;
            if (tavo::utf8::valid(c.line)) cb = parse_request_line(c.line);
            // An empty expected state matches nothing, and a matching state counts only with a
            // code or an error beside it. Other requests get the "stopped" page and the wait
            // continues.
            const bool answer = !state.empty() && cb.state == state && (cb.code || cb.error);
            respond(c.fd, answer && cb.code);
            if (answer) return cb;
        }
    }
}

}  // namespace tavo_signin
