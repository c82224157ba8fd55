// The baseline of the start-up benchmark: a bare WebKitGTK window that serves the same page from
// the same kind of scheme (same asset map, no bridge, no commands) and can be driven by
// WebKitWebDriver like the application. With --one-line it loads a one-line page instead: the floor
// of the peers benchmark (the engine itself, no page of ours); the window takes the page's title.
// --never-accelerate draws without compositing and without GDK's OpenGL, as the application does
// where there is no GPU.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Accessors of the form glib-compile-resources generates; C linkage is needed for the names to
// match at link time.
extern "C" GResource* ombra_assets_get_resource(void);
extern "C" void ombra_assets_register_resource(void);

namespace {

// Globals because the callbacks below capture nothing and get no user data: serve reads assets,
// and the automation handler returns view. main sets assets before anything is loaded.
GResource* assets = nullptr;
WebKitWebView* view = nullptr;

void serve(WebKitURISchemeRequest* req, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(req);
    if (path == "/") path = "/index.html";
    std::string type = "application/octet-stream";
    auto ends = [&](const char* e) {
        // The length is tested first because the subtraction is unsigned and would wrap for a path
        // shorter than the suffix.
        return path.size() >= std::strlen(e) && path.compare(path.size() - std::strlen(e), std::string::npos, e) == 0;
    };
    // The type matters to the engine: module scripts are refused without a JavaScript type, and
    // streaming compilation of WebAssembly needs application/wasm.
    if (ends(".html")) type = "text/html";
    else if (ends(".js") || ends(".mjs")) type = "text/javascript";
    else if (ends(".css")) type = "text/css";
    else if (ends(".wasm")) type = "application/wasm";
    else if (ends(".svg")) type = "image/svg+xml";
    GBytes* data = g_resource_lookup_data(assets, ("/studio/tavo/ombra/page" + path).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // A request has to be finished even when nothing is found, or the load would stay pending. The
    // error is copied by the call, so ours is freed here.
    if (!data) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(req, e);
        g_error_free(e);
        return;
    }
    // The stream takes its own reference to the bytes, and the request its own to the stream, so
    // both of ours are dropped below.
    GInputStream* s = g_memory_input_stream_new_from_bytes(data);
    webkit_uri_scheme_request_finish(req, s, gint64(g_bytes_get_size(data)), type.c_str());
    g_object_unref(s);
    g_bytes_unref(data);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false, one_line = false, never_accelerate = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
        if (std::strcmp(argv[i], "--one-line") == 0) one_line = true;
        if (std::strcmp(argv[i], "--never-accelerate") == 0) never_accelerate = true;
    }
    // Set before gtk_init and before any web process starts, since both are read from the
    // environment at start-up. The last argument, 0, keeps a value the caller has already set.
    if (never_accelerate) {
        setenv("GDK_GL", "disable", 0);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    }
    gtk_init(&argc, &argv);
    ombra_assets_register_resource();
    assets = ombra_assets_get_resource();
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(ctx, "ombra", serve, nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    // Registered as secure so that the page counts as a secure context, and as CORS-enabled so
    // that cross-origin rules allow requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(sm, "ombra");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ombra");
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "TavoOmbra");
                             webkit_automation_session_set_application_info(s, info);
                             webkit_application_info_unref(info);
                             // The driver asks for a view through this signal. The handler hands
                             // out the one window's view instead of making another; view is read
                             // when the signal fires, by which time it has been set below.
                             g_signal_connect(s, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) {
                                                  return view;
                                              }),
                                              nullptr);
                         }),
                         nullptr);
    }
    WebKitSettings* settings = webkit_settings_new();
    if (never_accelerate)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The context and the automation flag can only be given at construction, hence g_object_new.
    // Without the flag the view could not be handed to an automation session.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
                                        "is-controlled-by-automation", gboolean(automation), nullptr));
    g_object_unref(settings);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1360, 860);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // A close requested by the page destroys the window, whose destroy signal in turn ends
    // gtk_main.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) {
                         gtk_widget_destroy(GTK_WIDGET(w));
                     }),
                     win);
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                         const char* t = webkit_web_view_get_title(v);
                         // An absent or empty title is skipped, so the window keeps the last real
                         // one.
                         if (t && *t) gtk_window_set_title(GTK_WINDOW(w), t);
                     }),
                     win);
    gtk_widget_show_all(win);
    // The base address gives the one-line document the same origin as the full page, but its text
    // comes from here and not through serve.
    if (one_line)
        webkit_web_view_load_html(view, "<!doctype html><title>Floor</title><p>One line.</p>", "ombra://localhost/");
    else
        webkit_web_view_load_uri(view, "ombra://localhost/index.html");
    gtk_main();
    return 0;
}
