/*
 * Lays a caller's scene over the web view with a drawing area stacked in a GtkOverlay above it.
 * The layout is asked for its scene at each draw, so a resized view gets a scene for its new size.
 * Application posts its requests to the main loop, where the cover is shown or removed and the
 * window is then told to show itself. Taking the cover off is final: a later show does nothing.
 */
#include "webview/cover.hpp"

#include "webview/impl.hpp"

namespace webview {

Cover::Cover(GtkWidget* window) {
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window), overlay_);
    // GTK may destroy the overlay with its window; this handler then nulls the pointer, which is
    // what hold and show test for.
    g_signal_connect(overlay_, "destroy", G_CALLBACK(gtk_widget_destroyed), &overlay_);
}

void Cover::hold(GtkWidget* view) {
    if (!overlay_) return;
    gtk_container_add(GTK_CONTAINER(overlay_), view);
    gtk_widget_show(view);
}

void Cover::show(CoverLayout layout) {
    if (gone_ || !overlay_) return;
    layout_ = std::move(layout);
    if (!area_) {
        area_ = gtk_drawing_area_new();
        // Neither the pointer nor the keys: they go to the view under it.
        gtk_widget_set_can_focus(area_, FALSE);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), area_);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), area_, TRUE);
        g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
        g_signal_connect(area_, "destroy", G_CALLBACK(gtk_widget_destroyed), &area_);
        gtk_widget_show(area_);
    }
    gtk_widget_queue_draw(area_);
}

void Cover::take_off() {
    // Set first, so no later show can make a new area. A second call finds no area and changes
    // nothing, which matters because several draws may each queue one.
    gone_ = true;
    layout_ = nullptr;
    if (area_) gtk_widget_destroy(area_);
    area_ = nullptr;
}

gboolean Cover::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Cover*>(data);
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    auto scene = self->layout_ ? self->layout_(w, h) : std::nullopt;
    // The removal waits for an idle callback, so the area is not destroyed inside its own draw
    // signal.
    if (!scene) {
        // Nothing right to show at this size: the view shows through, from now on.
        g_idle_add(+[](gpointer d) -> gboolean { static_cast<Cover*>(d)->take_off(); return G_SOURCE_REMOVE; }, self);
        return FALSE;
    }
    for (const auto& b : scene->bands) {
        cairo_set_source_rgb(cr, b.red, b.green, b.blue);
        cairo_rectangle(cr, b.place.x, b.place.y, b.place.width, b.place.height);
        cairo_fill(cr);
    }
    cairo_surface_t* picture = scene->picture.get();
    const CoverRect& at = scene->picture_place;
    // An empty place or picture is skipped: it would give a zero scale or a division by zero.
    if (picture && at.width > 0 && at.height > 0) {
        const int pw = cairo_image_surface_get_width(picture);
        const int ph = cairo_image_surface_get_height(picture);
        if (pw > 0 && ph > 0) {
            cairo_save(cr);
            cairo_rectangle(cr, at.x, at.y, at.width, at.height);
            cairo_clip(cr);
            cairo_translate(cr, at.x, at.y);
            // Each axis scales by itself: a 400x200 picture in a 200x200 place gets factors 0.5
            // and 1, so it is stretched, not cropped.
            cairo_scale(cr, at.width / pw, at.height / ph);
            cairo_set_source_surface(cr, picture, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    return TRUE;
}

// Any thread: the cover is shown or taken off on the main thread.
void Application::cover(CoverLayout layout) {
    struct Job {
        Impl* impl;
        CoverLayout layout;
    };
    g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer d) -> gboolean {
        auto* job = static_cast<Job*>(d);
        auto* impl = job->impl;
        // A window about to be shown without a scene at its size gets no cover: its view is made at once.
        int w = 0, h = 0;
        // Once the window is shown both sizes stay 0, so the trial layout is skipped and on_draw
        // decides instead.
        if (impl->window && !impl->window_shown) gtk_window_get_default_size(GTK_WINDOW(impl->window), &w, &h);
        const bool none = w > 0 && h > 0 && job->layout && !job->layout(w, h);
        if (impl->cover && none) impl->cover->take_off();
        else if (impl->cover) impl->cover->show(std::move(job->layout));
        impl->show_window();
        return G_SOURCE_REMOVE;
    }, new Job{impl_.get(), std::move(layout)}, +[](gpointer d) { delete static_cast<Job*>(d); });
}

void Application::take_cover_off() {
    g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer d) -> gboolean {
        auto* impl = static_cast<Impl*>(d);
        if (impl->cover) impl->cover->take_off();
        impl->show_window();
        return G_SOURCE_REMOVE;
    }, impl_.get(), nullptr);
}

void Application::expect_cover() { impl_->cover_expected = true; }

}  // namespace webview
