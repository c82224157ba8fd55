// The window chrome's headless parts: button layout, style and radius from the desktop's
// settings, the rounded shape, the edge chooser and the shadow's image and property.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tavo-platform/caption.hpp"
#include "tavo-platform/shadow.hpp"

namespace cap = tavo_platform::caption;
namespace sh = tavo_platform::shadow;
using std::nullopt;
using Opt = std::optional<std::string>;

TEST(CaptionStyle, DesktopParts) {
    struct Case {
        const char* desktops;
        const char* style;
        int radius;
    };
    // The list is split at colons and each part is compared whole, ignoring case, so
    // "GNOME-Classic" does not count as GNOME. Style and radius are separate decisions: KDE
    // changes only the style, while GNOME, Pantheon and Unity change only the radius.
    const Case cases[] = {
        {"", "adwaita", 8},
        {"KDE", "breeze", 8},
        {"kde", "breeze", 8},
        {"X-Generic:KDE", "breeze", 8},
        {" KDE", "adwaita", 8},  // parts are not trimmed
        {"ubuntu:GNOME", "adwaita", 12},
        {"gnome", "adwaita", 12},
        {"Pantheon", "adwaita", 12},
        {"Unity", "adwaita", 12},
        {"GNOME-Classic", "adwaita", 8},
        {"XFCE", "adwaita", 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cap::style_for(c.desktops), c.style) << c.desktops;
        EXPECT_EQ(cap::corner_radius_for(c.desktops), c.radius) << c.desktops;
    }
}

TEST(CaptionLayout, KwinLetters) {
    using V = std::vector<std::string>;
    EXPECT_EQ(cap::kwin_layout::buttons("IAX"), (V{"minimize", "maximize", "close"}));
    EXPECT_EQ(cap::kwin_layout::buttons("XIA"), (V{"close", "minimize", "maximize"}));
    EXPECT_EQ(cap::kwin_layout::buttons("MSHFBLN_"), V{});
    EXPECT_EQ(cap::kwin_layout::buttons("iax"), V{});  // letters are case-sensitive
}

TEST(CaptionLayout, FromSettingsAndKwinrc) {
    const std::string kde_left_only = "[org.kde.kdecoration2]\nButtonsOnLeft=XIA\n";
    struct Case {
        const char* what;
        std::string desktops;
        Opt gtk;
        Opt kwinrc;
        std::string layout;
    };
    // A layout reads left:right. Under KDE one key found in the right kwinrc group is enough to
    // override GTK, and the side without a key takes its default, which is why "left only" shows
    // the buttons on both sides. With neither key in that group, GTK's value is used, then the
    // built-in default. An unset GTK value differs from an empty one, which means no buttons. The
    // suite's own desktop beats every other source and gives an empty layout.
    const Case cases[] = {
        {"nothing set", "", nullopt, nullopt, ":minimize,maximize,close"},
        {"GTK's setting as it is", "GNOME", "close,minimize:maximize", nullopt, "close,minimize:maximize"},
        {"GTK's empty setting", "GNOME", "", nullopt, ""},
        {"kwinrc not read outside KDE", "GNOME", "close:", kde_left_only, "close:"},
        {"left only, right by default", "KDE", nullopt, kde_left_only, "close,minimize,maximize:minimize,maximize,close"},
        {"kwinrc over GTK", "KDE", "close:", "[org.kde.kdecoration2]\nButtonsOnRight=X\n", ":close"},
        {"right only, left by default (menu dropped)", "KDE", nullopt,
         "[org.kde.kdecoration2]\nButtonsOnRight=HIAX\n", ":minimize,maximize,close"},
        {"keys in another group", "KDE", "close:", "[Windows]\nButtonsOnLeft=X\nButtonsOnRight=\n", "close:"},
        {"group closed by the next header", "KDE", nullopt, "[org.kde.kdecoration2]\n[Other]\nButtonsOnLeft=X\n",
         ":minimize,maximize,close"},
        {"trimmed lines, the later line wins", "KDE", nullopt,
         "  [org.kde.kdecoration2]  \n\n  ButtonsOnLeft=X  \nButtonsOnLeft=A\r\nButtonsOnRight=\n", "maximize:"},
        {"a header with more is another group", "KDE", nullopt, "[org.kde.kdecoration2][x]\nButtonsOnLeft=X\n",
         ":minimize,maximize,close"},
        {"the suite's own desktop", "KDE:tavo-shell", "close:", kde_left_only, ""},
        {"the suite's desktop, any case", "MyTAVO", nullopt, nullopt, ""},
    };
    for (const auto& c : cases) {
        cap::LayoutSources from{c.desktops, c.gtk, c.kwinrc};
        EXPECT_EQ(cap::button_layout(from), c.layout) << c.what;
    }
}

