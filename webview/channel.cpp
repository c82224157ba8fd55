/*
 * Answers the requests made under the application's scheme. serve() sorts them by path: command
 * calls and framework operations must be POSTs that pass call_allowed, registered routes take GETs
 * from the main view, and the rest are looked up as embedded files. Commands and routes may answer
 * later and from another thread, so their answers hold a reference to the request, are posted to
 * the main loop and check there that the view is still alive. An atomic flag lets only the first
 * answer through.
 */
#include "webview/channel.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>

#include "webview/assets.hpp"
#include "webview/impl.hpp"

namespace webview {

using nlohmann::json;

// The caller keeps its own reference to body, while extra passes to the response and must not be
// freed afterwards. A request can be finished only once.
void finish(WebKitURISchemeRequest* req, int status, const char* type, GBytes* body,
            SoupMessageHeaders* extra) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(resp, status, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, type);
    SoupMessageHeaders* h = extra ? extra : soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Set after the caller's headers are in place, so these three values win over the same names
    // in extra.
    soup_message_headers_replace(h, "Content-Type", type);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* req, int status, const std::string& text) {
    GBytes* b = g_bytes_new(text.data(), text.size());
    finish(req, status, "text/plain; charset=utf-8", b);
    g_bytes_unref(b);
}

void finish_json(WebKitURISchemeRequest* req, const std::string& compact_json) {
    GBytes* b = g_bytes_new(compact_json.data(), compact_json.size());
    finish(req, 200, "application/json", b);
    g_bytes_unref(b);
}

namespace {

// How far the stream goes, passed over up to `most` + 1 bytes.
std::size_t length_of(GInputStream* in, std::size_t most) {
    // One byte past the limit is enough to tell a body that fits from one that doesn't: with most
    // = 10, seeing 11 means too long. At SIZE_MAX the addition would wrap to 0 and nothing would
    // be counted.
    const std::size_t cap = most == SIZE_MAX ? most : most + 1;
    std::size_t seen = 0;
    while (seen < cap) {
        // A single skip can't be asked for more than a gssize can report.
        const std::size_t step = std::min<std::size_t>(cap - seen, G_MAXSSIZE);
        gssize n = g_input_stream_skip(in, step, nullptr, nullptr);
        // Zero is the end of the stream and a negative value an error; both end the count.
        if (n <= 0) break;
        seen += static_cast<std::size_t>(n);
    }
    return seen;
}

}  // namespace

// The request makes a new stream over its body each time it is asked, so passing over one
// leaves the body whole for the next.
std::optional<tavo::Bytes> read_body(WebKitURISchemeRequest* req, std::size_t most) {
    GInputStream* counted = webkit_uri_scheme_request_get_http_body(req);
    // No stream means no body, which is an empty result, not the "too long" one.
    if (!counted) return tavo::Bytes{};
    // Measured first so that a body over the limit is never held in memory and the buffer gets the
    // right size at once.
    const std::size_t length = length_of(counted, most);
    g_object_unref(counted);
    if (length > most) return std::nullopt;
    tavo::Bytes out(length);
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    gsize got = 0;
    if (in) {
        g_input_stream_read_all(in, out.data(), out.size(), &got, nullptr, nullptr);
        g_object_unref(in);
    }
    // A read that fails or ends early leaves fewer bytes than measured, and the unfilled tail is
    // cut off.
    out.resize(got);
    return out;
}

Headers read_headers(WebKitURISchemeRequest* req) {
    Headers out;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (!h) return out;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
        std::string n(name);
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // When a header is repeated, the last value replaces the earlier ones.
        out[n] = value;
    }
    return out;
}

std::string percent_decode_name(const char* s) {
    // A malformed escape gives null, which becomes an empty name.
    char* d = g_uri_unescape_string(s, nullptr);
    std::string out = d ? d : "";
    g_free(d);
    return out;
}

namespace {
// g_bytes_new copies the text, so the string may go away before the posted answer runs.
GBytes* to_bytes(const std::string& s) { return g_bytes_new(s.data(), s.size()); }
}  // namespace

