/*
 * Turns one PDF page into PNG or JPEG bytes by drawing it with poppler on a cairo surface.
 * Documents::draw leads: it checks the key, weighs the page by what qpdf reads of the file, takes
 * a poppler document, renders, gives the document back and encodes. Where annotations must be left
 * out, poppler gets an in-memory copy that qpdf wrote without them. Workers share the idle
 * documents, costs and epochs under one lock, which is not held while a file is opened, drawn or
 * encoded.
 */
#include "preview/drawing.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <utility>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tavoombra::drawing {

namespace {

// The picture type is registered before any thread starts: a first registration on a worker while
// the main thread's toolkit registers it too deadlocks in the type system.
const bool kPixbufTypeRegistered = (g_type_ensure(GDK_TYPE_PIXBUF), true);

// Errors poppler reported on this thread while it drew a page. poppler's glib binding logs what
// its core reports under its own domain, each message named by its kind; a warning is none.
thread_local bool g_drawing = false;
// Both are per thread because GLib calls a log handler on the thread that logged: workers drawing
// side by side count only their own errors.
thread_local int g_errors = 0;

// Messages logged outside a rendering, such as those from opening a file, are not counted.
void on_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (!g_drawing || !message) return;
    if (g_str_has_prefix(message, "Syntax warning")) return;
    ++g_errors;
}

// The handler serves the whole process, so it is installed once however many workers draw.
void listen_for_errors() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler("Poppler", static_cast<GLogLevelFlags>(G_LOG_LEVEL_INFO | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          on_log, nullptr);
    });
}

void unref(gpointer p) { if (p) g_object_unref(p); }

void free_pixels(guchar* pixels, gpointer) { g_free(pixels); }

// The surface's pixels (cairo's native-endian 0x00RRGGBB words) as packed RGB.
GdkPixbuf* rgb_of(cairo_surface_t* surface) {
    // Cairo may hold drawing back; the flush completes the pixels in memory before they are read
    // directly.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* from = cairo_image_surface_get_data(surface);
    auto* rgb = static_cast<guchar*>(g_malloc(static_cast<gsize>(w) * 3 * static_cast<gsize>(h)));
    for (int y = 0; y < h; ++y) {
        // Rows are found by the stride, in bytes, since cairo may pad them; the copy is packed at
        // w * 3 bytes a row.
        const auto* row = reinterpret_cast<const std::uint32_t*>(from + static_cast<std::ptrdiff_t>(y) * stride);
        guchar* to = rgb + static_cast<std::ptrdiff_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            // The cast keeps the low byte of each shift: 0x00102030 gives 0x10, 0x20, 0x30.
            to[3 * x] = static_cast<guchar>(row[x] >> 16);
            to[3 * x + 1] = static_cast<guchar>(row[x] >> 8);
            to[3 * x + 2] = static_cast<guchar>(row[x]);
        }
    }
    // The pixbuf takes the buffer over without copying it and frees it through free_pixels when
    // its last reference goes.
    return gdk_pixbuf_new_from_data(rgb, GDK_COLORSPACE_RGB, FALSE, 8, w, h, w * 3, free_pixels, nullptr);
}

struct Capped {
    tavo::Bytes* out;
    std::size_t most;
};

// Takes the encoder's bytes as they are written, and stops it past the cap.
gboolean append(const gchar* data, gsize length, GError** error, gpointer closure) {
    auto* c = static_cast<Capped*>(closure);
    // The chunk is refused whole, so the output never passes the cap; reaching it exactly is
    // allowed. Chunks taken earlier stay in the output, and encode drops them.
    if (c->out->size() + length > c->most) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "larger than sent");
        return FALSE;
    }
    c->out->insert(c->out->end(), data, data + length);
    return TRUE;
}

// False covers a reached cap as well as a failure of the encoder itself; the caller cannot tell
// them apart.
bool save(GdkPixbuf* pixbuf, const char* type, const char* key, const char* value, std::size_t most,
          tavo::Bytes& out) {
    Capped capped{&out, most};
    GError* error = nullptr;
    const bool ok = gdk_pixbuf_save_to_callback(pixbuf, append, &capped, type, &error, key, value, nullptr);
    g_clear_error(&error);
    return ok;
}

// poppler's page size as turned by its /Rotate, then by the view's turn.
std::pair<double, double> turned_size(PopplerPage* page, int rotation) {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    return rotation % 180 == 0 ? std::pair{w, h} : std::pair{h, w};
}

