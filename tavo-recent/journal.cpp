/*
 * Keeps recent documents as one JSON-lines log per application plus one log of forget requests,
 * all below the state folder. Recording canonicalises a path and appends it as one line;
 * forgetting appends a timed line and deletes nothing. Reading parses the logs afresh, keeps the
 * latest entry of each path and only then drops those a forget covers. The functions share no
 * state but the files, and normal_form decides in merging, forgetting and compacting whether two
 * spellings are one path.
 */
#include "tavo-recent/journal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "tavo-recent/io.hpp"
#include "tavo/path_bytes.hpp"
#include "tavo/utf8.hpp"

namespace tavo_recent {

namespace {

namespace utf8 = tavo::utf8;

using ordered = nlohmann::ordered_json;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

const AppId* find_app(std::string_view id) {
    for (const auto& a : kApps)
        if (a.id == id) return &a;
    return nullptr;
}

bool names_kind(const fs::path& path, Records kind) {
    std::error_code ec;  // status follows symbolic links
    auto st = fs::status(path, ec);
    if (ec) return false;
    return kind == Records::folders ? fs::is_directory(st) : fs::is_regular_file(st);
}

fs::path recent_dir(const fs::path& root) { return root / "recent"; }

fs::path app_log(const fs::path& root, std::string_view app) {
    return recent_dir(root) / (std::string(app) + ".jsonl");
}

// ordered_json keeps keys in insertion order, where plain nlohmann::json would sort them. dump
// throws on strings that are not UTF-8, hence the utf8::lossy in recorded and record_in.
std::string compact(const ordered& j) { return j.dump() + "\n"; }

// A record's line, with the path's bytes after the other keys when it keeps them.
std::string compact(ordered j, const std::string& path_bytes) {
    if (!path_bytes.empty()) j[tavo::kPathBytes] = path_bytes;
    return compact(j);
}

// The canonical path as a record holds it: its text and, where that lost some, its bytes.
struct Recorded {
    std::string text;
    std::string bytes;
};

Recorded recorded(const fs::path& path) {
    const std::string raw = canonical_bytes(path);
    return {utf8::lossy(raw), tavo::bytes_beyond_text(raw)};
}

// The JSON object of a line, or null. Lines that are not UTF-8 never reach the parser.
nlohmann::json object_of(std::string_view line) {
    if (!utf8::valid(line)) return nullptr;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return nullptr;
    return j;
}

// Leaves out untouched when the key is absent or not a string, so the optional path bytes stay
// empty in the parsed record.
bool string_at(const nlohmann::json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::string lines_text(const std::vector<RecentEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += line_of(e);
    return out;
}

tavo::Status append_to(const fs::path& folder, const fs::path& log, std::string_view line) {
    if (auto made = io::make_folder(folder); !made) return made;
    return io::append(log, line);
}

}  // namespace

std::optional<fs::path> state_root() {
    if (const char* xdg = env("XDG_STATE_HOME")) return fs::path(xdg) / "tavostudio";
    // An empty HOME would put the journal below the working folder.
    if (const char* home = env("HOME")) return fs::path(home) / ".local/state" / "tavostudio";
    return std::nullopt;
}

// fs::canonical needs the path to exist. A document deleted before it is forgotten therefore keeps
// the spelling given, and its forget line matches an entry only if that spelling has the same
// normal form.
std::string canonical_bytes(const fs::path& path) {
    std::error_code ec;
    fs::path c = fs::canonical(path, ec);
    return ec ? path.native() : c.native();
}

std::string path_of(const RecentEntry& e) { return tavo::recorded_path(e.path, e.path_bytes); }
std::string path_of(const ForgetEntry& e) { return tavo::recorded_path(e.path, e.path_bytes); }

std::vector<std::string_view> path_names(std::string_view path) {
    std::vector<std::string_view> names;
    for (std::size_t start = 0; start <= path.size();) {
        // min turns npos into the end of the path; without it start would wrap to 0 and the loop
        // would never end. For "/a//b" the pieces are "", "a", "" and "b", then start is 6, past
        // the size of 5.
        std::size_t slash = std::min(path.find('/', start), path.size());
        std::string_view name = path.substr(start, slash - start);
        if (!name.empty() && name != ".") names.push_back(name);
        start = slash + 1;
    }
    return names;
}

std::string normal_form(std::string_view path) {
    std::string out = !path.empty() && path.front() == '/'       ? "/"
                      : path == "." || path.substr(0, 2) == "./" ? "./"
                                                                 : "";
    // The prefix already ends in its slash, so a separator is added only from the second name on:
    // "//a/b" gives "/a/b", "/" stays "/", and "./a" stays apart from "a".
    const std::size_t lead = out.size();
    for (auto name : path_names(path)) {
        if (out.size() > lead) out.push_back('/');
        out.append(name);
    }
    return out;
}

std::vector<std::string> lines(const fs::path& file) {
    auto whole = io::read_whole(file);
    if (!whole) return {};
    return lines_of(*whole);
}

std::vector<std::string> lines_of(std::string_view rest) {
    std::vector<std::string> out;
    while (!rest.empty()) {
        std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // A CR is cut only where an LF ended the line: "a\r\nb\r" gives "a" and "b\r".
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.emplace_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return out;
}

std::string line_of(const RecentEntry& e) {
    return compact(
        ordered{{"app", e.app}, {"path", e.path}, {"title", e.title}, {"opened", e.opened}},
        e.path_bytes);
}

std::string line_of(const ForgetEntry& e) {
    return compact(ordered{{"path", e.path}, {"forget", e.forget}}, e.path_bytes);
}

std::optional<RecentEntry> parse_entry(std::string_view line) {
    auto j = object_of(line);
    RecentEntry e;
    if (j.is_null() || !string_at(j, "app", e.app) || !string_at(j, "path", e.path) ||
        !string_at(j, "title", e.title) || !string_at(j, "opened", e.opened))
        return std::nullopt;
    string_at(j, tavo::kPathBytes, e.path_bytes);
    return e;
}

std::optional<ForgetEntry> parse_forget(std::string_view line) {
    auto j = object_of(line);
    ForgetEntry e;
    if (j.is_null() || !string_at(j, "path", e.path) || !string_at(j, "forget", e.forget))
        return std::nullopt;
    string_at(j, tavo::kPathBytes, e.path_bytes);
    return e;
}

tavo::Status record(std::string_view app, const fs::path& path, std::string_view title) {
    auto root = state_root();
    if (!root) return tavo::fail(kNoStateDir);
    return record_in(*root, app, path, title, rfc3339::now_seconds());
}

tavo::Status record_in(const fs::path& root, std::string_view app, const fs::path& path,
                       std::string_view title, std::int64_t now_seconds) {
    const std::string opened = rfc3339::utc_text(now_seconds);
    const AppId* id = find_app(app);
    // The time is parsed back because parse takes exactly four year digits: a line from the year
    // 10000 would be written and then skipped by read_in. These checks precede the first write, so
    // a refusal leaves no folder or log behind.
    if (!id || !names_kind(path, id->records) || !rfc3339::parse(opened))
        return tavo::fail(kInvalidDocument);
    auto [text, bytes] = recorded(path);
    RecentEntry entry{std::string(app), std::move(text),
                      std::string(utf8::trim(utf8::lossy(title))), opened, std::move(bytes)};
    const fs::path log = app_log(root, app);
    if (auto appended = append_to(recent_dir(root), log, line_of(entry)); !appended)
        return appended;
    // A log of 201 lines shrinks to 50 at most, so at least 151 more must arrive before the next
    // rewrite. A failure here is returned although the entry is already in the log.
    if (lines(log).size() > kCompactAbove) return compact_app_log(log);
    return {};
}

tavo::Status forget(const fs::path& path) {
    auto root = state_root();
    if (!root) return tavo::fail(kNoStateDir);
    return forget_in(*root, path, rfc3339::now_seconds());
}

tavo::Status forget_in(const fs::path& root, const fs::path& path, std::int64_t now_seconds) {
    const std::string when = rfc3339::utc_text(now_seconds);
    if (!rfc3339::parse(when)) return tavo::fail(kInvalidForgetTime);
    auto [text, bytes] = recorded(path);
    ForgetEntry entry{std::move(text), when, std::move(bytes)};
    return append_to(recent_dir(root), recent_dir(root) / kForgetLog, line_of(entry));
}

tavo::Status compact_app_log(const fs::path& log) {
    const std::string whole = io::read_whole(log).value_or(std::string());
    const auto all = lines_of(whole);
    // Lines that hold no record are dropped: the log as it was is kept beside first.
    const bool damaged = std::any_of(all.begin(), all.end(), [](const std::string& line) {
        return !utf8::trim(line).empty() && !parse_entry(line);
    });
    std::optional<fs::path> aside;
    if (damaged) {
        auto kept = io::keep_beside(log, whole);
        if (!kept) return kept.failure();
        aside = std::move(*kept);
    }
    std::vector<RecentEntry> kept;
    std::unordered_set<std::string> seen;
    // Walking backwards meets the newest line of each path first; age here is the place in the
    // log, not the opened time. Lines a, b, a are collected as a, b, and the reversal below writes
    // b, a, so the newest stays last for the next compaction.
    for (auto it = all.rbegin(); it != all.rend() && kept.size() < kCompactKeep; ++it) {
        auto entry = parse_entry(*it);
        if (entry && seen.insert(normal_form(path_of(*entry))).second)
            kept.push_back(std::move(*entry));
    }
    std::reverse(kept.begin(), kept.end());
    fs::path temp = log;
    temp += "." + std::to_string(::getpid()) + ".part";
    auto written = io::write_then_rename(temp, log, lines_text(kept));
    // Noted only once the rename has succeeded: until then the damaged log is still in place and
    // nothing was replaced.
    if (written && aside) io::note_set_aside({io::SetAside::Holds::recent_files, log, *aside});
    return written;
}

std::vector<RecentEntry> read() {
    auto root = state_root();
    if (!root) return {};
    return read_in(*root);
}

std::vector<RecentEntry> read_in(const fs::path& root) {
    std::map<std::string, TimedRecent> merged;
    std::uint64_t sequence = 0;
    for (const auto& app : kApps) {
        for (const auto& line : lines(app_log(root, app.id))) {
            // Counted before any line is skipped and carried on across the logs, so no two entries
            // share a number and a larger one was read later.
            ++sequence;
            auto entry = parse_entry(line);
            if (!entry) continue;
            auto when = rfc3339::parse(entry->opened);
            if (!when || entry->app != app.id) continue;
            // fresh tells a new path from one that must be compared. Times are compared parsed,
            // not as text, since a line may carry an offset or a fraction that would sort wrongly
            // as a string.
            auto [it, fresh] = merged.try_emplace(normal_form(path_of(*entry)));
            TimedRecent& kept = it->second;
            if (fresh || *when > kept.opened || (*when == kept.opened && sequence > kept.sequence))
                kept = TimedRecent{std::move(*entry), sequence, *when};
        }
    }
    std::map<std::string, rfc3339::Instant> forgotten;
    for (const auto& line : lines(recent_dir(root) / kForgetLog)) {
        auto f = parse_forget(line);
        auto when = f ? rfc3339::parse(f->forget) : std::nullopt;
        if (!when) continue;
        auto [it, fresh] = forgotten.try_emplace(normal_form(path_of(*f)), *when);
        if (!fresh && *when > it->second) it->second = *when;
    }
    std::vector<TimedRecent> shown;
    for (auto& [path, t] : merged) {
        auto f = forgotten.find(path);
        // Strictly later only: after a forget at 10:00:05Z, an entry of 10:00:05Z stays hidden and
        // one of 10:00:06Z brings the path back.
        if (f == forgotten.end() || f->second < t.opened) shown.push_back(std::move(t));
    }
    std::sort(shown.begin(), shown.end(), [](const TimedRecent& a, const TimedRecent& b) {
        if (a.opened != b.opened) return a.opened > b.opened;
        return a.sequence > b.sequence;
    });
    std::vector<RecentEntry> out;
    out.reserve(shown.size());
    for (auto& t : shown) out.push_back(std::move(t.entry));
    return out;
}

}  // namespace tavo_recent