TEST(CaptionAppearance, EnvironmentAndKwinrcWithoutGtk) {
    TempDir dir;
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", dir.path().string());
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before appearance() reads it.
    std::ofstream(dir.path() / "kwinrc") << "[org.kde.kdecoration2]\nButtonsOnLeft=XIA\n";
    cap::Appearance a = cap::appearance();  // GTK does not run on this thread: no icons
    EXPECT_EQ(a.to_json().dump(),
              R"({"platform":"linux","style":"breeze","layout":"close,minimize,maximize:minimize,maximize,close",)"
              R"("icons":{},"cornerRadius":8})");

    // An empty XDG_CONFIG_HOME counts as unset, and the lookup falls back to .config under HOME.
    // The new file has a different layout from the first, so the result shows which one was read.
    env.set("XDG_CONFIG_HOME", "");
    env.set("HOME", dir.path().string());
    std::filesystem::create_directories(dir.path() / ".config");
    std::ofstream(dir.path() / ".config/kwinrc") << "[org.kde.kdecoration2]\nButtonsOnRight=X\n";
    EXPECT_EQ(cap::appearance().layout, ":close");

    // The kwinrc from the previous step is still in place. Getting the default layout here shows
    // that it is ignored outside KDE.
    env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    a = cap::appearance();
    EXPECT_EQ(a.style, "adwaita");
    EXPECT_EQ(a.corner_radius, 12);
    EXPECT_EQ(a.layout, ":minimize,maximize,close");
    env.set("XDG_CURRENT_DESKTOP", nullopt);
    EXPECT_EQ(cap::corner_radius(), 8);
}

TEST(CaptionAppearance, IconsInSortedOrder) {
    // The icons are given out of order on purpose, to let the exact dump prove the sorting. The
    // platform entry comes from to_json(), since the structure holds no such value.
    cap::Appearance a{"adwaita", ":close", {{"restore", "data:r"}, {"close", "data:c"}, {"minimise", "data:m"}}, 12};
    EXPECT_EQ(a.to_json().dump(),
              R"({"platform":"linux","style":"adwaita","layout":":close",)"
              R"("icons":{"close":"data:c","minimise":"data:m","restore":"data:r"},"cornerRadius":12})");
}

TEST(RoundWindow, Radius) {
    // The radius is capped at half the shorter side, rounded down: height 10 gives 5, width 9
    // gives 4 and a single pixel gives 0.
    EXPECT_EQ(cap::round_window::radius(800, 600, 12), 12);
    EXPECT_EQ(cap::round_window::radius(800, 10, 12), 5);
    EXPECT_EQ(cap::round_window::radius(9, 600, 8), 4);
    EXPECT_EQ(cap::round_window::radius(1, 1, 8), 0);
    EXPECT_TRUE(cap::round_window::rectangles(100, 100, 0).empty());
}