SchemeResponder::SchemeResponder(WebKitURISchemeRequest* req, ViewLife view)
    : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))), view_(std::move(view)) {}

SchemeResponder::~SchemeResponder() {
    // Reached without an answer when the last holder lets go; the page then gets an error instead
    // of waiting.
    if (!answered_.exchange(true))
        post(400, "text/plain; charset=utf-8", to_bytes("the command ended without an answer"));
    auto* req = req_;
    // The last reference may be dropped on any thread, so the release is posted to the main one.
    // The pointer is copied because this object is gone by then.
    post_main([req] { g_object_unref(req); });
}

void SchemeResponder::json(std::string compact) {
    // exchange returns the old value, so with two competing answers only the one that sees false
    // posts.
    if (!answered_.exchange(true)) post(200, "application/json", to_bytes(compact));
}

void SchemeResponder::bytes(tavo::Bytes data) {
    if (answered_.exchange(true)) return;
    // The vector moves to the heap and the GBytes takes it over, so a large answer isn't copied;
    // the free function deletes it with the last reference.
    auto* v = new tavo::Bytes(std::move(data));
    GBytes* b = g_bytes_new_with_free_func(v->data(), v->size(),
                                           [](gpointer p) { delete static_cast<tavo::Bytes*>(p); }, v);
    post(200, "application/octet-stream", b);
}

void SchemeResponder::reject(std::string text) {
    if (!answered_.exchange(true)) post(400, "text/plain; charset=utf-8", to_bytes(text));
}

void SchemeResponder::post(int status, const char* type, GBytes* b) {
    // The closure has its own reference to the request, its own copy of the type and the ownership
    // of b, so it doesn't depend on the responder still existing.
    auto* req = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
    std::string t(type);
    post_main([req, status, t, b, view = view_] {
        // Checked on the main loop when the answer is due, not when it was given. Without a view,
        // only the references are released.
        if (*view) finish(req, status, t.c_str(), b);
        g_bytes_unref(b);
        g_object_unref(req);
    });
}

// The channel and the page's files share one scheme.
void Application::Impl::on_request(WebKitURISchemeRequest* req, gpointer data) {
    static_cast<Impl*>(data)->serve(req);
}

void Application::Impl::serve(WebKitURISchemeRequest* req) {
    const char* path = webkit_uri_scheme_request_get_path(req);
    std::string p = path ? path : "/";
    if (p.rfind(kIpcPrefix, 0) == 0 || p.rfind(kFrameworkPrefix, 0) == 0) {
        SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
        auto get = [h](const char* name) { return h ? soup_message_headers_get_one(h, name) : nullptr; };
        const char* method = webkit_uri_scheme_request_get_http_method(req);
        CallSource from{webkit_uri_scheme_request_get_web_view(req) == view, get("Origin"),
                        get("Referer"), get("Tavo-Key")};
        if (!call_allowed(from, origin, key) || !method || std::strcmp(method, "POST") != 0) {
            finish_text(req, 403, "calls are accepted only from the application's own page");
            return;
        }
        // A command name is percent-decoded, while a framework operation is compared as it was
        // sent.
        if (p.rfind(kIpcPrefix, 0) == 0)
            serve_call(req, percent_decode_name(p.c_str() + std::strlen(kIpcPrefix)));
        else
            serve_framework(req, p.substr(std::strlen(kFrameworkPrefix)));
        return;
    }
    if (!serve_route(req, p)) serve_asset(req, p);
}

