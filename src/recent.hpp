// This application's start-page rows, built afresh on every call from the suite's journal
// (tavo_recent) and the local list recent.json, which holds documents without a file-system
// path (content addresses). Row keys are stable across runs: the page keeps pins and reading
// positions under them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "command.hpp"
#include "tavo-recent/journal.hpp"
#include "tavo/result.hpp"

namespace tavoombra::recent {

namespace fs = std::filesystem;
using tavo_recent::RecentEntry;

inline constexpr std::size_t kMaxRows = 30;  // rows shown, and entries kept in recent.json
inline constexpr std::size_t kAllRows = std::numeric_limits<std::size_t>::max();
inline constexpr const char* kNotInList = "that file is not in the recent list";

// One start-page row, sent to the page with its keys in this order.
struct RecentPdf {
    std::string key;     // "r" and 16 lowercase hex digits: key of the path
    std::string name;    // display name
    std::string place;   // display folder; empty for a content address
    std::string opened;  // the entry's time text, unchanged
    bool missing = false;
};
nlohmann::ordered_json to_json(const RecentPdf& row);

// A row with the path it stands for; only the RecentPdf reaches the page.
struct Row {
    std::string path;  // the entry's path_of: its bytes where the journal kept them
    RecentPdf pdf;
};

// "r" and the SipHash-1-3 (zero key) of the path's components, each hashed without its
// separators, followed by their rotated length sum; repeated or trailing "/" and "."
// components after a separator change nothing, ".." is hashed as it stands.
std::string key(std::string_view path);

// The display folder of a path: its parent, with a leading HOME shown as "~". The first form
// reads HOME from the environment; a null home means HOME is unset.
std::string place(std::string_view path);
std::string place(std::string_view path, const char* home);

// The path's last component (ill-formed UTF-8 as U+FFFD), or the whole path without one.
std::string display_name(std::string_view path);

// True for "content://" addresses of at least 10 bytes, which this platform never opens.
bool content_address(std::string_view path);

// Whether a row's document can be found: a regular file (links followed); never a content
// address.
bool present(const std::string& path);

using Present = std::function<bool(const std::string& path)>;

// The rows of this application's entries, newest "opened" text first (a stable sort, so the
// journal's order breaks ties), one per path by components, at most limit. Without a
// presence test no row is missing.
std::vector<Row> rows(const std::vector<RecentEntry>& entries, const Present& present,
                      std::size_t limit = kMaxRows);

// The path of the first row with exactly this key, or kNotInList.
tavo::Result<std::string> find(const std::vector<Row>& rows, std::string_view key);

// How recent.json is replaced whole: the documents' safe writer (save::safe_write).
using Writer = std::function<tavo::Status(const fs::path& file, std::string_view bytes)>;

// The local list; empty when the file is missing, unreadable or not an array of entries.
std::vector<RecentEntry> local_read(const fs::path& file);
// The list as one compact JSON array through the writer, whose error text is returned.
tavo::Status local_write(const fs::path& file, const std::vector<RecentEntry>& entries,
                         const Writer& write);
// Puts the address first (app "ombra", title as given, opened = now in UTC, 1970 when the
// clock is earlier), once, and keeps kMaxRows entries.
tavo::Status local_record(const fs::path& file, std::string_view address, std::string_view title,
                          const Writer& write,
                          std::int64_t now_seconds = tavo_recent::rfc3339::now_seconds());
// Removes every entry of the address; the list is written even when nothing went.
tavo::Status local_forget(const fs::path& file, std::string_view address, const Writer& write);

// What the commands need of the documents subsystem and the pickers, wired at start-up.
struct Documents {
    // Files::grant_all of the paths in the call's injected `files` state: the Choice as JSON
    // {"opened": [...], "refused": [...]}.
    std::function<nlohmann::ordered_json(command::Args& args,
                                         const std::vector<std::string>& paths)>
        grant_all;
    // The open dialog for one document (pick with multiple = false): the chosen paths, empty
    // when cancelled, or the dialog's error text. Called on a worker thread.
    std::function<tavo::Result<std::vector<std::string>>(App& app)> pick_one;
    Writer write;
};

// recent_pdfs, open_recent_pdf, locate_recent_pdf, forget_recent_pdf, clear_recent_pdfs.
command::Table commands(Documents documents);

}  // namespace tavoombra::recent

namespace tavoombra {

// The merged journal followed by the local list (the journal alone when the data directory
// is unknown).
std::vector<recent::RecentEntry> recent_entries(const App& app);

// <data>/recent.json, or the data-directory lookup's error text.
tavo::Result<std::filesystem::path> local_recent(const App& app);

// Forgets a path in the journal, or a content address in the local list.
tavo::Status forget_recent(const App& app, std::string_view path, const recent::Writer& write);

}  // namespace tavoombra
