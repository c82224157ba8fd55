// The browser sign-in listener: request lines, the answer page, and raw sockets against a
// running wait (with shortened limits).
#include "tavo-signin/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "sign_in.hpp"

namespace suite_test {
namespace {

using namespace std::chrono_literals;
using tavo_signin::Callback;
using tavo_signin::parse_request_line;

// The state each test wait is started with. A redirect must carry exactly this value to end the
// wait, so requests meant to be turned away use another value or none.
constexpr const char* kState = "s7Qk2V9xZpL1m0NcRtYwEa";

// An absent field and an empty one differ here: "state=" gives an empty string, while a bare
// "code" without an equals sign gives nothing. Parameter names are compared as sent, so "Code",
// "codex" and the escaped "%63ode" do not count as "code".
TEST(RequestLine, Table) {
    struct Case {
        const char* line;
        std::optional<std::string> code, state, error;
    };
    // The odd rows each fix one rule. Of two codes the last wins. A broken escape stays as text,
    // so "50%" and "%zz%4" come back unchanged. "%C3%A9%FF" decodes to a valid two-byte letter
    // followed by the replacement character for the stray byte. The query starts at the first
    // question mark, so "/a?b?code=q=r" holds a parameter named "b?code", and a value starts after
    // the first equals sign, so "code=q=r" gives "q=r".
    const Case cases[] = {
        {"GET /callback?code=abc&state=xyz HTTP/1.1\r\n", "abc", "xyz", std::nullopt},
        {"GET /callback?error=access_denied HTTP/1.1", std::nullopt, std::nullopt, "access_denied"},
        {"GET /favicon.ico HTTP/1.1", std::nullopt, std::nullopt, std::nullopt},
        {"GET", std::nullopt, std::nullopt, std::nullopt},
        {"GET /?code=1&code=2 HTTP/1.1", "2", std::nullopt, std::nullopt},
        {"GET /?code=a+b%26c HTTP/1.1", "a b&c", std::nullopt, std::nullopt},
        {"GET /?code=50%&state=%zz%4 HTTP/1.1", "50%", "%zz%4", std::nullopt},
        {"GET /?code=%C3%A9%FF HTTP/1.1", "\xC3\xA9\xEF\xBF\xBD", std::nullopt, std::nullopt},
        {"GET /?Code=x&codex=y&code HTTP/1.1", std::nullopt, std::nullopt, std::nullopt},
        {"GET /?%63ode=x&state= HTTP/1.1", std::nullopt, "", std::nullopt},
        {"GET /a?b?code=q=r HTTP/1.1", std::nullopt, std::nullopt, std::nullopt},
        {"GET /a?code=q=r HTTP/1.1", "q=r", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Callback cb = parse_request_line(c.line);
        EXPECT_EQ(cb.code, c.code) << c.line;
        EXPECT_EQ(cb.state, c.state) << c.line;
        EXPECT_EQ(cb.error, c.error) << c.line;
    }
    // Absent fields are written as null rather than left out, and the key order is part of the
    // expected text.
    EXPECT_EQ(parse_request_line("GET /?code=c HTTP/1.1").to_json().dump(),
              R"({"code":"c","state":null,"error":null})");
}

// ---- raw sockets ----

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // Tests compare with -1 to show that a port no longer listens, so a refused connection is
        // a result here and not a test failure.
        return -1;
    }
    return fd;
}

// One send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of a SIGPIPE that would end the test program. An error stops the
// sending quietly, because the listener may close before it has read a long request.
void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Collects bytes until the peer closes or the connection fails, then closes the descriptor, so the
// caller must not use or close it again. There is no timeout: a test returns from here because the
// listener lets the connection go.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// One request on its own connection; the whole answer.
std::string ask(std::uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return "(no connection)";
    send_all(fd, request);
    return read_all(fd);
}

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}
std::string with_state(const std::string& query) {
    return get(std::string("/callback?") + query + "&state=" + kState);
}

// The total is long so that a slow machine does not time out a wait by accident, while 400 ms per
// connection keeps the tests with silent clients short.
tavo_signin::WaitLimits quick(std::chrono::milliseconds per_connection = 400ms,
                              std::chrono::milliseconds total = 120s) {
    tavo_signin::WaitLimits l;
    l.total = total;
    l.per_connection = per_connection;
    return l;
}

// A wait running on its own thread with short limits.
struct Wait {
    std::uint16_t port = 0;
    std::future<tavo::Result<Callback>> result;

