/*
 * Sets up the web view and runs the application around it. run() builds the window, calls the
 * setup hook, arranges for the window to be shown and stays in gtk_main; open_view() makes the web
 * context, then the view on it, and loads the entry page. The random key made at construction
 * enters the page through the bridge script, and call_allowed compares it with the one a request
 * brings back. Events go the other way: they are posted to the main loop and delivered as a script
 * call in the page.
 */
#include "webview/application.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "tavo/hex.hpp"
#include "webview/bridge_js.hpp"
#include "webview/impl.hpp"

namespace webview {

using nlohmann::json;

std::string origin_of(const Config& c) { return c.scheme + "://" + c.host; }

bool call_allowed(const CallSource& from, const std::string& origin, const std::string& key) {
    // An empty run key refuses every call, so a failed random_key() can't be matched by an empty
    // header.
    if (!from.main_view || !from.key || key.empty() || key != from.key) return false;
    if (from.origin && origin != from.origin) return false;
    if (from.referer && std::string_view(from.referer).rfind(origin + "/", 0) != 0) return false;
    return true;
}

std::string bridge_script(const std::string& key) {
    // dump() writes the key as a quoted JavaScript string, and the bridge source is called with
    // it, so that source must end as a callable expression.
    return std::string(kBridgeJs) + "(" + json(key).dump() + ");\n";
}

namespace {

// A secret of this run that only the bridge in the top frame holds.
std::string random_key() {
    std::uint8_t raw[16];
    if (getentropy(raw, sizeof raw) != 0) return {};  // no key: every call is refused
    return tavo::hex(raw);
}

}  // namespace

void Application::Impl::emit(const std::string& event, const std::string& payload) {
    // The strings are copied into the closure because the caller may have moved on before the main
    // loop runs it.
    post_main([this, event, payload] {
        // An event that arrives while there is no view is dropped, not kept for later.
        if (!view) return;
        GVariantDict d;
        g_variant_dict_init(&d, nullptr);
        // Name and payload travel as arguments, not as part of the script text, so quotes or line
        // breaks in them can't change the script.
        g_variant_dict_insert(&d, "name", "s", event.c_str());
        g_variant_dict_insert(&d, "payload", "s", payload.c_str());
        webkit_web_view_call_async_javascript_function(
            view, "if (window.TavoBridge) window.TavoBridge.__emit(name, payload);", -1,
            g_variant_dict_end(&d), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

// Keeps the view on the application's origin; nothing opens a new window.
gboolean Application::Impl::on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // TRUE tells WebKit that the decision was made here; FALSE leaves it to the default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(d);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(d));
    WebKitURIRequest* r = webkit_navigation_action_get_request(nav);
    std::string uri = webkit_uri_request_get_uri(r);
    // The slash after the origin keeps a longer host name from passing as this one.
    if (uri.rfind(self->origin + "/", 0) == 0) return FALSE;
    // Book and picture frames inside the page: blob:, about:blank and about:srcdoc.
    if (uri.rfind("blob:" + self->origin + "/", 0) == 0 || uri == "about:blank" ||
        uri == "about:srcdoc") {
        return FALSE;
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
}

void Application::Impl::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The signal also fires for the earlier stages of a load, which are passed over here.
    if (event != WEBKIT_LOAD_FINISHED) return;
    // A page that never said it listens gets what was held once it has loaded.
    self->input_ready();
    if (self->page_load) self->page_load();
}

void Application::Impl::build_context() {
    context = webkit_web_context_new();
    // One local page: no memory kept for pages visited before or after.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Registered before any view exists, as open_view() builds the context first. The handler gets
    // this as its data, so the Impl has to outlive the context's requests.
    webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), on_request, this,
                                           nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    // Marked secure so that the page counts as a secure context, as a custom scheme doesn't by
    // default.
    webkit_security_manager_register_uri_scheme_as_secure(sm, config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, config.scheme.c_str());
    // Automation takes two settings: this one on the context, and the flag given to the view in
    // build_view(). Both follow config.automation.
    if (config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), this);
    }
}

void Application::Impl::on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config.product.c_str());
    webkit_application_info_set_version(info, 0, 8, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver is handed the existing view instead of a new one, so its session acts on the
    // application's own page.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         return static_cast<Impl*>(d)->view;
                     }),
                     self);
}

void Application::Impl::build_view() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Injected at document start so that the bridge is there before the page's own scripts run,
    // and into the top frame only so that inner frames don't receive the key.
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
    if (!config.accelerate)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context, content manager and automation flag can be set only at construction, hence
    // g_object_new with properties. The view then holds its own references, and the local ones to
    // the settings and manager are dropped.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", ucm, "settings", settings,
                                        "is-controlled-by-automation", gboolean(config.automation),
                                        nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
    // Returning null refuses a new view for window.open() and the like.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                                     gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    // TRUE stops WebKit from showing its own context menu.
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
    early_input.watch(GTK_WIDGET(view));
    pointer.connect(view);
    drops.connect(view);
}

