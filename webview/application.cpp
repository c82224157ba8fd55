#include "webview/application.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "tavo/hex.hpp"
#include "webview/assets.hpp"
#include "webview/bridge_js.hpp"
#include "webview/gtk_dialogs.hpp"
#include "webview/sheet_print.hpp"

namespace webview {

using nlohmann::json;

std::string origin_of(const Config& c) { return c.scheme + "://" + c.host; }

bool call_allowed(const CallSource& from, const std::string& origin, const std::string& key) {
    if (!from.main_view || !from.key || key.empty() || key != from.key) return false;
    if (from.origin && origin != from.origin) return false;
    if (from.referer && std::string_view(from.referer).rfind(origin + "/", 0) != 0) return false;
    return true;
}

std::string bridge_script(const std::string& key) {
    return std::string(kBridgeJs) + "(" + json(key).dump() + ");\n";
}

namespace {

constexpr const char* kIpcPrefix = "/ipc/";
constexpr const char* kFrameworkPrefix = "/__tavo/";
// Download progress reaches the page in steps of this many bytes.
constexpr std::size_t kProgressStep = 256u << 10;

void finish(WebKitURISchemeRequest* req, int status, const char* type, GBytes* body,
            SoupMessageHeaders* extra = nullptr) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(resp, status, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, type);
    SoupMessageHeaders* h = extra ? extra : soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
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

// The body read straight into its buffer, which starts at the declared length: a large body (a
// whole PDF) is copied once, not once per growth of the buffer.
tavo::Bytes read_body(WebKitURISchemeRequest* req, std::size_t declared) {
    tavo::Bytes out;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (!in) return out;
    constexpr std::size_t kChunk = 1u << 20;
    out.resize(declared + 1 > kChunk ? declared + 1 : kChunk);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        gssize n = g_input_stream_read(in, out.data() + used, out.size() - used, nullptr, nullptr);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    g_object_unref(in);
    return out;
}

// The Content-Length a call declared (up to 2 GiB), or 0; only a starting size for the buffer.
std::size_t declared_length(const Headers& headers) {
    auto it = headers.find("content-length");
    if (it == headers.end()) return 0;
    std::size_t n = 0;
    for (char c : it->second) {
        if (c < '0' || c > '9' || n > (std::size_t{1} << 31) / 10) return 0;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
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
        out[n] = value;
    }
    return out;
}

std::string percent_decode_name(const char* s) {
    char* d = g_uri_unescape_string(s, nullptr);
    std::string out = d ? d : "";
    g_free(d);
    return out;
}

// Answers one channel call; every path ends in exactly one answer.
class SchemeResponder final : public Responder {
public:
    explicit SchemeResponder(WebKitURISchemeRequest* req)
        : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
    ~SchemeResponder() override {
        if (!answered_.exchange(true)) send(400, "text/plain; charset=utf-8",
                                            to_bytes("the command ended without an answer"));
        auto* req = req_;
        post_main([req] { g_object_unref(req); });
    }
    void json(std::string compact) override {
        if (!answered_.exchange(true)) send(200, "application/json", to_bytes(compact));
    }
    void bytes(tavo::Bytes data) override {
        if (answered_.exchange(true)) return;
        auto* v = new tavo::Bytes(std::move(data));
        GBytes* b = g_bytes_new_with_free_func(v->data(), v->size(),
                                               [](gpointer p) { delete static_cast<tavo::Bytes*>(p); }, v);
        post(200, "application/octet-stream", b);
    }
    void reject(std::string text) override {
        if (!answered_.exchange(true)) send(400, "text/plain; charset=utf-8", to_bytes(text));
    }

private:
    static GBytes* to_bytes(const std::string& s) { return g_bytes_new(s.data(), s.size()); }
    void send(int status, const char* type, GBytes* b) { post(status, type, b); }
    void post(int status, const char* type, GBytes* b) {
        auto* req = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
        std::string t(type);
        post_main([req, status, t, b] {
            finish(req, status, t.c_str(), b);
            g_bytes_unref(b);
            g_object_unref(req);
        });
    }
    WebKitURISchemeRequest* req_;
    std::atomic<bool> answered_{false};
};

// A secret of this run that only the bridge in the top frame holds.
std::string random_key() {
    std::uint8_t raw[16];
    if (getentropy(raw, sizeof raw) != 0) return {};  // no key: every call is refused
    return tavo::hex(raw);
}

GdkWindowEdge edge_of(const std::string& name) {
    static const std::pair<const char*, GdkWindowEdge> edges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    for (auto& [n, e] : edges)
        if (name == n) return e;
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// A GPU the web process can render with: a DRM render node it may open.
bool has_render_node() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("renderD", 0) == 0 && ::access(e.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace

struct Application::Impl final : Window {
    Config config;
    std::string origin;
    std::string key = random_key();
    InvokeHandler invoke;
    std::function<void(Application&)> setup;
    DropHook drop;
    std::function<void()> page_load;
    Runtime runtime;
    std::unique_ptr<GtkDialogs> dialogs;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    std::mutex update_mutex;
    std::optional<updater::Release> offered;  // the last check's answer
    std::atomic<bool> installing{false};
    bool intercept_close = false;
    bool leaving = false;
    bool drag_hover = false;
    bool drop_requested = false;
    // The last real button press, for window moves and resizes started by the page.
    guint press_button = 0;
    gdouble press_x = 0, press_y = 0;
    guint32 press_time = 0;
    // In automation mode only: a file the next print writes to instead of showing the print window.
    std::string print_file;
    // The running job of drawn sheets, if any.
    std::unique_ptr<SheetPrint> sheets;

    // Window
    std::optional<Monitor> monitor() override {
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkWindow* gw = gtk_widget_get_window(window);
        GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
        if (!m) m = gdk_display_get_primary_monitor(display);
        if (!m) return std::nullopt;
        GdkRectangle wa;
        gdk_monitor_get_workarea(m, &wa);
        int s = gdk_monitor_get_scale_factor(m);
        return Monitor{wa.x * s, wa.y * s, wa.width * s, wa.height * s, s};
    }
    int scale() { return gtk_widget_get_scale_factor(window); }
    std::optional<Size> inner_size() override {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        if (w <= 0 || h <= 0) return std::nullopt;
        return Size{unsigned(w * scale()), unsigned(h * scale())};
    }
    std::optional<Size> outer_size() override {
        GdkWindow* gw = gtk_widget_get_window(window);
        if (!gw) return inner_size();
        GdkRectangle r;
        gdk_window_get_frame_extents(gw, &r);
        if (r.width <= 0 || r.height <= 0) return std::nullopt;
        auto inner = inner_size();
        Size outer{unsigned(r.width * scale()), unsigned(r.height * scale())};
        if (inner && (outer.width < inner->width || outer.height < inner->height)) return inner;
        return outer;
    }
    void set_size(unsigned w, unsigned h) override {
        gtk_window_resize(GTK_WINDOW(window), std::max(1, int(w) / scale()),
                          std::max(1, int(h) / scale()));
    }
    void move(int x, int y) override { gtk_window_move(GTK_WINDOW(window), x / scale(), y / scale()); }
    void maximize() override { gtk_window_maximize(GTK_WINDOW(window)); }
    void* native() override { return window; }
    void* web_view() override { return view; }

    void emit(const std::string& event, const std::string& payload) {
        post_main([this, event, payload] {
            if (!view) return;
            GVariantDict d;
            g_variant_dict_init(&d, nullptr);
            g_variant_dict_insert(&d, "name", "s", event.c_str());
            g_variant_dict_insert(&d, "payload", "s", payload.c_str());
            webkit_web_view_call_async_javascript_function(
                view, "if (window.TavoBridge) window.TavoBridge.__emit(name, payload);", -1,
                g_variant_dict_end(&d), nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    // The channel and the page's files share one scheme.
    static void on_request(WebKitURISchemeRequest* req, gpointer data) {
        static_cast<Impl*>(data)->serve(req);
    }

    void serve(WebKitURISchemeRequest* req) {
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
            if (p.rfind(kIpcPrefix, 0) == 0)
                serve_call(req, percent_decode_name(p.c_str() + std::strlen(kIpcPrefix)));
            else
                serve_framework(req, p.substr(std::strlen(kFrameworkPrefix)));
            return;
        }
        serve_asset(req, p);
    }

    void serve_asset(WebKitURISchemeRequest* req, const std::string& p) {
        auto rp = resource_path(p, config.asset_prefix, config.entry);
        GBytes* data = rp ? lookup(config.assets, *rp) : nullptr;
        if (!data) {
            finish_text(req, 404, "not found");
            return;
        }
        std::string_view mime = mime_type(*rp);
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (mime.rfind("text/html", 0) == 0)
            soup_message_headers_replace(h, "Content-Security-Policy", config.csp.c_str());
        finish(req, 200, std::string(mime).c_str(), data, h);
        g_bytes_unref(data);
    }

    void serve_call(WebKitURISchemeRequest* req, std::string name) {
        Call call;
        call.name = std::move(name);
        call.headers = read_headers(req);
        call.body = read_body(req, declared_length(call.headers));
        auto ct = call.headers.find("content-type");
        if (ct != call.headers.end()) call.content_type = ct->second;
        call.window = this;
        call.responder = std::make_shared<SchemeResponder>(req);
        auto responder = call.responder;
        std::string n = call.name;
        if (!invoke || !invoke(std::move(call))) responder->reject("command " + n + " not found");
    }

    // Window control, zoom, process and dialogs asked by the bridge.
    void serve_framework(WebKitURISchemeRequest* req, const std::string& op) {
        tavo::Bytes body = read_body(req, declared_length(read_headers(req)));
        if (op == "webview/print-sheet") return serve_sheet(req, body);
        json args = json::parse(body.begin(), body.end(), nullptr, false);
        if (!args.is_object()) args = json::object();
        auto answer = [&](const json& v) {
            std::string s = v.dump();
            GBytes* b = g_bytes_new(s.data(), s.size());
            finish(req, 200, "application/json", b);
            g_bytes_unref(b);
        };
        if (op == "updater/check" || op == "updater/install") {
            serve_updater(req, op);
            return;
        }
        GtkWindow* w = GTK_WINDOW(window);
        if (op == "window/minimize") gtk_window_iconify(w);
        else if (op == "window/toggle-maximize") {
            if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
            else gtk_window_maximize(w);
        } else if (op == "window/is-maximized") return answer(bool(gtk_window_is_maximized(w)));
        else if (op == "window/close") request_close();
        else if (op == "window/destroy") destroy();
        else if (op == "window/intercept-close") intercept_close = args.value("on", false);
        else if (op == "window/start-dragging") {
            if (press_held())
                gtk_window_begin_move_drag(w, int(press_button), int(press_x), int(press_y), press_time);
        } else if (op == "window/start-resize-dragging") {
            if (press_held())
                gtk_window_begin_resize_drag(w, edge_of(args.value("edge", std::string())),
                                             int(press_button), int(press_x), int(press_y), press_time);
        } else if (op == "window/set-fullscreen") {
            if (args.value("on", false)) gtk_window_fullscreen(w);
            else gtk_window_unfullscreen(w);
        } else if (op == "window/is-fullscreen") {
            GdkWindow* gw = gtk_widget_get_window(window);
            return answer(bool(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)));
        } else if (op == "window/set-title") {
            gtk_window_set_title(w, args.value("title", std::string()).c_str());
        } else if (op == "window/set-background-color") {
            GdkRGBA c{args.value("r", 255) / 255.0, args.value("g", 255) / 255.0,
                      args.value("b", 255) / 255.0, args.value("a", 255) / 255.0};
            webkit_web_view_set_background_color(view, &c);
        } else if (op == "webview/set-zoom") {
            webkit_web_view_set_zoom_level(view, args.value("factor", 1.0));
        } else if (op == "webview/zoom") {
            return answer(webkit_web_view_get_zoom_level(view));
        } else if (op == "process/exit") {
            std::fflush(nullptr);
            _exit(args.value("code", 0));
        } else if (op == "process/restart") {
            restart();
        } else if (op == "webview/print") {
            // Answered first: the print window runs its own loop until it is closed.
            struct Ask { Impl* self; double width, height, margin; };
            auto* ask = new Ask{this, args.value("width", 0.0), args.value("height", 0.0), args.value("margin", 0.0)};
            g_idle_add(+[](gpointer d) -> gboolean {
                std::unique_ptr<Ask> a(static_cast<Ask*>(d));
                a->self->print_page(a->width, a->height, a->margin);
                return G_SOURCE_REMOVE;
            }, ask);
        } else if (op == "webview/print-sheets") {
            if (sheets) return finish_text(req, 409, "a print job is already running");
            start_sheets({args.value("count", 0), args.value("width", 0.0), args.value("height", 0.0), {}});
        } else if (op == "webview/print-stop") {
            if (sheets) sheets->cancel(args.value("error", std::string()));
        } else if (op == "test/print-to-file" && config.automation) {
            print_file = args.value("path", std::string());
        } else if (op == "test/drop" && config.automation) {
            std::vector<std::string> paths;
            for (auto& v : args.value("paths", json::array()))
                if (v.is_string()) paths.push_back(v.get<std::string>());
            if (drop) drop(std::move(paths));
        } else {
            finish_text(req, 404, "unknown operation " + op);
            return;
        }
        answer(nullptr);
    }

    // The updater's calls run on the blocking pool; the release a check found is the only one
    // an install takes, so the page never names what is downloaded.
    void serve_updater(WebKitURISchemeRequest* req, const std::string& op) {
        auto responder = std::make_shared<SchemeResponder>(req);
        runtime.blocking().spawn([this, responder, op] {
            if (op == "updater/check") check_update(*responder);
            else install_update(*responder);
        });
    }

    void check_update(Responder& responder) {
        auto got = updater::check(config.updater);
        if (!got) return responder.reject(got.error());
        {
            std::lock_guard lock(update_mutex);
            offered = *got;
        }
        if (!*got) return responder.json("null");
        const auto& r = **got;
        responder.json(json{{"version", r.version}, {"currentVersion", config.updater.current_version},
                            {"date", r.date}, {"body", r.notes}}.dump());
    }

    void install_update(Responder& responder) {
        std::optional<updater::Release> release;
        {
            std::lock_guard lock(update_mutex);
            release = offered;
        }
        if (!release) return responder.reject("There is no update to install; check for updates first.");
        if (installing.exchange(true)) return responder.reject("The update is already being installed.");
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = false; }
        } done_guard{installing};
        auto progress = [this](const json& event) { emit("tavo://update-progress", event.dump()); };
        std::size_t pending = 0;
        updater::Events events;
        events.started = [&](std::optional<std::uint64_t> length) {
            progress({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
        };
        events.chunk = [&](std::size_t n) {
            pending += n;
            if (pending < kProgressStep) return;
            progress({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
            pending = 0;
        };
        events.finished = [&] {
            if (pending > 0) progress({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
            pending = 0;
            progress({{"event", "Finished"}});
        };
        auto done = updater::install(config.updater, *release, events);
        if (!done) return responder.reject(done.error());
        responder.json("null");
    }

    // Whether the last press's button is still down: a move or resize started after its
    // release would leave the window stuck to the pointer.
    bool press_held() {
        if (press_button < 1 || press_button > 5) return false;
        GdkWindow* gw = gtk_widget_get_window(window);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!gw || !pointer) return false;
        GdkModifierType mask{};
        gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
        return (mask & (GDK_BUTTON1_MASK << (press_button - 1))) != 0;
    }

    void request_close() {
        if (intercept_close && !leaving) emit("tavo://close-requested", "{}");
        else destroy();
    }

    void destroy() {
        leaving = true;
        if (window) gtk_widget_destroy(window);
    }

    // Runs the program's file again, which after an update is the new version.
    void restart() {
        std::vector<char*> argv;
        for (auto& a : config.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env;
        if (config.restart_environment) env = config.restart_environment();
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::fflush(nullptr);
        const char* file = config.executable.empty() ? "/proc/self/exe" : config.executable.c_str();
        execve(file, argv.data(), config.restart_environment ? envp.data() : environ);
    }

    // Drops of files from outside the window.
    static bool external_files(GdkDragContext* ctx) {
        if (gtk_drag_get_source_widget(ctx)) return false;
        for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
            gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
            bool uris = std::strcmp(name, "text/uri-list") == 0;
            g_free(name);
            if (uris) return true;
        }
        return false;
    }

    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time,
                                   gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->config.window.file_drops || !external_files(ctx)) return FALSE;
        json pos = {{"position", {{"x", x}, {"y", y}}}};
        self->emit(self->drag_hover ? "tavo://drag-over" : "tavo://drag-enter", pos.dump());
        self->drag_hover = true;
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        return TRUE;
    }

    static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->drag_hover) return;
        self->drag_hover = false;
        if (!self->drop_requested) self->emit("tavo://drag-leave", "{}");
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time,
                                 gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->config.window.file_drops || !external_files(ctx)) return FALSE;
        self->drop_requested = true;
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
    }

    static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                             GtkSelectionData* sel, guint, guint time, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->drop_requested) return;
        self->drop_requested = false;
        self->drag_hover = false;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        std::vector<std::string> paths;
        gchar** uris = gtk_selection_data_get_uris(sel);
        for (gchar** u = uris; u && *u; ++u) {
            gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
            if (path) paths.emplace_back(path);
            g_free(path);
        }
        g_strfreev(uris);
        gtk_drag_finish(ctx, TRUE, FALSE, time);
        self->emit("tavo://drag-drop",
                   json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}.dump());
        if (self->drop) self->drop(std::move(paths));
    }

