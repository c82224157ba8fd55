// The title bar the page draws: the desktop's look (style, button layout, window-button icons,
// corner radius) and the native window made ready for a page-drawn caption (decorations, a
// rounded shape on X11, resizing from the window's edges, the shadow).
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkGesture GtkGesture;

namespace tavo_platform::caption {

struct Appearance {
    std::string style;                         // "breeze" or "adwaita"
    std::string layout;                        // GTK decoration-layout syntax
    std::map<std::string, std::string> icons;  // name to "data:image/png;base64,..."
    int corner_radius = 8;

    // {platform, style, layout, icons, cornerRadius}, in that order.
    nlohmann::ordered_json to_json() const;
};

inline constexpr std::string_view kDefaultLayout = ":minimize,maximize,close";

// "breeze" when a ':'-separated part equals "kde" ignoring ASCII case, else "adwaita".
std::string style_for(std::string_view desktops);

// 12 when a part, upper-cased, is GNOME, PANTHEON or UNITY (parts not trimmed), else 8.
int corner_radius_for(std::string_view desktops);
// corner_radius_for of XDG_CURRENT_DESKTOP (unset or unreadable counts as empty).
int corner_radius();

// Whether a part, lower-cased, contains "tavo": the suite's own desktop draws the buttons.
bool suite_desktop(std::string_view desktops);

namespace kwin_layout {

// KWin's button letters as GTK names: I minimize, A maximize, X close; other letters dropped.
std::vector<std::string> buttons(std::string_view letters);

// The layout kwinrc's [org.kde.kdecoration2] group gives, when it names either side.
std::optional<std::string> from_kwinrc(std::string_view text);

}  // namespace kwin_layout

// What the button layout is made from.
struct LayoutSources {
    std::string desktops;                  // XDG_CURRENT_DESKTOP
    std::optional<std::string> gtk;        // GtkSettings gtk-decoration-layout
    std::optional<std::string> kwinrc;     // the kwinrc text, when readable
};

// The default, overridden by GTK's setting, then by kwinrc under the Breeze style, then
// emptied on the suite's own desktop.
std::string button_layout(const LayoutSources& from);

// $XDG_CONFIG_HOME/kwinrc, else $HOME/.config/kwinrc; none when neither folder is known.
std::optional<std::string> kwinrc_path();

// The appearance from the environment, GTK's settings and icon theme (only when GTK runs on
// the calling thread) and kwinrc. Never fails.
Appearance appearance();

namespace round_window {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// min(corner, w / 2, h / 2).
int radius(int width, int height, int corner);

// The rounded window as rectangles: the middle band, then two one-pixel rows per corner row.
// Empty when the radius is not above 0.
std::vector<Rect> rectangles(int width, int height, int r);

// Sets the rounded shape on an X11 window, or clears it while maximized or full screen.
void apply(GtkWindow* window);

}  // namespace round_window

enum class Edge { none, north_west, north, north_east, west, east, south_west, south, south_east };

inline constexpr double kEdgeBand = 6;    // a press this close to an edge resizes
inline constexpr double kCornerSize = 14; // corners are this wide along each edge

// The edge a press at (x, y) in a width x height window resizes, or none.
Edge resize_edge(double x, double y, double width, double height);

// Decorations, shape, shadow and edge resizing for a window, once per window.
void install_controls(GtkWindow* window);

// The primary-button press handler that starts an edge resize.
void native_resize_handles(GtkGesture* gesture, int n_press, double x, double y, GtkWindow* window);

}  // namespace tavo_platform::caption
