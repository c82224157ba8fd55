// Printing: the page's own print through WebKit, and jobs of sheets the page draws.
#include "webview/printing.hpp"

#include <cmath>
#include <utility>

#include "webview/application.hpp"
#include "webview/channel.hpp"

namespace webview {

using nlohmann::json;

namespace {

// The error of a failed print, kept on the operation until "finished".
void on_print_failed(WebKitPrintOperation* op, GError* e, gpointer) {
    g_object_set_data_full(G_OBJECT(op), "ombra-error", g_strdup(e ? e->message : "the print failed"), g_free);
}

std::string finished(const std::string& status, const std::string& error) {
    return json{{"status", status}, {"error", error}}.dump();
}

}  // namespace

Printing::Printing(Window& window, Emit emit, bool automation)
    : window_(window), emit_(std::move(emit)), automation_(automation) {}

std::optional<Reply> Printing::operation(const std::string& op, const json& args) {
    if (op == "webview/print") {
        // Answered first: the print window runs its own loop until it is closed.
        struct Ask { Printing* self; double width, height, margin; };
        auto* ask = new Ask{this, args.value("width", 0.0), args.value("height", 0.0), args.value("margin", 0.0)};
        g_idle_add(+[](gpointer d) -> gboolean {
            std::unique_ptr<Ask> a(static_cast<Ask*>(d));
            a->self->print_page(a->width, a->height, a->margin);
            return G_SOURCE_REMOVE;
        }, ask);
    } else if (op == "webview/print-sheets") {
        if (sheets_) return Reply::refused(409, "a print job is already running");
        start_sheets({args.value("count", 0), args.value("width", 0.0), args.value("height", 0.0), {}});
    } else if (op == "webview/print-stop") {
        if (sheets_) sheets_->cancel(args.value("error", std::string()));
    } else if (op == "test/print-to-file" && automation_) {
        print_file_ = args.value("path", std::string());
    } else {
        return std::nullopt;
    }
    return Reply{};
}

// WebKit lays the pages out on the print operation's paper and margins, not by the page's
// rule, so the paper and margin the page tells are set on it.
void Printing::print_page(double width, double height, double margin) {
    WebKitPrintOperation* op = webkit_print_operation_new(WEBKIT_WEB_VIEW(window_.web_view()));
    if (std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0) {
        GtkPageSetup* setup = paper_setup(width, height, std::isfinite(margin) ? std::max(0.0, margin) : 0);
        webkit_print_operation_set_page_setup(op, setup);
        g_object_unref(setup);
    }
    g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
    g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer d) {
                         auto* error = static_cast<const char*>(g_object_get_data(G_OBJECT(op), "ombra-error"));
                         static_cast<Printing*>(d)->emit_("tavo://print-finished",
                                                          finished(error ? "failed" : "done", error ? error : ""));
                         g_object_unref(op);
                     }),
                     this);
    if (automation_ && !print_file_.empty()) {
        GtkPrintSettings* settings = gtk_print_settings_new();
        gtk_print_settings_set_printer(settings, "Print to File");
        gchar* uri = g_filename_to_uri(print_file_.c_str(), nullptr, nullptr);
        if (uri) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        webkit_print_operation_set_print_settings(op, settings);
        g_object_unref(settings);
        print_file_.clear();
        webkit_print_operation_print(op);
        return;
    }
    if (webkit_print_operation_run_dialog(op, GTK_WINDOW(window_.native())) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        emit_("tavo://print-finished", finished("cancelled", ""));
        g_object_unref(op);
    }
}

// The page answers each "tavo://print-sheet" with that sheet's image (webview/print-sheet).
void Printing::start_sheets(SheetJob job) {
    if (automation_ && !print_file_.empty()) job.file = std::exchange(print_file_, {});
    sheets_ = std::make_unique<SheetPrint>(
        GTK_WINDOW(window_.native()), std::move(job),
        [this](int index) { emit_("tavo://print-sheet", json{{"index", index}}.dump()); },
        [this](const SheetOutcome& end) {
            emit_("tavo://print-finished", finished(end.status, end.error));
            // The operation is let go of once its own signal has returned.
            g_idle_add(+[](gpointer d) -> gboolean {
                static_cast<Printing*>(d)->sheets_.reset();
                return G_SOURCE_REMOVE;
            }, this);
        });
    // Started after the answer: the print window may run a loop of its own.
    g_idle_add(+[](gpointer d) -> gboolean {
        auto* self = static_cast<Printing*>(d);
        if (self->sheets_ && !self->sheets_->running()) self->sheets_->run();
        return G_SOURCE_REMOVE;
    }, this);
}

void Printing::serve_sheet(WebKitURISchemeRequest* req, const tavo::Bytes& body) {
    Headers h = read_headers(req);
    auto number = [&h](const char* name) {
        auto it = h.find(name);
        return it == h.end() ? std::nan("") : g_ascii_strtod(it->second.c_str(), nullptr);
    };
    if (!sheets_) return finish_text(req, 409, "no print job is running");
    SheetImage image{int(number("tavo-sheet-index")), int(number("tavo-sheet-pixels-wide")),
                     int(number("tavo-sheet-pixels-high")), number("tavo-sheet-x"), number("tavo-sheet-y"),
                     number("tavo-sheet-w"), number("tavo-sheet-h"), &body};
    if (std::string why = sheets_->deliver(image); !why.empty()) {
        sheets_->cancel(why);
        return finish_text(req, 400, why);
    }
    finish_json(req, "null");
}

}  // namespace webview
