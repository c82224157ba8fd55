/*
 * Prints sheets whose pixels arrive later than GTK asks for them. run starts the operation; for
 * each page on_draw defers the drawing, notes the page and asks for its image, and deliver paints
 * that image and lets GTK go on. waiting_ and context_ are set only between those two steps, which
 * is how a late or wrong image is told apart. A job ends through on_done, or through run when GTK
 * reports an error there, and both go through finish, which reports once.
 */
#include "webview/sheet_print.hpp"

#include <cairo.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace webview {

// The caller owns the returned setup and must unref it. The paper size is freed here because the
// setup keeps its own copy.
GtkPageSetup* paper_setup(double width, double height, double margin) {
    GtkPaperSize* paper = gtk_paper_size_new_custom("ombra", "Ombra", width, height, GTK_UNIT_POINTS);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, margin, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(setup, margin, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(setup, margin, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(setup, margin, GTK_UNIT_POINTS);
    gtk_paper_size_free(paper);
    return setup;
}

namespace {

// RGBA rows as a cairo image, laid over white (cairo wants premultiplied native-endian ARGB).
cairo_surface_t* surface_of(const SheetImage& image) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.pixels_wide, image.pixels_high);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_flush(s);
    unsigned char* out = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const std::uint8_t* in = image.rgba->data();
    for (int y = 0; y < image.pixels_high; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * stride);
        for (int x = 0; x < image.pixels_wide; ++x, in += 4) {
            const unsigned a = in[3];
            // Blends a channel over white, with 127 added to round to the nearest value: black at
            // alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127, while alpha 255 leaves the
            // channel as it was.
            auto over = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            row[x] = 0xff000000u | (over(in[0]) << 16) | (over(in[1]) << 8) | over(in[2]);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

}  // namespace

SheetPrint::SheetPrint(GtkWindow* parent, SheetJob job, Ask ask, Finished finished)
    : parent_(parent), job_(std::move(job)), ask_(std::move(ask)), finished_(std::move(finished)) {}

SheetPrint::~SheetPrint() {
    if (op_) {
        // GTK may hold its own reference to the operation, so the handlers are removed first; a
        // later signal would otherwise reach a destroyed object.
        g_signal_handlers_disconnect_by_data(op_, this);
        g_object_unref(op_);
    }
}

void SheetPrint::run() {
    op_ = gtk_print_operation_new();
    gtk_print_operation_set_n_pages(op_, std::max(1, job_.count));
    gtk_print_operation_set_unit(op_, GTK_UNIT_POINTS);
    // Puts the origin at the paper's corner instead of inside the margins, so a sheet's x and y
    // count from the paper's edge.
    gtk_print_operation_set_use_full_page(op_, TRUE);
    // Lets gtk_print_operation_run return while pages are still being made, where the platform
    // supports it; the result then comes with "done".
    gtk_print_operation_set_allow_async(op_, TRUE);
    if (std::isfinite(job_.width) && std::isfinite(job_.height) && job_.width > 0 && job_.height > 0) {
        GtkPageSetup* setup = paper_setup(job_.width, job_.height, 0);
        gtk_print_operation_set_default_page_setup(op_, setup);
        g_object_unref(setup);
    }
    g_signal_connect(op_, "draw-page", G_CALLBACK(on_draw), this);
    g_signal_connect(op_, "done", G_CALLBACK(on_done), this);
    GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    if (!job_.file.empty()) {
        gtk_print_operation_set_export_filename(op_, job_.file.c_str());
        action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    }
    GError* error = nullptr;
    GtkPrintOperationResult result = gtk_print_operation_run(op_, action, parent_, &error);
    if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
        // If "done" has already reported the end, finish drops this second report.
        finish({"failed", error ? error->message : "the print operation failed"});
    }
    if (error) g_error_free(error);
}

void SheetPrint::on_draw(GtkPrintOperation* op, GtkPrintContext* context, int page, gpointer data) {
    auto* self = static_cast<SheetPrint*>(data);
    gtk_print_operation_set_defer_drawing(op);
    self->context_ = context;
    // Set before ask_, so an answer given from within that call already finds its page awaited.
    self->waiting_ = page;
    self->ask_(page);
}

std::string SheetPrint::deliver(const SheetImage& image) {
    if (!op_ || image.index != waiting_ || !context_) return "no sheet is awaited by that number";
    const std::size_t expected = std::size_t(image.pixels_wide) * std::size_t(image.pixels_high) * 4;
    // The product above is used only if both sizes are positive: 100 by 50 pixels need exactly
    // 20000 bytes. Writing !(w > 0) instead of w <= 0 also turns away NaN.
    if (image.pixels_wide <= 0 || image.pixels_high <= 0 || !image.rgba || image.rgba->size() != expected ||
        !(image.w > 0) || !(image.h > 0) || !std::isfinite(image.x) || !std::isfinite(image.y)) {
        return "the sheet's image does not match its size";
    }
    cairo_surface_t* picture = surface_of(image);
    cairo_t* cr = gtk_print_context_get_cairo_context(context_);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, gtk_print_context_get_width(context_), gtk_print_context_get_height(context_));
    cairo_clip(cr);
    cairo_translate(cr, image.x, image.y);
    // Maps pixels to points: 1200 pixels in a box 600 points wide scale by 0.5. The translation
    // comes first, so x and y themselves are not scaled.
    cairo_scale(cr, image.w / image.pixels_wide, image.h / image.pixels_high);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(picture);
    // Cleared before the page is finished, so that a next page drawn from within that call would
    // keep its own values.
    waiting_ = -1;
    context_ = nullptr;
    gtk_print_operation_draw_page_finish(op_);
    return {};
}

void SheetPrint::cancel(const std::string& reason) {
    if (!op_) return;
    // Stored before the cancel call, since on_done reads it to tell a failure from a plain stop.
    failure_ = reason;
    gtk_print_operation_cancel(op_);
    // A deferred page must still be finished for the operation to end.
    if (waiting_ >= 0) {
        waiting_ = -1;
        context_ = nullptr;
        gtk_print_operation_draw_page_finish(op_);
    }
}

void SheetPrint::on_done(GtkPrintOperation* op, GtkPrintOperationResult result, gpointer data) {
    auto* self = static_cast<SheetPrint*>(data);
    // The reason goes before GTK's result, which for a cancelled operation would read as
    // "cancelled".
    if (!self->failure_.empty()) return self->finish({"failed", self->failure_});
    if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
        GError* error = nullptr;
        gtk_print_operation_get_error(op, &error);
        SheetOutcome outcome{"failed", error ? error->message : "the print operation failed"};
        if (error) g_error_free(error);
        return self->finish(outcome);
    }
    self->finish({result == GTK_PRINT_OPERATION_RESULT_APPLY ? "done" : "cancelled", {}});
}

void SheetPrint::finish(const SheetOutcome& outcome) {
    if (!finished_) return;
    // A job that did not end in print leaves no file: what it wrote holds blank sheets.
    if (outcome.status != "done" && !job_.file.empty()) g_unlink(job_.file.c_str());
    // Emptied before the call, so a finish reached again from inside the callback returns at the
    // top.
    auto finished = std::move(finished_);
    finished_ = nullptr;
    finished(outcome);
}

}  // namespace webview
