// The main window: its size and place, the page's window operations, its events to the page
// and the files dropped on it.
#include <cstring>

#include "webview/impl.hpp"

namespace webview {

using nlohmann::json;

namespace {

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

// Drops of files from outside the window.
bool external_files(GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx)) return false;
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
        bool uris = std::strcmp(name, "text/uri-list") == 0;
        g_free(name);
        if (uris) return true;
    }
    return false;
}

}  // namespace

std::optional<Monitor> Application::Impl::monitor() {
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

int Application::Impl::scale() { return gtk_widget_get_scale_factor(window); }

std::optional<Size> Application::Impl::inner_size() {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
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
    if (inner && (outer.width < inner->width || outer.height < inner->height)) return inner;
    return outer;
}

void Application::Impl::set_size(unsigned w, unsigned h) {
    gtk_window_resize(GTK_WINDOW(window), std::max(1, int(w) / scale()), std::max(1, int(h) / scale()));
}

void Application::Impl::move(int x, int y) { gtk_window_move(GTK_WINDOW(window), x / scale(), y / scale()); }
void Application::Impl::maximize() { gtk_window_maximize(GTK_WINDOW(window)); }

// Window control and the view's zoom and background, asked by the bridge.
std::optional<Reply> Application::Impl::window_op(const std::string& op, const json& args) {
    GtkWindow* w = GTK_WINDOW(window);
    if (op == "window/minimize") gtk_window_iconify(w);
    else if (op == "window/toggle-maximize") {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
    } else if (op == "window/is-maximized") return Reply{200, bool(gtk_window_is_maximized(w)), {}};
    else if (op == "window/close") request_close();
    else if (op == "window/destroy") destroy();
    else if (op == "window/intercept-close") intercept_close = args.value("on", false);
    else if (op == "window/start-dragging") {
        if (press_held()) gtk_window_begin_move_drag(w, int(press_button), int(press_x), int(press_y), press_time);
    } else if (op == "window/start-resize-dragging") {
        if (press_held())
            gtk_window_begin_resize_drag(w, edge_of(args.value("edge", std::string())), int(press_button),
                                         int(press_x), int(press_y), press_time);
    } else if (op == "window/set-fullscreen") {
        if (args.value("on", false)) gtk_window_fullscreen(w);
        else gtk_window_unfullscreen(w);
    } else if (op == "window/is-fullscreen") {
        GdkWindow* gw = gtk_widget_get_window(window);
        return Reply{200, bool(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)), {}};
    } else if (op == "window/set-title") {
        gtk_window_set_title(w, args.value("title", std::string()).c_str());
    } else if (op == "window/set-background-color") {
        GdkRGBA c{args.value("r", 255) / 255.0, args.value("g", 255) / 255.0, args.value("b", 255) / 255.0,
                  args.value("a", 255) / 255.0};
        webkit_web_view_set_background_color(view, &c);
    } else if (op == "webview/set-zoom") {
        webkit_web_view_set_zoom_level(view, args.value("factor", 1.0));
    } else if (op == "webview/zoom") {
        return Reply{200, webkit_web_view_get_zoom_level(view), {}};
    } else if (op == "test/drop" && config.automation) {
        std::vector<std::string> paths;
        for (auto& v : args.value("paths", json::array()))
            if (v.is_string()) paths.push_back(v.get<std::string>());
        if (drop) drop(std::move(paths));
    } else {
        return std::nullopt;
    }
    return Reply{};
}

// Whether the last press's button is still down: a move or resize started after its
// release would leave the window stuck to the pointer.
bool Application::Impl::press_held() {
    if (press_button < 1 || press_button > 5) return false;
    GdkWindow* gw = gtk_widget_get_window(window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gw || !pointer) return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
    return (mask & (GDK_BUTTON1_MASK << (press_button - 1))) != 0;
}

void Application::Impl::request_close() {
    if (intercept_close && !leaving) emit("tavo://close-requested", "{}");
    else destroy();
}

void Application::Impl::destroy() {
    leaving = true;
    if (window) gtk_widget_destroy(window);
}

gboolean Application::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->intercept_close && !self->leaving) {
        self->emit("tavo://close-requested", "{}");
        return TRUE;
    }
    self->leaving = true;
    return FALSE;
}

gboolean Application::Impl::on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time,
                                           gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->config.window.file_drops || !external_files(ctx)) return FALSE;
    json pos = {{"position", {{"x", x}, {"y", y}}}};
    self->emit(self->drag_hover ? "tavo://drag-over" : "tavo://drag-enter", pos.dump());
    self->drag_hover = true;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void Application::Impl::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->drag_hover) return;
    self->drag_hover = false;
    if (!self->drop_requested) self->emit("tavo://drag-leave", "{}");
}

gboolean Application::Impl::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time,
                                         gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->config.window.file_drops || !external_files(ctx)) return FALSE;
    self->drop_requested = true;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void Application::Impl::on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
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
    self->emit("tavo://drag-drop", json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}.dump());
    if (self->drop) self->drop(std::move(paths));
}

gboolean Application::Impl::on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->press_button = e->button;
    self->press_x = e->x_root;
    self->press_y = e->y_root;
    self->press_time = e->time;
    self->tips_held = true;
    self->pointer_x = e->x_root;
    self->pointer_y = e->y_root;
    return FALSE;
}

gboolean Application::Impl::on_key(GtkWidget*, GdkEventKey*, gpointer data) {
    static_cast<Impl*>(data)->tips_held = true;
    return FALSE;
}

// A window moved or resized under the pointer keeps its place on the screen: no real move.
gboolean Application::Impl::on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (e->x_root != self->pointer_x || e->y_root != self->pointer_y) self->tips_held = false;
    self->pointer_x = e->x_root;
    self->pointer_y = e->y_root;
    return FALSE;
}

// Runs before the view's own handler, which would show the title under the pointer.
gboolean Application::Impl::on_query_tooltip(GtkWidget* widget, gint, gint, gboolean keyboard, GtkTooltip*,
                                             gpointer data) {
    if (keyboard || !static_cast<Impl*>(data)->tips_held) return FALSE;
    g_signal_stop_emission_by_name(widget, "query-tooltip");
    return FALSE;
}

// The page's window events: "tavo://resize" when the size or the maximized or full-screen
// state changes, "tavo://focus" when the window gains or loses the focus.
void Application::Impl::emit_resize() {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    last_width = w;
    last_height = h;
    emit("tavo://resize", json{{"width", w * scale()}, {"height", h * scale()}}.dump());
}

gboolean Application::Impl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (e->width != self->last_width || e->height != self->last_height) self->emit_resize();
    return FALSE;
}

gboolean Application::Impl::on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    constexpr auto kShown = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    if (e->changed_mask & kShown) static_cast<Impl*>(data)->emit_resize();
    return FALSE;
}

void Application::Impl::on_active(GObject* w, GParamSpec*, gpointer data) {
    static_cast<Impl*>(data)->emit("tavo://focus", json(bool(gtk_window_is_active(GTK_WINDOW(w)))).dump());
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
    cover = std::make_unique<Cover>(window, GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    // After GTK's own handler, so the maximized state the page asks for is the new one.
    g_signal_connect_after(window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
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
