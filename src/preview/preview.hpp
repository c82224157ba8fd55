// The first page of a launched PDF, drawn by poppler on a thread of its own while the page and its
// engine load, so that the page can show it in the first page's place before the engine draws.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "command.hpp"
#include "preview/launch_layout.hpp"
#include "tavo/result.hpp"
#include "webview/application.hpp"

namespace tavoombra::preview {

// The zoom the view opens a page at, at most (its widest fit), in CSS pixels per point.
inline constexpr double kWidestFit = layout::kMaxAutoScale * layout::kCssPerPoint;
// A picture wider than this is not drawn (a poster-sized page waits for the engine).
inline constexpr int kMostPixels = 2400;

// Page 1 as a PNG or a JPEG (`type`, its media type), turned by the page's own rotation, and its
// size in points as turned.
struct Picture {
    double width = 0;
    double height = 0;
    std::string type;
    tavo::Bytes data;
    std::shared_ptr<cairo_surface_t> pixels;  // as drawn, for the window's cover
    int pixel_width = 0;
    int pixel_height = 0;
    std::filesystem::path file;  // the file it was drawn from
};

// Page 1 drawn at `scale` pixels a point; none for a file that is not a PDF, is encrypted, or that
// poppler cannot open or draw.
std::optional<Picture> draw_first_page(const std::filesystem::path& file, double scale = kWidestFit);

// Starts drawing the first page of `file` on a thread; `take` waits for it.
void start(const std::filesystem::path& file);

// The picture started, waiting for it; none when none was started or it could not be drawn.
std::optional<Picture> take();

// The started picture when it is drawn already, of `file`, at this size in pixels: the view's
// first page is shown from it, so nothing changes as the view takes over from the cover.
std::optional<Picture> launched(const std::filesystem::path& file, int width, int height);

// Started with a PDF: the window shows page 1 and the chrome's bands over the view, laid out from
// the page's last report (geometry.hpp), until the page says it shows its own page 1.
void cover(App& app, webview::Application& framework);

// The page's stored settings, under this key of the settings file.
inline constexpr const char* kSettingsKey = "ui.ombra.settings";

// Whether the stored page settings open a PDF at the automatic zoom with the interface at 100 %,
// where the view puts page 1 as the picture is drawn.
bool opens_at_automatic_zoom(const nlohmann::json& settings);

// first_page_preview: {width, height, type, picture (base64), auto} of the launched PDF's first
// page, or null; `auto` says whether the settings keep the view where the picture was drawn for.
// first_page_layout: {report} the page's layout, kept for the next start (geometry.hpp's form).
// first_page_shown: the page shows its own page 1; the window's cover goes.

command::Table commands();

}  // namespace tavoombra::preview