    static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->press_button = e->button;
        self->press_x = e->x_root;
        self->press_y = e->y_root;
        self->press_time = e->time;
        return FALSE;
    }

    // The page's window events: "tavo://resize" when the size or the maximized or full-screen
    // state changes, "tavo://focus" when the window gains or loses the focus.
    int last_width = 0, last_height = 0;

    void emit_resize() {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        last_width = w;
        last_height = h;
        emit("tavo://resize", json{{"width", w * scale()}, {"height", h * scale()}}.dump());
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (e->width != self->last_width || e->height != self->last_height) self->emit_resize();
        return FALSE;
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
        constexpr auto kShown = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
        if (e->changed_mask & kShown) static_cast<Impl*>(data)->emit_resize();
        return FALSE;
    }

    static void on_active(GObject* w, GParamSpec*, gpointer data) {
        static_cast<Impl*>(data)->emit("tavo://focus", json(bool(gtk_window_is_active(GTK_WINDOW(w)))).dump());
    }

    // Keeps the view on the application's origin; nothing opens a new window.
    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                              gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(d);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(d));
        WebKitURIRequest* r = webkit_navigation_action_get_request(nav);
        std::string uri = webkit_uri_request_get_uri(r);
        if (uri.rfind(self->origin + "/", 0) == 0) return FALSE;
        // Book and picture frames inside the page: blob:, about:blank and about:srcdoc.
        if (uri.rfind("blob:" + self->origin + "/", 0) == 0 || uri == "about:blank" ||
            uri == "about:srcdoc") {
            return FALSE;
        }
        webkit_policy_decision_ignore(d);
        return TRUE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->intercept_close && !self->leaving) {
            self->emit("tavo://close-requested", "{}");
            return TRUE;
        }
        self->leaving = true;
        return FALSE;
    }

    static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (event == WEBKIT_LOAD_FINISHED && self->page_load) self->page_load();
    }

    void build_context() {
        context = webkit_web_context_new();
        // One local page: no memory kept for pages visited before or after.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), on_request, this,
                                               nullptr);
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(sm, config.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, config.scheme.c_str());
        if (config.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), this);
        }
    }

    // The error of a failed print, kept on the operation until "finished".
    static void on_print_failed(WebKitPrintOperation* op, GError* e, gpointer) {
        g_object_set_data_full(G_OBJECT(op), "ombra-error", g_strdup(e ? e->message : "the print failed"), g_free);
    }

    static void on_print_finished(WebKitPrintOperation* op, gpointer d) {
        auto* error = static_cast<const char*>(g_object_get_data(G_OBJECT(op), "ombra-error"));
        json end{{"status", error ? "failed" : "done"}, {"error", error ? error : ""}};
        static_cast<Impl*>(d)->emit("tavo://print-finished", end.dump());
        g_object_unref(op);
    }

    // The page's print. WebKit lays the pages out on the print operation's paper and margins, not
    // by the page's rule, so the paper and margin the page tells are set on it. The page hears
    // "tavo://print-finished" ({status, error}) once its content is no longer needed.
    void print_page(double width, double height, double margin) {
        WebKitPrintOperation* op = webkit_print_operation_new(view);
        if (std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0) {
            GtkPageSetup* setup = paper_setup(width, height, std::isfinite(margin) ? std::max(0.0, margin) : 0);
            webkit_print_operation_set_page_setup(op, setup);
            g_object_unref(setup);
        }
        g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
        g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), this);
        if (config.automation && !print_file.empty()) {
            GtkPrintSettings* settings = gtk_print_settings_new();
            gtk_print_settings_set_printer(settings, "Print to File");
            gchar* uri = g_filename_to_uri(print_file.c_str(), nullptr, nullptr);
            if (uri) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
            g_free(uri);
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
            webkit_print_operation_set_print_settings(op, settings);
            g_object_unref(settings);
            print_file.clear();
            webkit_print_operation_print(op);
            return;
        }
        if (webkit_print_operation_run_dialog(op, GTK_WINDOW(window)) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
            emit("tavo://print-finished", json{{"status", "cancelled"}, {"error", ""}}.dump());
            g_object_unref(op);
        }
    }

    // A job of drawn sheets: the page hears "tavo://print-sheet" with each sheet's index, answers
    // with its image (webview/print-sheet), and hears "tavo://print-finished" with how it ended.
    void start_sheets(SheetJob job) {
        if (config.automation && !print_file.empty()) job.file = std::exchange(print_file, {});
        sheets = std::make_unique<SheetPrint>(
            GTK_WINDOW(window), std::move(job),
            [this](int index) { emit("tavo://print-sheet", json{{"index", index}}.dump()); },
            [this](const SheetOutcome& end) {
                emit("tavo://print-finished", json{{"status", end.status}, {"error", end.error}}.dump());
                // The operation is let go of once its own signal has returned.
                g_idle_add(+[](gpointer d) -> gboolean {
                    static_cast<Impl*>(d)->sheets.reset();
                    return G_SOURCE_REMOVE;
                }, this);
            });
        // Started after the answer: the print window may run a loop of its own.
        g_idle_add(+[](gpointer d) -> gboolean {
            auto* self = static_cast<Impl*>(d);
            if (self->sheets && !self->sheets->running()) self->sheets->run();
            return G_SOURCE_REMOVE;
        }, this);
    }

    // One sheet's RGBA pixels; the headers tell its index, size in pixels and box in points.
    void serve_sheet(WebKitURISchemeRequest* req, const tavo::Bytes& body) {
        Headers h = read_headers(req);
        auto number = [&h](const char* name) {
            auto it = h.find(name);
            return it == h.end() ? std::nan("") : g_ascii_strtod(it->second.c_str(), nullptr);
        };
        if (!sheets) return finish_text(req, 409, "no print job is running");
        SheetImage image{int(number("tavo-sheet-index")), int(number("tavo-sheet-pixels-wide")),
                         int(number("tavo-sheet-pixels-high")), number("tavo-sheet-x"), number("tavo-sheet-y"),
                         number("tavo-sheet-w"), number("tavo-sheet-h"), &body};
        if (std::string why = sheets->deliver(image); !why.empty()) {
            sheets->cancel(why);
            return finish_text(req, 400, why);
        }
        GBytes* b = g_bytes_new_static("null", 4);
        finish(req, 200, "application/json", b);
        g_bytes_unref(b);
    }

    static void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->config.product.c_str());
        webkit_application_info_set_version(info, 0, 8, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             return static_cast<Impl*>(d)->view;
                         }),
                         self);
    }

    void build_view() {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        WebKitUserScript* script = webkit_user_script_new(
            bridge_script(key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, config.developer_extras);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        // One local page that never navigates: nothing to keep for going back.
        webkit_settings_set_enable_page_cache(settings, FALSE);
        // Without a GPU, compositing runs on software GL: far more memory and a later first
        // paint than drawing the one page without it.
        if (!has_render_node())
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", gboolean(config.automation),
                                            nullptr));
        g_object_unref(settings);
        g_object_unref(ucm);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                                         gpointer) -> GtkWidget* { return nullptr; }),
                         nullptr);
        g_signal_connect(view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                        WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                         nullptr);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), this);
        // WebKit asks to close the view when an automation session ends (or window.close()).
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                             static_cast<Impl*>(d)->destroy();
                         }),
                         this);
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
    }

    void build_window() {
        const auto& wc = config.window;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* w = GTK_WINDOW(window);
        gtk_window_set_title(w, wc.title.c_str());
        gtk_window_set_default_size(w, wc.width, wc.height);
        GdkGeometry g{};
        g.min_width = wc.min_width;
        g.min_height = wc.min_height;
        gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(w, wc.resizable);
        gtk_window_set_decorated(w, wc.decorations);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
        // After GTK's own handler, so the maximized state the page asks for is the new one.
        g_signal_connect_after(window, "window-state-event", G_CALLBACK(on_state), this);
        g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                             auto* self = static_cast<Impl*>(d);
                             self->view = nullptr;
                             self->window = nullptr;
                             gtk_main_quit();
                         }),
                         this);
    }
};

