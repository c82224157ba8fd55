/*
 * Asks the user for files to open or a place to save, and turns the chosen paths into sources.
 * pick and pick_destination follow the same path: get the dialogs from the app, start in the
 * remembered folder, offer filters, remember the choice, then call source_of. The folder memory is
 * the one piece of changeable shared state, and a mutex guards it.
 */
#include "pick.hpp"

#include "tavo-platform/file_dialog.hpp"

#include <mutex>

#include "webview/dialogs.hpp"

namespace tavoombra {

namespace {

// Held while the functions in `memory` run, so they must not call set_folder_memory or open a
// dialog through this code: the mutex is not recursive and the thread would block itself.
std::mutex memory_mutex;
// The desktop's remembered folder unless a test puts its own in place.
FolderMemory memory{tavo_platform::file_dialog::dialog_folder,
                    tavo_platform::file_dialog::remember_folder_of};

std::optional<std::filesystem::path> start_folder() {
    std::lock_guard lock(memory_mutex);
    // An empty function means no memory, and the dialog is then given no starting folder.
    return memory.start ? memory.start() : std::nullopt;
}

void remember(const std::filesystem::path& chosen) {
    std::lock_guard lock(memory_mutex);
    if (memory.remember) memory.remember(chosen);
}

std::vector<webview::FileFilter> dialog_filters(const std::vector<Filter>& filters) {
    std::vector<webview::FileFilter> out;
    for (const auto& f : filters) {
        webview::FileFilter d{f.label, {}};
        // Extensions are stored without a dot: "pdf" becomes "*.pdf", while a lone "*" stays as it
        // is and matches names without an extension too.
        for (const auto& ext : f.extensions) d.patterns.push_back(ext == "*" ? "*" : "*." + ext);
        out.push_back(std::move(d));
    }
    return out;
}

// Both letter cases of each extension, lower first.
std::vector<std::string> both_cases(std::initializer_list<std::string_view> extensions) {
    std::vector<std::string> out;
    for (auto ext : extensions) {
        std::string upper(ext);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.emplace_back(ext);
        out.push_back(std::move(upper));
    }
    return out;
}

}  // namespace

const std::vector<Filter>& open_filters() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A new format has to be added to `all` as well as to its own filter, or the
    // first filter hides it.
    static const std::vector<Filter> filters = [] {
        const auto pdf = both_cases({"pdf"});
        const auto books = both_cases({"epub", "fb2", "fbz", "mobi", "azw", "azw3", "prc"});
        const auto comics = both_cases({"cbz"});
        const auto xps = both_cases({"xps", "oxps"});
        // Markdown has no filter of its own, but no supported file may be hidden by the first.
        const auto markdown = both_cases({"md", "mkd", "mdown", "markdown"});
        std::vector<std::string> all = pdf;
        for (const auto* more : {&books, &comics, &xps, &markdown})
            all.insert(all.end(), more->begin(), more->end());
        return std::vector<Filter>{{"Documents and books", all}, {"PDF documents", pdf},
                                   {"E-books", books},           {"Comic books", comics},
                                   {"XPS documents", xps},       {"All files", {"*"}}};
    }();
    return filters;
}

// Goes by what follows the last dot, in any ASCII letter case: "Book.EPUB" gives the EPUB filter.
// A name without a dot, or with an unlisted extension, falls through to PDF.
Filter save_filter(std::string_view name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "fb2" || ext == "fbz") return {"FictionBook books", {"fb2", "fbz"}};
    if (ext == "azw" || ext == "prc" || ext == "mobi" || ext == "azw3") {
        return {"Kindle books", {"mobi", "azw3", "azw", "prc"}};
    }
    if (ext == "cbz") return {"Comic books", {"cbz"}};
    if (ext == "xps" || ext == "oxps") return {"XPS documents", {"xps", "oxps"}};
    if (ext == "epub") return {"EPUB books", {"epub"}};
    if (ext == "json") return {"Annotations", {"json"}};
    return {"PDF documents", {"pdf"}};
}

// Replaces both functions under one lock, so no caller sees the start of one memory paired with
// the other half of another.
void set_folder_memory(FolderMemory m) {
    std::lock_guard lock(memory_mutex);
    memory = std::move(m);
}

// A cancelled dialog is a success with an empty list, not a failure. Paths for which source_of
// gives nothing are left out, so the list can be shorter than the selection.
tavo::Result<std::vector<files::Source>> pick(App& app, bool multiple) {
    auto* dialogs = app.dialogs();
    if (!dialogs) return tavo::fail(kNoDialogAnswer);
    webview::OpenOptions options;
    options.title = "Open";
    options.folder = start_folder();
    options.filters = dialog_filters(open_filters());
    options.multiple = multiple;
    const auto chosen = dialogs->pick_open(options);
    // Done before the paths become sources, so the folder is remembered even if none of them does.
    if (!chosen.empty()) remember(chosen.front());
    std::vector<files::Source> sources;
    for (const auto& path : chosen) {
        if (auto source = source_of(path)) sources.push_back(std::move(*source));
    }
    return sources;
}

// Has three results: a failure, an empty optional when the user cancels, or the chosen source.
// Callers must test both layers.
tavo::Result<std::optional<files::Source>> pick_destination(App& app, std::string_view title,
                                                            std::string_view suggested_name) {
    auto* dialogs = app.dialogs();
    if (!dialogs) return tavo::fail(kNoDialogAnswer);
    webview::SaveOptions options;
    options.title = std::string(title);
    options.folder = start_folder();
    options.name = std::string(suggested_name);
    options.filters = dialog_filters({save_filter(suggested_name)});
    const auto chosen = dialogs->pick_save(options);
    if (!chosen) return std::optional<files::Source>();
    remember(*chosen);
    auto source = source_of(*chosen);
    // Unlike in pick, a path without a source is an error: it was the only choice, and dropping it
    // would look like a cancelled dialog.
    if (!source) return tavo::fail(kUnwritablePlace);
    return std::optional<files::Source>(std::move(*source));
}

}  // namespace tavoombra
