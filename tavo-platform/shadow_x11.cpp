// The shadow's X11 side: a connection of its own, the theme's rendering and the upload of the
// tiles as pixmaps named in _KDE_NET_WM_SHADOW.
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tavo-platform/caption.hpp"
#include "tavo-platform/shadow.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro, not the result type

namespace tavo_platform::shadow {

namespace {

// Waits for the server's answer to one request, so an error is tied to the step named by what. The
// cookie has to come from a _checked call; errors of other requests do not arrive this way.
tavo::Status checked(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what) {
    xcb_generic_error_t* e = xcb_request_check(c, cookie);
    if (!e) return {};
    std::string text = std::string(what) + " failed with X error " + std::to_string(e->error_code);
    std::free(e);
    return tavo::fail(text);
}

// The 0 asks the server to create the atom if it does not exist yet. A failed request gives
// XCB_ATOM_NONE, which is 0, so install can test the result as a truth value.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Walks to the screen number that xcb_connect reported; an index past the last screen gives null.
xcb_screen_t* screen_of(xcb_connection_t* c, int index) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (; it.rem && index > 0; --index) xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

bool lists_atom(xcb_connection_t* c, xcb_window_t root, xcb_atom_t supported, xcb_atom_t wanted) {
    // The length is counted in 32-bit units, so up to 4096 atoms are read.
    auto cookie = xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096);
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return false;
    bool found = false;
    // A property that does not exist is answered with format 0 and counts as an empty list.
    if (reply->format == 32) {
        auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
        int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n && !found; ++i) found = atoms[i] == wanted;
    }
    std::free(reply);
    return found;
}

// The tiles are created as pixmaps of depth 32, which the server refuses on a screen that does not
// offer that depth.
bool has_depth_32(xcb_screen_t* screen) {
    for (auto it = xcb_screen_allowed_depths_iterator(screen); it.rem; xcb_depth_next(&it))
        if (it.data->depth == 32) return true;
    return false;
}

bool maximized_or_full(GtkWindow* window) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    return gtk_window_is_maximized(window) ||
           (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN));
}

// The theme's decoration shadow for the window, in premultiplied ARGB32 pixels.
tavo::Result<Pixels> render(GtkWindow* window, int scale) {
    GdkScreen* screen = gtk_window_get_screen(window);
    if (!screen) return tavo::fail("Window has no screen");
    GtkCssProvider* provider = gtk_css_provider_new();
    // Gives the theme's shadow the same corner radius as the window's own corners.
    std::string css = "decoration { border-radius: " + std::to_string(caption::corner_radius()) + "px; }";
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error)) {
        std::string text = error ? error->message : "the style could not be read";
        g_clear_error(&error);
        g_object_unref(provider);
        return tavo::fail(text);
    }
    // Builds the style path of a window with client-side decorations, window.csd and its
    // decoration node, so that the theme's rules for that node apply although no such widget
    // exists.
    GtkWidgetPath* path = gtk_widget_path_new();
    gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
    gtk_widget_path_iter_add_class(path, -1, "csd");
    gtk_widget_path_append_type(path, G_TYPE_NONE);
    gtk_widget_path_iter_set_object_name(path, -1, "decoration");
    GtkStyleContext* context = gtk_style_context_new();
    gtk_style_context_set_path(context, path);
    gtk_style_context_set_screen(context, screen);
    // Application priority ranks above the theme, so the radius set here wins over the theme's.
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_set_state(context, gtk_window_is_active(window) ? GTK_STATE_FLAG_NORMAL : GTK_STATE_FLAG_BACKDROP);

    const int side = kImageUnits * scale;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // Drawing the background also paints the node's outer box shadow, which falls into the 64-unit
    // margin around the box. cairo_scale lets the call stay in units.
    gtk_render_background(context, cr, kMarginUnits, kMarginUnits, kBoxUnits, kBoxUnits);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // Pending drawing has to reach the memory before the pixels are read directly.
    cairo_surface_flush(surface);
    tavo::Result<Pixels> out = tavo::fail(cairo_status_to_string(status));
    if (status == CAIRO_STATUS_SUCCESS && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        Pixels pixels(std::size_t(side) * side);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        // Cairo may pad its rows, so the stride can exceed side x 4 and the rows are copied one at
        // a time into the packed result.
        for (int y = 0; y < side; ++y) std::memcpy(&pixels[std::size_t(y) * side], data + std::ptrdiff_t(y) * stride, std::size_t(side) * 4);
        out = std::move(pixels);
    }
    cairo_surface_destroy(surface);
    g_object_unref(context);
    gtk_widget_path_unref(path);
    g_object_unref(provider);
    return out;
}