// Turns the page clockwise by `rotation` within its turned box of w × h points (unturned w0 × h0).
void turn(cairo_t* cr, int rotation, double w0, double h0) {
    // The shift brings the turned page back into view. At 90 a point (x, y) lands on (h0 - y, x):
    // the top left corner of a 612 × 792 page goes to (792, 0), the top right of the turned box.
    const double quarter = std::numbers::pi / 2;
    if (rotation == 90) {
        cairo_translate(cr, h0, 0);
        cairo_rotate(cr, quarter);
    } else if (rotation == 180) {
        cairo_translate(cr, w0, h0);
        cairo_rotate(cr, 2 * quarter);
    } else if (rotation == 270) {
        cairo_translate(cr, 0, w0);
        cairo_rotate(cr, -quarter);
    }
}

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { if (p) Free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;

// The page at exactly key's size, or none where poppler reported an error while drawing it.
Surface render(PopplerPage* page, const pictures::Key& key) {
    double w0 = 0, h0 = 0;
    poppler_page_get_size(page, &w0, &h0);
    const auto [w, h] = turned_size(page, key.rotation);
    if (w <= 0 || h <= 0) return nullptr;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, key.width, key.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    Cairo cr(cairo_create(surface.get()));
    // A new RGB24 surface is black; without the white ground the blank parts of the page would
    // stay so.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    // Pixels per point on each axis: 612 × 792 points on 1224 × 1584 pixels gives 2 and 2. The
    // scale comes before the turn, which can thus work in points.
    cairo_scale(cr.get(), key.width / w, key.height / h);
    turn(cr.get(), key.rotation, w0, h0);
    listen_for_errors();
    // A worker draws many pages, so the count starts anew for each, and the flag limits counting
    // to the render call itself.
    g_errors = 0;
    g_drawing = true;
    poppler_page_render(page, cr.get());
    g_drawing = false;
    if (g_errors > 0 || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

// Pages count from 1, which within_bounds and draw rely on when they subtract 1. The sides are
// bounded before they are multiplied.
bool fits(const pictures::Key& key) {
    return key.page >= 1 && key.width >= 1 && key.height >= 1 && key.width <= pictures::kMostSide && key.height <= pictures::kMostSide &&
           static_cast<long>(key.width) * key.height <= pictures::kMostArea &&
           (key.rotation == 0 || key.rotation == 90 || key.rotation == 180 || key.rotation == 270);
}

// The field type of a widget, inherited from its parents as fields inherit it.
std::string field_type(QPDFObjectHandle field) {
    // The nearest value wins. The limit of 32 steps ends the climb in a damaged file whose /Parent
    // links form a loop; the result is then empty and matches no field type.
    for (int depth = 0; depth < 32 && field.isDictionary(); ++depth) {
        auto ft = field.getKey("/FT");
        if (ft.isName()) return ft.getName();
        field = field.getKey("/Parent");
    }
    return {};
}

// Climbs as field_type does. Where no flags are found the result is 0, so such a button does not
// count as a push button.
long long field_flags(QPDFObjectHandle field) {
    for (int depth = 0; depth < 32 && field.isDictionary(); ++depth) {
        auto ff = field.getKey("/Ff");
        if (ff.isInteger()) return ff.getIntValue();
        field = field.getKey("/Parent");
    }
    return 0;
}

// A widget the page's engine shows as a field of its own: text, a choice, a check box or a radio
// button (a push button and a signature it draws as the file draws them).
constexpr long long kPushButton = 1LL << 16;
// For a /Btn, flags of 32768 lack the push button bit (65536), so the widget counts as a field;
// with 65536 it does not.
bool shown_as_field(QPDFObjectHandle annot) {
    if (!annot.isDictionary()) return false;
    auto subtype = annot.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Widget") return false;
    const std::string type = field_type(annot);
    if (type == "/Tx" || type == "/Ch") return true;
    return type == "/Btn" && (field_flags(annot) & kPushButton) == 0;
}

// An annotation written directly in the array has no object number and cannot be named, though
// shown_as_field may still match it. From new_from on the number alone decides, whatever the
// generation.
bool named(const Leave& leave, QPDFObjectHandle annot) {
    if (!annot.isIndirect()) return false;
    if (leave.new_from > 0 && annot.getObjectID() >= leave.new_from) return true;
    const auto id = std::pair{annot.getObjectID(), annot.getGeneration()};
    return std::find(leave.objects.begin(), leave.objects.end(), id) != leave.objects.end();
}

// An idle document can be used again only if the same things were left out of it, so take compares
// this text. Fields left out, new_from 120 and object 12 of generation 0 give "f120;12R0".
std::string signature(const Leave& leave) {
    std::string out = (leave.fields ? "f" : "-") + std::to_string(leave.new_from);
    for (const auto& [n, g] : leave.objects) out += ";" + std::to_string(n) + "R" + std::to_string(g);
    return out;
}

}  // namespace

// The floor of 64 KiB lets small pictures stay PNG: 400 × 400 pixels have a share of 56,000 bytes
// but may take 65,536. At 1000 × 1000 the share, about 350,000, decides.
std::size_t most_png(int width, int height) {
    return std::max<std::size_t>(static_cast<std::size_t>(kPngBytesPerPixel * width * height), 64 * 1024);
}

// The PNG is cut off at its cap while it is being written, so a scan does not cost a whole PNG
// before its JPEG is made. The JPEG has no cap.
std::optional<Encoded> encode(cairo_surface_t* surface, std::size_t most_png) {
    std::unique_ptr<GdkPixbuf, decltype(&unref)> pixbuf(rgb_of(surface), unref);
    Encoded out{"image/png", {}};
    if (save(pixbuf.get(), "png", "compression", "1", most_png, out.data)) return out;
    // A PNG that was cut off has left bytes in out.data; a new Encoded discards them.
    out = Encoded{"image/jpeg", {}};
    const std::string quality = std::to_string(kJpegQuality);
    if (save(pixbuf.get(), "jpeg", "quality", quality.c_str(), SIZE_MAX, out.data)) return out;
    return std::nullopt;
}

// The file on disk is only read: qpdf's objects are changed and written to memory. An exception
// also gives none, and take then opens the file as it stands.
std::optional<tavo::Bytes> without(const std::filesystem::path& path, const Leave& leave) {
    if (leave.objects.empty() && !leave.fields && leave.new_from == 0) return std::nullopt;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.string().c_str());
        bool changed = false;
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            auto dict = page.getObjectHandle();
            auto annots = dict.getKey("/Annots");
            if (!annots.isArray()) continue;
            std::vector<QPDFObjectHandle> kept;
            for (auto& a : annots.getArrayAsVector()) {
                if (named(leave, a) || (leave.fields && shown_as_field(a))) changed = true;
                else kept.push_back(a);
            }
            // A page that lost nothing keeps its array. The others get a new one in their own
            // dictionary, so an array object shared between pages is not altered under another
            // page.
            if (kept.size() != static_cast<std::size_t>(annots.getArrayNItems()))
                dict.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
        }
        if (!changed) return std::nullopt;
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // Streams and object streams pass through as stored, which saves decoding and compressing
        // them again.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.setObjectStreamMode(qpdf_o_preserve);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return tavo::Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<FileCosts> file_costs(const std::filesystem::path& path) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.string().c_str());
        FileCosts out;
        auto size = pdf.getTrailer().getKey("/Size");
        // The bound keeps the value within an int. A missing or unusable /Size leaves 0, which
        // turns off the new_from test in named.
        if (size.isInteger() && size.getIntValue() > 0 && size.getIntValue() < (1LL << 30))
            out.first_new_object = static_cast<int>(size.getIntValue());
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            PageCost cost;
            auto dict = page.getObjectHandle();
            auto contents = dict.getKey("/Contents");
            // /Contents may be one stream or an array of them; anything else, such as the null of
            // an empty page, is passed over in the loop.
            std::vector<QPDFObjectHandle> streams = contents.isArray() ? contents.getArrayAsVector()
                                                                       : std::vector<QPDFObjectHandle>{contents};
            for (auto& c : streams) {
                if (!c.isStream()) continue;
                auto length = c.getDict().getKey("/Length");
                if (length.isInteger() && length.getIntValue() > 0)
                    cost.content += static_cast<std::uint64_t>(length.getIntValue());
            }
            auto annots = dict.getKey("/Annots");
            if (annots.isArray()) cost.annotations = static_cast<std::size_t>(annots.getArrayNItems());
            out.pages.push_back(cost);
        }
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

