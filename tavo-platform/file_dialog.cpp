#include "tavo-platform/file_dialog.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavo-platform/platform.hpp"

namespace tavo_platform::file_dialog {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPasswdBuffer = 16 * 1024;
// user-dirs.dirs holds a dozen short lines; what lies beyond this is not read.
constexpr std::size_t kMaxUserDirs = 64 * 1024;

std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || !fs::path(v).is_absolute()) return std::nullopt;
    return fs::path(v);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The file's first bytes, up to kMaxUserDirs, or none. Only a regular file is read, and the
// open never blocks: a FIFO in its place would otherwise hold the dialog for good.
std::optional<std::string> small_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string text(kMaxUserDirs, '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        out = std::move(text);
    }
    ::close(fd);
    return out;
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: "$HOME/..." or an absolute path,
// in double quotes.
std::optional<fs::path> documents_from(const fs::path& file, const fs::path& home) {
    const auto text = small_file(file);
    if (!text) return std::nullopt;
    static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    std::string_view rest(*text);
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view l = trim_ascii(rest.substr(0, lf));
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (!l.starts_with(kKey)) continue;
        l.remove_prefix(kKey.size());
        if (l.size() < 2 || l.front() != '"' || l.back() != '"') return std::nullopt;
        std::string_view value = l.substr(1, l.size() - 2);
        if (value.starts_with("$HOME")) {
            std::string_view after = value.substr(5);
            if (!after.empty() && after.front() != '/') return std::nullopt;
            while (after.starts_with("/")) after.remove_prefix(1);
            return after.empty() ? home : home / fs::path(after);
        }
        if (value.starts_with("/")) return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

// Why the toolkit must not read the file, or none: a file that is not there reads as empty.
std::optional<std::string> unfit_user_dirs(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return std::string("it is not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxUserDirs) {
        return "it holds " + std::to_string(st.st_size) + " bytes, more than " +
               std::to_string(kMaxUserDirs);
    }
    return std::nullopt;
}

// Has GLib fill its table of the user's folders, reading the configuration folder that
// XDG_CONFIG_HOME names now; the table is kept for the rest of the run.
void fill_user_dirs() { (void)g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); }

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

bool settle_user_dirs() {
    // GLib keeps its configuration folder from its first look: taken now, before the variable
    // is lent below. The table itself is read from the folder the variable names.
    (void)g_get_user_config_dir();
    const char* named = std::getenv("XDG_CONFIG_HOME");
    const fs::path config = named && *named ? fs::path(named) : fs::path(g_get_home_dir()) / ".config";
    const fs::path file = config / "user-dirs.dirs";
    const auto unfit = unfit_user_dirs(file);
    if (!unfit) {
        fill_user_dirs();
        return true;
    }
    const char* was = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
    // No folder can be under /dev/null: the table is filled from no file.
    ::setenv("XDG_CONFIG_HOME", "/dev/null", 1);
    fill_user_dirs();
    if (kept) ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    std::fprintf(stderr, "warning: %s is not read (%s): the file dialogs take no folder from it\n",
                 file.c_str(), unfit->c_str());
    return false;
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
