/*
 * Settles the GDK and WebKit environment variables from what the session offers, and works out
 * window sizes and pixel counts. The two functions that set variables have to run before GTK
 * starts, because GDK reads its backend and GL choices then. Each variable set here raises a flag
 * that own_environment later turns into a list of names, so inherited settings stay
 * distinguishable. The flags have no lock, and setenv must not race with getenv in other threads.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <unistd.h>

#include "tavo-platform/platform.hpp"
#include "tavo/utf8.hpp"

namespace tavo_platform {

namespace {

// The three flags go up only after setenv succeeded.
bool own_backend = false;
bool own_gl = false;
bool own_compositing = false;

bool present(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Stops at 0 where plain unsigned subtraction would wrap: 3 - 5 gives 0, not 4294967294.
std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// Fits one axis of the content into the work area, leaving room for the frame. With inner 1200,
// outer 1210, work 1000, minimum 400 and a margin of 50, available is 950, the frame 10 and the
// result 940.
std::uint32_t plan_axis(std::uint32_t inner, std::uint32_t outer, std::uint32_t work,
                        std::uint32_t minimum, std::uint32_t margin, bool with_margin) {
    std::uint32_t available = with_margin ? saturating_sub(work, margin) : work;
    std::uint32_t frame = saturating_sub(outer, inner);
    std::uint32_t fit = std::min(saturating_sub(available, frame), inner);
    // The minimum wins over the fit, even if the window then exceeds the work area, but it is
    // capped at inner so that a smaller window is not enlarged.
    std::uint32_t floor = std::min(inner, minimum);
    return std::max(floor, fit);
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !tavo::utf8::valid(v)) return std::nullopt;
    return std::string(v);
}

// The result points into the caller's text, which must outlive it.
std::string_view trim_ascii(std::string_view text) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Compares whole entries of a colon-separated list without regard to ASCII case: "ubuntu:GNOME"
// matches at its second entry, "GNOME-Classic" does not.
bool keeps_wayland(std::string_view desktops) {
    static constexpr std::string_view kKeepers[] = {"TAVO", "PANTHEON", "GNOME", "UNITY"};
    while (true) {
        auto colon = desktops.find(':');
        std::string part = upper_ascii(trim_ascii(desktops.substr(0, colon)));
        if (std::find(std::begin(kKeepers), std::end(kKeepers), part) != std::end(kKeepers)) {
            return true;
        }
        if (colon == std::string_view::npos) return false;
        desktops.remove_prefix(colon + 1);
    }
}

tavo::Status prefer_server_side_decorations() {
    // Even an empty GDK_BACKEND counts as a choice already made, unlike the display variables
    // below, which must be non-empty.
    if (std::getenv("GDK_BACKEND")) return {};
    if (!present("WAYLAND_DISPLAY") || !present("DISPLAY")) return {};
    if (keeps_wayland(env_text("XDG_CURRENT_DESKTOP").value_or(""))) return {};
    if (setenv("GDK_BACKEND", "x11", 1) != 0) return tavo::fail(std::strerror(errno));
    own_backend = true;
    return {};
}

bool has_render_node() {
    std::error_code ec;
    // With ec, a missing /dev/dri gives an empty range, and so false. A node counts only if this
    // process may both read and write it.
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("renderD", 0) == 0 && ::access(e.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

tavo::Status skip_gl_without_gpu() {
    // A GDK_GL that is already set leaves the compositing variable alone too.
    if (std::getenv("GDK_GL") || has_render_node()) return {};
    if (setenv("GDK_GL", "disable", 1) != 0) return tavo::fail(std::strerror(errno));
    own_gl = true;
    // Else WebKit tries GDK's GL once for the process, to decide whether to composite, and warns.
    if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) return {};
    if (setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1) != 0) return tavo::fail(std::strerror(errno));
    own_compositing = true;
    return {};
}

std::vector<std::string> own_environment() {
    std::vector<std::string> names;
    if (own_backend) names.emplace_back("GDK_BACKEND");
    if (own_gl) names.emplace_back("GDK_GL");
    if (own_compositing) names.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE");
    return names;
}

bool native_wayland() {
    std::string backend = env_text("GDK_BACKEND").value_or("");
    // GDK_BACKEND may be a list in order of preference: "x11,wayland" yields x11. The view refers
    // to backend, which therefore has to be a named variable.
    std::string_view first = trim_ascii(std::string_view(backend).substr(0, backend.find(',')));
    if (first == "x11") return false;
    return present("WAYLAND_DISPLAY");
}

StartPlan plan_start(const StartInput& in) {
    Size size{plan_axis(in.inner.width, in.outer.width, in.work_area.width, in.minimum.width,
                        in.margin, in.with_margin),
              plan_axis(in.inner.height, in.outer.height, in.work_area.height, in.minimum.height,
                        in.margin, in.with_margin)};
    if (size == in.inner) return StartPlan{StartPlan::Kind::keep, size};
    return StartPlan{in.with_margin ? StartPlan::Kind::resize_with_margin : StartPlan::Kind::resize,
                     size};
}

std::uint32_t scaled_pixels(std::uint32_t base, double scale) {
    double v = static_cast<double>(base) * scale;
    if (!(v > 0)) return 0;  // also NaN
    // Converting a double beyond the target's range is undefined, so the limits, infinity
    // included, are settled before the cast. In range the fraction is dropped: 101 x 1.5 gives
    // 151.
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(std::trunc(v));
}

}  // namespace tavo_platform
