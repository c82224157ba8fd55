// The main window: its size and place, the page's window operations and its events to the page.
#include "webview/impl.hpp"

namespace webview {

using nlohmann::json;

namespace {

// Names match exactly, case included; an unknown or empty one gives the bottom right corner.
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

}  // namespace

std::optional<Monitor> Application::Impl::monitor() {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* gw = gtk_widget_get_window(window);
    // There is no GdkWindow until the widget is realized, so an early call uses the primary
    // monitor, which a display may lack.
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
    if (!m) m = gdk_display_get_primary_monitor(display);
    if (!m) return std::nullopt;
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    int s = gdk_monitor_get_scale_factor(m);
    // GDK measures in application pixels, and the result is in device pixels: a 1920x1040 work
    // area at scale 2 becomes 3840x2080.
    return Monitor{wa.x * s, wa.y * s, wa.width * s, wa.height * s, s};
}

int Application::Impl::scale() { return gtk_widget_get_scale_factor(window); }

std::optional<Size> Application::Impl::inner_size() {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    // Device pixels again: 800x600 at scale 2 gives 1600x1200.
    return Size{unsigned(w * scale()), unsigned(h * scale())};
}

std::optional<Size> Application::Impl::outer_size() {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw) return inner_size();
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    auto inner = inner_size();
    Size outer{unsigned(r.width * scale()), unsigned(r.height * scale())};
    // A frame cannot be smaller than its content, so extents below the inner size in either
    // direction are dropped in favour of the inner size.
    if (inner && (outer.width < inner->width || outer.height < inner->height)) return inner;
    return outer;
}

// Takes device pixels, the unit inner_size() returns, and divides them for GTK, rounding down:
// 1001 at scale 2 asks for 500. The minimum of 1 is there because GTK refuses a size of zero.
void Application::Impl::set_size(unsigned w, unsigned h) {
    gtk_window_resize(GTK_WINDOW(window), std::max(1, int(w) / scale()), std::max(1, int(h) / scale()));
}

// Also takes device pixels; the division drops any fraction.
void Application::Impl::move(int x, int y) { gtk_window_move(GTK_WINDOW(window), x / scale(), y / scale()); }
void Application::Impl::maximize() { gtk_window_maximize(GTK_WINDOW(window)); }

// Window control and the view's zoom and background, asked by the bridge.
std::optional<Reply> Application::Impl::window_op(const std::string& op, const json& args) {
    // GTK is not thread-safe, so these operations belong on the thread that runs its main loop.
    GtkWindow* w = GTK_WINDOW(window);
    if (op == "window/minimize") gtk_window_iconify(w);
    else if (op == "window/toggle-maximize") {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
    } else if (op == "window/is-maximized") return Reply{200, bool(gtk_window_is_maximized(w)), {}};
    else if (op == "window/close") request_close();
    else if (op == "window/destroy") destroy();
    else if (op == "window/input-ready") input_ready();
    else if (op == "window/intercept-close") intercept_close = args.value("on", false);
    else if (op == "window/start-dragging") pointer.begin_move(w);
    else if (op == "window/start-resize-dragging")
        pointer.begin_resize(w, edge_of(args.value("edge", std::string())));
    else if (op == "window/set-fullscreen") {
        // A missing "on" counts as false and leaves full screen.
        if (args.value("on", false)) gtk_window_fullscreen(w);
        else gtk_window_unfullscreen(w);
    } else if (op == "window/is-fullscreen") {
        // GTK 3 has no full-screen query on the window widget, so the state is read from the
        // GdkWindow; before that exists the answer is false.
        GdkWindow* gw = gtk_widget_get_window(window);
        return Reply{200, bool(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)), {}};
    } else if (op == "window/set-title") {
        gtk_window_set_title(w, args.value("title", std::string()).c_str());
    } else if (op == "window/set-background-color") {
        // Channels run from 0 to 255 and GDK wants 0 to 1, so 51 becomes 0.2. Missing channels
        // count as 255, which makes empty arguments opaque white.
        GdkRGBA c{args.value("r", 255) / 255.0, args.value("g", 255) / 255.0, args.value("b", 255) / 255.0,
                  args.value("a", 255) / 255.0};
        webkit_web_view_set_background_color(view, &c);
    } else if (op == "webview/set-zoom") {
        webkit_web_view_set_zoom_level(view, args.value("factor", 1.0));
    } else if (op == "webview/zoom") {
        return Reply{200, webkit_web_view_get_zoom_level(view), {}};
    } else if (op == "test/drop" && config.automation) {
        // Entries that are not strings are skipped. Without config.automation this operation falls
        // through to the unknown ones.
        std::vector<std::string> paths;
        for (auto& v : args.value("paths", json::array()))
            if (v.is_string()) paths.push_back(v.get<std::string>());
        drops.deliver(std::move(paths));
    } else {
        // nullopt tells the caller that the operation is not one of these, unlike the empty Reply
        // below for one that was carried out.
        return std::nullopt;
    }
    return Reply{};
}