Application::Application(Config config) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    impl_->origin = origin_of(impl_->config);
    impl_->dialogs = std::make_unique<GtkDialogs>();
}

Application::~Application() = default;

void Application::on_invoke(InvokeHandler h) { impl_->invoke = std::move(h); }
void Application::on_setup(std::function<void(Application&)> h) { impl_->setup = std::move(h); }
void Application::on_drop(DropHook h) { impl_->drop = std::move(h); }
void Application::on_page_load(std::function<void()> h) { impl_->page_load = std::move(h); }

tavo::Status Application::run() {
    if (!gtk_init_check(nullptr, nullptr)) return tavo::fail("cannot open the display");
    impl_->build_context();
    impl_->build_view();
    impl_->build_window();
    impl_->dialogs->set_parent(GTK_WINDOW(impl_->window));
    gtk_widget_show_all(impl_->window);
    if (impl_->setup) impl_->setup(*this);
    std::string uri = impl_->origin + "/" + impl_->config.entry;
    if (!impl_->config.entry_query.empty()) uri += "?" + impl_->config.entry_query;
    webkit_web_view_load_uri(impl_->view, uri.c_str());
    gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
    gtk_main();
    return {};
}

void Application::emit(const std::string& event, const std::string& payload_json) {
    impl_->emit(event, payload_json);
}

Window* Application::main_window() { return impl_->window ? impl_.get() : nullptr; }
Dialogs& Application::dialogs() { return *impl_->dialogs; }
Runtime& Application::runtime() { return impl_->runtime; }
const Config& Application::config() const { return impl_->config; }

}  // namespace webview
