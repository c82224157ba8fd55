// The suite's shared recent-files journal. Each suite application appends what it opens to
// <state>/recent/<app>.jsonl; <state>/recent/nexo.jsonl records the paths the user asked to
// forget; reading merges them into one newest-first list. Other suite programs read and write
// the same files at the same time without locks, so every line written here is byte-exact:
// compact JSON, keys in the order of the records below, UTF-8 unescaped, LF.
//
// Nothing is kept in memory between calls. Functions may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo-recent/rfc3339.hpp"
#include "tavo/result.hpp"

namespace tavo_recent {

namespace fs = std::filesystem;

// One opened document, as a log line and as an element of an application's local list.
// A record's path is its text; where the document's path is not UTF-8 the record also keeps
// the path's bytes as hex (tavo::kPathBytes, written after the other keys and ignored by older
// readers), and those bytes are what the record names.
struct RecentEntry {
    std::string app;         // the identifier of the log it belongs to
    std::string path;        // canonical_bytes of the document's path, U+FFFD for non-UTF-8
    std::string title;       // trimmed
    std::string opened;      // UTC RFC 3339, whole seconds, "Z"
    std::string path_bytes;  // hex of the canonical path's bytes when not UTF-8, else empty
    bool operator==(const RecentEntry&) const = default;
};

// One request to forget a path.
struct ForgetEntry {
    std::string path;
    std::string forget;      // UTC RFC 3339, whole seconds, "Z"
    std::string path_bytes;  // as in RecentEntry
};

// The path a record names: its kept bytes when it has them, else its text.
std::string path_of(const RecentEntry& entry);
std::string path_of(const ForgetEntry& entry);

// The unit of the merge inside read: an entry, the number of the log line it came from
// (counting every line of every application log in reading order), and its parsed time.
struct TimedRecent {
    RecentEntry entry;
    std::uint64_t sequence = 0;
    rfc3339::Instant opened;
};

enum class Records { files, folders };

struct AppId {
    std::string_view id;
    Records records;  // what a path recorded under this identifier must name
};

// The suite's applications, in the order read merges their logs (a later log wins a tie).
// "nexo" names the forget log and is therefore never an application identifier.
inline constexpr std::array<AppId, 7> kApps = {{
    {"scrivo", Records::files},      // documents
    {"calcolo", Records::files},     // spreadsheets
    {"lavagna", Records::files},     // presentations
    {"appunti", Records::files},     // notes
    {"tela", Records::files},        // drawings
    {"cartella", Records::folders},  // project folders
    {"ombra", Records::files},       // this application
}};
inline constexpr std::string_view kOmbra = "ombra";
inline constexpr std::string_view kForgetLog = "nexo.jsonl";

// A log that grows past kCompactAbove lines is rewritten with its kCompactKeep newest paths.
inline constexpr std::size_t kCompactAbove = 200;
inline constexpr std::size_t kCompactKeep = 50;

inline constexpr const char* kNoStateDir = "TavoStudio has no state directory for recent files";
inline constexpr const char* kInvalidDocument = "TavoStudio refused an invalid recent document";
inline constexpr const char* kInvalidForgetTime = "TavoStudio refused an invalid forget time";

// $XDG_STATE_HOME/tavostudio (when set and not empty), else $HOME/.local/state/tavostudio
// (when HOME is set and not empty), else none.
std::optional<fs::path> state_root();

// The path's canonical absolute form (symbolic links resolved) when it can be had, else the
// path as given.
std::string canonical_bytes(const fs::path& path);

// The names of a path's components, as views into it: empty and "." names dropped, ".." kept.
std::vector<std::string_view> path_names(std::string_view path);

// The form in which paths are compared, however a suite program spelled them: repeated "/"
// as one, "." components and trailing "/" dropped, a root or a leading "./" kept; ".." stays
// as it is, since it may cross a symbolic link. "/home//ann/./a.pdf/" gives "/home/ann/a.pdf".
std::string normal_form(std::string_view path);

// The lines of a file: cut after each LF, the LF and a CR right before it removed, a last
// line without LF kept. A missing or unreadable file gives none. Lines are raw bytes: one
// that is not UTF-8 (a torn write) fails to parse on its own and leaves the others alone.
std::vector<std::string> lines(const fs::path& file);
std::vector<std::string> lines_of(std::string_view text);

// A record as its log line, LF included.
std::string line_of(const RecentEntry& entry);
std::string line_of(const ForgetEntry& entry);

// A line read back: an object with the record's keys as strings (others ignored), else none.
std::optional<RecentEntry> parse_entry(std::string_view line);
std::optional<ForgetEntry> parse_forget(std::string_view line);

// Appends an entry for the document to the application's log (one write of the whole line)
// and compacts the log when it has grown past kCompactAbove lines. Fails with kNoStateDir,
// kInvalidDocument (identifier outside kApps, or a path that is not an existing regular file,
// or folder for the folder identifier; nothing written), or the system's error text.
tavo::Status record(std::string_view app, const fs::path& path, std::string_view title);
tavo::Status record_in(const fs::path& root, std::string_view app, const fs::path& path,
                       std::string_view title, std::int64_t now_seconds);

// Appends a forget line for the path to the forget log. Fails with kNoStateDir or the
// system's error text.
tavo::Status forget(const fs::path& path);
tavo::Status forget_in(const fs::path& root, const fs::path& path, std::int64_t now_seconds);

// The merged journal, newest first: one entry per path (normal_form of path_of; the latest
// time wins, a tie goes to the later line), without the paths forgotten at or after their
// time, a forget and an entry being of one path when those forms are equal. Lines that do not
// parse, have a bad time or a foreign app are skipped. Never fails.
std::vector<RecentEntry> read();
std::vector<RecentEntry> read_in(const fs::path& root);

// Rewrites a log with the newest entry of each of its kCompactKeep newest paths (told apart by
// normal_form of path_of), oldest first, through "<log>.<pid>.part", flushed and renamed over
// the log. A log with lines that hold no record (blank ones aside) is first kept beside
// (io::keep_beside; where that fails, the log is left as it is and its text answered) and,
// once rewritten, noted (io::note_set_aside).
tavo::Status compact_app_log(const fs::path& log);

}  // namespace tavo_recent
