// The caption's GTK side: the desktop's settings and icons, and the native window's
// decorations, shape and edge resizing.
#include <gtk/gtk.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>

#include "tavo-platform/caption.hpp"
#include "tavo-platform/platform.hpp"
#include "tavo-platform/shadow.hpp"

namespace tavo_platform::caption {

namespace {

// GTK runs on this thread: a display is open and this thread owns the default main context.
bool gtk_on_this_thread() {
    // The context has an owner only while some thread iterates it or has acquired it, so this is
    // false before the main loop runs, even on the thread that opened the display.
    return gdk_display_get_default() != nullptr && g_main_context_is_owner(g_main_context_default());
}

std::optional<std::string> gtk_decoration_layout() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::nullopt;
    gchar* layout = nullptr;
    // g_object_get hands back a copy of the string, which is ours to free. A null value becomes
    // none, so it does not count as a layout.
    g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
    if (!layout) return std::nullopt;
    std::string out(layout);
    g_free(layout);
    return out;
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // For an empty file this sets the fail bit on text, not the bad bit on in, so the result is an
    // empty string and not none.
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// The icon as a PNG data address, or none when it cannot be loaded or encoded.
std::optional<std::string> icon_data(GtkIconTheme* theme, const char* name) {
    // Without FORCE_SIZE the theme may return the nearest size it has; with it the picture is
    // scaled to 32 pixels.
    GdkPixbuf* pixbuf = gtk_icon_theme_load_icon(theme, name, 32, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
    if (!pixbuf) return std::nullopt;
    gchar* png = nullptr;
    gsize size = 0;
    gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
    // Released before the result is looked at, so a failed save does not leak the picture.
    g_object_unref(pixbuf);
    if (!saved) return std::nullopt;
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
    std::string out = std::string("data:image/png;base64,") + base64;
    g_free(base64);
    g_free(png);
    return out;
}

std::map<std::string, std::string> window_icons() {
    struct Row {
        const char *key, *symbolic, *plain;
    };
    static constexpr Row kRows[] = {
        {"minimise", "window-minimize-symbolic", "window-minimize"},
        {"maximise", "window-maximize-symbolic", "window-maximize"},
        {"restore", "window-restore-symbolic", "window-restore"},
        {"close", "window-close-symbolic", "window-close"},
    };
    std::map<std::string, std::string> out;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return out;
    // Each icon is tried by its symbolic name, then by its plain one. When neither loads the key
    // is left out, so a reader of the map must expect missing names.
    for (const auto& row : kRows) {
        auto data = icon_data(theme, row.symbolic);
        if (!data) data = icon_data(theme, row.plain);
        if (data) out[row.key] = std::move(*data);
    }
    return out;
}

bool on_x11(GdkWindow* gw) {
    // The display's class name tells the back end without X11 headers: GdkX11Display matches,
    // GdkWaylandDisplay does not. A null window, meaning one not yet realized, gives false.
    return gw && std::strstr(G_OBJECT_TYPE_NAME(gdk_window_get_display(gw)), "X11") != nullptr;
}

// gw must not be null; both callers check that first.
bool maximized_or_full(GtkWindow* window, GdkWindow* gw) {
    return gtk_window_is_maximized(window) || (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
}

gboolean reshape(GtkWidget* widget, GdkEvent*, gpointer) {
    round_window::apply(GTK_WINDOW(widget));
    // FALSE lets the event go on to the other handlers.
    return FALSE;
}

int saturated(double v) {
    // Written as a negation so that NaN, which fails each comparison, ends here too and never
    // reaches the cast, where it would be undefined. For example 1e12 gives 2147483647 and -5.7
    // gives -5.
    if (!(v > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (v >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return int(v);
}

GdkWindowEdge gdk_edge(Edge e) {
    switch (e) {
        case Edge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
        case Edge::north: return GDK_WINDOW_EDGE_NORTH;
        case Edge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
        case Edge::west: return GDK_WINDOW_EDGE_WEST;
        case Edge::east: return GDK_WINDOW_EDGE_EAST;
        case Edge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case Edge::south: return GDK_WINDOW_EDGE_SOUTH;
        // none shares the fallback only to complete the switch: native_resize_handles returns
        // before it would pass none.
        case Edge::south_east:
        case Edge::none: break;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

void on_press(GtkGestureMultiPress* gesture, int n_press, double x, double y, gpointer weak) {
    // Gives a strong reference, or null once the window is being destroyed. The reference keeps
    // the window alive during the handler and is dropped below.
    auto* window = static_cast<GtkWindow*>(g_weak_ref_get(static_cast<GWeakRef*>(weak)));
    native_resize_handles(GTK_GESTURE(gesture), n_press, x, y, window);
    if (window) g_object_unref(window);
}

void free_weak(gpointer weak, GClosure*) {
    // The weak reference is registered with the window, so it must be cleared before its memory
    // goes. This runs when the signal closure is destroyed.
    g_weak_ref_clear(static_cast<GWeakRef*>(weak));
    delete static_cast<GWeakRef*>(weak);
}

constexpr const char* kInstalled = "tavo-caption-installed";

}  // namespace

Appearance appearance() {
    Appearance a;
    std::string desktops = env_text("XDG_CURRENT_DESKTOP").value_or("");
    a.style = style_for(desktops);
    a.corner_radius = corner_radius_for(desktops);
    LayoutSources from{desktops, std::nullopt, std::nullopt};
    bool gtk = gtk_on_this_thread();
    if (gtk) from.gtk = gtk_decoration_layout();
    // button_layout uses kwinrc only under the Breeze style, so the file is not read for others.
    if (a.style == "breeze") {
        if (auto path = kwinrc_path()) from.kwinrc = read_text(*path);
    }
    a.layout = button_layout(from);
    if (gtk) a.icons = window_icons();
    return a;
}

void round_window::apply(GtkWindow* window) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (!on_x11(gw)) return;
    if (maximized_or_full(window, gw)) {
        // A null region removes the shape; otherwise the corners cut for the earlier size would
        // stay cut in a window that fills the screen.
        gdk_window_shape_combine_region(gw, nullptr, 0, 0);
        return;
    }
    int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
    // The radius shrinks with the window: a 300 x 16 window with corner 12 gets min(12, 150, 8) =
    // 8.
    int r = radius(w, h, corner_radius());
    if (r <= 0) return;
    cairo_region_t* region = cairo_region_create();
    for (const auto& rect : rectangles(w, h, r)) {
        cairo_rectangle_int_t c{rect.x, rect.y, rect.width, rect.height};
        cairo_region_union_rectangle(region, &c);
    }
    gdk_window_shape_combine_region(gw, region, 0, 0);
    cairo_region_destroy(region);
}

// Each early return leaves the press unclaimed, so it still reaches the page. x and y are relative
// to the window: in an 800 x 600 window a press at (3, 100) is within the 6-pixel band on the left
// and beyond the 14-pixel corner, so it resizes the west edge.
void native_resize_handles(GtkGesture* gesture, int, double x, double y, GtkWindow* window) {
    if (!window || !gtk_window_get_resizable(window)) return;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gw || maximized_or_full(window, gw)) return;
    Edge edge = resize_edge(x, y, gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                            gtk_widget_get_allocated_height(GTK_WIDGET(window)));
    if (edge == Edge::none) return;
    GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
    const GdkEvent* event = gtk_gesture_get_last_event(gesture, sequence);
    double root_x = 0, root_y = 0;
    if (!event || !gdk_event_get_root_coords(event, &root_x, &root_y)) return;
    // Claimed only once the resize is certain to be asked for; from here the widgets below no
    // longer get this press.
    gtk_gesture_set_sequence_state(gesture, sequence, GTK_EVENT_SEQUENCE_CLAIMED);
    // The window manager takes over the drag, so it needs root coordinates and the time of the
    // press itself, not the window's own coordinates.
    gtk_window_begin_resize_drag(window, gdk_edge(edge), 1, saturated(root_x), saturated(root_y),
                                 gdk_event_get_time(event));
}

void install_controls(GtkWindow* window) {
    if (g_object_get_data(G_OBJECT(window), kInstalled)) return;  // a reloaded page asks again
    g_object_set_data(G_OBJECT(window), kInstalled, GINT_TO_POINTER(1));
    GtkWidget* widget = GTK_WIDGET(window);
    // Decorations are changed only when the native window exists, so call this after the window is
    // realized.
    if (GdkWindow* gw = gtk_widget_get_window(widget)) {
        if (on_x11(gw)) gdk_window_set_decorations(gw, GdkWMDecoration(0));
        else gtk_window_set_decorated(window, FALSE);
    }
    round_window::apply(window);
    g_signal_connect(widget, "configure-event", G_CALLBACK(reshape), nullptr);
    // Connected after the default handler, which updates the flag gtk_window_is_maximized reads;
    // an earlier call would shape the window by its old state.
    g_signal_connect_after(widget, "window-state-event", G_CALLBACK(reshape), nullptr);
    shadow::install(window);

    GtkGesture* gesture = gtk_gesture_multi_press_new(widget);
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), GDK_BUTTON_PRIMARY);
    // In the capture phase the window sees the press before its children do, so the web view
    // cannot use it up first.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
    // The window owns the gesture, so a strong reference back from the handler would keep both
    // alive for good.
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, window);
    g_signal_connect_data(gesture, "pressed", G_CALLBACK(on_press), weak, free_weak, GConnectFlags(0));
    // A gesture is not owned by its widget; this ties its only reference to the window's lifetime.
    g_object_set_data_full(G_OBJECT(window), "tavo-resize-gesture", gesture, g_object_unref);
}

}  // namespace tavo_platform::caption
