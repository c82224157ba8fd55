// The scheme's requests: answering one, reading its headers and body, and the responder that
// answers a command call from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "webview/call.hpp"

typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace webview {

constexpr const char* kIpcPrefix = "/ipc/";
constexpr const char* kFrameworkPrefix = "/__tavo/";

void finish(WebKitURISchemeRequest* req, int status, const char* type, GBytes* body,
            SoupMessageHeaders* extra = nullptr);
void finish_text(WebKitURISchemeRequest* req, int status, const std::string& text);
void finish_json(WebKitURISchemeRequest* req, const std::string& compact_json);

Headers read_headers(WebKitURISchemeRequest* req);
// The body, unless it is longer than `most` bytes: none then, and nothing of it kept. The
// request tells no length (no Content-Length comes with it and its stream cannot seek), so the
// body is first passed over in a small buffer, then read once into a buffer of its size.
std::optional<tavo::Bytes> read_body(WebKitURISchemeRequest* req, std::size_t most = SIZE_MAX);
std::string percent_decode_name(const char* s);

// Whether the view that made the calls is still there; read and cleared on the main loop.
using ViewLife = std::shared_ptr<std::atomic<bool>>;

// Answers one channel call; every path ends in exactly one answer, unless the view that made
// the call is gone first: a gone view's requests are never answered.
class SchemeResponder final : public Responder {
public:
    SchemeResponder(WebKitURISchemeRequest* req, ViewLife view);
    ~SchemeResponder() override;
    void json(std::string compact) override;
    void bytes(tavo::Bytes data) override;
    void reject(std::string text) override;

private:
    void post(int status, const char* type, GBytes* b);
    WebKitURISchemeRequest* req_;
    ViewLife view_;
    std::atomic<bool> answered_{false};
};

}  // namespace webview
