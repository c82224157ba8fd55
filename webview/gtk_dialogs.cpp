/*
 * Builds native file choosers and hands the chosen paths back to a caller that blocks. Both pick
 * methods pass show a function that makes the dialog, so that GTK is used on the main thread
 * alone. A call from another thread posts that function and waits on a promise, which the dialog's
 * response handler fulfils. A cancelled dialog comes back as an empty list.
 */
#include "webview/gtk_dialogs.hpp"

#include <future>

#include "webview/runtime.hpp"

namespace webview {

namespace {

using Paths = std::vector<std::filesystem::path>;

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
        // The chooser takes over the new filter's floating reference, so nothing is freed here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

Paths chosen(GtkFileChooser* chooser) {
    Paths out;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
        out.emplace_back(static_cast<char*>(f->data));
        // The caller owns both the strings and the list, so each name is freed once copied and the
        // list after the loop.
        g_free(f->data);
    }
    g_slist_free(files);
    return out;
}

// Shows the dialog on the main loop and waits for the answer. Called on the main thread it
// runs the dialog's own loop instead, so it never waits on itself.
Paths show(std::function<GtkFileChooserNative*()> make) {
    // Waiting on the future here would block the very loop that has to run the posted dialog.
    if (g_main_context_is_owner(g_main_context_default())) {
        GtkFileChooserNative* d = make();
        Paths out;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT)
            out = chosen(GTK_FILE_CHOOSER(d));
        g_object_unref(d);
        return out;
    }
    // Shared because a promise cannot be copied, while the posted function and the signal handler
    // both need it.
    auto answer = std::make_shared<std::promise<Paths>>();
    auto result = answer->get_future();
    post_main([make, answer] {
        GtkFileChooserNative* d = make();
        // The signal carries just a raw pointer, so this heap copy keeps the promise alive until
        // the response, whose handler deletes it.
        auto* slot = new std::shared_ptr<std::promise<Paths>>(answer);
        g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* nd, gint response, gpointer data) {
                             auto* slot = static_cast<std::shared_ptr<std::promise<Paths>>*>(data);
                             Paths out;
                             // The files are read before the dialog's reference is dropped below.
                             // Any response but accept still sets a value, or the caller would
                             // wait on.
                             if (response == GTK_RESPONSE_ACCEPT) out = chosen(GTK_FILE_CHOOSER(nd));
                             (*slot)->set_value(std::move(out));
                             delete slot;
                             g_object_unref(nd);
                         }),
                         slot);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    return result.get();
}

}  // namespace

std::vector<std::filesystem::path> GtkDialogs::pick_open(const OpenOptions& o) {
    GtkWindow* parent = parent_;
    // Options and parent are captured by value, so the function needs neither this object nor the
    // caller's reference when it runs.
    return show([o, parent] {
        GtkFileChooserNative* d = gtk_file_chooser_native_new(
            o.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        GtkFileChooser* c = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_select_multiple(c, o.multiple);
        if (o.folder) gtk_file_chooser_set_current_folder(c, o.folder->c_str());
        add_filters(c, o.filters);
        return d;
    });
}

std::optional<std::filesystem::path> GtkDialogs::pick_save(const SaveOptions& o) {
    GtkWindow* parent = parent_;
    auto paths = show([o, parent] {
        GtkFileChooserNative* d = gtk_file_chooser_native_new(
            o.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* c = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
        if (o.folder) gtk_file_chooser_set_current_folder(c, o.folder->c_str());
        if (!o.name.empty()) gtk_file_chooser_set_current_name(c, o.name.c_str());
        add_filters(c, o.filters);
        return d;
    });
    // Multiple selection is not turned on here, so the list holds one path at most.
    if (paths.empty()) return std::nullopt;
    return paths.front();
}

}  // namespace webview
