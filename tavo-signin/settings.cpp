/*
 * Loads, changes and replaces the JSON settings file, with the window's access rules in front of
 * it. Reads go through read_at, which turns a failure into an empty map. Changes go through
 * update_at, which holds one process-wide mutex while it reads the file, applies the change in
 * memory, checks the size, keeps a file without settings aside and renames a new one into place.
 * An unreadable file thus looks empty to a reader but stops a rewrite, so its contents are not
 * overwritten.
 */
#include "tavo-signin/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "tavo-platform/child.hpp"
#include "tavo-recent/io.hpp"
#include "tavo-recent/rfc3339.hpp"
#include "tavo/utf8.hpp"


namespace tavo_signin::settings {

namespace {

namespace io = tavo_recent::io;
using tavo::utf8::trim;

constexpr mode_t kPrivate = 0600;
static_assert(kMaxFile == 8u << 20, "the refusals of a large settings file say 8 MiB");

// Both statics of every rewrite: the lock held from the read to the final permission
// change, and the counter that numbers temporary files.
struct UpdateAt {
    // std::mutex is not recursive: a Change that itself calls set_at or update_at would lock it
    // twice on one thread, which is undefined behaviour and usually hangs.
    static std::mutex& writing() {
        static std::mutex m;
        return m;
    }
    static std::atomic<std::uint64_t>& count() {
        static std::atomic<std::uint64_t> c{0};
        return c;
    }
};

tavo::Failure system_failure(int err) { return tavo::fail(std::strerror(err)); }

fs::path temporary_for(const fs::path& path, std::uint64_t n) {
    // replace_extension swaps .json for the new ending, so settings.json becomes
    // settings.json.4242-0.part for process 4242 and number 0. The file stays in the same folder
    // because rename cannot cross file systems.
    fs::path temp = path;
    return temp.replace_extension("json." + std::to_string(::getpid()) + "-" + std::to_string(n) +
                                  ".part");
}

// The file as the rewrite finds it.
struct Found {
    Map map;
    std::optional<std::string> bad;  // bytes of a file that exists but holds no object
};

std::optional<Map> object_in(std::string_view text) {
    // With exceptions off, broken JSON comes back as a discarded value, which is_object refuses
    // along with arrays, numbers and null.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return j.get<Map>();
}

// Told by the file's size, so that such a file is never read.
bool past_limit(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uintmax_t>(st.st_size) > kMaxFile;
}

tavo::Result<Found> find_for_rewrite(const fs::path& path) {
    if (past_limit(path)) return tavo::fail(too_large(path));
    bool missing = false;
    auto text = io::read_file(path, &missing);
    // Only a missing file counts as empty settings. Any other read error refuses, since a rewrite
    // from an empty map would drop the stored keys.
    if (!text && missing) return Found{};
    if (!text)
        return tavo::fail("The settings file could not be read (" + text.error() +
                          "), so it was left unchanged.");
    if (auto map = object_in(*text)) return Found{std::move(*map), std::nullopt};
    return Found{{}, std::move(*text)};
}

// Keeps the bytes of a file that holds no settings beside it before it is replaced.
tavo::Result<fs::path> keep_bad(const fs::path& path, std::string_view bytes) {
    auto kept = io::keep_beside(path, bytes);
    if (!kept)
        return tavo::fail("The settings file holds no settings and could not be kept aside (" +
                          kept.error() + "), so it was left unchanged.");
    return kept;
}

tavo::Result<std::string> pretty(const Map& map) {
    try {
        // dump throws on a string that is not valid UTF-8; the catch turns that into a failure
        // before the file is touched.
        return nlohmann::json(map).dump(2);
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
}

tavo::Status replace(const fs::path& path, std::string_view bytes) {
    // fetch_add uses up the number even when the write fails, so the next try takes a new name
    // instead of meeting the same leftover.
    const fs::path temp = temporary_for(path, UpdateAt::count().fetch_add(1));
    // A leftover of the same name is not ours to remove: the rewrite just fails.
    bool exists = false;
    if (auto written = io::write_new_private(temp, bytes, &exists); !written) return written;
    // rename swaps the file in one step: a reader, which takes no lock, opens either the old file
    // or the complete new one.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int err = errno;
        ::unlink(temp.c_str());
        return system_failure(err);
    }
    ::chmod(path.c_str(), kPrivate);
    return {};
}

constexpr std::array<std::string_view, 7> kReadable = {"uiTheme",     "titlebar",    "viewPrefs",
                                                       "accountName", "accountSite", "accountState",
                                                       "accountCache"};

bool page_key(std::string_view key) {
    // The shortest key is the prefix and one character, the longest the prefix and 64: "ui." is
    // refused at 3 bytes, "ui.a" passes at 4.
    if (key.size() < kPageKeyMin || key.size() > kPageKeyMax) return false;
    if (key.substr(0, kPagePrefix.size()) != kPagePrefix) return false;
    for (char c : key.substr(kPagePrefix.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

std::optional<std::string> trimmed_text(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    std::string t(trim(it->get_ref<const std::string&>()));
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

tavo::Result<fs::path> settings_path(const webview::App& app) {
    const fs::path& dir = app.config_dir();
    if (dir.empty())
        return tavo::fail(
            "Failed to resolve app config dir: the application has no config directory");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return tavo::fail("Failed to create app config dir: " + ec.message());
    return dir / "settings.json";
}

Map read_at(const fs::path& path) {
    if (past_limit(path)) return {};
    auto text = io::read_whole(path);
    if (!text) return {};
    return object_in(*text).value_or(Map{});
}

Map read(const webview::App& app) {
    auto path = settings_path(app);
    if (!path) return {};
    return read_at(*path);
}

nlohmann::json get(const webview::App& app, std::string_view key) {
    const Map map = read(app);
    auto it = map.find(key);
    return it == map.end() ? nlohmann::json() : it->second;
}

tavo::Status set(const webview::App& app, std::string_view key, nlohmann::json value) {
    auto path = settings_path(app);
    if (!path) return path.failure();
    return set_at(*path, key, std::move(value));
}

tavo::Status set_at(const fs::path& path, std::string_view key, nlohmann::json value) {
    // value can be moved out because update_at runs the change at most once.
    return update_at(path, [&](Map& map) {
        if (value.is_null())
            map.erase(std::string(key));
        else
            map[std::string(key)] = std::move(value);
    });
}

tavo::Status update_at(const fs::path& path, const Change& change) {
    // Taken before the read: if two threads both read {} and then stored uiTheme and titlebar, the
    // later rename would drop the earlier key.
    std::lock_guard lock(UpdateAt::writing());
    auto found = find_for_rewrite(path);
    if (!found) return found.failure();
    try {
        change(found->map);
    } catch (const std::exception& e) {
        return tavo::fail(std::string("The settings change failed: ") + e.what());
    }
    auto bytes = pretty(found->map);
    if (!bytes) return bytes.failure();
    // Checked before keep_bad, so a refused change leaves no copy behind. Exactly 8388608 bytes
    // still pass.
    if (bytes->size() > kMaxFile)
        return tavo::fail("The settings would be larger than 8 MiB, so the change was not stored.");
    std::optional<fs::path> kept;
    // The old bytes must be stored aside before replace, because the rename does away with the
    // original. If keeping them fails, nothing is replaced.
    if (found->bad) {
        auto aside = keep_bad(path, *found->bad);
        if (!aside) return aside.failure();
        kept = std::move(*aside);
    }
    auto replaced = replace(path, *bytes);
    // When replace fails the bad file is still in place, so no note is queued, though the copy
    // stays.
    if (replaced && kept) io::note_set_aside({io::SetAside::Holds::settings, path, std::move(*kept)});
    return replaced;
}

tavo::Status set_aside_if_bad(const fs::path& path) {
    if (past_limit(path)) return {};
    bool missing = false;
    auto text = io::read_file(path, &missing);
    if (!text || object_in(*text)) return {};
    // update_at reads the file again under the lock, so a file made good in the meantime is
    // rewritten with its contents and not set aside.
    return update_at(path, [](Map&) {});
}

std::vector<std::string> take_set_aside_notes() {
    std::vector<std::string> out;
    for (const auto& aside : io::take_set_aside()) out.push_back(set_aside_note(aside));
    return out;
}

std::string set_aside_note(const io::SetAside& aside) {
    if (aside.holds == io::SetAside::Holds::settings)
        return "Ombra could not read its settings file " + aside.file.string() +
               ", so it started with the default settings. The old file was kept as " +
               aside.kept.string() + ".";
    return "Ombra could not read part of the recent-files list " + aside.file.string() +
           ", so those entries were left out. The old file was kept as " + aside.kept.string() +
           ".";
}

fs::path next_temporary(const fs::path& path) {
    return temporary_for(path, UpdateAt::count().load());
}

bool window_may_read(std::string_view key) {
    for (auto k : kReadable)
        if (k == key) return true;
    return page_key(key);
}

// The window can read accountSite but not change it, since that value picks the site that tokens
// and sign-in codes go to.
bool window_may_write(std::string_view key) { return key != "accountSite" && window_may_read(key); }

std::string too_large(const fs::path& path) {
    return "The settings file " + path.string() +
           " is larger than 8 MiB, so Ombra left it as it is and uses the default settings; " +
           "settings are stored again once it is moved away.";
}

tavo::Result<nlohmann::json> window_get(const webview::App& app, std::string_view key) {
    if (!window_may_read(key)) return tavo::fail(kNotAvailable);
    // Checked here because get would answer null for such a file, the same as for an absent key.
    if (auto path = settings_path(app); path && past_limit(*path)) return tavo::fail(too_large(*path));
    return get(app, key);
}

tavo::Status window_set(const webview::App& app, std::string_view key, nlohmann::json value) {
    if (!window_may_write(key)) return tavo::fail(kNotAvailable);
    return set(app, key, std::move(value));
}

tavo::Status open_in_browser(std::string_view address) {
    const std::string url(trim(address));
    const bool allowed = starts_with_folded(url, "https://") ||
                         starts_with_folded(url, "http://") || starts_with_folded(url, "mailto:");
    if (!allowed) return tavo::fail(kOnlySecure);
    // Started like every desktop helper: reaped in the background, without a GDK_BACKEND the
    // program set for itself.
    auto started = tavo_platform::child::start("xdg-open", {url});
    if (!started) return tavo::fail("Could not open the browser: " + started.error());
    return {};
}

std::optional<std::string> cached_account_name_in(const Map& map) {
    // Wrapped as a json value so that trimmed_text can serve both the top level and the
    // accountState object.
    const nlohmann::json j(map);
    if (auto name = trimmed_text(j, "accountName")) return name;
    auto state = j.find("accountState");
    if (state == j.end() || !state->is_object()) return std::nullopt;
    if (auto name = trimmed_text(*state, "name")) return name;
    auto username = trimmed_text(*state, "username");
    if (!username) return std::nullopt;
    // ann@host gives ann, a username without "@" is taken whole, and @host leaves nothing, so the
    // answer is none.
    std::string local(trim(username->substr(0, username->find('@'))));
    if (local.empty()) return std::nullopt;
    return local;
}

}  // namespace tavo_signin::settings
