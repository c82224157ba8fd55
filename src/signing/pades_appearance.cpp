// The visible look of a signature: the page's drawing as form XObjects and pictures.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "signing/pades.hpp"
#include "utf8.hpp"

namespace tavoombra::signing::pades {

namespace {

using append::Dict;
using append::Object;
using append::Ref;

// Lower bound on the drawing box's width and height where they divide, so a flat or inverted box
// gives a large scale instead of a division by zero.
constexpr double kMinExtent = 0.000001;
constexpr char32_t kLastLatin1 = 0xFF;
constexpr std::string_view kEndstream = "endstream";

// Only ASCII letters and digits pass, so the name can stand in a PDF name and in a content stream
// without escaping. The test against 0x7F comes first, because isalnum may accept higher bytes in
// some locales.
bool resource_name(std::string_view name) {
    for (unsigned char c : name)
        if (c > 0x7F || !std::isalnum(c)) return false;
    return true;
}

Object reals(std::initializer_list<double> numbers) {
    append::Array a;
    for (double n : numbers) a.push_back(Object::real(n));
    return Object::array(std::move(a));
}

// One of the standard Type1 fonts, named without an embedded font program. WinAnsi agrees with
// Latin-1 from 0xA0 up, which suits the one byte per character that drawing_bytes writes.
Object font(const char* base) {
    Dict d;
    d.set("Type", Object::name("Font"));
    d.set("Subtype", Object::name("Type1"));
    d.set("BaseFont", Object::name(base));
    d.set("Encoding", Object::name("WinAnsiEncoding"));
    return Object::dict(std::move(d));
}

// Shared by the picture and its soft mask, so both carry the same width and height. The filter
// entry only labels the data: the decoded base64 goes in as it came and must already be
// zlib-compressed samples of 8 bits.
Dict image_dict(const ImageIn& image, const char* colour_space) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Image"));
    d.set("Width", Object::integer(image.width));
    d.set("Height", Object::integer(image.height));
    d.set("ColorSpace", Object::name(colour_space));
    d.set("BitsPerComponent", Object::integer(8));
    d.set("Filter", Object::name("FlateDecode"));
    return d;
}

Dict form_dict(Object bbox) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Form"));
    d.set("FormType", Object::integer(1));
    d.set("BBox", std::move(bbox));
    return d;
}

// Plain decimal notation, because PDF has no exponent form for numbers.
std::string fixed(double value, int decimals) {
    char buf[64];
    // Adding 0.0 turns a negative zero into a positive one, which prints without its sign.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value + 0.0);
    return buf;
}

bool quarter_turn(int rotate) { return rotate == 90 || rotate == 270; }

// The outer form's space for a widget of size w x h on a page turned by `rotate`: its box and
// the matrix that carries it onto the widget, turned back against the page.
struct Turn {
    // One of 0, 90, 180 or 270, as normalised() gives it; the switches below treat other values as
    // no turn.
    int rotate;
    double w, h;

    double width() const { return quarter_turn(rotate) ? h : w; }
    double height() const { return quarter_turn(rotate) ? w : h; }

    // A box relative to the widget's lower-left corner, in the form's space.
    Box to_form(const Box& b) const {
        // Each case picks the corners so that the lower-left one still comes first. With w = 200
        // and a turn of 90, the box {10, 5, 60, 25} becomes {5, 140, 25, 190}: 50 x 20 on the page
        // is 20 x 50 in the form.
        switch (rotate) {
            case 90:
                return {b[1], w - b[2], b[3], w - b[0]};
            case 180:
                return {w - b[2], h - b[3], w - b[0], h - b[1]};
            case 270:
                return {h - b[3], b[0], h - b[1], b[2]};
            default:
                return b;
        }
    }
    // The inverse of to_form.
    Box to_widget(const Box& f) const {
        switch (rotate) {
            case 90:
                return {w - f[3], f[0], w - f[1], f[2]};
            case 180:
                return {w - f[2], h - f[3], w - f[0], h - f[1]};
            case 270:
                return {f[1], h - f[2], f[3], h - f[0]};
            default:
                return f;
        }
    }
    // Must agree with to_widget: at 90 both carry the form's point (x, y) to (w - y, x). An
    // unturned page gets no matrix, since a form without one uses the identity.
    std::optional<Object> matrix() const {
        switch (rotate) {
            case 90:
                return reals({0, 1, -1, 0, w, 0});
            case 180:
                return reals({-1, 0, 0, -1, w, h});
            case 270:
                return reals({0, -1, 1, 0, 0, h});
            default:
                return std::nullopt;
        }
    }
};

// The remainder in C++ keeps the sign, hence the second step: -90 gives 270 and 450 gives 90. An
// angle that is not a multiple of 90 counts as 0.
int normalised(int rotate) {
    int r = ((rotate % 360) + 360) % 360;
    return r % 90 == 0 ? r : 0;
}

// The soft mask (when there is one) and the picture; the picture's reference.
tavo::Result<Ref> add_image(append::Update& update, const ImageIn& image) {
    if (!resource_name(image.name) || image.width == 0 || image.height == 0)
        return tavo::fail(kImageUnusable);
    auto rgb = base64_decode(image.rgb);
    if (!rgb) return tavo::fail(kImageUnusable);
    std::optional<Ref> mask;
    // Both texts are decoded before the first add, so an image refused here leaves no object of
    // its own in the update. The mask goes in first because the picture's dictionary needs its
    // reference.
    if (image.alpha) {
        auto alpha = base64_decode(*image.alpha);
        if (!alpha) return tavo::fail(kImageUnusable);
        mask = update.add(Object::stream(image_dict(image, "DeviceGray"), std::move(*alpha)));
    }
    Dict picture = image_dict(image, "DeviceRGB");
    if (mask) picture.set("SMask", Object::ref(*mask));
    return update.add(Object::stream(std::move(picture), std::move(*rgb)));
}

}  // namespace

