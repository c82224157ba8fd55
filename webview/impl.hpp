// The application's one owner of the window, the view and the channel. Its work is split by
// concern: application.cpp (context, view, start), channel.cpp (the scheme's requests and the
// framework calls), window.cpp (the window, its events and drops), printing.cpp and
// updater_bridge.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "webview/application.hpp"
#include "webview/channel.hpp"
#include "webview/gtk_dialogs.hpp"
#include "webview/sheet_print.hpp"

namespace webview {

// What a framework operation answers: a JSON value, or a refusal with its status.
struct Reply {
    int status = 200;
    nlohmann::json value = nullptr;
    std::string error;
    static Reply refused(int status, std::string why) { return {status, nullptr, std::move(why)}; }
};

struct Application::Impl final : Window {
    Config config;
    std::string origin;
    std::string key;
    InvokeHandler invoke;
    std::function<void(Application&)> setup;
    DropHook drop;
    std::function<void()> page_load;
    Runtime runtime;
    std::unique_ptr<GtkDialogs> dialogs;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<Cover> cover;  // the view's overlay (cover.cpp)
    // Cleared when the window and its view are destroyed.
    ViewLife view_life = std::make_shared<std::atomic<bool>>(true);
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
    // Tooltips wait after a press or a key until the pointer really moves: a layout change
    // under a still pointer must not bring one back. The pointer's last place, on the screen.
    bool tips_held = false;
    gdouble pointer_x = -1, pointer_y = -1;
    // The size last told to the page.
    int last_width = 0, last_height = 0;
    // In automation mode only: a file the next print writes to instead of showing the print window.
    std::string print_file;
    // The running job of drawn sheets, if any.
    std::unique_ptr<SheetPrint> sheets;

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

    // The channel (channel.cpp)
    static void on_request(WebKitURISchemeRequest* req, gpointer data);
    void serve(WebKitURISchemeRequest* req);
    void serve_asset(WebKitURISchemeRequest* req, const std::string& path);
    void serve_call(WebKitURISchemeRequest* req, std::string name);
    void serve_framework(WebKitURISchemeRequest* req, const std::string& op);

    // The framework's operations by concern; none when the name is not theirs.
    std::optional<Reply> window_op(const std::string& op, const nlohmann::json& args);
    std::optional<Reply> print_op(const std::string& op, const nlohmann::json& args);
    std::optional<Reply> process_op(const std::string& op, const nlohmann::json& args);

    // The window and its events (window.cpp)
    bool press_held();
    void request_close();
    void destroy();
    void emit_resize();
    void build_window();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data);
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer data);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer data);
    static gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data);
    static void on_active(GObject* w, GParamSpec*, gpointer data);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data);
    static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data);
    static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel,
                             guint, guint time, gpointer data);

    // Printing (printing.cpp)
    void print_page(double width, double height, double margin);
    void start_sheets(SheetJob job);
    void serve_sheet(WebKitURISchemeRequest* req, const tavo::Bytes& body);

    // The updater bridge (updater_bridge.cpp)
    void serve_updater(WebKitURISchemeRequest* req, const std::string& op);
    void check_update(Responder& responder);
    void install_update(Responder& responder);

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
