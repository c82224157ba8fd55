/*
 * Checks when the program counts as managed by a package manager and when it may replace its own
 * file. The first answer comes from an environment variable or from a marker below a root folder,
 * which the tests swap for a temporary one. The second comes from the executable's path together
 * with APPIMAGE. Each case sets its variables through a ScopedEnv of its own, so nothing carries
 * over to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "scoped_env.hpp"
#include "tavo-platform/platform.hpp"
#include "temp_dir.hpp"

namespace tp = tavo_platform;
namespace fs = std::filesystem;
using Opt = std::optional<std::string>;

TEST(PackageManaged, VariableAndMarkers) {
    struct Case {
        Opt variable;
        const char* marker;  // relative to the root, or null
        bool managed;
    };
    // Only "1", after trimming, turns the variable on. Other values do not turn anything off: with
    // "0" and a marker the answer is still true.
    const Case cases[] = {
        {std::nullopt, nullptr, false},
        {"1", nullptr, true},
        {"  1 \n", nullptr, true},
        {"yes", nullptr, false},
        {"0", nullptr, false},
        {"11", nullptr, false},
        {std::nullopt, "usr/share/tavostudio/package-managed", true},
        {std::nullopt, "etc/tavostudio/package-managed", true},
        {"0", "etc/tavostudio/package-managed", true},
        {std::nullopt, "etc/tavostudio/other", false},
    };
    for (const auto& c : cases) {
        TempDir root;
        ScopedEnv env;
        env.set("TAVOSTUDIO_PACKAGE_MANAGED", c.variable);
        if (c.marker) root.write(c.marker, "");
        EXPECT_EQ(tp::package_managed(root.path()), c.managed)
            << c.variable.value_or("<unset>") << " " << (c.marker ? c.marker : "-");
    }
}

// The marker only has to exist, whatever its kind. A link is followed, so it counts for as long as
// its target is there.
TEST(PackageManaged, MarkerAsFolderOrLinkCounts) {
    TempDir root;
    ScopedEnv env;
    env.set("TAVOSTUDIO_PACKAGE_MANAGED", std::nullopt);
    fs::create_directories(root / "etc/tavostudio/package-managed");
    EXPECT_TRUE(tp::package_managed(root.path()));

    TempDir other;
    auto target = other.write("real", "");
    fs::create_directories(other / "usr/share/tavostudio");
    fs::create_symlink(target, other / "usr/share/tavostudio/package-managed");
    EXPECT_TRUE(tp::package_managed(other.path()));
    fs::remove(target);  // a dangling link is no marker
    EXPECT_FALSE(tp::package_managed(other.path()));
}

TEST(CanUpdateInPlace, ExecutablePlaceAndAppImage) {
    TempDir dir;
    auto image = dir.write("Ombra.AppImage", "x");
    auto other = dir.write("Other.AppImage", "x");
    struct Case {
        const char* what;
        std::optional<fs::path> exe;
        Opt appimage;
        bool can;
    };
    // A path below /usr means no update, and it is judged by its first whole folder name after dot
    // segments are resolved: /opt/../usr/bin becomes /usr/bin. APPIMAGE alone is not enough when
    // the executable is known to lie in /usr, as the variable may be inherited from another
    // program.
    const Case cases[] = {
        {"system copy", fs::path("/usr/bin/tavoombra"), std::nullopt, false},
        {"local copy", fs::path("/opt/tavo/tavoombra"), std::nullopt, true},
        {"usrx is not usr", fs::path("/usrx/bin/tavoombra"), std::nullopt, true},
        {"usr deeper is not usr", fs::path("/home/usr/tavoombra"), std::nullopt, true},
        {"dot segments", fs::path("/opt/../usr/bin/tavoombra"), std::nullopt, false},
        {"unknown executable", std::nullopt, std::nullopt, false},
        {"the AppImage itself", image, image.string(), true},
        {"inherited AppImage, system copy", fs::path("/usr/bin/tavoombra"), other.string(), false},
        {"AppImage, unknown executable", std::nullopt, image.string(), true},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("APPIMAGE", c.appimage);
        EXPECT_EQ(tp::can_update_in_place(c.exe), c.can) << c.what;
    }
}

TEST(CanUpdateInPlace, RunningExecutableIsKnown) {
    // Asks about the test program itself, so the expected name changes if the test binary is
    // renamed.
    auto exe = tp::running_executable();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "platform_tests");  // the program of the platform folder's tests
}
