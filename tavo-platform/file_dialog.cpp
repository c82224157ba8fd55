#include "tavo-platform/file_dialog.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tavo-platform/platform.hpp"

namespace tavo_platform::file_dialog {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPasswdBuffer = 16 * 1024;

std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || !fs::path(v).is_absolute()) return std::nullopt;
    return fs::path(v);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: "$HOME/..." or an absolute path,
// in double quotes.
std::optional<fs::path> documents_from(const fs::path& file, const fs::path& home) {
    std::ifstream in(file);
    std::string line;
    static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        std::string_view l = trim_ascii(line);
        if (!l.starts_with(kKey)) continue;
        l.remove_prefix(kKey.size());
        if (l.size() < 2 || l.front() != '"' || l.back() != '"') return std::nullopt;
        std::string_view value = l.substr(1, l.size() - 2);
        if (value.starts_with("$HOME")) {
            std::string_view rest = value.substr(5);
            if (!rest.empty() && rest.front() != '/') return std::nullopt;
            while (rest.starts_with("/")) rest.remove_prefix(1);
            return rest.empty() ? home : home / fs::path(rest);
        }
        if (value.starts_with("/")) return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> start_folder(const std::optional<fs::path>& remembered,
                                     const std::optional<fs::path>& documents,
                                     const std::optional<fs::path>& home) {
    for (const auto* p : {&remembered, &documents, &home}) {
        if (*p && is_folder(**p)) return *p;
    }
    return std::nullopt;
}

std::optional<fs::path> home_folder() {
    if (auto home = absolute_env("HOME")) return home;
    std::string buf(kPasswdBuffer, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) {
        return std::nullopt;
    }
    fs::path dir(pw.pw_dir);
    if (!dir.is_absolute()) return std::nullopt;
    return dir;
}

std::optional<fs::path> documents_folder() {
    auto home = home_folder();
    if (!home) return std::nullopt;
    fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
    if (auto named = documents_from(config / "user-dirs.dirs", *home)) return named;
    return *home / "Documents";
}

std::optional<fs::path> dialog_folder() {
    std::optional<fs::path> remembered;
    if (auto last = LAST_FOLDER.lock()) remembered = **last;
    return start_folder(remembered, documents_folder(), home_folder());
}

webview::OpenOptions open_options() {
    webview::OpenOptions o;
    o.folder = dialog_folder();
    return o;
}

webview::SaveOptions save_options() {
    webview::SaveOptions o;
    o.folder = dialog_folder();
    return o;
}

void remember_folder(const std::vector<fs::path>& chosen) {
    if (!chosen.empty()) remember_folder_of(chosen.front());
}

void remember_folder(const std::optional<fs::path>& chosen) {
    if (chosen) remember_folder_of(*chosen);
}

void remember_folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return;
    if (auto last = LAST_FOLDER.lock()) **last = parent;
}

}  // namespace tavo_platform::file_dialog
