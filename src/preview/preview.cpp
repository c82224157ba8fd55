/*
 * Draws page 1 of a launched PDF on a thread of its own, both as a cover for the window until the
 * page has drawn and as the encoded picture that take and launched give out. start begins the
 * drawing, cover settles what the window shows, and the first_page_shown command takes the cover
 * off. They meet in one Started, whose lock guards its fields. If the drawing comes first it
 * leaves its pixels there for cover; if cover comes first it leaves a function for the drawing to
 * call.
 */
#include "preview/preview.hpp"

#include <cairo.h>
#include <malloc.h>
#include <poppler.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <qpdf/QPDF.hh>

#include "preview/drawing.hpp"
#include "preview/geometry.hpp"
#include "tavo-signin/settings.hpp"


namespace tavoombra::preview {

namespace {

// The free function is part of the type, so such a pointer stores no deleter and cannot be paired
// with the wrong one, unlike Object, which carries its function along.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { if (p) Free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;

void unref(void* p) { g_object_unref(p); }
template <class T>
using Object = std::unique_ptr<T, decltype(&unref)>;

// A PDF names itself in its first kilobyte; anything else is left to its own view.
bool looks_like_pdf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than 1024 bytes ends the read early, and gcount tells how much came. One that
    // cannot be opened gives 0 and so does not look like a PDF.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head.find("%PDF-") != std::string::npos;
}

// Encrypted files, also those that open without a password, wait for the engine (and its
// password question); so does a file qpdf cannot read.
bool encrypted(const std::filesystem::path& file) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(file.string().c_str());
        return pdf.isEncrypted();
    } catch (...) {
        return true;
    }
}

// poppler gives the page's size as turned by its /Rotate and draws it turned.
std::optional<Picture> drawn(PopplerPage* page, double scale) {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    // Points times scale, rounded to whole pixels: a page of 612 × 792 points at scale 2 gives
    // 1224 × 1584.
    const int pw = static_cast<int>(std::lround(w * scale));
    const int ph = static_cast<int>(std::lround(h * scale));
    // A page that rounds to nothing is refused before a surface is made. The height may reach
    // twice the limit set for the width.
    if (pw <= 0 || ph <= 0 || pw > kMostPixels || ph > kMostPixels * 2) return std::nullopt;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph));
    Cairo cr(cairo_create(surface.get()));
    // poppler draws only the page's own marks and a new surface starts out black, so the white
    // paper has to be painted first.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_scale(cr.get(), scale, scale);
    poppler_page_render(page, cr.get());
    // cairo keeps an error in the context once one occurs, so this one test covers the making of
    // the surface and the drawing calls above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cr.reset();
    cairo_surface_flush(surface.get());
    // A second reference to the surface, so that the pixels outlive the local one, which is
    // released on return.
    std::shared_ptr<cairo_surface_t> pixels(cairo_surface_reference(surface.get()), cairo_surface_destroy);
    auto encoded = drawing::encode(surface.get(), drawing::most_png(pw, ph));
    if (!encoded) return std::nullopt;
    // The first two numbers are points, which place works with; the last two are pixels, which
    // launched compares.
    return Picture{w, h, std::move(encoded->type), std::move(encoded->data), pixels, pw, ph};
}

struct Started {
    std::mutex lock;
    std::shared_future<std::optional<Picture>> picture;
    // Told once the picture is drawn or has failed (none), when set before: the window's cover.
    std::function<void(const Picture*)> drawn;
    // The drawn pixels, for the cover, until it is decided; the page's picture keeps none.
    std::shared_ptr<cairo_surface_t> pixels;
    // True until cover has made its choice. After that the worker leaves no pixels here, since
    // nobody would fetch them.
    bool undecided = true;
    // The window's cover goes.
    std::function<void()> shown;
};

Started& started() {
    static Started s;
    return s;
}

// The page's settings object as stored, or null.
nlohmann::json page_settings(const App& app) {
    auto stored = tavo_signin::settings::window_get(app, kSettingsKey);
    return stored ? *stored : nlohmann::json();
}

// The interface size and the theme the page keeps, and whether it opens PDFs at the automatic zoom.
Conditions conditions(const App& app) {
    const auto settings = page_settings(app);
    // A value that is missing or of another type keeps the default: scale 100 and an empty theme.
    Conditions c;
    c.automatic = opens_at_automatic_zoom(settings);
    if (auto g = settings.is_object() ? settings.find("general") : settings.end();
        settings.is_object() && g != settings.end() && g->is_object()) {
        auto scale = g->find("scale");
        if (scale != g->end() && scale->is_number()) c.scale = scale->get<double>();
    }
    auto theme = tavo_signin::settings::window_get(app, "uiTheme");
    if (theme && theme->is_string()) c.theme = theme->get<std::string>();
    return c;
}

std::filesystem::path state_file(const App& app) { return app.data_dir() / kStateFile; }