bool Application::Impl::serve_route(WebKitURISchemeRequest* req, const std::string& p) {
    auto route = std::find_if(routes.begin(), routes.end(), [&](const auto& r) { return p.rfind(r.first, 0) == 0; });
    if (route == routes.end()) return false;
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    if (webkit_uri_scheme_request_get_web_view(req) != view || !method || std::strcmp(method, "GET") != 0) {
        finish_text(req, 403, "only the application's own page loads this");
        // True means that the request has been answered, even by a refusal, so serve() must not go
        // on to the files.
        return true;
    }
    // Released only in the posted answer, so a handler has to call its answer on failure too.
    g_object_ref(req);
    // Copies of the answer function share this flag, so a second call through another copy is
    // ignored as well.
    auto once = std::make_shared<std::atomic<bool>>(false);
    route->second(p, [req, once, life = view_life](Served served) {
        if (once->exchange(true)) return;
        post_main([req, life, served = std::move(served)] {
            if (*life) {
                auto data = served.data;
                // The GBytes holds its own shared_ptr to the data, which keeps the bytes alive
                // uncopied until WebKit has read them. Null data becomes an empty body, so a
                // default Served is an empty 404.
                GBytes* b = data ? g_bytes_new_with_free_func(data->data(), data->size(),
                                                              [](gpointer p) { delete static_cast<std::shared_ptr<const tavo::Bytes>*>(p); },
                                                              new std::shared_ptr<const tavo::Bytes>(data))
                                 : g_bytes_new(nullptr, 0);
                finish(req, served.status, served.type.empty() ? "application/octet-stream" : served.type.c_str(), b);
                g_bytes_unref(b);
            }
            g_object_unref(req);
        });
    });
    return true;
}

void Application::Impl::serve_asset(WebKitURISchemeRequest* req, const std::string& p) {
    auto rp = resource_path(p, config.asset_prefix, config.entry);
    // A refused path and a missing file both end as null and get the same 404; past that check rp
    // is known to be set.
    GBytes* data = rp ? lookup(config.assets, *rp) : nullptr;
    if (!data) {
        finish_text(req, 404, "not found");
        return;
    }
    std::string_view mime = mime_type(*rp);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (mime.rfind("text/html", 0) == 0)
        soup_message_headers_replace(h, "Content-Security-Policy", config.csp.c_str());
    // The type is copied into a string because a string_view need not end in a null character. The
    // headers now belong to the response.
    finish(req, 200, std::string(mime).c_str(), data, h);
    g_bytes_unref(data);
}

void Application::Impl::serve_call(WebKitURISchemeRequest* req, std::string name) {
    Call call;
    call.name = std::move(name);
    call.headers = read_headers(req);
    // Read while the handler runs, on this thread, as far as the command takes.
    call.read_body = [req](std::size_t most) { return read_body(req, most); };
    auto ct = call.headers.find("content-type");
    if (ct != call.headers.end()) call.content_type = ct->second;
    call.window = this;
    call.responder = std::make_shared<SchemeResponder>(req, view_life);
    // The call is moved into the handler, so the responder and the name needed for a refusal are
    // kept aside. If the handler has already answered and still returns false, the reject has no
    // effect.
    auto responder = call.responder;
    std::string n = call.name;
    if (!invoke || !invoke(std::move(call))) responder->reject("command " + n + " not found");
}

// Window control, zoom, process and dialogs asked by the bridge.
void Application::Impl::serve_framework(WebKitURISchemeRequest* req, const std::string& op) {
    tavo::Bytes body = *read_body(req);
    // These operations are dealt with before the JSON parsing: the sheet takes the raw body, and
    // the updater ones answer the request themselves.
    if (op == "webview/print-sheet") return printing.serve_sheet(req, body);
    if (op == "updater/check" || op == "updater/install") return updates.serve(req, op);
    // Parsing without exceptions turns bad JSON into a discarded value, which the next line
    // replaces with an empty object, so the operations below can rely on an object.
    json args = json::parse(body.begin(), body.end(), nullptr, false);
    if (!args.is_object()) args = json::object();
    // Held over the operation: closing the window takes the view and its requests with it.
    g_object_ref(req);
    // Each group returns nothing for a name it doesn't know, and the next one is then tried; the
    // first reply ends the search.
    std::optional<Reply> reply = window_op(op, args);
    if (!reply) reply = printing.operation(op, args);
    if (!reply) reply = process_op(op, args);
    if (!*view_life) {
        // The call closed the window: nobody is left to hear an answer.
    } else if (!reply) {
        finish_text(req, 404, "unknown operation " + op);
    } else if (!reply->error.empty()) {
        finish_text(req, reply->status, reply->error);
    } else {
        finish_json(req, reply->value.dump());
    }
    g_object_unref(req);
}

}  // namespace webview
