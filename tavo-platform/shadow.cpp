/*
 * Computes the shadow image and the numbers of its window property without touching X11 or GTK.
 * Coordinates are in units and become pixels by multiplying with the scale, which has to be the
 * same for an image and the tiles cut from it.
 */
#include "tavo-platform/shadow.hpp"

#include <algorithm>
#include <cmath>

namespace tavo_platform::shadow {

int clamp_scale(int scale) { return std::clamp(scale, 1, 4); }

Pixels fallback(int scale, bool active, int corner_radius) {
    const int side = kImageUnits * scale;
    const double r = corner_radius;
    const double peak = (active ? 0.32 : 0.19) * 255;
    Pixels out(std::size_t(side) * side);
    for (int py = 0; py < side; ++py) {
        double y = double(py) / scale + 0.5;
        // Distance to the box inset by r, 0 inside it; taking r off the length below rounds the
        // corners.
        double dy = std::max({r + 67 - y, y - (196 - r), 0.0});
        for (int px = 0; px < side; ++px) {
            double x = double(px) / scale + 0.5;
            double dx = std::max({r + 64 - x, x - (193 - r), 0.0});
            double d = std::max(std::hypot(dx, dy) - r, 0.0);
            // For an active window, a point 9.5 units above the box gets exp(-90.25 / 150) x 81.6,
            // rounded to 45.
            double alpha = std::max(std::round(std::exp(-d * d / 150) * peak), 0.0);
            out[std::size_t(py) * side + px] = std::uint32_t(alpha) << 24;
        }
    }
    return out;
}

bool theme_drew_shadow(const Pixels& image, int scale) {
    const int side = kImageUnits * scale;
    const int centre = side / 2;
    auto alpha = [&](int x, int y) { return image[std::size_t(y) * side + x] >> 24; };
    // Stops at unit 62, short of the box at 64, so the window's own background is not taken for a
    // shadow.
    for (int i = 0; i < (kMarginUnits - 1) * scale; ++i) {
        if (alpha(centre, i) > 1 || alpha(i, centre) > 1 || alpha(centre, side - 1 - i) > 1) return true;
    }
    return false;
}

Pixels tile_pixels(const Pixels& image, int scale, const Tile& tile) {
    const int side = kImageUnits * scale;
    const int x0 = tile.x * scale, y0 = tile.y * scale;
    const int w = tile.width * scale, h = tile.height * scale;
    Pixels out;
    out.reserve(std::size_t(w) * h);
    for (int y = y0; y < y0 + h; ++y) {
        auto row = image.begin() + std::ptrdiff_t(y) * side + x0;
        out.insert(out.end(), row, row + w);
    }
    return out;
}

// A tile 320 pixels wide needs 1280 bytes a row, so 46 rows go into one request.
int rows_per_request(int width) { return std::max(1, 60000 / (4 * std::max(width, 1))); }

std::array<std::uint32_t, 12> property_values(const std::array<std::uint32_t, 8>& pixmaps, int scale) {
    std::array<std::uint32_t, 12> out{};
    std::copy(pixmaps.begin(), pixmaps.end(), out.begin());
    for (int i = 8; i < 12; ++i) out[i] = std::uint32_t(kMarginUnits * scale);
    return out;
}

}  // namespace tavo_platform::shadow
