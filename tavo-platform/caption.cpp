/*
 * Works out how the window's caption looks and behaves on Linux: style, button layout, corner
 * shape and resize edges. The desktop is read from a colon-separated list such as
 * XDG_CURRENT_DESKTOP, and each question about it goes through any_part. Most functions take their
 * inputs as arguments and touch no outside state; only corner_radius and kwinrc_path read the
 * environment. For round corners, radius limits the corner first and rectangles then builds the
 * shape from it.
 */
#include "tavo-platform/caption.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "tavo-platform/platform.hpp"

namespace tavo_platform::caption {

namespace {

template <class F>
bool any_part(std::string_view desktops, F&& test) {
    while (true) {
        auto colon = desktops.find(':');
        // When no colon is left, substr takes the whole rest, so the last part is tested too. An
        // empty list is tested once, as an empty part.
        if (test(desktops.substr(0, colon))) return true;
        if (colon == std::string_view::npos) return false;
        desktops.remove_prefix(colon + 1);
    }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower(c);
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

std::string desktops_env() { return env_text("XDG_CURRENT_DESKTOP").value_or(""); }

}  // namespace

nlohmann::ordered_json Appearance::to_json() const {
    nlohmann::ordered_json icons_json = nlohmann::ordered_json::object();
    for (const auto& [name, data] : icons) icons_json[name] = data;  // std::map: sorted
    return {{"platform", "linux"},
            {"style", style},
            {"layout", layout},
            {"icons", std::move(icons_json)},
            {"cornerRadius", corner_radius}};
}

std::string style_for(std::string_view desktops) {
    // Whole parts are compared, in any letter case, so "KDE" matches anywhere in the list but
    // "kde-test" does not.
    bool kde = any_part(desktops, [](std::string_view p) { return lowered(p) == "kde"; });
    return kde ? "breeze" : "adwaita";
}

int corner_radius_for(std::string_view desktops) {
    bool round = any_part(desktops, [](std::string_view p) {
        std::string l = lowered(p);
        return l == "gnome" || l == "pantheon" || l == "unity";
    });
    return round ? 12 : 8;
}

int corner_radius() { return corner_radius_for(desktops_env()); }

bool suite_desktop(std::string_view desktops) {
    // Looks for "tavo" anywhere inside a part, unlike the whole-part tests above.
    return any_part(desktops,
                    [](std::string_view p) { return lowered(p).find("tavo") != std::string::npos; });
}

namespace kwin_layout {

std::vector<std::string> buttons(std::string_view letters) {
    std::vector<std::string> out;
    // Keeps the order of the letters and skips those without a button here: "XIA" gives close,
    // minimize, maximize.
    for (char c : letters) {
        if (c == 'I') out.emplace_back("minimize");
        else if (c == 'A') out.emplace_back("maximize");
        else if (c == 'X') out.emplace_back("close");
    }
    return out;
}

std::optional<std::string> from_kwinrc(std::string_view text) {
    std::optional<std::string> left, right;
    bool in_group = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = trim_ascii(text.substr(0, nl));
        // The last line may lack a newline; the rest is then removed whole, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Each header sets the flag anew, so keys of the same name in other groups are
            // ignored.
            in_group = line == "[org.kde.kdecoration2]";
            continue;
        }
        if (!in_group) continue;
        for (auto [key, side] : {std::pair{std::string_view("ButtonsOnLeft="), &left},
                                 std::pair{std::string_view("ButtonsOnRight="), &right}}) {
            if (line.substr(0, key.size()) == key) *side = std::string(line.substr(key.size()));
        }
    }
    // Nothing is returned only when both keys are missing. A missing side takes its default: "M"
    // gives no button, "IAX" gives all three. A key set to nothing counts as set, so "XIA" on the
    // left and an empty right give "close,minimize,maximize:".
    if (!left && !right) return std::nullopt;
    return joined(buttons(left.value_or("M"))) + ":" + joined(buttons(right.value_or("IAX")));
}

}  // namespace kwin_layout

std::string button_layout(const LayoutSources& from) {
    std::string layout(kDefaultLayout);
    if (from.gtk) layout = *from.gtk;
    // Later sources win. A kwinrc without button keys leaves the GTK layout in place.
    if (style_for(from.desktops) == "breeze" && from.kwinrc) {
        if (auto kwin = kwin_layout::from_kwinrc(*from.kwinrc)) layout = *kwin;
    }
    // Comes last so that it overrides every source above.
    if (suite_desktop(from.desktops)) layout.clear();
    return layout;
}

std::optional<std::string> kwinrc_path() {
    std::optional<std::string> config = env_text("XDG_CONFIG_HOME");
    // An empty variable is treated as unset; otherwise the path would become "/kwinrc".
    if (config && !config->empty()) return *config + "/kwinrc";
    std::optional<std::string> home = env_text("HOME");
    if (home && !home->empty()) return *home + "/.config/kwinrc";
    return std::nullopt;
}

namespace round_window {

// Half of each side is the limit, so opposite corners never overlap: a 30 by 10 window with corner
// 12 gets 5.
int radius(int width, int height, int corner) { return std::min({corner, width / 2, height / 2}); }

std::vector<Rect> rectangles(int w, int h, int r) {
    if (r <= 0) return {};
    // Expects an r already limited by radius, or heights and widths could go negative. This first
    // piece is the full-width middle; the loop adds one row at the top and its mirror at the
    // bottom for each i.
    std::vector<Rect> out{{0, r, w, h - 2 * r}};
    for (int i = 0; i < r; ++i) {
        // The distance from the arc's centre to the middle of pixel row i. With r = 8, row 0 has o
        // = 7.5 and inset 5, and row 7 has o = 0.5 and inset 0.
        double o = r - i - 0.5;
        double inset_d = std::ceil(r - std::sqrt(double(r) * r - o * o) - 0.5);
        int inset = inset_d <= 0 ? 0
                    : inset_d >= double(std::numeric_limits<int>::max())
                        ? std::numeric_limits<int>::max()
                        : int(inset_d);
        out.push_back({inset, i, w - 2 * inset, 1});
        out.push_back({inset, h - i - 1, w - 2 * inset, 1});
    }
    return out;
}

}  // namespace round_window

Edge resize_edge(double x, double y, double width, double height) {
    // The thin band decides whether an edge is hit at all; kCornerSize then decides which. A point
    // on the top edge with x below kCornerSize is north_west even when it lies outside the left
    // band.
    bool near = x < kEdgeBand || y < kEdgeBand || x >= width - kEdgeBand || y >= height - kEdgeBand;
    if (!near) return Edge::none;
    bool top = y < kCornerSize, bottom = y >= height - kCornerSize;
    if (x < kCornerSize) return top ? Edge::north_west : bottom ? Edge::south_west : Edge::west;
    if (x >= width - kCornerSize) return top ? Edge::north_east : bottom ? Edge::south_east : Edge::east;
    return top ? Edge::north : bottom ? Edge::south : Edge::none;
}

}  // namespace tavo_platform::caption