// Turns UTF-8 into one byte per character, so U+00E9 becomes the single byte 0xE9, and refuses
// what cannot be written that way.
tavo::Result<std::string> drawing_bytes(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    for (char32_t c : utf8::decode(content)) {
        if (c > kLastLatin1) return tavo::fail(kDrawingNotLatin);
        const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
        if (control) return tavo::fail(kDrawingUnsafe);
        out.push_back(static_cast<char>(c));
    }
    // Stream data that says "endstream" could end the form early in a lenient reader.
    if (out.find(kEndstream) != std::string::npos) return tavo::fail(kDrawingUnsafe);
    return out;
}

// The smaller of the two ratios keeps the whole drawing inside, and the spare room is halved on
// both sides. A 100 x 50 drawing in {0, 0, 200, 200} gets scale 2 and lands on {0, 50, 200, 150}.
// Only the size of `bbox` counts, not its origin.
Box fit_box(const Box& bbox, const Box& rect) {
    const double rw = rect[2] - rect[0], rh = rect[3] - rect[1];
    const double bw = bbox[2] - bbox[0], bh = bbox[3] - bbox[1];
    // fmin takes the other ratio when one is not a number.
    const double s = std::fmin(rw / bw, rh / bh);
    const double x = rect[0] + (rw - bw * s) / 2, y = rect[1] + (rh - bh * s) / 2;
    return {x, y, x + bw * s, y + bh * s};
}

// Fits in the form's upright space and carries the result back to page coordinates. A 100 x 50
// drawing in {0, 0, 200, 100} on a page turned by 90 is fitted into 100 x 200 and ends at {75, 0,
// 125, 100}.
Box fit_turned(const Box& bbox, const Box& rect, int rotate) {
    const Turn turn{normalised(rotate), rect[2] - rect[0], rect[3] - rect[1]};
    const Box in_form = fit_box(bbox, {0, 0, turn.width(), turn.height()});
    const Box b = turn.to_widget(in_form);
    return {rect[0] + b[0], rect[1] + b[1], rect[0] + b[2], rect[1] + b[3]};
}

// Builds two nested forms: the inner one holds the drawing in its own coordinates, the outer one
// has the widget's size and places the inner at `box`. Returns the outer form's reference. The
// content is checked before anything is added, but images already added stay in the update when a
// later one fails.
tavo::Result<Ref> appearance_stream(append::Update& update, const Appearance& appearance,
                                    const Box& rect, const Box& box, int rotate) {
    auto content = drawing_bytes(appearance.content);
    if (!content) return content.failure();
    Dict pictures;
    for (const auto& image : appearance.images) {
        auto ref = add_image(update, image);
        if (!ref) return ref.failure();
        pictures.set(image.name, Object::ref(*ref));
    }

    const Box& b = appearance.bbox;
    Dict fonts;
    // The drawing's text operators must select fonts by these two resource names.
    fonts.set("Helv", font("Helvetica"));
    fonts.set("HeBo", font("Helvetica-Bold"));
    Dict resources;
    resources.set("Font", Object::dict(std::move(fonts)));
    if (!pictures.empty()) resources.set("XObject", Object::dict(std::move(pictures)));
    Dict inner = form_dict(reals({b[0], b[1], b[2], b[3]}));
    inner.set("Resources", Object::dict(std::move(resources)));
    const Ref frm =
        update.add(Object::stream(std::move(inner), tavo::Bytes(content->begin(), content->end())));

    const Turn turn{normalised(rotate), rect[2] - rect[0], rect[3] - rect[1]};
    // `box` is in page coordinates; it is made relative to the widget's corner first, because
    // to_form expects that.
    const Box a =
        turn.to_form({box[0] - rect[0], box[1] - rect[1], box[2] - rect[0], box[3] - rect[1]});
    // The axes scale separately, so proportions survive only if `box` has those of the drawing, as
    // the boxes from fit_box do.
    const double sx = (a[2] - a[0]) / std::max(b[2] - b[0], kMinExtent);
    const double sy = (a[3] - a[1]) / std::max(b[3] - b[1], kMinExtent);
    // The offset makes the drawing's corner b[0] land on a[0], whatever its origin: sx * b[0] + tx
    // = a[0].
    const double tx = a[0] - sx * b[0];
    const double ty = a[1] - sy * b[1];
    const std::string placing = "q " + fixed(sx, 5) + " 0 0 " + fixed(sy, 5) + " " + fixed(tx, 3) +
                                " " + fixed(ty, 3) + " cm /FRM Do Q";

    Dict xobjects;
    xobjects.set("FRM", Object::ref(frm));
    Dict outer_resources;
    outer_resources.set("XObject", Object::dict(std::move(xobjects)));
    Dict outer = form_dict(reals({0, 0, turn.width(), turn.height()}));
    if (auto m = turn.matrix()) outer.set("Matrix", std::move(*m));
    outer.set("Resources", Object::dict(std::move(outer_resources)));
    return update.add(
        Object::stream(std::move(outer), tavo::Bytes(placing.begin(), placing.end())));
}

}  // namespace tavoombra::signing::pades
