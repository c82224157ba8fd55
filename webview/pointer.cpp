/*
 * Remembers the last button press on a view so that a window drag can start from it later, and
 * holds tooltips back after a press or a key. The event handlers store this state and return
 * FALSE, so the view still gets the event. A drag starts only after press_held has asked the
 * pointer device whether the stored button is still down.
 */
#include "webview/pointer.hpp"

namespace webview {

void Pointer::connect(WebKitWebView* view) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), this);
}

void Pointer::begin_move(GtkWindow* window) {
    if (press_held(window))
        gtk_window_begin_move_drag(window, int(press_button_), int(press_x_), int(press_y_), press_time_);
}

void Pointer::begin_resize(GtkWindow* window, GdkWindowEdge edge) {
    if (press_held(window))
        gtk_window_begin_resize_drag(window, edge, int(press_button_), int(press_x_), int(press_y_),
                                     press_time_);
}

bool Pointer::press_held(GtkWindow* window) const {
    // Zero means no press was seen yet, and GDK has state masks for buttons 1 to 5 only. The shift
    // below turns button 3 into GDK_BUTTON1_MASK << 2, which is GDK_BUTTON3_MASK.
    if (press_button_ < 1 || press_button_ > 5) return false;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gw || !pointer) return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
    return (mask & (GDK_BUTTON1_MASK << (press_button_ - 1))) != 0;
}

gboolean Pointer::on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<Pointer*>(data);
    self->press_button_ = e->button;
    self->press_x_ = e->x_root;
    self->press_y_ = e->y_root;
    self->press_time_ = e->time;
    self->tips_held_ = true;
    // Stored here too, so a motion event at the very place of the press leaves the tooltips held.
    self->pointer_x_ = e->x_root;
    self->pointer_y_ = e->y_root;
    return FALSE;
}

gboolean Pointer::on_key(GtkWidget*, GdkEventKey*, gpointer data) {
    static_cast<Pointer*>(data)->tips_held_ = true;
    return FALSE;
}

// A window moved or resized under the pointer keeps its place on the screen: no real move.
gboolean Pointer::on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* self = static_cast<Pointer*>(data);
    if (e->x_root != self->pointer_x_ || e->y_root != self->pointer_y_) self->tips_held_ = false;
    self->pointer_x_ = e->x_root;
    self->pointer_y_ = e->y_root;
    return FALSE;
}

// Runs before the view's own handler, which would show the title under the pointer.
gboolean Pointer::on_query_tooltip(GtkWidget* widget, gint, gint, gboolean keyboard, GtkTooltip*,
                                   gpointer data) {
    if (keyboard || !static_cast<Pointer*>(data)->tips_held_) return FALSE;
    // FALSE alone would let the emission go on to the view's own handler.
    g_signal_stop_emission_by_name(widget, "query-tooltip");
    return FALSE;
}

}  // namespace webview
