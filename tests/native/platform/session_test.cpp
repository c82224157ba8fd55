/*
 * Checks how the program adapts to the display it starts on: whether it stays on Wayland, whether
 * it switches OpenGL off, and what size its first window gets. The environment decisions read
 * variables and write their result back into the process, so these tests set every input through
 * ScopedEnv and then read the variables again. The window plan and the pixel scaling are pure
 * calculations, checked from tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "tavo-platform/platform.hpp"

namespace tp = tavo_platform;
using std::nullopt;
using Opt = std::optional<std::string>;

TEST(KeepsWayland, DesktopLists) {
    struct Case {
        const char* desktops;
        bool keeps;
    };
    // The list is split at colons, and each name is trimmed and compared whole without regard to
    // case. So "GNOME-Classic" alone does not count, while "GNOME-Classic:GNOME" does through its
    // second name.
    const Case cases[] = {
        {"GNOME", true},
        {"ubuntu:GNOME", true},
        {" gnome ", true},
        {"KDE", false},
        {"", false},
        {"Pantheon", true},
        {"unity:foo", true},
        {"tavo", true},
        {"GNOME-Classic:GNOME", true},
        {"GNOME-Classic", false},
        {"X-Cinnamon", false},
        {"::", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tp::keeps_wayland(c.desktops), c.keeps) << c.desktops;
}

TEST(NativeWayland, BackendAndDisplay) {
    struct Case {
        Opt backend;
        Opt wayland;
        bool native;
    };
    // Wayland needs a non-empty WAYLAND_DISPLAY and a backend list that does not begin with x11.
    // Blanks are trimmed but case matters, so "X11" does not count as x11.
    const Case cases[] = {
        {nullopt, "wayland-0", true},
        {nullopt, nullopt, false},
        {nullopt, "", false},
        {"x11,wayland", "wayland-0", false},
        {" x11 ", "wayland-0", false},
        {" wayland", "wayland-0", true},
        {" wayland", "", false},
        {"X11", "wayland-0", true},
        {"wayland,x11", "wayland-0", true},
        {"\xff", "wayland-0", true},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("GDK_BACKEND", c.backend);
        env.set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(tp::native_wayland(), c.native)
            << c.backend.value_or("<unset>") << " / " << c.wayland.value_or("<unset>");
    }
}

TEST(ServerSideDecorations, SetsX11OnlyWhereItHelps) {
    struct Case {
        Opt backend;
        Opt wayland;
        Opt display;
        Opt desktop;
        Opt after;  // GDK_BACKEND afterwards
    };
    // x11 is set only if GDK_BACKEND is unset, both displays are non-empty and the desktop is not
    // one that keeps Wayland. An empty GDK_BACKEND counts as set and stays empty; an unset or
    // unreadable desktop counts as one that does not keep Wayland.
    const Case cases[] = {
        {nullopt, "wayland-0", ":0", "KDE", "x11"},
        {nullopt, "wayland-0", ":0", "ubuntu:GNOME", nullopt},
        {nullopt, "wayland-0", ":0", nullopt, "x11"},
        {nullopt, "wayland-0", ":0", "\xff", "x11"},
        {nullopt, "wayland-0", nullopt, "KDE", nullopt},
        {nullopt, nullopt, ":0", "KDE", nullopt},
        {nullopt, "", ":0", "KDE", nullopt},
        {nullopt, "wayland-0", "", "KDE", nullopt},
        {"wayland", "wayland-0", ":0", "KDE", "wayland"},
        {"", "wayland-0", ":0", "KDE", ""},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("GDK_BACKEND", c.backend);
        env.set("WAYLAND_DISPLAY", c.wayland);
        env.set("DISPLAY", c.display);
        env.set("XDG_CURRENT_DESKTOP", c.desktop);
        ASSERT_TRUE(tp::prefer_server_side_decorations().ok());
        const char* now = std::getenv("GDK_BACKEND");
        EXPECT_EQ(now ? Opt(now) : nullopt, c.after) << c.desktop.value_or("<unset>");
    }
    // The last case that set it is remembered, so children can be started without it.
    const auto own = tp::own_environment();
    // Each ScopedEnv has already put the variable back, but the name stays in this process-wide
    // list.
    EXPECT_NE(std::find(own.begin(), own.end(), "GDK_BACKEND"), own.end());
}

TEST(SkipGlWithoutGpu, OnlyWhenUnsetAndNoRenderNode) {
    ScopedEnv env;
    const auto value = [](const char* name) { const char* v = std::getenv(name); return v ? Opt(v) : nullopt; };
    // The expected values depend on the machine running the test, so it asks for a render node
    // first.
    const bool gpu = tp::has_render_node();
    env.set("WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt);
    env.set("GDK_GL", "always");
    ASSERT_TRUE(tp::skip_gl_without_gpu().ok());
    // A GDK_GL that is already set stops the whole step, so the compositing variable stays unset
    // as well.
    EXPECT_EQ(value("GDK_GL"), Opt("always"));
    EXPECT_EQ(value("WEBKIT_DISABLE_COMPOSITING_MODE"), nullopt);
    env.set("GDK_GL", std::nullopt);
    ASSERT_TRUE(tp::skip_gl_without_gpu().ok());
    EXPECT_EQ(value("GDK_GL"), gpu ? nullopt : Opt("disable"));
    EXPECT_EQ(value("WEBKIT_DISABLE_COMPOSITING_MODE"), gpu ? nullopt : Opt("1"));
    // A compositing choice of the person's own is kept.
    env.set("GDK_GL", std::nullopt);
    env.set("WEBKIT_DISABLE_COMPOSITING_MODE", "0");
    ASSERT_TRUE(tp::skip_gl_without_gpu().ok());
    EXPECT_EQ(value("WEBKIT_DISABLE_COMPOSITING_MODE"), Opt("0"));
}

TEST(PlanStart, Cases) {
    using K = tp::StartPlan::Kind;
    struct Case {
        const char* what;
        tp::StartInput in;
        tp::StartPlan plan;
    };
    // The sizes are the window without its frame, the window with it, the work area and the
    // minimum, then the margin. The frame is taken off the work area: 1380x900 around 1360x860 is
    // 20x40, leaving 1260x680 of 1280x720. Under Wayland the margin comes off instead: 1280 - 96 =
    // 1184 and 720 - 96 = 624. A margin larger than the area stops at zero, and the minimum then
    // lifts the result to 720x480. A window is never enlarged to the minimum.
    const Case cases[] = {
        {"configured window on a small screen",
         {false, {1360, 860}, {1360, 860}, {1280, 720}, {720, 480}, 96},
         {K::resize, {1280, 720}}},
        {"wide screen keeps",
         {false, {1360, 860}, {1360, 860}, {2560, 1440}, {720, 480}, 96},
         {K::keep, {1360, 860}}},
        {"decorations leave less room",
         {false, {1360, 860}, {1380, 900}, {1280, 720}, {720, 480}, 96},
         {K::resize, {1260, 680}}},
        {"margin under Wayland",
         {true, {1360, 860}, {1360, 860}, {1280, 720}, {720, 480}, 96},
         {K::resize_with_margin, {1184, 624}}},
        {"never below the minimum",
         {false, {1360, 860}, {1360, 860}, {600, 400}, {720, 480}, 96},
         {K::resize, {720, 480}}},
        {"a window smaller than the minimum keeps its size",
         {false, {500, 300}, {500, 300}, {400, 200}, {720, 480}, 96},
         {K::keep, {500, 300}}},
        {"margin larger than the work area saturates",
         {true, {1000, 800}, {1000, 800}, {50, 50}, {720, 480}, 96},
         {K::resize_with_margin, {720, 480}}},
        {"outer smaller than inner counts as no frame",
         {false, {1000, 800}, {900, 700}, {1280, 720}, {720, 480}, 0},
         {K::resize, {1000, 720}}},
        {"Wayland on a large screen keeps",
         {true, {1000, 800}, {1000, 800}, {2560, 1440}, {720, 480}, 96},
         {K::keep, {1000, 800}}},
    };
    for (const auto& c : cases) {
        tp::StartPlan got = tp::plan_start(c.in);
        EXPECT_EQ(got.kind, c.plan.kind) << c.what;
        EXPECT_EQ(got.size.width, c.plan.size.width) << c.what;
        EXPECT_EQ(got.size.height, c.plan.size.height) << c.what;
    }
}

TEST(PlanStart, ScaledPixels) {
    EXPECT_EQ(tp::scaled_pixels(720, 1.0), 720u);
    EXPECT_EQ(tp::scaled_pixels(96, 1.5), 144u);
    // 97 * 1.25 is 121.25, and the fraction is dropped.
    EXPECT_EQ(tp::scaled_pixels(97, 1.25), 121u);  // truncated
    // Results outside the unsigned 32-bit range are clamped: negative ones to 0, too large ones to
    // 4294967295.
    EXPECT_EQ(tp::scaled_pixels(720, -2.0), 0u);
    EXPECT_EQ(tp::scaled_pixels(720, 1e12), 4294967295u);
}