webview::CoverRect rect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// The cover for a view of this size: the chrome's bands and page 1 in its place.
std::optional<webview::CoverScene> scene(const StateRead& state, const Conditions& now, const Picture& picture,
                                         int width, int height) {
    auto chrome = chrome_for(state, now, width, height);
    if (!chrome) return std::nullopt;
    const Placed placed = place(*chrome, width, height, picture.width, picture.height);
    // Where the view leaves page 1 less than a pixel either way there is no cover at all, rather
    // than bands alone.
    if (placed.page.width < 1 || placed.page.height < 1) return std::nullopt;
    webview::CoverScene out;
    // Colours go from a range of 255 to a range of 1: 255 becomes 1 and 51 becomes 0.2.
    for (const auto& b : placed.bands)
        out.bands.push_back({rect(b.place), b.colour[0] / 255, b.colour[1] / 255, b.colour[2] / 255});
    out.picture = picture.pixels;
    out.picture_place = rect(placed.page);
    return out;
}

}  // namespace

// How long the cover may wait for the page at most: one left by a page that never drew would
// hide a working window.
constexpr guint kLongestCoverSeconds = 20;

// start has to come first: without a drawing under way or done, this returns at once. The state
// file and the settings are read outside the lock, so the worker is not held up by them.
void cover(App& app, webview::Application& framework) {
    auto& s = started();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.picture.valid()) return;
    }
    auto state = std::make_shared<StateRead>(read_state(state_file(app)));
    if (state->what == Read::damaged) {
        std::lock_guard<std::mutex> hold(s.lock);
        // With the choice closed the worker stores no pixels later, and any it has already stored
        // are let go here.
        s.undecided = false;
        s.pixels.reset();
        return;
    }
    auto now = std::make_shared<Conditions>(conditions(app));
    // Runs on the calling thread or, when the drawing ends later, on the worker's. State and
    // settings are held by shared pointers because the function given to the framework outlives
    // this call.
    auto show = [&framework, state, now](const Picture* picture) {
        if (!picture || !picture->pixels) {
            framework.take_cover_off();
            return;
        }
        // Takes the size and a reference to the pixels without the encoded picture. The caller's
        // Picture may be gone by the time the scene is made.
        auto drawn = std::make_shared<Picture>(Picture{picture->width, picture->height, {}, {}, picture->pixels});
        framework.cover([state, now, drawn](int width, int height) { return scene(*state, *now, *drawn, width, height); });
    };
    std::optional<Picture> ready;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.shown = [&framework] { framework.take_cover_off(); };
        s.undecided = false;
        // Three cases under one hold of the lock: the pixels are there and are taken, the drawing
        // is still going and gets show to call, or it has ended with nothing. If the lock were
        // released between the tests, pixels could be stored in the gap and never shown.
        if (s.pixels) ready = Picture{0, 0, {}, {}, std::move(s.pixels)};
        else if (s.picture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) s.drawn = show;
        else return;  // drawn before and failed: no cover
    }
    framework.expect_cover();
    if (ready) {
        // Drawn before the window was made: its size is the page's picture's.
        auto picture = take();
        Picture kept{picture ? picture->width : 0, picture ? picture->height : 0, {}, {}, ready->pixels};
        show(picture ? &kept : nullptr);
    }
    // Fires once, also when the cover has gone long before. The framework is passed by address and
    // so has to live until then.
    g_timeout_add_seconds(kLongestCoverSeconds, +[](gpointer d) -> gboolean {
        static_cast<webview::Application*>(d)->take_cover_off();
        return G_SOURCE_REMOVE;
    }, &framework);
}

// Empty settings give true, and so do a zoom of "auto" and a scale of 100; a scale of 125 or any
// other stored zoom gives false.
bool opens_at_automatic_zoom(const nlohmann::json& settings) {
    if (!settings.is_object()) return true;
    // A missing section, a section that is not an object and a missing key all read as null, which
    // counts as never set.
    const auto field = [&](const char* section, const char* key) -> nlohmann::json {
        auto s = settings.find(section);
        if (s == settings.end() || !s->is_object()) return nullptr;
        auto v = s->find(key);
        return v == s->end() ? nlohmann::json() : *v;
    };
    const auto zoom = field("reading", "zoom");
    const auto scale = field("general", "scale");
    // The type is tested before get, so a scale stored as text gives false instead of throwing.
    return (zoom.is_null() || zoom == "auto") && (scale.is_null() || (scale.is_number() && scale.get<double>() == 100));
}

// The look at the file's head comes first and qpdf's second, so poppler opens only what passed
// both. Any step that fails gives none.
std::optional<Picture> draw_first_page(const std::filesystem::path& file, double scale) {
    if (!looks_like_pdf(file) || encrypted(file)) return std::nullopt;
    GError* error = nullptr;
    // g_filename_to_uri refuses relative paths, hence the absolute one.
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr, &error);
    if (!uri) { g_clear_error(&error); return std::nullopt; }
    PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (!doc) { g_clear_error(&error); return std::nullopt; }
    Object<PopplerDocument> document(doc, unref);
    if (poppler_document_get_n_pages(doc) < 1) return std::nullopt;
    PopplerPage* p = poppler_document_get_page(doc, 0);
    if (!p) return std::nullopt;
    // Declared after document, so the page is released before it.
    Object<PopplerPage> page(p, unref);
    auto picture = drawn(p, scale);
    // launched compares this path with the one asked for, so that the picture is not given out for
    // another file.
    if (picture) picture->file = file;
    return picture;
}