// Owns the connection from construction on, and with it the pixmaps. published_ holds the pixmaps
// named by the last property that was set successfully; they must stay alive while the property
// names them.
class X11Shadow final : public Shadow {
public:
    X11Shadow(xcb_connection_t* c, int screen, int scale, xcb_window_t window, xcb_atom_t atom)
        : c_(c), screen_(screen), scale_(scale), window_(window), atom_(atom) {}
    ~X11Shadow() override { xcb_disconnect(c_); }  // the server frees the pixmaps with it

    tavo::Status refresh(GtkWindow* window) override {
        // Only the property goes; the pixmaps stay in published_ until the next successful publish
        // or the disconnect.
        if (maximized_or_full(window)) {
            auto deleted = checked(c_, xcb_delete_property_checked(c_, window_, atom_), "Removing the shadow");
            xcb_flush(c_);
            return deleted;
        }
        // Read anew each time, since the factor changes when the window moves to a monitor with
        // another scale. The rendering, the tiles and the paddings below all depend on it.
        scale_ = clamp_scale(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
        auto image = render(window, scale_);
        if (!image) return image.failure();
        if (!theme_drew_shadow(*image, scale_))
            *image = fallback(scale_, gtk_window_is_active(window), caption::corner_radius());
        std::vector<xcb_pixmap_t> made;
        auto published = publish(*image, made);
        // On success the old pixmaps are freed, now that the property names the new ones. On
        // failure the new ones go, however many were made, and the old set remains in use.
        for (xcb_pixmap_t p : published ? published_ : made) xcb_free_pixmap(c_, p);
        if (published) published_ = std::move(made);
        // Freeing is only queued on this connection, and no event loop serves it, so the queue is
        // sent here.
        xcb_flush(c_);
        return published;
    }

private:
    // Uploads all eight tiles before changing the property, so it never names a half-finished set.
    // made grows along the way, which lets refresh free the pixmaps after a failure at any step.
    tavo::Status publish(const Pixels& image, std::vector<xcb_pixmap_t>& made) {
        std::array<std::uint32_t, 8> ids{};
        for (std::size_t i = 0; i < kTiles.size(); ++i) {
            auto uploaded = upload(image, kTiles[i], made);
            if (!uploaded) return uploaded.failure();
            ids[i] = *uploaded;
        }
        auto values = property_values(ids, scale_);
        return checked(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, window_, atom_, XCB_ATOM_CARDINAL,
                                                      32, values.size(), values.data()),
                       "Publishing the shadow");
    }

    tavo::Result<xcb_pixmap_t> upload(const Pixels& image, const Tile& tile, std::vector<xcb_pixmap_t>& made) {
        const int w = tile.width * scale_, h = tile.height * scale_;
        xcb_pixmap_t pixmap = xcb_generate_id(c_);
        auto created = checked(c_, xcb_create_pixmap_checked(c_, 32, pixmap, window_, w, h), "Creating a pixmap");
        if (!created) return created.failure();
        // Recorded after the creation succeeded, so no unknown id is freed, and before the steps
        // that can still fail.
        made.push_back(pixmap);
        xcb_gcontext_t gc = xcb_generate_id(c_);
        auto gc_made = checked(c_, xcb_create_gc_checked(c_, gc, pixmap, 0, nullptr), "Creating a graphics context");
        if (!gc_made) return gc_made.failure();
        Pixels pixels = tile_pixels(image, scale_, tile);
        if (xcb_get_setup(c_)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST)
            for (auto& p : pixels) p = __builtin_bswap32(p);
        const int step = rows_per_request(w);
        tavo::Status sent;
        // Sends the tile in strips and stops at the first error. At scale 4 a corner tile has 320
        // rows: six strips of 46, then one of 44.
        for (int y = 0; y < h && sent; y += step) {
            int rows = std::min(step, h - y);
            sent = checked(c_,
                           xcb_put_image_checked(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, rows, 0, y, 0, 32,
                                                 std::uint32_t(rows) * w * 4,
                                                 reinterpret_cast<const std::uint8_t*>(&pixels[std::size_t(y) * w])),
                           "Uploading the shadow");
        }
        // Freed before the result is looked at, so a failed upload does not leave the graphics
        // context behind.
        xcb_free_gc(c_, gc);
        if (!sent) return sent.failure();
        return pixmap;
    }