// Does nothing while either widget is missing, as after the destroy handler has cleared both
// pointers.
void Application::Impl::input_ready() {
    if (window && view) early_input.release(window, GTK_WIDGET(view));
}

// When the page intercepts closing, it is only told of the request and the window stays open;
// "window/destroy" then closes it without asking again.
void Application::Impl::request_close() {
    if (intercept_close && !leaving) emit("tavo://close-requested", "{}");
    else destroy();
}

// The destroy handler clears window, so a second call does nothing.
void Application::Impl::destroy() {
    leaving = true;
    if (window) gtk_widget_destroy(window);
}

gboolean Application::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The window manager's close follows the same rule as request_close(). TRUE stops GTK from
    // destroying the window; FALSE lets it go on to the destroy handler.
    if (self->intercept_close && !self->leaving) {
        self->emit("tavo://close-requested", "{}");
        return TRUE;
    }
    self->leaving = true;
    return FALSE;
}

// The page's window events: "tavo://resize" when the size or the maximized or full-screen
// state changes, "tavo://focus" when the window gains or loses the focus.
void Application::Impl::emit_resize() {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    // The size is remembered in application pixels, the unit on_configure compares with, while the
    // page gets device pixels.
    last_width = w;
    last_height = h;
    emit("tavo://resize", json{{"width", w * scale()}, {"height", h * scale()}}.dump());
}

gboolean Application::Impl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Configure events also come when the window only moves; comparing sizes keeps those from the
    // page.
    if (e->width != self->last_width || e->height != self->last_height) self->emit_resize();
    return FALSE;
}

gboolean Application::Impl::on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    constexpr auto kShown = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    // Other state changes, such as focus or minimizing, arrive here too and are filtered out by
    // the mask.
    if (e->changed_mask & kShown) static_cast<Impl*>(data)->emit_resize();
    return FALSE;
}

void Application::Impl::on_active(GObject* w, GParamSpec*, gpointer data) {
    // The payload is a bare true or false, not an object.
    static_cast<Impl*>(data)->emit("tavo://focus", json(bool(gtk_window_is_active(GTK_WINDOW(w)))).dump());
}

// Shows the window once, then opens the view. With a cover the path is map-event, a redraw,
// on_after_paint and an idle call to open_view; without one the view opens at once.
void Application::Impl::show_window() {
    if (window_shown || !window) return;
    window_shown = true;
    gtk_widget_show_all(window);
    if (shown) shown(*owner);
    if (!cover_expected || !cover->shown()) {
        open_view();
        return;
    }
    // Making the web context and view holds this thread: they come after the window's first
    // picture, the cover, is on screen.
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer d) -> gboolean {
                         static_cast<Impl*>(d)->mapped = true;
                         gtk_widget_queue_draw(w);
                         return FALSE;
                     }),
                     this);
    // The frame clock exists only once the window is realized, which gtk_widget_show_all has done
    // by now.
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window))
        after_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), this);
    // Opens the view even if no paint is ever reported. The timer is not cancelled when the paint
    // path wins, so open_view must tolerate a second call.
    g_timeout_add(kFirstFrameWaitMs, +[](gpointer d) -> gboolean {
        static_cast<Impl*>(d)->open_view();
        return G_SOURCE_REMOVE;
    }, this);
}

void Application::Impl::on_after_paint(GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A frame painted before the window is mapped is not yet on screen, so the handler stays
    // connected and waits for a later one.
    if (!self->mapped) return;
    g_signal_handler_disconnect(clock, self->after_paint);
    self->after_paint = 0;
    // The idle call lets the frame clock finish this frame before open_view holds the thread.
    g_idle_add(+[](gpointer d) -> gboolean {
        static_cast<Impl*>(d)->open_view();
        return G_SOURCE_REMOVE;
    }, self);
}

void Application::Impl::build_window() {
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
    cover = std::make_unique<Cover>(window);
    early_input.watch(window);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    // After GTK's own handler, so the maximized state the page asks for is the new one.
    g_signal_connect_after(window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
    // Runs however the window ends. Clearing view_life tells its other holders, such as the
    // responders of updater tasks, that the view is gone. The pointers are cleared because GTK is
    // disposing of the widgets, and quitting the main loop lets the program end.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                         auto* self = static_cast<Impl*>(d);
                         *self->view_life = false;
                         self->view = nullptr;
                         self->window = nullptr;
                         gtk_main_quit();
                     }),
                     this);
}

}  // namespace webview