// A poppler document together with what it was opened for. It is held either by the idle list or
// by the worker that took it.
struct Documents::Open {
    std::string document;
    unsigned epoch = 0;
    std::uint64_t revision = 0;
    std::string leaving;
    PopplerDocument* pdf = nullptr;
    GBytes* copy = nullptr;
    // The copy is released after the document that reads from it.
    ~Open() {
        unref(pdf);
        if (copy) g_bytes_unref(copy);
    }
};

namespace {

// Idle poppler documents kept open for the next pages; the least recent closes past this.
constexpr std::size_t kMostIdle = 6;

// Gives null when the file cannot be opened, which draw tests for. The path is made absolute
// because g_filename_to_uri refuses a relative one.
PopplerDocument* open_file(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
    if (!uri) { g_clear_error(&error); return nullptr; }
    PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    g_clear_error(&error);
    return doc;
}

}  // namespace

// A match leaves the idle list, so two workers never draw from one poppler document at once; a
// second worker opens its own.
std::shared_ptr<Documents::Open> Documents::take(const std::filesystem::path& path, const pictures::Key& key,
                                                const Leave& leave) {
    const std::string leaving = signature(leave);
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto at = std::find_if(idle_.begin(), idle_.end(), [&](const auto& o) {
            return o->document == key.document && o->revision == key.revision && o->leaving == leaving;
        });
        if (at != idle_.end()) {
            auto open = *at;
            idle_.erase(at);
            return open;
        }
    }
    auto open = std::make_shared<Open>();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The epoch is noted before the file is read: if forget runs during the opening, the count
        // moves on and give_back does not keep this document.
        open->epoch = epochs_[key.document];
    }
    open->document = key.document;
    open->revision = key.revision;
    open->leaving = leaving;
    if (auto bytes = without(path, leave)) {
        // The bytes move to the heap because they must last as long as the document; GBytes
        // deletes the vector with its last reference.
        auto* kept = new tavo::Bytes(std::move(*bytes));
        open->copy = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                                [](gpointer p) { delete static_cast<tavo::Bytes*>(p); }, kept);
        GError* error = nullptr;
        open->pdf = poppler_document_new_from_bytes(open->copy, nullptr, &error);
        g_clear_error(&error);
    } else {
        open->pdf = open_file(path);
    }
    return open;
}

