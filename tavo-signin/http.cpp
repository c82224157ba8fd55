#include "tavo-signin/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

namespace tavo_signin::account::http {

namespace {

// Answers bigger than this are not the account site's and end the transfer.
constexpr std::size_t kBodyMax = 4u << 20;

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
    void header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* body = static_cast<std::string*>(out);
    const std::size_t n = size * count;
    if (body->size() + n > kBodyMax) return 0;
    body->append(data, n);
    return n;
}

// Sockets the browser helper (started from another thread) must not inherit.
curl_socket_t close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

tavo::Failure offline(CURLcode code) {
    return tavo::fail(code == CURLE_OPERATION_TIMEDOUT ? kTooSlow : kUnreachable);
}

}  // namespace

void install_tls_provider() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

tavo::Result<Response> send(const Request& request, const Limits& limits) {
    install_tls_provider();
    Easy easy;
    if (!easy.handle) return tavo::fail("Could not start a connection: libcurl gave no handle");
    CURL* h = easy.handle;
    Response response;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, close_on_exec_socket);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    easy.header("Accept: application/json");
    if (request.bearer) easy.header("Authorization: Bearer " + *request.bearer);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        const std::string& body = request.json ? *request.json : std::string();
        if (request.json) easy.header("Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return offline(rc);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<std::uint16_t>(status);
    return response;
}

}  // namespace tavo_signin::account::http
