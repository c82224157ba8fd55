// A PDF page drawn by poppler into an encoded picture: at an exact size in device pixels, turned
// by the view, without the annotations the page draws itself; no picture where poppler reports
// an error while drawing the page, so that the page's engine draws it instead.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "preview/pictures.hpp"
#include "tavo/result.hpp"

namespace tavoombra::drawing {

// A picture whose PNG would be larger than its share of this many bytes a pixel (a scan, a
// photograph) is sent as a JPEG: its PNG takes far longer to make and to read.
inline constexpr double kPngBytesPerPixel = 0.35;
// The JPEG's quality (of 100).
inline constexpr int kJpegQuality = 90;

// A page poppler is not given, left to the page's engine and its own bounds on the work of one
// page: content streams larger than this (as stored), or more annotations than it reads.
inline constexpr std::uint64_t kMostContentBytes = 8ULL * 1024 * 1024;
inline constexpr std::size_t kMostAnnotations = 1000;

// What drawing each page of a file would cost, as stored, and the first object number the file
// does not use (its trailer's /Size); none when qpdf cannot read it.
struct PageCost {
    std::uint64_t content = 0;
    std::size_t annotations = 0;
};
struct FileCosts {
    std::vector<PageCost> pages;
    int first_new_object = 0;
};
std::optional<FileCosts> file_costs(const std::filesystem::path& path);

struct Encoded {
    std::string type;
    tavo::Bytes data;
};

// The most bytes a PNG of this many pixels may take.
std::size_t most_png(int width, int height);

// The surface (cairo RGB24) as a PNG, or as a JPEG where the PNG would be larger than `most_png`.
std::optional<Encoded> encode(cairo_surface_t* surface, std::size_t most_png);

// What the page draws itself and poppler leaves out: the file's annotations by object number
// (changed, moved or deleted since the document was opened) and its form fields.
// Annotations numbered from `new_from` on were written by a save since the document was first
// drawn: the page's overlay draws those records, so poppler leaves them out too (0: none).
struct Leave {
    std::vector<std::pair<int, int>> objects;  // number, generation
    bool fields = true;
    int new_from = 0;
};

// One document's drawings: poppler documents opened from its file (one per worker at a time), or
// from a copy without the annotations left out; closed as the document is forgotten.
class Documents {
public:
    // The picture of `key` from the file at `path`.
    pictures::Picture draw(const std::filesystem::path& path, const pictures::Key& key, const Leave& leave);
    // Closes every poppler document of `document` not being drawn now; the others close as their
    // drawing ends.
    void forget(const std::string& document);

    struct Open;

private:
    std::shared_ptr<Open> take(const std::filesystem::path& path, const pictures::Key& key, const Leave& leave);
    void give_back(std::shared_ptr<Open> open);

    // The document's costs as its file was when it was first drawn.
    std::shared_ptr<const FileCosts> costs(const std::filesystem::path& path, const pictures::Key& key);
    // Whether the key's page is within what poppler is given.
    static bool within_bounds(const FileCosts& costs, const pictures::Key& key);

    std::mutex lock_;
    std::vector<std::shared_ptr<Open>> idle_;
    std::map<std::string, std::shared_ptr<const FileCosts>> costs_;
    // Counts each document's forgetting: a poppler document opened before is not kept after it.
    std::map<std::string, unsigned> epochs_;
};

// The bytes of the file without the annotations `leave` names; none when nothing of the file is
// left out (the file is drawn as it is) or qpdf cannot read it. Exposed for tests.
std::optional<tavo::Bytes> without(const std::filesystem::path& path, const Leave& leave);

}  // namespace tavoombra::drawing
