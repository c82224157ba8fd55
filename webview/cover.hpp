// A picture over the web view while the page has not yet drawn its own: plain bands of colour
// and one picture, laid out by the caller for the view's size. It takes no input and goes for good
// once it is taken off.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace webview {

// Places are in the view's logical pixels, from its top-left corner.
struct CoverRect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct CoverBand {
    CoverRect place;
    double red = 1, green = 1, blue = 1;  // 0 to 1
};

struct CoverScene {
    std::vector<CoverBand> bands;         // drawn in their order
    std::shared_ptr<cairo_surface_t> picture;  // scaled into `picture_place`; none: bands only
    CoverRect picture_place;
};

// The scene for a view of this logical size; none: nothing is drawn (and the cover goes).
using CoverLayout = std::function<std::optional<CoverScene>(int width, int height)>;

class Cover {
public:
    // Puts an overlay in `window`; the view comes under the cover later (hold).
    explicit Cover(GtkWidget* window);
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

    // Main thread only. The web view, under the cover.
    void hold(GtkWidget* view);
    // Main thread only. Shows (or lays out again) the cover, unless it was taken off.
    void show(CoverLayout layout);
    // Takes the cover off, for good.
    void take_off();
    bool shown() const { return area_ != nullptr && layout_ != nullptr; }

private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data);
    GtkWidget* overlay_ = nullptr;
    GtkWidget* area_ = nullptr;
    CoverLayout layout_;
    bool gone_ = false;
};

}  // namespace webview
