// A drop shadow for the undecorated window, published through KWin's _KDE_NET_WM_SHADOW
// window property over a connection of its own to the X server. The image is a 257-unit
// square in which the window is a 129-unit box at (64, 64); eight tiles of it are uploaded as
// pixmaps and named in the property with the four paddings.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavo/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tavo_platform::shadow {

inline constexpr int kImageUnits = 257;
inline constexpr int kMarginUnits = 64;
inline constexpr int kBoxUnits = 129;

struct Tile {
    int x, y, width, height;  // units
};

// In the order of the property: top, top-right, right, bottom-right, bottom, bottom-left, left,
// top-left.
inline constexpr std::array<Tile, 8> kTiles{{
    {128, 0, 1, 80},
    {177, 0, 80, 80},
    {177, 128, 80, 1},
    {177, 177, 80, 80},
    {128, 177, 1, 80},
    {0, 177, 80, 80},
    {0, 128, 80, 1},
    {0, 0, 80, 80},
}};

// The window's scale factor clamped to 1..4.
int clamp_scale(int scale);

// Premultiplied ARGB32 pixels of the square image, row after row (257 x scale a side).
using Pixels = std::vector<std::uint32_t>;

// The synthetic shadow: black, alpha falling off from a box shifted 3 units down, darker for
// an active window.
Pixels fallback(int scale, bool active, int corner_radius);

// Whether the theme drew a shadow: a pixel with alpha above 1 within 63 x scale steps inward
// from the top, left or bottom edge along the centre column and row.
bool theme_drew_shadow(const Pixels& image, int scale);

// The pixels of one tile, scaled, row after row.
Pixels tile_pixels(const Pixels& image, int scale, const Tile& tile);

// Rows of a tile per upload request: 60000 / (4 x width), at least 1.
int rows_per_request(int width);

// The property's 12 numbers: the 8 pixmaps, then the paddings top, right, bottom, left.
std::array<std::uint32_t, 12> property_values(const std::array<std::uint32_t, 8>& pixmaps, int scale);

// The published shadow of one window.
class Shadow {
public:
    virtual ~Shadow() = default;
    // Renders and publishes the shadow, or removes it while maximized or full screen.
    virtual tavo::Status refresh(GtkWindow* window) = 0;
};

// Sets the shadow up when the window is an X11 window and the window manager lists
// _KDE_NET_WM_SHADOW; nothing otherwise.
void install(GtkWindow* window);

}  // namespace tavo_platform::shadow
