#include <system_error>

#include "tavo-platform/platform.hpp"

namespace tavo_platform {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool under_usr(const fs::path& exe) {
    auto it = exe.begin();
    if (it == exe.end() || *it != "/") return false;
    ++it;
    return it != exe.end() && *it == "usr";
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

bool package_managed(const fs::path& root) {
    if (auto v = env_text("TAVOSTUDIO_PACKAGE_MANAGED"); v && trim_ascii(*v) == "1") return true;
    return exists_following_links(root / kMarkerShare) || exists_following_links(root / kMarkerEtc);
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

bool can_update_in_place() { return can_update_in_place(running_executable()); }

bool can_update_in_place(const std::optional<fs::path>& exe) {
    const char* image = std::getenv("APPIMAGE");
    // Without the executable's path APPIMAGE is all there is to go by.
    if (!exe) return image != nullptr;
    // An AppImage's runtime sets APPIMAGE for its children too; only the file this process runs
    // from counts, so an inherited value does not make a system copy updatable.
    if (image && same_file(image, *exe)) return true;
    return !under_usr(exe->lexically_normal());
}

}  // namespace tavo_platform
