/*
 * Asks xdg-mime which desktop entry opens PDFs, and searches the XDG data folders for an entry of
 * this application. A status joins the two answers: the entry found on disk decides whether a
 * change can be offered, while the program's answer decides whether it is already in force. Making
 * the change starts from such a status, hands the entry found to xdg-mime, and then reads the
 * status again, so the result shows what the system reports afterwards. Nothing is cached between
 * calls.
 */
#include "defaults.hpp"

#include <cstdlib>
#include <string_view>

#include "tavo-platform/child.hpp"
#include "tavo-platform/platform.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::defaults {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFallbackDataDirs = "/usr/local/share:/usr/share";

std::optional<std::string> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset, so the callers' fallbacks apply to it
    // too.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> query_default() {
    auto finished = tavo_platform::child::run("xdg-mime", {"query", "default", std::string(kMime)},
                                              /*capture_output=*/true);
    // A program that could not be run and one that reported failure both end as "no default
    // known".
    if (!finished || !finished->success) return std::nullopt;
    std::string text = tavo::utf8::lossy(finished->out, tavo::utf8::Replace::each_byte);
    std::string_view trimmed = tavo_platform::trim_ascii(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

nlohmann::ordered_json DefaultApp::to_json() const {
    nlohmann::ordered_json j;
    j["platform"] = "linux";
    j["current"] = current ? nlohmann::ordered_json(*current) : nullptr;
    j["isDefault"] = is_default ? nlohmann::ordered_json(*is_default) : nullptr;
    j["entry"] = entry ? nlohmann::ordered_json(*entry) : nullptr;
    j["action"] = action;
    return j;
}

std::vector<fs::path> application_folders() {
    std::vector<fs::path> folders;
    if (auto data = non_empty_env("XDG_DATA_HOME")) {
        folders.emplace_back(*data);
    } else if (auto home = non_empty_env("HOME")) {
        folders.push_back(fs::path(*home) / ".local/share");
    }
    std::string dirs = non_empty_env("XDG_DATA_DIRS").value_or(kFallbackDataDirs);
    std::string_view rest = dirs;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view part = rest.substr(0, colon);
        // An empty part would become the relative folder "applications", so it is skipped:
        // "/a::/b" gives "/a" and "/b". For the last part colon is npos, and substr takes all that
        // is left.
        if (!part.empty()) folders.emplace_back(part);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    for (auto& f : folders) f /= "applications";
    return folders;
}

std::optional<std::string> find_entry(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        for (std::string_view name : kEntryNames) {
            std::error_code ec;
            // With an error code, a folder that is missing or unreadable counts as not found
            // instead of throwing.
            if (fs::is_regular_file(folder / name, ec)) return std::string(name);
        }
    }
    return std::nullopt;
}

DefaultApp status() {
    DefaultApp s;
    s.entry = find_entry(application_folders());
    s.current = query_default();
    if (s.current) {
        bool ours = false;
        for (std::string_view name : kEntryNames) ours = ours || *s.current == name;
        s.is_default = ours;
    }
    s.action = s.entry ? "set" : "none";
    return s;
}

tavo::Result<DefaultApp> make_default() {
    DefaultApp before = status();
    // The action is "set" exactly when an entry was found, which is what makes *before.entry valid
    // below.
    if (before.action != "set") return tavo::fail("This system chooses the PDF app itself.");
    auto finished =
        tavo_platform::child::run("xdg-mime", {"default", *before.entry, std::string(kMime)});
    if (!finished) return tavo::fail("xdg-mime could not be run (" + finished.error() + ")");
    if (!finished->success) return tavo::fail("xdg-mime did not accept the change");
    return status();
}

}  // namespace tavoombra::defaults
