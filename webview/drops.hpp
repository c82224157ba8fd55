// Files dragged onto the view from outside the window: "tavo://drag-enter", "tavo://drag-over"
// and "tavo://drag-leave" ({position: {x, y}}) while they hover, "tavo://drag-drop" ({paths,
// position}) when they are dropped, and then the drop hook with the dropped paths. Drags that
// start inside the view reach the page unchanged. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "webview/operation.hpp"

namespace webview {

class Drops {
public:
    using Hook = std::function<void(std::vector<std::string> paths)>;

    // `enabled` false: drops of files are left to the view.
    Drops(bool enabled, Emit emit);

    // Follows the view's drag signals; the view must not outlive this object.
    void connect(WebKitWebView* view);
    void on_drop(Hook hook);
    // Hands the paths to the drop hook as a drop would (the automation mode's test/drop).
    void deliver(std::vector<std::string> paths);

private:
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time,
                                   gpointer data);
    static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time,
                                 gpointer data);
    static void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                             GtkSelectionData* sel, guint, guint time, gpointer data);

    bool enabled_;
    Emit emit_;
    Hook hook_;
    bool hover_ = false;      // files from outside are over the view
    bool requested_ = false;  // they were dropped and their list is on its way
};

}  // namespace webview
