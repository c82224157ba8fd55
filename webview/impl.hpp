// The application's one owner of the window, the view and the channel, and of the concerns
// that each keep their own state: printing, the update offer, the pointer and drops. Its own
// work is split by file: application.cpp (context, view, start), channel.cpp (the scheme's
// requests and the framework calls) and window.cpp (the window and its events).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/application.hpp"
#include "webview/channel.hpp"
#include "webview/drops.hpp"
#include "webview/early_input.hpp"
#include "webview/gtk_dialogs.hpp"
#include "webview/operation.hpp"
#include "webview/pointer.hpp"
#include "webview/printing.hpp"
#include "webview/update_offer.hpp"

namespace webview {

// How long the window waits for its cover before it is shown without, and how long the view
// waits for the window's first picture on screen.
inline constexpr guint kCoverWaitMs = 500;
inline constexpr guint kFirstFrameWaitMs = 2000;

struct Application::Impl final : Window {
    explicit Impl(Config c);

    Config config;
    std::string origin;
    std::string key;
    InvokeHandler invoke;
    std::function<void(Application&)> setup;
    std::function<void(Application&)> shown;
    Application* owner = nullptr;
    std::function<void()> page_load;
    std::vector<std::pair<std::string, ServeHandler>> routes;
    Runtime runtime;
    std::unique_ptr<GtkDialogs> dialogs;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<Cover> cover;  // the view's overlay (cover.cpp)
    // Cleared when the window and its view are destroyed.
    ViewLife view_life = std::make_shared<std::atomic<bool>>(true);
    WebKitWebContext* context = nullptr;
    bool intercept_close = false;
    bool leaving = false;
    // The window is shown once its cover is decided, and the view made once it is on screen.
    bool cover_expected = false;
    bool window_shown = false;
    bool mapped = false;
    gulong after_paint = 0;
    // The size last told to the page.
    int last_width = 0, last_height = 0;

    Printing printing;
    UpdateOffer updates;
    Pointer pointer;
    Drops drops;
    // Keys and presses until the page listens for them.
    EarlyInput early_input;

    // Window (window.cpp)
    std::optional<Monitor> monitor() override;
    std::optional<Size> inner_size() override;
    std::optional<Size> outer_size() override;
    void set_size(unsigned width, unsigned height) override;
    void move(int x, int y) override;
    void maximize() override;
    void* native() override { return window; }
    void* web_view() override { return view; }
    int scale();

    void emit(const std::string& event, const std::string& payload);
    Emit emitter() {
        return [this](const std::string& event, const std::string& payload) { emit(event, payload); };
    }

    // The channel (channel.cpp)
    static void on_request(WebKitURISchemeRequest* req, gpointer data);
    void serve(WebKitURISchemeRequest* req);
    void serve_asset(WebKitURISchemeRequest* req, const std::string& path);
    bool serve_route(WebKitURISchemeRequest* req, const std::string& path);
    void serve_call(WebKitURISchemeRequest* req, std::string name);
    void serve_framework(WebKitURISchemeRequest* req, const std::string& op);

    // The framework's operations by concern; none when the name is not theirs.
    std::optional<Reply> window_op(const std::string& op, const nlohmann::json& args);
    std::optional<Reply> process_op(const std::string& op, const nlohmann::json& args);

    // The window and its events (window.cpp)
    void request_close();
    void destroy();
    void emit_resize();
    void build_window();
    void show_window();
    void open_view();
    void input_ready();
    static void on_after_paint(GdkFrameClock* clock, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data);
    static void on_active(GObject* w, GParamSpec*, gpointer data);

    // The context, the view and the process (application.cpp)
    void restart();
    void build_context();
    void build_view();
    static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                              gpointer data);
    static void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
};

}  // namespace webview
