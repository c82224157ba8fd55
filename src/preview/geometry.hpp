// Where the window's chrome and page 1 of a launched PDF go before the page has drawn: from the
// page's last report of its layout, kept in a small state file, or from the page's own table of
// launch layout constants (launch_layout.hpp, generated from front/launch-layout.js).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavoombra::preview {

using Colour = std::array<double, 3>;  // red, green, blue, of 255

struct Band {
    double size = 0;  // height across, width down
    Colour colour{};
    bool operator==(const Band&) const = default;
};

// The chrome of a window showing one PDF, in CSS pixels: bands across the top (the highest
// first) and the bottom (the lowest first), bands down the left between them (the leftmost
// first), the document area in the rest with the scroller's client area inset in it.
struct Chrome {
    std::vector<Band> top, bottom, left;
    Colour doc{};
    double inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
    bool operator==(const Chrome&) const = default;
};

// The page's report: its chrome as laid out in a view of `width` × `height` CSS pixels, with the
// interface at `scale` % in the `theme` it stores.
struct Report {
    int width = 0, height = 0;
    double scale = 100;
    std::string theme;
    Chrome chrome;
    bool operator==(const Report&) const = default;
};

// The chrome of the table: a fresh window's, in the light theme at 100 %.
Chrome table_chrome();
// Below this view width the chrome lays out otherwise than the table says.
double narrowest_width();

// A report as the page sends it and the state file holds it; none when a field is missing, of the
// wrong type or out of range.
std::optional<Report> report_from_json(const nlohmann::json& j);
nlohmann::json to_json(const Report& r);

// The state file and what reading it found.
inline constexpr const char* kStateFile = "first-page.json";
enum class Read { ok, missing, damaged };
struct StateRead {
    Read what = Read::missing;
    std::optional<Report> report;
};
StateRead read_state(const std::filesystem::path& file);
// Writes the report whole (a new file put in place), or leaves the old one.
bool write_state(const std::filesystem::path& file, const Report& r);

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};
struct PlacedBand {
    Rect place;
    Colour colour{};
};
struct Placed {
    std::vector<PlacedBand> bands;
    Rect page;  // page 1's picture
};

// The CSS size of a page of w × h points at the view's automatic zoom in a scroller of this size.
Rect auto_size(double w, double h, double client_width, double client_height);

// The chrome and page 1 (of w × h points) in a view of `width` × `height`.
Placed place(const Chrome& chrome, double width, double height, double w, double h);

// What a launch shows before the page has drawn, given what the state file held and the stored
// settings: the chrome to lay out in a view of this size, or none (no cover).
struct Conditions {
    double scale = 100;     // the interface size the settings keep
    std::string theme;      // the stored theme ("" when none is stored)
    bool automatic = true;  // the settings open PDFs at the automatic zoom
};
std::optional<Chrome> chrome_for(const StateRead& state, const Conditions& now, int width, int height);

}  // namespace tavoombra::preview