    // The port is read before the listener is moved into the thread, since the local object is not
    // usable for that afterwards. The lambda is mutable because it moves the listener on into the
    // wait.
    explicit Wait(tavo_signin::WaitLimits limits = quick()) {
        auto listener = tavo_signin::open_listener();
        EXPECT_TRUE(listener);
        port = listener->port();
        // The async policy matters: a deferred task would not run until get(), and still_waiting()
        // would see "deferred" instead of "timeout". The future also joins its thread on
        // destruction, so a wait that is not ended holds up its test until the total limit.
        result = std::async(std::launch::async, [l = std::move(*listener), limits]() mutable {
            return tavo_signin::wait_for_callback(std::move(l), kState, limits);
        });
    }
    bool still_waiting() { return result.wait_for(0ms) == std::future_status::timeout; }
    // Still waiting, and the redirect of this sign-in ends it with its code.
    void ends_with(const std::string& code) {
        // Call this once, as the last step: get() empties the future, and still_waiting() must not
        // be asked after that.
        EXPECT_TRUE(still_waiting());
        ask(port, with_state("code=" + code));
        auto cb = result.get();
        ASSERT_TRUE(cb) << cb.error();
        EXPECT_EQ(cb->code, code);
    }
};

// The heading for a request with the right state and a code. The other heading answers requests
// that are not this sign-in, and also an error of this sign-in that comes without a code.
constexpr const char* kCameBack = "<h1>Return to the application</h1>";
constexpr const char* kStopped = "<h1>Sign-in stopped</h1>";

TEST(SignInListener, TheMatchingRedirectEndsTheWaitWithoutClaimingSuccess) {
    Wait w;
    const std::string answer = ask(w.port, with_state("code=abc"));
    auto cb = w.result.get();
    ASSERT_TRUE(cb) << cb.error();
    EXPECT_EQ(cb->code, "abc");
    EXPECT_EQ(cb->state, kState);
    EXPECT_NE(answer.find(kCameBack), std::string::npos) << answer;
    EXPECT_EQ(answer.find("signed in"), std::string::npos);
    EXPECT_EQ(answer.find("<script"), std::string::npos);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    ASSERT_EQ(answer.rfind(head, 0), 0u);
    const auto blank = answer.find("\r\n\r\n");
    // The declared length is cut out of the header and compared with the bytes really received
    // after the blank line; the 4 is the length of "\r\n\r\n".
    EXPECT_EQ(answer.substr(head.size(), answer.find("\r\n", head.size()) - head.size()),
              std::to_string(answer.size() - blank - 4));
    EXPECT_NE(answer.find("\r\nConnection: close\r\n\r\n<!doctype html>"), std::string::npos);
    EXPECT_EQ(ask(w.port, with_state("code=x")), "(no connection)");  // closed at the end
}

TEST(SignInListener, AnErrorOfThisSignInEndsTheWait) {
    Wait w;
    const std::string answer = ask(w.port, with_state("error=access_denied&code=ignored-later"));
    auto cb = w.result.get();
    ASSERT_TRUE(cb);
    EXPECT_EQ(cb->error, "access_denied");
    EXPECT_NE(answer.find(kCameBack), std::string::npos);  // it carried a code too
    Wait w2;
    // The same kind of ending without a code shows the other page.
    EXPECT_NE(ask(w2.port, with_state("error=refused")).find(kStopped), std::string::npos);
    EXPECT_EQ(w2.result.get()->error, "refused");
}

TEST(SignInListener, RequestsThatAreNotThisSignInAreAnsweredAndTheWaitGoesOn) {
    Wait w;
    // These lack a code and an error, carry another state, or carry none. The last has the right
    // state and a code, but its raw bytes are not UTF-8, unlike the escaped "%FF" in the table
    // above, which is decoded to a replacement character.
    const std::string others[] = {
        get("/favicon.ico"),
        get("/callback?state=" + std::string(kState)),
        get("/callback?code=stolen&state=another"),
        get("/callback?code=stolen"),
        get("/callback?error=forged"),
        "GET /callback?code=\xff\xfe&state=" + std::string(kState) + " HTTP/1.1\r\n\r\n",
    };
    for (const auto& request : others) {
        EXPECT_NE(ask(w.port, request).find(kStopped), std::string::npos) << request;
        EXPECT_TRUE(w.still_waiting()) << request;
    }
    // Closed at once without a byte: answered unread, the wait goes on.
    int fd = connect_to(w.port);
    ::shutdown(fd, SHUT_WR);
    // Half-closing ends the sending side and leaves the receiving side open, which is how the
    // answer can still be read.
    EXPECT_NE(read_all(fd).find(kStopped), std::string::npos);
    w.ends_with("real");
}