// Runs the program's file again, which after an update is the new version.
void Application::Impl::restart() {
    std::vector<char*> argv;
    // The array only borrows the strings of config.argv and must end in a null pointer. The cast
    // is for the signature; execve doesn't write to them.
    for (auto& a : config.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    if (config.restart_environment) env = config.restart_environment();
    std::vector<char*> envp;
    // These pointers lead into env, so env must not change between here and execve.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A successful execve discards this process's memory, including output still buffered by
    // stdio.
    std::fflush(nullptr);
    const char* file = config.executable.empty() ? "/proc/self/exe" : config.executable.c_str();
    // The hook's presence decides, not its result: a hook returning an empty list gives an empty
    // environment, while no hook passes on the current one. execve returns only on failure.
    execve(file, argv.data(), config.restart_environment ? envp.data() : environ);
}

// Exit and restart, asked by the bridge.
std::optional<Reply> Application::Impl::process_op(const std::string& op, const json& args) {
    // args must be a JSON object, because value() throws on other kinds; serve_framework sees to
    // that. A missing code means 0.
    if (op == "process/exit") {
        std::fflush(nullptr);
        // _exit runs no destructors or exit handlers and flushes nothing, hence the flush before
        // it.
        _exit(args.value("code", 0));
    }
    // No reply means that the operation isn't one of these, and serve_framework then reports it as
    // unknown.
    if (op != "process/restart") return std::nullopt;
    restart();
    return Reply{};
}

// The argument is moved from at once, so the other members read config. Members are initialised in
// the order the class declares them, so config has to be declared ahead of those that use it.
Application::Impl::Impl(Config c)
    : config(std::move(c)),
      origin(origin_of(config)),
      key(random_key()),
      dialogs(std::make_unique<GtkDialogs>()),
      printing(*this, emitter(), config.automation),
      updates(config.updater, runtime.blocking(), view_life, emitter()),
      drops(config.window.file_drops, emitter()) {}

Application::Application(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Application::~Application() = default;

// Setting one of these hooks again replaces the earlier one, whereas on_serve adds to a list. The
// setup hook has to be in place before run().
void Application::on_invoke(InvokeHandler h) { impl_->invoke = std::move(h); }
void Application::on_setup(std::function<void(Application&)> h) { impl_->setup = std::move(h); }
void Application::on_shown(std::function<void(Application&)> h) { impl_->shown = std::move(h); }
void Application::on_drop(DropHook h) { impl_->drops.on_drop(std::move(h)); }
void Application::on_page_load(std::function<void()> h) { impl_->page_load = std::move(h); }
// The first matching prefix wins, so "/a/b/" must be added before "/a/" or it is never reached.
void Application::on_serve(std::string prefix, ServeHandler h) { impl_->routes.emplace_back(std::move(prefix), std::move(h)); }

tavo::Status Application::run() {
    // Unlike gtk_init, this check returns on failure instead of ending the process, so the caller
    // gets a status.
    if (!gtk_init_check(nullptr, nullptr)) return tavo::fail("cannot open the display");
    impl_->owner = this;
    impl_->build_window();
    impl_->dialogs->set_parent(GTK_WINDOW(impl_->window));
    // Runs once the window exists but before it is shown, and before cover_expected is read below.
    if (impl_->setup) impl_->setup(*this);
    if (impl_->cover_expected) {
        // Shown with the cover when it comes, without it after a moment.
        g_timeout_add(kCoverWaitMs, +[](gpointer d) -> gboolean {
            static_cast<Impl*>(d)->show_window();
            return G_SOURCE_REMOVE;
        }, impl_.get());
    } else {
        impl_->show_window();
    }
    gtk_main();
    return {};
}

void Application::Impl::open_view() {
    // A second call, or one without a window, does nothing, so at most one view is alive at a
    // time.
    if (view || !window) return;
    // Sends the window's queued requests to the display before the work of building the view
    // begins.
    gdk_display_flush(gtk_widget_get_display(window));
    build_context();
    build_view();
    cover->hold(GTK_WIDGET(view));
    std::string uri = origin + "/" + config.entry;
    if (!config.entry_query.empty()) uri += "?" + config.entry_query;
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

void Application::emit(const std::string& event, const std::string& payload_json) {
    impl_->emit(event, payload_json);
}

// The Impl is itself the Window, so the pointer is borrowed and must not be deleted. It is null
// while there is no GTK window.
Window* Application::main_window() { return impl_->window ? impl_.get() : nullptr; }
Dialogs& Application::dialogs() { return *impl_->dialogs; }
Runtime& Application::runtime() { return impl_->runtime; }
const Config& Application::config() const { return impl_->config; }

}  // namespace webview
