#include "preview/preview.hpp"

#include <cairo.h>
#include <poppler.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include <qpdf/QPDF.hh>

#include "tavo-signin/settings.hpp"


namespace tavoombra::preview {

namespace {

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

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<tavo::Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// poppler gives the page's size as turned by its /Rotate and draws it turned.
std::optional<Picture> drawn(PopplerPage* page, double scale) {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    const int pw = static_cast<int>(std::lround(w * scale));
    const int ph = static_cast<int>(std::lround(h * scale));
    if (pw <= 0 || ph <= 0 || pw > kMostPixels || ph > kMostPixels * 2) return std::nullopt;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph));
    Cairo cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_scale(cr.get(), scale, scale);
    poppler_page_render(page, cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cr.reset();
    Picture out{w, h, {}};
    if (cairo_surface_write_to_png_stream(surface.get(), append, &out.png) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return out;
}

struct Started {
    std::mutex lock;
    std::shared_future<std::optional<Picture>> picture;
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

}  // namespace

bool opens_at_automatic_zoom(const nlohmann::json& settings) {
    if (!settings.is_object()) return true;
    const auto field = [&](const char* section, const char* key) -> nlohmann::json {
        auto s = settings.find(section);
        if (s == settings.end() || !s->is_object()) return nullptr;
        auto v = s->find(key);
        return v == s->end() ? nlohmann::json() : *v;
    };
    const auto zoom = field("reading", "zoom");
    const auto scale = field("general", "scale");
    return (zoom.is_null() || zoom == "auto") && (scale.is_null() || (scale.is_number() && scale.get<double>() == 100));
}

std::optional<Picture> draw_first_page(const std::filesystem::path& file, double scale) {
    if (!looks_like_pdf(file) || encrypted(file)) return std::nullopt;
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr, &error);
    if (!uri) { g_clear_error(&error); return std::nullopt; }
    PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (!doc) { g_clear_error(&error); return std::nullopt; }
    Object<PopplerDocument> document(doc, unref);
    if (poppler_document_get_n_pages(doc) < 1) return std::nullopt;
    PopplerPage* p = poppler_document_get_page(doc, 0);
    if (!p) return std::nullopt;
    Object<PopplerPage> page(p, unref);
    return drawn(p, scale);
}

void start(const std::filesystem::path& file) {
    auto& s = started();
    std::lock_guard<std::mutex> hold(s.lock);
    s.picture = std::async(std::launch::async, [file] { return draw_first_page(file); }).share();
}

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

command::Table commands() {
    using namespace command;
    return {
        {"first_page_preview", Runs::pool, {app()}, [](Args& a) -> Outcome {
             auto picture = take();
             if (!picture) return null();
             gchar* png = g_base64_encode(picture->png.data(), picture->png.size());
             Json out{{"width", picture->width}, {"height", picture->height}, {"png", png},
                      {"auto", opens_at_automatic_zoom(page_settings(a.app()))}};
             g_free(png);
             return value(std::move(out));
         }},
    };
}

}  // namespace tavoombra::preview
