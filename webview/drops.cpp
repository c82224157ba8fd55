/*
 * Turns GTK's drag signals for files from outside into page events and a call of the drop hook.
 * Motion sets hover_; a drop sets requested_ and asks for the URI list, which arrives later in
 * on_drag_data, where both flags are cleared. Handlers that decline a drag return FALSE, which
 * leaves it to the view's own handling.
 */
#include "webview/drops.hpp"

#include <cstring>

namespace webview {

using nlohmann::json;

namespace {

// Drops of files from outside the window.
bool external_files(GdkDragContext* ctx) {
    // GTK knows the source widget only when the drag began in this application.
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

Drops::Drops(bool enabled, Emit emit) : enabled_(enabled), emit_(std::move(emit)) {}

void Drops::connect(WebKitWebView* view) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
}

void Drops::on_drop(Hook hook) { hook_ = std::move(hook); }

void Drops::deliver(std::vector<std::string> paths) {
    if (hook_) hook_(std::move(paths));
}

gboolean Drops::on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time,
                               gpointer data) {
    auto* self = static_cast<Drops*>(data);
    if (!self->enabled_ || !external_files(ctx)) return FALSE;
    json pos = {{"position", {{"x", x}, {"y", y}}}};
    // The first motion of a hover is the enter; those after it, until hover_ is cleared, are
    // overs.
    self->emit_(self->hover_ ? "tavo://drag-over" : "tavo://drag-enter", pos.dump());
    self->hover_ = true;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void Drops::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Drops*>(data);
    if (!self->hover_) return;
    self->hover_ = false;
    // While a dropped list is on its way no leave is sent, as the drop event will end the hover.
    if (!self->requested_) self->emit_("tavo://drag-leave", "{}");
}

gboolean Drops::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time,
                             gpointer data) {
    auto* self = static_cast<Drops*>(data);
    if (!self->enabled_ || !external_files(ctx)) return FALSE;
    self->requested_ = true;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void Drops::on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                         GtkSelectionData* sel, guint, guint time, gpointer data) {
    auto* self = static_cast<Drops*>(data);
    // Data not asked for by on_drag_drop belongs to the view and passes on to its handler.
    if (!self->requested_) return;
    self->requested_ = false;
    self->hover_ = false;
    // Keeps the view's own handler from taking the same data as well.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(sel);
    for (gchar** u = uris; u && *u; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path) paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    // Success, without deletion: the source keeps its files.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    self->emit_("tavo://drag-drop", json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}.dump());
    self->deliver(std::move(paths));
}

}  // namespace webview
