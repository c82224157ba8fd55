/*
 * Runs one blocking libcurl transfer per call. exchange sets up an easy handle and a Transfer
 * record on its stack, and libcurl calls header_line and collect with that record while
 * curl_easy_perform runs. The callbacks can only stop a transfer by their return value, so they
 * leave the reason in the record's flags, which exchange reads before libcurl's own code.
 */
#include "tavo/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <mutex>

namespace tavo::http {

namespace {

// Frees the handle and the header list on every return path. libcurl does not copy the list, so it
// has to live until the transfer is over.
struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

struct Transfer {
    CURL* handle;
    const Sink* sink;
    std::uint64_t max;
    std::uint64_t received = 0;
    bool too_large = false;
    bool stopped = false;
    // Borrowed from the request; header_line dereferences it, so it is set before that callback is
    // registered.
    const std::vector<std::string>* keep = nullptr;
    std::map<std::string, std::string> headers;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* p) {
    auto* t = static_cast<Transfer*>(p);
    const std::size_t n = size * count;
    // Checked before the sink is called, so the sink never gets a piece that crosses the limit:
    // with max 10 and 8 received, a piece of 3 is refused whole.
    if (t->received + n > t->max) {
        t->too_large = true;
        // Returning fewer bytes than were offered makes libcurl end the transfer with a write
        // error.
        return 0;
    }
    t->received += n;
    // libcurl reports -1 when the length is unknown, which leaves announced empty.
    curl_off_t length = -1;
    std::optional<std::uint64_t> announced;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        announced = static_cast<std::uint64_t>(length);
    if (!(*t->sink)(std::string_view(data, n), announced)) {
        t->stopped = true;
        return 0;
    }
    return n;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view without_blanks(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() &&
           (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return v;
}

// One header line; a status line starts a new answer (after a 100 Continue or a redirect).
std::size_t header_line(char* data, std::size_t size, std::size_t count, void* p) {
    auto* t = static_cast<Transfer*>(p);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->headers.clear();
        return line.size();
    }
    const auto colon = line.find(':');
    // The blank line that ends the headers has no colon. It still returns its full size, because a
    // smaller number would abort the transfer.
    if (colon == std::string_view::npos) return line.size();
    const std::string name = lower(line.substr(0, colon));
    for (const auto& wanted : *t->keep)
        if (wanted == name) t->headers[name] = std::string(without_blanks(line.substr(colon + 1)));
    return line.size();
}

// Sockets a program started from another thread must not inherit.
curl_socket_t close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
    // Setting the flag in the socket call itself leaves no moment in which another thread could
    // fork and exec with the socket still inheritable.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void init_once() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the set-up is finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Outcome exchange(const Request& request, const Limits& limits, const Sink& sink) {
    init_once();
    Easy easy;
    if (!easy.handle) return {Fault::setup, 0, "libcurl gave no handle"};
    CURL* h = easy.handle;
    Transfer transfer{h, &sink, limits.body_max};
    transfer.keep = &request.keep_headers;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // several threads run.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, close_on_exec_socket);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    if (!request.user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (!request.keep_headers.empty()) {
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    }
    for (const auto& line : request.headers)
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    if (request.method == "POST") {
        const std::string& body = request.body ? *request.body : std::string();
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once; this
        // keeps NUL bytes in the body and lets the local string go at the end of the block.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    const CURLcode rc = curl_easy_perform(h);
    // The flags come first because a stop by collect also makes rc an error, which would otherwise
    // be reported as unreachable.
    if (transfer.too_large) return {Fault::too_large, 0, {}};
    if (transfer.stopped) return {Fault::stopped, 0, {}};
    if (rc == CURLE_OPERATION_TIMEDOUT) return {Fault::timeout, 0, {}};
    if (rc != CURLE_OK) return {Fault::unreachable, 0, curl_easy_strerror(rc)};
    // Any completed answer counts as no fault, so a 404 or a 302 is returned with its status for
    // the caller to judge.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return {Fault::none, static_cast<std::uint16_t>(status), {}, std::move(transfer.headers)};
}

}  // namespace tavo::http
