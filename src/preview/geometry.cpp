/*
 * Works out the coloured bands around a document and the rectangle of its page, for a view of a
 * given size. The band sizes come either from a report, stored as JSON by write_state and checked
 * by read_state, or from the table in launch_layout.hpp. chrome_for chooses between them, or gives
 * none where neither applies; place then lays a chrome out in view coordinates and sizes the page
 * with auto_size. Nothing is remembered between calls except in the state file.
 */
#include "preview/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "preview/launch_layout.hpp"

namespace tavoombra::preview {

namespace {

using nlohmann::json;

// Sizes past these are not a window's.
constexpr double kLargest = 100000;
constexpr int kLargestView = 100000;
// A report is a few hundred bytes; a state file larger than this is not one.
constexpr std::uintmax_t kLargestState = 64 * 1024;

// A missing key, a value that is not a number and one outside 0 to 100,000 all give none, so
// callers need a single test.
std::optional<double> size_of(const json& j, const char* key) {
    auto v = j.find(key);
    if (v == j.end() || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d) || d < 0 || d > kLargest) return std::nullopt;
    return d;
}

// Takes exactly three numbers from 0 to 255, fractions allowed; a fourth, such as an alpha, makes
// the colour invalid.
std::optional<Colour> colour_of(const json& j) {
    if (!j.is_array() || j.size() != 3) return std::nullopt;
    Colour c{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!j[i].is_number()) return std::nullopt;
        const double v = j[i].get<double>();
        if (!std::isfinite(v) || v < 0 || v > 255) return std::nullopt;
        c[i] = v;
    }
    return c;
}

// An empty list is valid and means no bands, while a missing one is an error. One bad band rejects
// the whole list, since dropping it would shift the bands after it.
std::optional<std::vector<Band>> bands_of(const json& j, const char* key) {
    auto list = j.find(key);
    if (list == j.end() || !list->is_array() || list->size() > 16) return std::nullopt;
    std::vector<Band> out;
    for (const auto& b : *list) {
        if (!b.is_object()) return std::nullopt;
        auto size = size_of(b, "size");
        auto c = b.find("colour");
        auto colour = c == b.end() ? std::nullopt : colour_of(*c);
        if (!size || !colour) return std::nullopt;
        out.push_back({*size, *colour});
    }
    return out;
}

json bands_json(const std::vector<Band>& bands) {
    json out = json::array();
    for (const auto& b : bands) out.push_back({{"size", b.size}, {"colour", b.colour}});
    return out;
}

template <std::size_t N>
std::vector<Band> table_bands(const std::array<layout::TableBand, N>& t) {
    std::vector<Band> out;
    for (const auto& b : t) out.push_back({b.size, b.colour});
    return out;
}

double total(const std::vector<Band>& bands) {
    double sum = 0;
    for (const auto& b : bands) sum += b.size;
    return sum;
}

}  // namespace

Chrome table_chrome() {
    Chrome c;
    c.top = table_bands(layout::kTop);
    c.bottom = table_bands(layout::kBottom);
    c.left = table_bands(layout::kLeft);
    c.doc = layout::kDoc;
    c.inset_left = layout::kScrollerLeft;
    c.inset_top = layout::kScrollerTop;
    c.inset_right = layout::kScrollerRight;
    c.inset_bottom = layout::kScrollerBottom;
    return c;
}

double narrowest_width() { return layout::kNarrowest; }

std::optional<Report> report_from_json(const json& j) {
    if (!j.is_object()) return std::nullopt;
    Report r;
    auto view = j.find("view");
    if (view == j.end() || !view->is_object()) return std::nullopt;
    auto w = size_of(*view, "width");
    auto h = size_of(*view, "height");
    auto scale = size_of(j, "scale");
    auto theme = j.find("theme");
    if (!w || !h || *w < 1 || *h < 1 || *w > kLargestView || *h > kLargestView || !scale) return std::nullopt;
    if (theme == j.end() || !theme->is_string() || theme->get_ref<const std::string&>().size() > 32) return std::nullopt;
    // Rounded, not cut: 1279.6 becomes 1280. chrome_for compares these whole numbers with the
    // view's size for equality.
    r.width = static_cast<int>(std::lround(*w));
    r.height = static_cast<int>(std::lround(*h));
    r.scale = *scale;
    r.theme = theme->get<std::string>();
    auto chrome = j.find("chrome");
    if (chrome == j.end() || !chrome->is_object()) return std::nullopt;
    const json& c = *chrome;
    auto top = bands_of(c, "top");
    auto bottom = bands_of(c, "bottom");
    auto left = bands_of(c, "left");
    auto doc = c.find("doc");
    auto doc_colour = doc == c.end() ? std::nullopt : colour_of(*doc);
    auto il = size_of(c, "insetLeft"), it = size_of(c, "insetTop"), ir = size_of(c, "insetRight"),
         ib = size_of(c, "insetBottom");
    if (!top || !bottom || !left || !doc_colour || !il || !it || !ir || !ib) return std::nullopt;
    // The values go in by position, so their order must follow that of Chrome's fields.
    r.chrome = {*top, *bottom, *left, *doc_colour, *il, *it, *ir, *ib};
    return r;
}

// Writes the keys that report_from_json requires; a key renamed in only one of the two would make
// every newly saved state read as damaged.
json to_json(const Report& r) {
    const Chrome& c = r.chrome;
    return {{"view", {{"width", r.width}, {"height", r.height}}},
            {"scale", r.scale},
            {"theme", r.theme},
            {"chrome",
             {{"top", bands_json(c.top)},
              {"bottom", bands_json(c.bottom)},
              {"left", bands_json(c.left)},
              {"doc", c.doc},
              {"insetLeft", c.inset_left},
              {"insetTop", c.inset_top},
              {"insetRight", c.inset_right},
              {"insetBottom", c.inset_bottom}}}};
}