void Documents::give_back(std::shared_ptr<Open> open) {
    std::shared_ptr<Open> closing;
    std::lock_guard<std::mutex> hold(lock_);
    // A document opened at epoch 0 and forgotten once since meets a count of 1 here and is not
    // kept.
    if (open->epoch != epochs_[open->document]) return;
    // An older revision of the document is not drawn again.
    std::erase_if(idle_, [&](const auto& o) { return o->document == open->document && o->revision < open->revision; });
    // The list runs from the latest given back to the earliest, so the one popped at the end has
    // been idle longest.
    idle_.insert(idle_.begin(), std::move(open));
    if (idle_.size() > kMostIdle) idle_.pop_back();
}

void Documents::forget(const std::string& document) {
    // Declared before the lock and so destroyed after its release: closing the documents does not
    // hold up other workers.
    std::vector<std::shared_ptr<Open>> closing;
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = idle_.begin(); it != idle_.end();) {
        if ((*it)->document == document) {
            closing.push_back(std::move(*it));
            it = idle_.erase(it);
        } else {
            ++it;
        }
    }
    costs_.erase(document);
    // The count is raised, not erased: a new entry would start at 0 again and could match a
    // document opened earlier.
    ++epochs_[document];
}

// The file is read without the lock, so two workers may read it at once; the first result stored
// is the one both use. A failed read is stored as empty costs and not tried again until the
// document is forgotten.
std::shared_ptr<const FileCosts> Documents::costs(const std::filesystem::path& path, const pictures::Key& key) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (auto c = costs_.find(key.document); c != costs_.end()) return c->second;
    }
    auto read = file_costs(path);
    auto costs = std::make_shared<const FileCosts>(read ? std::move(*read) : FileCosts{});
    std::lock_guard<std::mutex> hold(lock_);
    return costs_.try_emplace(key.document, costs).first->second;
}

bool Documents::within_bounds(const FileCosts& costs, const pictures::Key& key) {
    // A file qpdf cannot read is poppler's to try; its page list is not known here.
    if (costs.pages.empty()) return true;
    if (static_cast<std::size_t>(key.page) > costs.pages.size()) return false;
    const auto& cost = costs.pages[static_cast<std::size_t>(key.page) - 1];
    // Both limits are inclusive: 8,388,608 bytes of content pass, one more does not.
    return cost.content <= kMostContentBytes && cost.annotations <= kMostAnnotations;
}

pictures::Picture Documents::draw(const std::filesystem::path& path, const pictures::Key& key, const Leave& asked) {
    pictures::Picture failed{pictures::Outcome::failed, {}, nullptr};
    if (!fits(key)) return failed;
    const auto first = costs(path, key);
    if (!within_bounds(*first, key)) return failed;
    Leave leave = asked;
    // Replaces the caller's value with the number noted at the first drawing. If /Size was 120
    // then, an annotation that a later save wrote as object 125 is left out.
    leave.new_from = first->first_new_object;
    auto open = take(path, key, leave);
    // The early returns here do not give the document back, so it closes.
    if (!open->pdf || key.page > poppler_document_get_n_pages(open->pdf)) return failed;
    std::unique_ptr<PopplerPage, decltype(&unref)> page(poppler_document_get_page(open->pdf, key.page - 1), unref);
    if (!page) return failed;
    Surface surface = render(page.get(), key);
    // The page is released while this worker still holds the document, since another may take it
    // as soon as it is given back. Encoding needs only the surface, so it comes after and keeps no
    // document busy.
    page.reset();
    give_back(std::move(open));
    if (!surface) return failed;
    auto encoded = encode(surface.get(), most_png(key.width, key.height));
    if (!encoded) return failed;
    return {pictures::Outcome::drawn, encoded->type, std::make_shared<const tavo::Bytes>(std::move(encoded->data))};
}

}  // namespace tavoombra::drawing
