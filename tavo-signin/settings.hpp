// The application's settings file, settings.json in its config directory: one JSON object
// written pretty (two-space indent, the members of every object in byte order of their keys,
// no final newline, mode 0600). Keys this program does not know survive every rewrite.
//
// Readers take no lock: the file is only ever replaced by a rename. Every rewrite in the
// process is serialised by one lock, so changes to different keys made at the same time all
// land; another process writing the file at the same moment can still lose one of two.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo-recent/io.hpp"
#include "tavo/result.hpp"
#include "webview/app.hpp"

namespace tavo_signin::settings {

namespace fs = std::filesystem;

// Key to value, in byte order of the keys.
using Map = nlohmann::json::object_t;

inline constexpr const char* kNotAvailable = "That setting is not available to the window.";
inline constexpr const char* kOnlySecure = "Only a secure web address can be opened";
inline constexpr std::string_view kPagePrefix = "ui.";
inline constexpr std::size_t kPageKeyMin = 4;  // bytes, the prefix included
inline constexpr std::size_t kPageKeyMax = 67;
// The largest settings file read or written: far past what the settings hold. A larger file is
// left as it is and never parsed (that would hold every reader for seconds): reads find no
// settings in it, and the page's reads and every rewrite refuse with too_large().
inline constexpr std::uintmax_t kMaxFile = 8u << 20;  // 8 MiB

// <config>/settings.json; the folder is created with its parents. Fails with "Failed to
// resolve app config dir: {}" or "Failed to create app config dir: {}".
tavo::Result<fs::path> settings_path(const webview::App& app);

// The file's object; empty when it is missing, unreadable, past kMaxFile, not JSON or not an
// object. Never fails.
Map read_at(const fs::path& path);
Map read(const webview::App& app);

// The value of a key, or null when absent.
nlohmann::json get(const webview::App& app, std::string_view key);

// Sets a key (a null value removes it) by a rewrite of the file.
tavo::Status set(const webview::App& app, std::string_view key, nlohmann::json value);
tavo::Status set_at(const fs::path& path, std::string_view key, nlohmann::json value);

// One rewrite: under the process-wide lock, reads the file, applies the change to the whole
// map and replaces the file through "settings.json.<pid>-<n>.part" (created new with mode
// 0600, flushed, renamed; the folder is not flushed). A file that exists but is not a JSON
// object is first kept beside as "settings.json.bad-<unix seconds>" (mode 0600, see
// tavo_recent::io::keep_beside) and noted once the rewrite is done (io::note_set_aside); a
// file that cannot be read at all refuses the rewrite. A failed rewrite leaves the file as it was and
// answers the system's error text.
// A file past kMaxFile refuses the rewrite with too_large(); a change that would make the file
// larger than kMaxFile with "The settings would be larger than 8 MiB, so the change was not
// stored."
using Change = std::function<void(Map&)>;
tavo::Status update_at(const fs::path& path, const Change& change);

// Sets a file that exists and holds no settings aside at once (a rewrite without a change,
// leaving "{}"); a missing, unreadable or good file, or one past kMaxFile, is left alone.
tavo::Status set_aside_if_bad(const fs::path& path);

// The sentence that tells the person of a state file set aside: the file's path and the name
// of the old copy. Settings files and the recent-files journal have each their own.
std::string set_aside_note(const tavo_recent::io::SetAside& aside);

// The sentences of every state file set aside since the last call (io::take_set_aside).
std::vector<std::string> take_set_aside_notes();

// The temporary file the next rewrite of path will create (tests use it to stage a leftover).
fs::path next_temporary(const fs::path& path);

// The window allow-list. Readable: uiTheme, titlebar, viewPrefs, accountName, accountSite,
// accountState, accountCache and every page key ("ui." and at least one of [A-Za-z0-9._-],
// 4 to 67 bytes). Writable: the same without accountSite. Exact, case-sensitive, untrimmed.
bool window_may_read(std::string_view key);
bool window_may_write(std::string_view key);

// "The settings file {path} is larger than 8 MiB, …": the refusal of a file past kMaxFile.
std::string too_large(const fs::path& path);

// get and set for the page; a key outside the allow-list fails with kNotAvailable, and a
// settings file past kMaxFile with too_large().
tavo::Result<nlohmann::json> window_get(const webview::App& app, std::string_view key);
tavo::Status window_set(const webview::App& app, std::string_view key, nlohmann::json value);

// Hands a trimmed "https://", "http://" or "mailto:" address (scheme in any case) to
// xdg-open as its one argument, without a shell and without waiting for it. Anything else
// fails with kOnlySecure; a program that cannot be started with "Could not open the
// browser: {}".
tavo::Status open_in_browser(std::string_view address);

// The remembered account name: accountName, else accountState's name, else the part of its
// username before "@", each trimmed and not empty; else none.
std::optional<std::string> cached_account_name_in(const Map& map);

}  // namespace tavo_signin::settings