    xcb_connection_t* c_;
    int screen_;
    int scale_;
    xcb_window_t window_;
    xcb_atom_t atom_;
    std::vector<xcb_pixmap_t> published_;
};

// What the window's handlers share; emptied when the window is destroyed.
struct Cell {
    std::unique_ptr<Shadow> shadow;
    // Borrowed, not referenced; the cell is emptied on destroy, before the pointer goes stale.
    GtkWindow* window = nullptr;
    GtkSettings* settings = nullptr;
    // 0 while no handler is connected, which on_destroy checks.
    gulong theme_handler = 0;
};

// Does nothing once on_destroy has emptied the cell, so late signals are harmless.
void refresh_now(Cell* cell) {
    if (cell && cell->shadow) (void)cell->shadow->refresh(cell->window);  // later errors are dropped
}

void on_change(GObject*, GParamSpec*, gpointer data) {
    refresh_now(static_cast<std::shared_ptr<Cell>*>(data)->get());
}

gboolean on_state(GtkWidget*, GdkEvent*, gpointer data) {
    // At the next idle moment: GTK has then taken the new state in.
    auto* weak = new std::weak_ptr<Cell>(*static_cast<std::shared_ptr<Cell>*>(data));
    // The idle call holds only a weak pointer, so a window destroyed in the meantime is skipped
    // rather than kept alive. The last argument frees that pointer whether or not the call ever
    // ran.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE,
                    [](gpointer p) -> gboolean {
                        if (auto cell = static_cast<std::weak_ptr<Cell>*>(p)->lock()) refresh_now(cell.get());
                        // One run per event; the source is then dropped.
                        return G_SOURCE_REMOVE;
                    },
                    weak, [](gpointer p) { delete static_cast<std::weak_ptr<Cell>*>(p); });
    // FALSE lets other handlers see the event too.
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& cell = *static_cast<std::shared_ptr<Cell>*>(data);
    if (!cell) return;
    // The settings object outlives the window. Its handler must go before held is freed, or the
    // next theme change would use a dangling pointer.
    if (cell->settings && cell->theme_handler) g_signal_handler_disconnect(cell->settings, cell->theme_handler);
    // Drops the Cell and its Shadow, which closes the connection and frees the pixmaps on the
    // server.
    cell.reset();
}

}  // namespace

// Has to run after the window is realized, since before that it has no GdkWindow and nothing is
// installed.
void install(GtkWindow* window) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
    int screen_index = 0;
    xcb_connection_t* c = xcb_connect(gdk_display_get_name(gdk_window_get_display(gw)), &screen_index);
    // xcb_connect returns an object even when it fails, and that object still has to be
    // disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_atom_t atom = intern(c, "_KDE_NET_WM_SHADOW");
    xcb_atom_t supported = intern(c, "_NET_SUPPORTED");
    xcb_screen_t* screen = screen_of(c, screen_index);
    if (!atom || !supported || !screen || !lists_atom(c, screen->root, supported, atom) || !has_depth_32(screen)) {
        xcb_disconnect(c);
        return;
    }
    int scale = clamp_scale(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    // From here the connection belongs to the shadow, so the later exit must not disconnect it
    // again.
    auto shadow = std::make_unique<X11Shadow>(c, screen_index, scale, GDK_WINDOW_XID(gw), atom);
    if (!shadow->refresh(window)) return;  // dropping it closes the connection

    // A shared pointer on the heap gives all handlers one stable address, while on_destroy can
    // empty it and the idle call can watch it.
    auto* held = new std::shared_ptr<Cell>(std::make_shared<Cell>());
    Cell& cell = **held;
    cell.shadow = std::move(shadow);
    cell.window = window;
    cell.settings = gtk_settings_get_for_screen(gtk_window_get_screen(window));
    if (cell.settings)
        cell.theme_handler = g_signal_connect(cell.settings, "notify::gtk-theme-name", G_CALLBACK(on_change), held);
    // The window frees held at its finalization, after the destroy handler has run.
    g_object_set_data_full(G_OBJECT(window), "tavo-shadow", held,
                           [](gpointer p) { delete static_cast<std::shared_ptr<Cell>*>(p); });
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_change), held);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_change), held);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), held);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), held);
}

}  // namespace tavo_platform::shadow
