// The signing request as the page sends it, read from JSON.
#include <limits>

#include "signing/pades.hpp"

namespace tavoombra::signing::pades {

namespace {

using Json = nlohmann::ordered_json;

// A record given as an object (by key) or as an array (by position).
class Record {
public:
    // Keeps a reference and a view, not copies: the JSON value and the text of `what` must outlive
    // the record.
    Record(const Json& j, std::string_view what) : j_(j), what_(what) {}

    // To be checked before the first get: on a plain number or text, get finds nothing, and the
    // caller would report a missing field instead of the wrong type.
    tavo::Status shape() const {
        if (j_.is_object() || j_.is_array()) return {};
        return tavo::fail("invalid type: the " + std::string(what_) +
                          " is neither an object nor a list");
    }

    const Json* get(std::size_t index, const char* key) const { return member(j_, index, key); }

private:
    const Json& j_;
    std::string_view what_;
};

tavo::Failure invalid(const char* key, const char* expected) {
    return tavo::fail("invalid type for `" + std::string(key) + "`: expected " + expected);
}

tavo::Failure missing(const char* key) {
    return tavo::fail("missing field `" + std::string(key) + "`");
}

// There are three outcomes: a failure for a value of the wrong type, an empty optional for an
// absent or null one, else the text. Callers therefore test the result first and the optional
// inside it second.
tavo::Result<std::optional<std::string>> text(const Record& r, std::size_t i, const char* key) {
    const Json* v = r.get(i, key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return invalid(key, "a text");
    return std::optional<std::string>(v->get<std::string>());
}

tavo::Result<std::optional<std::uint32_t>> u32(const Record& r, std::size_t i, const char* key) {
    const Json* v = r.get(i, key);
    if (!v) return std::optional<std::uint32_t>();
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // The JSON library stores whole numbers as signed or unsigned, so both forms are tried before
    // the value is narrowed. A fraction, even 3.0, is refused, and so are -1 and 4294967296.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= kMax)
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->get<std::uint64_t>()));
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= kMax)
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->get<std::int64_t>()));
    return invalid(key, "a whole number from 0 to 4294967295");
}

// Takes the four numbers in the order given; the corners are not sorted here.
tavo::Result<std::optional<Box>> box(const Record& r, std::size_t i, const char* key) {
    const Json* v = r.get(i, key);
    if (!v) return std::optional<Box>();
    if (!v->is_array() || v->size() != 4) return invalid(key, "a list of four numbers");
    Box b{};
    for (std::size_t k = 0; k < 4; ++k) {
        if (!(*v)[k].is_number()) return invalid(key, "a list of four numbers");
        b[k] = (*v)[k].get<double>();
    }
    return std::optional<Box>(b);
}

tavo::Result<ImageIn> image_from_json(const Json& j) {
    Record r(j, "image");
    if (auto s = r.shape(); !s) return s.failure();
    ImageIn image;
    auto name = text(r, 0, "name");
    auto width = u32(r, 1, "width");
    auto height = u32(r, 2, "height");
    auto rgb = text(r, 3, "rgb");
    auto alpha = text(r, 4, "alpha");
    // The checks follow the order of the positions, so with several bad fields the first one is
    // reported. Only `alpha` may be absent.
    if (!name) return name.failure();
    if (!*name) return missing("name");
    if (!width) return width.failure();
    if (!*width) return missing("width");
    if (!height) return height.failure();
    if (!*height) return missing("height");
    if (!rgb) return rgb.failure();
    if (!*rgb) return missing("rgb");
    if (!alpha) return alpha.failure();
    return ImageIn{**name, **width, **height, **rgb, *alpha};
}

}  // namespace

// A null counts as absent, which lets the array form skip a position. So does an index past the
// end, so trailing entries may be left out. The pointer leads into `j` and is valid only as long
// as that value is.
const Json* member(const Json& j, std::size_t index, const char* key) {
    const Json* v = nullptr;
    if (j.is_object()) {
        auto it = j.find(key);
        if (it != j.end()) v = &*it;
    } else if (j.is_array() && index < j.size()) {
        v = &j[index];
    }
    return v && !v->is_null() ? v : nullptr;
}

// The box and the content are required, the images are not. One bad image fails the whole
// appearance.
tavo::Result<Appearance> appearance_from_json(const Json& j) {
    Record r(j, "appearance");
    if (auto s = r.shape(); !s) return s.failure();
    Appearance a;
    auto bbox = box(r, 0, "bbox");
    if (!bbox) return bbox.failure();
    if (!*bbox) return missing("bbox");
    a.bbox = **bbox;
    auto content = text(r, 1, "content");
    if (!content) return content.failure();
    if (!*content) return missing("content");
    a.content = **content;
    if (const Json* images = r.get(2, "images")) {
        if (!images->is_array()) return invalid("images", "a list of images");
        for (const auto& item : *images) {
            auto image = image_from_json(item);
            if (!image) return image.failure();
            a.images.push_back(std::move(*image));
        }
    }
    return a;
}

// Every field is optional, so even an empty list gives a request; which fields must go together is
// not checked here. A field that is present but malformed still fails the request.
tavo::Result<Request> request_from_json(const Json& j) {
    Record r(j, "request");
    if (auto s = r.shape(); !s) return s.failure();
    Request q;
    auto field = text(r, 0, "field");
    if (!field) return field.failure();
    q.field = *field;
    auto page = u32(r, 1, "page");
    if (!page) return page.failure();
    q.page = *page;
    // This and `at` stay empty when absent, which keeps "not given" apart from a box of zeros.
    auto rect = box(r, 2, "rect");
    if (!rect) return rect.failure();
    q.rect = *rect;
    auto at = box(r, 3, "at");
    if (!at) return at.failure();
    q.at = *at;
    if (const Json* appearance = r.get(4, "appearance")) {
        auto a = appearance_from_json(*appearance);
        if (!a) return a.failure();
        q.appearance = std::move(*a);
    }
    // The two arrays run in step, and their order fixes positions 5 to 7 of the array form.
    // Reordering them would change how lists are read.
    const char* keys[] = {"reason", "location", "contact"};
    std::string* targets[] = {&q.reason, &q.location, &q.contact};
    for (std::size_t k = 0; k < 3; ++k) {
        auto t = text(r, 5 + k, keys[k]);
        if (!t) return t.failure();
        *targets[k] = t->value_or("");
    }
    return q;
}

}  // namespace tavoombra::signing::pades