TEST(RoundWindow, Rectangles) {
    using R = cap::round_window::Rect;
    // r = 4: rows 0..3 have o = 3.5, 2.5, 1.5, 0.5 and insets ceil(4 - sqrt(16 - o*o) - 0.5).
    auto rects = cap::round_window::rectangles(20, 10, 4);
    // The uncut middle comes first: rows 4 and 5, as 10 - 2 x 4 = 2. Then each corner row is
    // followed by its mirror at the bottom. Row 0 has the inset ceil(4 - 1.94 - 0.5) = 2, hence x
    // 2 and width 16; row 1 has 1, and rows 2 and 3 have 0. The comparison covers the order as
    // well as the shapes.
    std::vector<R> expected{{0, 4, 20, 2}, {2, 0, 16, 1}, {2, 9, 16, 1}, {1, 1, 18, 1}, {1, 8, 18, 1},
                            {0, 2, 20, 1}, {0, 7, 20, 1}, {0, 3, 20, 1}, {0, 6, 20, 1}};
    EXPECT_EQ(rects, expected);

    // Every pixel is covered once at most, the corners are cut, and the shape is symmetric.
    const int w = 40, h = 30, r = 12;
    // One counter per pixel, starting at 0, shows overlaps as well as gaps.
    std::vector<int> cover(w * h);
    for (const auto& x : cap::round_window::rectangles(w, h, r))
        for (int yy = x.y; yy < x.y + x.height; ++yy)
            for (int xx = x.x; xx < x.x + x.width; ++xx) cover[yy * w + xx]++;
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            ASSERT_LE(cover[yy * w + xx], 1);
            // Each pixel is compared with the one half a turn around the centre, so opposite
            // corners must be cut alike.
            EXPECT_EQ(cover[yy * w + xx], cover[(h - 1 - yy) * w + (w - 1 - xx)]) << xx << "," << yy;
        }
    EXPECT_EQ(cover[0], 0);
    EXPECT_EQ(cover[w - 1], 0);
    EXPECT_EQ(cover[(h / 2) * w], 1);
    EXPECT_EQ(cover[w / 2], 1);
}

TEST(ResizeEdge, Chooser) {
    using E = cap::Edge;
    const double W = 800, H = 600;
    struct Case {
        double x, y;
        E edge;
    };
    // The border is 6 units deep, and a corner reaches 14 units along the side. Near zero the
    // bound is exclusive: 5.9 is west and 6 is none. At the far side it is inclusive: 794 = 800 -
    // 6 is east and 793 is none. The corners follow the same pattern, with 13 against 14 on the
    // left and 786 against 785 on the right.
    const Case cases[] = {
        {3, 100, E::west},        {10, 100, E::none},        {3, 3, E::north_west},
        {5.9, 300, E::west},      {6, 300, E::none},         {13, 3, E::north_west},
        {14, 3, E::north},        {400, 0, E::north},        {400, 599, E::south},
        {400, 594, E::south},     {400, 593, E::none},       {799, 300, E::east},
        {794, 300, E::east},      {793, 300, E::none},       {799, 0, E::north_east},
        {786, 2, E::north_east},  {785, 2, E::north},        {799, 599, E::south_east},
        {0, 599, E::south_west},  {3, 586, E::south_west},   {3, 585, E::west},
        {400, 300, E::none},
    };
    for (const auto& c : cases) EXPECT_EQ(cap::resize_edge(c.x, c.y, W, H), c.edge) << c.x << "," << c.y;
}

TEST(Shadow, ScaleAndRequests) {
    EXPECT_EQ(sh::clamp_scale(0), 1);
    EXPECT_EQ(sh::clamp_scale(2), 2);
    EXPECT_EQ(sh::clamp_scale(9), 4);
    // Wider tiles get fewer rows per request: 187 x 80 = 14960 and 93 x 160 = 14880 pixels. The
    // minimum is 1, because a result of 0 would leave a loop over the rows without progress.
    EXPECT_EQ(sh::rows_per_request(80), 187);
    EXPECT_EQ(sh::rows_per_request(160), 93);
    EXPECT_EQ(sh::rows_per_request(20000), 1);
}

TEST(Shadow, PropertyValues) {
    // The eight ids keep their order and are followed by four margins of 64 units times the scale,
    // hence 128 at scale 2.
    std::array<std::uint32_t, 8> ids{11, 12, 13, 14, 15, 16, 17, 18};
    auto one = sh::property_values(ids, 1);
    EXPECT_EQ(one, (std::array<std::uint32_t, 12>{11, 12, 13, 14, 15, 16, 17, 18, 64, 64, 64, 64}));
    auto two = sh::property_values(ids, 2);
    EXPECT_EQ(two[8], 128u);
    EXPECT_EQ(two[11], 128u);
}

