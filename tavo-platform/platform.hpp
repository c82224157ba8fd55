// Session decisions made before and during start-up, and the packaging facts the updater asks.
// Everything reads the process environment when called; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/result.hpp"

namespace tavo_platform {

// Asks GTK for the X11 back end (GDK_BACKEND=x11) when GDK_BACKEND is unset, both a Wayland and
// an X display are named (an empty WAYLAND_DISPLAY or DISPLAY counts as absent: forcing X11
// without a usable X display stops GTK from starting) and the desktop does not keep Wayland.
// Must run first at start-up, while the process has one thread: it changes the environment.
// Fails only when the environment cannot be changed, with the system's error.
tavo::Status prefer_server_side_decorations();

// A GPU the program can draw with: a DRM render node it may open.
bool has_render_node();

// Without a GPU and with GDK_GL unset, asks GDK not to set OpenGL up (GDK_GL=disable) and WebKit
// not to composite (WEBKIT_DISABLE_COMPOSITING_MODE=1, unless set): nothing in the window draws
// with OpenGL then, and loading the software renderer at start-up delays the first picture.
// Must run while the process has one thread, like prefer_server_side_decorations.
// Fails only when the environment cannot be changed, with the system's error.
tavo::Status skip_gl_without_gpu();

// The names of the environment variables the program set for itself (GDK_BACKEND, GDK_GL,
// WEBKIT_DISABLE_COMPOSITING_MODE): child programs must not inherit them.
std::vector<std::string> own_environment();

// Whether the desktop list (XDG_CURRENT_DESKTOP, ':'-separated) names a desktop that keeps
// Wayland: TAVO, PANTHEON, GNOME or UNITY, compared trimmed and ASCII upper-cased.
bool keeps_wayland(std::string_view desktops);

// False when the first ','-separated entry of GDK_BACKEND, trimmed, is "x11"; otherwise whether
// WAYLAND_DISPLAY is set and not empty.
bool native_wayland();

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// What the setup hook knows of the main window and its monitor, in physical pixels.
struct StartInput {
    bool with_margin = false;  // native Wayland: keep a margin and maximize afterwards
    Size inner;                // the window's content size
    Size outer;                // with decorations
    Size work_area;            // the current (else primary) monitor's work area
    Size minimum;
    std::uint32_t margin = 0;
};

// The first size of the main window.
struct StartPlan {
    enum class Kind {
        keep,                // the current inner size already fits
        resize,              // resize, then centre in the work area
        resize_with_margin,  // resize, then maximize (native Wayland)
    };
    Kind kind = Kind::keep;
    Size size;  // the new inner size (the current one for keep)
    bool operator==(const StartPlan&) const = default;
};

// Per axis: the window never grows beyond the room left by the work area (less the margin when
// asked) and its frame, and never shrinks below the minimum unless it is already smaller.
// Subtractions saturate at 0.
StartPlan plan_start(const StartInput& in);

// The minimum size and margin the setup hook passes, before the monitor's scale.
inline constexpr std::uint32_t kMinWidth = 720;
inline constexpr std::uint32_t kMinHeight = 480;
inline constexpr std::uint32_t kMargin = 96;

// base times scale, clamped to 0..4294967295 and truncated.
std::uint32_t scaled_pixels(std::uint32_t base, double scale);

// Marker files a package puts in place, relative to the file-system root.
inline constexpr std::string_view kMarkerShare = "usr/share/tavostudio/package-managed";
inline constexpr std::string_view kMarkerEtc = "etc/tavostudio/package-managed";

// True when TAVOSTUDIO_PACKAGE_MANAGED, trimmed, is exactly "1", or when one of the marker files
// exists under root (any kind of file, links followed). Never fails.
bool package_managed(const std::filesystem::path& root = "/");

// Whether this copy may replace itself: true when APPIMAGE names the running executable itself
// (an APPIMAGE inherited from another program does not count) and whenever APPIMAGE is set while
// the executable's path is unknown; otherwise false when that path is unknown or lies under
// /usr (whole components), else true.
// exe defaults to what /proc/self/exe resolves to.
bool can_update_in_place();
bool can_update_in_place(const std::optional<std::filesystem::path>& exe);

// The running executable, resolved through /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> running_executable();

// An environment variable as valid UTF-8 text; none when unset or not valid text.
std::optional<std::string> env_text(const char* name);

// Text without leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view text);

}  // namespace tavo_platform