StateRead read_state(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Where no size can be had, a path that exists counts as damaged and any other as missing.
    // chrome_for treats the two differently.
    if (ec) return {std::filesystem::exists(file, ec) ? Read::damaged : Read::missing, std::nullopt};
    if (size > kLargestState) return {Read::damaged, std::nullopt};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {Read::damaged, std::nullopt};
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, text that is not JSON comes back as a discarded value.
    auto j = json::parse(text.str(), nullptr, false);
    auto report = j.is_discarded() ? std::nullopt : report_from_json(j);
    if (!report) return {Read::damaged, std::nullopt};
    return {Read::ok, std::move(report)};
}

// Writes beside the target and renames over it, so a reader finds the old state or the new one,
// not a half-written file. The process id in the name keeps two processes from writing to the same
// part file.
bool write_state(const std::filesystem::path& file, const Report& r) {
    std::error_code ec;
    // A failure is not tested here: the stream below then cannot open, and its test catches that.
    std::filesystem::create_directories(file.parent_path(), ec);
    auto part = file;
    part += ".part" + std::to_string(::getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << to_json(r).dump();
        out.flush();
        // One test covers a failed open, write and flush. The block ends before the rename so that
        // the stream is closed by then.
        if (!out) {
            std::filesystem::remove(part, ec);
            return false;
        }
    }
    std::filesystem::rename(part, file, ec);
    if (ec) std::filesystem::remove(part, ec);
    return !ec;
}

// As pdf.js lays a page out at its automatic zoom, its CSS size floored.
Rect auto_size(double w, double h, double client_width, double client_height) {
    if (w <= 0 || h <= 0) return {};
    const double by_width = (client_width - layout::kSidePadding) / (w * layout::kCssPerPoint);
    const double by_height = (client_height - layout::kFootPadding) / (h * layout::kCssPerPoint);
    // A portrait or square page is fitted to the width alone and may run past the lower edge; a
    // landscape one must fit the height too. So 612 × 792 takes by_width and 792 × 612 the smaller
    // of the two, each held to the cap.
    const double scale = std::min(layout::kMaxAutoScale, w <= h ? by_width : std::min(by_width, by_height));
    // In a very small view the padding exceeds the room and the scale turns negative; the empty
    // rectangle then stands for no page.
    if (scale <= 0) return {};
    return {0, 0, std::floor(scale * layout::kCssPerPoint * w), std::floor(scale * layout::kCssPerPoint * h)};
}

Placed place(const Chrome& c, double width, double height, double w, double h) {
    Placed out;
    double y = 0;
    for (const auto& b : c.top) {
        out.bands.push_back({{0, y, width, b.size}, b.colour});
        y += b.size;
    }
    double bottom = height;
    for (const auto& b : c.bottom) {
        // Laid from the lower edge upwards, the first band lowest: in a height of 800, bands of 24
        // and 30 start at 776 and 746.
        bottom -= b.size;
        out.bands.push_back({{0, bottom, width, b.size}, b.colour});
    }
    const double top = total(c.top);
    // Held at 0 for a view that is lower than its top and bottom bands together.
    const double middle = std::max(0.0, height - top - total(c.bottom));
    double x = 0;
    for (const auto& b : c.left) {
        out.bands.push_back({{x, top, b.size, middle}, b.colour});
        x += b.size;
    }
    const Rect doc{x, top, std::max(0.0, width - x), middle};
    out.bands.push_back({doc, c.doc});
    const Rect client{doc.x + c.inset_left, doc.y + c.inset_top,
                      std::max(0.0, doc.width - c.inset_left - c.inset_right),
                      std::max(0.0, doc.height - c.inset_top - c.inset_bottom)};
    // auto_size gives only a size; the position is set below. With a client 785 wide starting at
    // 200, a page 600 wide goes to 200 + 92.5 = 292.5.
    Rect page = auto_size(w, h, client.width, client.height);
    // Centred across the scroller, as the view centres its pages.
    page.x = client.x + (client.width - page.width) / 2;
    page.y = client.y + layout::kPageTop;
    out.page = page;
    return out;
}

std::optional<Chrome> chrome_for(const StateRead& state, const Conditions& now, int width, int height) {
    const std::string theme = now.theme.empty() ? "light" : now.theme;
    // The page first draws light at 100 % and its scripts then apply the settings: under other
    // settings its first layout is not its last.
    if (!now.automatic || now.scale != 100 || theme != "light") return std::nullopt;
    // Damaged ends here with none, while a missing state goes on to the table.
    if (state.what == Read::damaged) return std::nullopt;
    const bool wide = width >= narrowest_width();
    if (state.what == Read::ok && state.report) {
        const Report& r = *state.report;
        const std::string reported = r.theme.empty() ? "light" : r.theme;
        if (r.scale == now.scale && reported == theme) {
            // An equal size needs no width test, since the report was made for just this view,
            // narrow or not.
            if (r.width == width && r.height == height) return r.chrome;
            // Across widths at which the chrome keeps its layout, its bands keep their sizes.
            if (wide && r.width >= narrowest_width()) return r.chrome;
            // The settings match but at least one of the two widths is narrow, so the reported
            // bands may not hold here. The table is not tried either.
            return std::nullopt;
        }
    }
    // Reached without a state or with one for another scale or theme; the table is used for wide
    // views only.
    if (!wide) return std::nullopt;
    return table_chrome();
}

}  // namespace tavoombra::preview
