// The pointer over the view: the last real button press, from which the page's window moves
// and resizes start, and the hold on tooltips after a press or a key. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace webview {

class Pointer {
public:
    // Follows the view's presses, keys, motion and tooltip queries; the view must not outlive
    // this object.
    void connect(WebKitWebView* view);

    // A move or resize of the window, started from the last press while its button is still
    // down; nothing otherwise, since one started after the release would leave the window
    // stuck to the pointer.
    void begin_move(GtkWindow* window);
    void begin_resize(GtkWindow* window, GdkWindowEdge edge);

private:
    bool press_held(GtkWindow* window) const;
    static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data);
    static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer data);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer data);
    static gboolean on_query_tooltip(GtkWidget* widget, gint, gint, gboolean keyboard, GtkTooltip*,
                                     gpointer data);

    // The last real button press.
    guint press_button_ = 0;
    gdouble press_x_ = 0, press_y_ = 0;
    guint32 press_time_ = 0;
    // Tooltips wait after a press or a key until the pointer really moves: a layout change
    // under a still pointer must not bring one back. The pointer's last place, on the screen.
    bool tips_held_ = false;
    gdouble pointer_x_ = -1, pointer_y_ = -1;
};

}  // namespace webview