void start(const std::filesystem::path& file) {
    auto& s = started();
    std::lock_guard<std::mutex> hold(s.lock);
    // The async policy starts a thread at once, so start returns without waiting for the drawing.
    s.picture = std::async(std::launch::async, [file] {
        auto picture = draw_first_page(file);
        std::function<void(const Picture*)> drawn;
        {
            auto& s = started();
            std::lock_guard<std::mutex> hold(s.lock);
            drawn = s.drawn;
            // Read and decided under the same lock as in cover: a function already set gets the
            // picture, a cover still to come finds the pixels here, and once the choice is closed
            // without a function neither happens.
            if (picture && !drawn && s.undecided) s.pixels = picture->pixels;
        }
        // Called after the lock is released and before the pixels are dropped below. The pointer
        // is good only for the length of the call.
        if (drawn) drawn(picture ? &*picture : nullptr);
        // Five megabytes for a letter page: kept only as long as the cover shows it.
        if (picture) picture->pixels.reset();
        return picture;
    }).share();
}

// Waits until the drawing is done. The future is copied out first so that the wait happens without
// the lock: the worker needs the lock to finish, and holding it here would block both for good.
// None when nothing was started or the drawing failed.
std::optional<Picture> take() {
    std::shared_future<std::optional<Picture>> picture;
    {
        auto& s = started();
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.picture.valid()) return std::nullopt;
        picture = s.picture;
    }
    return picture.get();
}

// Never waits: a drawing still under way counts as none. The pixel size must match exactly, so a
// picture of 1224 × 1584 is not given for a request of 612 × 792.
std::optional<Picture> launched(const std::filesystem::path& file, int width, int height) {
    std::shared_future<std::optional<Picture>> picture;
    {
        auto& s = started();
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.picture.valid() || s.picture.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return std::nullopt;
        picture = s.picture;
    }
    const auto& p = picture.get();
    if (!p || p->pixel_width != width || p->pixel_height != height) return std::nullopt;
    std::error_code ec;
    // Compares the files themselves and not the spelling of their paths, so a link to the same
    // file matches. With ec an error gives false instead of throwing.
    if (!std::filesystem::equivalent(p->file, file, ec)) return std::nullopt;
    return Picture{p->width, p->height, p->type, p->data, nullptr, p->pixel_width, p->pixel_height, p->file};
}

command::Table commands() {
    using namespace command;
    return {
        {"first_page_preview", Runs::pool, {app()}, [](Args& a) -> Outcome {
             // take may wait for the whole drawing, which is why this command runs on the pool.
             auto picture = take();
             if (!picture) return null();
             gchar* data = g_base64_encode(picture->data.data(), picture->data.size());
             Json out{{"width", picture->width}, {"height", picture->height}, {"type", picture->type},
                      {"picture", data}, {"auto", opens_at_automatic_zoom(page_settings(a.app()))}};
             // The encoded text belongs to GLib and has been copied into out, so it is freed only
             // after that.
             g_free(data);
             return value(std::move(out));
         }},
        {"first_page_layout", Runs::pool, {app(), json("report")}, [](Args& a) -> Outcome {
             // The report passes through text to become the plain nlohmann::json that
             // report_from_json takes.
             auto report = report_from_json(nlohmann::json::parse(a.json("report").dump()));
             if (!report) return tavo::fail("not a layout report");
             const auto file = state_file(a.app());
             const auto kept = read_state(file);
             // A report equal to the stored one leaves the file alone, so repeated reports of one
             // layout cost a read and no write.
             if (kept.report && *kept.report == *report) return null();
             if (!write_state(file, *report)) return tavo::fail("the layout could not be kept");
             return null();
         }},
        {"first_page_shown", Runs::sync, {}, [](Args&) -> Outcome {
             std::function<void()> shown;
             {
                 auto& s = started();
                 std::lock_guard<std::mutex> hold(s.lock);
                 // Moved out under the lock and called after it. The field is then cleared by
                 // hand, as a moved-from std::function may still hold something; a second command
                 // finds nothing to call.
                 shown = std::move(s.shown);
                 s.shown = nullptr;
                 // A drawing that reaches its lock after this finds no function to call and so
                 // puts up no cover over a page already shown.
                 s.drawn = nullptr;
             }
             if (shown) {
                 shown();
                 // What the launch freed (the page's pixels, its picture's encodings) goes back.
                 std::thread([] { malloc_trim(0); }).detach();
             }
             return null();
         }},
    };
}

}  // namespace tavoombra::preview