TEST(SignInListener, IdleAndPartialConnectionsAreClosedWithoutEndingTheWait) {
    Wait w;
    int idle = connect_to(w.port);  // a browser's pre-connection
    int partial = connect_to(w.port);
    send_all(partial, "GET /callback?code=half&st");
    // Both are let go after the per-connection limit, unanswered.
    EXPECT_EQ(read_all(idle), "");
    EXPECT_EQ(read_all(partial), "");
    w.ends_with("after");
}

TEST(SignInListener, AnIdleConnectionDoesNotHoldUpTheRedirect) {
    // With 180 s per connection, a listener serving one client at a time would be stuck behind the
    // idle one. The 60 s bound below tells the two behaviours apart with room for a slow machine.
    Wait w(quick(180s, 300s));
    int idle = connect_to(w.port);
    const auto start = std::chrono::steady_clock::now();
    w.ends_with("quick");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    ::close(idle);
}

// In the first request the state starts after 25 + 9000 bytes, well past 8192, so it is not seen.
// In the second, state and code stand at the front and the padding runs over the limit.
TEST(SignInListener, AnOversizedRequestLineIsCutAt8192Bytes) {
    Wait w;
    // The state lies past the limit: not this sign-in.
    const std::string beyond =
        "GET /callback?code=c&pad=" + std::string(9000, 'a') + "&state=" + kState + " HTTP/1.1\r\n";
    EXPECT_NE(ask(w.port, beyond).find(kStopped), std::string::npos);
    EXPECT_TRUE(w.still_waiting());
    // Within the limit it counts, whatever follows.
    const std::string within =
        "GET /callback?state=" + std::string(kState) + "&code=big&pad=" + std::string(9000, 'b');
    // This request has no line end at all, so reaching the limit must be enough for the line to be
    // parsed.
    ask(w.port, within);
    auto cb = w.result.get();
    ASSERT_TRUE(cb);
    EXPECT_EQ(cb->code, "big");
}

TEST(SignInListener, AClientThatResetsDoesNotEndTheProcessOrTheWait) {
    Wait w;
    int fd = connect_to(w.port);
    send_all(fd, get("/favicon.ico"));
    // Lingering switched on with a time of zero makes close() send a reset instead of an orderly
    // end.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);  // a reset: the answer meets a closed peer
    std::this_thread::sleep_for(100ms);
    w.ends_with("ok");
}

TEST(SignInListener, NoRedirectInTimeEndsTheWaitAndClosesThePort) {
    // The total is shorter than the per-connection limit, and no client connects, so the total
    // alone ends this wait.
    Wait w(quick(400ms, 300ms));
    auto cb = w.result.get();
    ASSERT_FALSE(cb);
    EXPECT_EQ(cb.error(), "Sign-in timed out. Nothing was changed.");
    EXPECT_EQ(connect_to(w.port), -1);
}

TEST(SignInListener, TheSocketIsCloseOnExecAndNonBlocking) {
    auto l = tavo_signin::open_listener();
    ASSERT_TRUE(l);
    // Descriptor flags and file status flags are separate sets, read with F_GETFD and F_GETFL.
    // Close-on-exec keeps a started child program from inheriting the port and holding it open.
    EXPECT_NE(::fcntl(l->fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(l->fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_GT(l->port(), 0);
}

TEST(PendingSignIn, BeginTwiceAwaitCancel) {
    tavoombra::PendingSignIn pending;
    // Awaiting before any begin is an error, while cancelling with nothing pending succeeds.
    EXPECT_EQ(tavoombra::await_sign_in(pending, kState).error(), tavoombra::kNotStarted);
    EXPECT_TRUE(tavoombra::cancel_sign_in(pending));
    auto first = tavoombra::begin_sign_in(pending);
    auto second = tavoombra::begin_sign_in(pending);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(connect_to(*first), -1);  // the older listener is closed
    // Nothing makes the request below wait for this thread, so the port must take connections from
    // begin_sign_in on.
    auto wait = std::async(std::launch::async,
                           [&] { return tavoombra::await_sign_in(pending, kState, quick()); });
    ask(*second, with_state("code=second"));
    EXPECT_EQ(wait.get()->code, "second");
    // The finished wait used up the pending listener, so another await needs a new begin.
    EXPECT_EQ(tavoombra::await_sign_in(pending, kState).error(), tavoombra::kNotStarted);

    auto third = tavoombra::begin_sign_in(pending);
    ASSERT_TRUE(third);
    EXPECT_TRUE(tavoombra::cancel_sign_in(pending));
    EXPECT_EQ(connect_to(*third), -1);
    EXPECT_EQ(tavoombra::await_sign_in(pending, kState).error(), tavoombra::kNotStarted);
}

}  // namespace
}  // namespace suite_test