TEST(Shadow, TilesCoverTheMargin) {
    // Corner tiles are 80 units, the edge tiles 1 unit wide in the middle of the side.
    EXPECT_EQ(sh::kTiles[0].x, 128);
    EXPECT_EQ(sh::kTiles[7].width, 80);
    sh::Pixels image(257 * 257);
    // Each pixel holds its own index, so a copied value tells where it came from. The top right
    // tile starts at column 257 - 80 = 177, and its second row starts one image row later, at 257
    // + 177.
    for (int i = 0; i < 257 * 257; ++i) image[i] = std::uint32_t(i);
    auto top_right = sh::tile_pixels(image, 1, sh::kTiles[1]);
    ASSERT_EQ(top_right.size(), 80u * 80u);
    EXPECT_EQ(top_right[0], 177u);
    EXPECT_EQ(top_right[80], 257u + 177u);
    sh::Pixels image2(514 * 514, 7);
    // The scale applies to both sides of a tile, so 80 by 1 units become 160 by 2 pixels.
    EXPECT_EQ(sh::tile_pixels(image2, 2, sh::kTiles[2]).size(), 160u * 2u);
}

TEST(Shadow, FallbackAlpha) {
    // Alpha is the top byte of a pixel, and the caller passes the row length because it changes
    // with the scale.
    auto alpha = [](const sh::Pixels& p, int side, int x, int y) { return p[y * side + x] >> 24; };
    auto active = sh::fallback(1, true, 8);
    auto inactive = sh::fallback(1, false, 8);
    ASSERT_EQ(active.size(), 257u * 257u);
    // Inside the box: the peak; the colour bytes are 0.
    EXPECT_EQ(active[128 * 257 + 128], 82u << 24);   // round(0.32 x 255) = 82
    EXPECT_EQ(inactive[128 * 257 + 128], 48u << 24); // round(0.19 x 255) = 48
    // Far out in the margin: nothing; the falloff is monotonic going out.
    EXPECT_EQ(alpha(active, 257, 0, 128), 0u);
    // The walk stops at column 72, where the box begins.
    for (int x = 1; x < 72; ++x) EXPECT_LE(alpha(active, 257, x - 1, 128), alpha(active, 257, x, 128)) << x;
    // Shifted down: more shadow under the window than over it.
    EXPECT_GT(alpha(active, 257, 128, 256 - 50), alpha(active, 257, 128, 50));
    // Every pixel is no darker when inactive.
    for (std::size_t i = 0; i < active.size(); ++i) ASSERT_LE(inactive[i] >> 24, active[i] >> 24);
    // One pixel worked by hand: (60, 128) at scale 1, R 8: dx = 72 - 60.5 = 11.5, d = 3.5.
    EXPECT_EQ(alpha(active, 257, 60, 128), std::uint32_t(std::round(std::exp(-3.5 * 3.5 / 150) * 81.6)));
    // At scale 2 the same place is twice as far in pixels.
    auto twice = sh::fallback(2, true, 8);
    // Both coordinates double, from (60, 128) to (120, 256), and the row length becomes 514.
    EXPECT_EQ(twice[256 * 514 + 120] >> 24, alpha(active, 257, 60, 128));
}

TEST(Shadow, ThemeShadowDetection) {
    sh::Pixels clear(257 * 257, 0);
    EXPECT_FALSE(sh::theme_drew_shadow(clear, 1));
    // One pixel is set on an otherwise clear image, so each result below depends on that position
    // and alpha alone.
    auto only = [&](int x, int y, std::uint32_t a) {
        sh::Pixels p = clear;
        p[y * 257 + x] = a << 24;
        return sh::theme_drew_shadow(p, 1);
    };
    // Sixty-three steps from the top cover rows 0 to 62, which makes this the last row looked at.
    EXPECT_TRUE(only(128, 62, 2));    // down the centre column from the top
    EXPECT_FALSE(only(128, 62, 1));   // alpha 1 does not count
    EXPECT_FALSE(only(128, 63, 200)); // past 63 steps
    EXPECT_TRUE(only(10, 128, 5));    // along the centre row from the left
    EXPECT_FALSE(only(256, 128, 5));  // the right edge is not walked
    EXPECT_TRUE(only(128, 256, 5));   // up from the bottom
    EXPECT_FALSE(only(127, 10, 5));   // off the centre column
    // The fallback image itself counts as a drawn shadow.
    EXPECT_TRUE(sh::theme_drew_shadow(sh::fallback(1, true, 8), 1));
}
