#include "webview/early_input.hpp"

namespace webview {

EarlyInput::~EarlyInput() {
    for (GdkEvent* e : held_) gdk_event_free(e);
}

void EarlyInput::watch(GtkWidget* widget) {
    if (!holding_) return;
    // Before the widgets' own handlers, which would give the event to a page not yet listening.
    for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event"})
        g_signal_connect(widget, signal, G_CALLBACK(on_event), this);
}

gboolean EarlyInput::on_event(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<EarlyInput*>(data);
    if (!self->holding_) return FALSE;
    if (self->held_.size() < kMostHeld) self->held_.push_back(gdk_event_copy(event));
    return TRUE;
}

namespace {

// A held press, placed in the view's own window by where it was on the screen.
void aim_at(GdkEventButton& press, GdkWindow* target) {
    int x = 0, y = 0;
    gdk_window_get_origin(target, &x, &y);
    press.x = press.x_root - x;
    press.y = press.y_root - y;
    if (press.window) g_object_unref(press.window);
    press.window = GDK_WINDOW(g_object_ref(target));
}

}  // namespace

void EarlyInput::release(GtkWidget* window, GtkWidget* view) {
    if (!holding_) return;
    holding_ = false;
    std::vector<GdkEvent*> held;
    held.swap(held_);
    GdkWindow* target = view ? gtk_widget_get_window(view) : nullptr;
    for (GdkEvent* e : held) {
        const bool key = e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE;
        if (key && window) gtk_widget_event(window, e);
        else if (!key && target) {
            aim_at(e->button, target);
            gtk_widget_event(view, e);
        }
        gdk_event_free(e);
    }
}

}  // namespace webview
