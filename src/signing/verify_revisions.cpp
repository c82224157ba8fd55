// The revisions of a PDF, each loaded from the file's first bytes up to its end.
#include "signing/verify_revisions.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include "append.hpp"

namespace tavoombra::signing::verify {

namespace {

constexpr std::string_view kStartxref = "startxref";
constexpr std::string_view kEof = "%%EOF";
constexpr std::size_t kFirstsPerSize = 4;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// The offset written after the "startxref" at `at`, followed by %%EOF: where the bytes closing
// it end (one end of line after %%EOF included), when the offset is `xref`.
std::optional<std::size_t> closing_end(std::string_view s, std::size_t at, std::uint64_t xref) {
    std::size_t i = at + kStartxref.size();
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t digits = i;
    std::uint64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < 20; ++i)
        value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (i == digits || value != xref) return std::nullopt;
    while (i < s.size() && is_space(s[i])) ++i;
    if (s.substr(i, kEof.size()) != kEof) return std::nullopt;
    i += kEof.size();
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] == '\n') ++i;
    return i;
}

}  // namespace

std::vector<std::int64_t> numbers(QPDFObjectHandle array) {
    std::vector<std::int64_t> out;
    for (auto& item : array.aitems())
        if (auto n = num(item)) out.push_back(*n);
    return out;
}

bool is_signature(QPDFObjectHandle o) {
    return o.isDictionary() && o.hasKey("/ByteRange") && o.hasKey("/Contents");
}

std::vector<std::int64_t> byte_range(QPDFObjectHandle dict) {
    QPDFObjectHandle br = dict.getKey("/ByteRange");
    return !br.isIndirect() && br.isArray() ? numbers(br) : std::vector<std::int64_t>();
}

bool same_entry(const QPDFXRefEntry& a, const QPDFXRefEntry& b) {
    if (a.getType() != b.getType()) return false;
    if (a.getType() == 1) return a.getOffset() == b.getOffset();
    if (a.getType() == 2)
        return a.getObjStreamNumber() == b.getObjStreamNumber() &&
               a.getObjStreamIndex() == b.getObjStreamIndex();
    return true;
}

std::map<QPDFObjGen, QPDFObjGen> written_alike(View file,
                                               const std::map<QPDFObjGen, QPDFXRefEntry>& xref) {
    std::vector<std::pair<std::size_t, QPDFObjGen>> at;
    for (const auto& [og, entry] : xref)
        if (entry.getType() == 1 && entry.getOffset() >= 0 &&
            static_cast<std::uint64_t>(entry.getOffset()) < file.size())
            at.emplace_back(static_cast<std::size_t>(entry.getOffset()), og);
    std::sort(at.begin(), at.end());
    const std::string_view s(reinterpret_cast<const char*>(file.data()), file.size());
    // What each object holds after its header, in the order written.
    std::vector<std::pair<std::string_view, QPDFObjGen>> bodies;
    std::map<std::size_t, int> sizes;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const std::size_t end = i + 1 < at.size() ? at[i + 1].first : s.size();
        const std::size_t obj = s.find("obj", at[i].first);
        if (obj == std::string_view::npos || obj + 3 > end || obj - at[i].first > 24) continue;
        bodies.emplace_back(s.substr(obj + 3, end - obj - 3), at[i].second);
        ++sizes[bodies.back().first.size()];
    }
    // A few first objects of each size are compared with; more unlike ones are read alone.
    std::map<std::size_t, std::vector<std::pair<std::string_view, QPDFObjGen>>> firsts;
    std::map<QPDFObjGen, QPDFObjGen> out;
    for (const auto& [body, og] : bodies) {
        if (sizes[body.size()] < 2) continue;
        auto& seen = firsts[body.size()];
        auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& f) {
            return std::memcmp(f.first.data(), body.data(), body.size()) == 0;
        });
        if (same != seen.end()) {
            out.emplace(og, same->second);
        } else if (seen.size() < kFirstsPerSize) {
            seen.emplace_back(body, og);
        }
    }
    return out;
}

std::optional<std::size_t> revision_end(View file, std::uint64_t xref, std::size_t limit) {
    if (xref >= limit) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(file.data()), limit);
    for (std::size_t at = s.find(kStartxref, xref); at != std::string_view::npos;
         at = s.find(kStartxref, at + 1)) {
        if (auto end = closing_end(s, at, xref); end && *end < limit) return end;
    }
    return std::nullopt;
}

// ---- one revision ----

Revision::Revision(std::size_t end, std::unique_ptr<QPDF> doc,
                   std::map<QPDFObjGen, QPDFXRefEntry> xref)
    : end_(end), doc_(std::move(doc)), xref_(std::move(xref)) {}

tavo::Result<std::unique_ptr<Revision>> Revision::load(View file, std::size_t end) {
    auto doc = append::load(file.first(end));
    if (!doc) return doc.failure();
    try {
        auto xref = (*doc)->getXRefTable();
        return std::make_unique<Revision>(end, std::move(*doc), std::move(xref));
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
}

std::optional<QPDFObjectHandle> Revision::signature(QPDFObjGen og) {
    if (!xref_.count(og)) return std::nullopt;
    try {
        QPDFObjectHandle o = doc_->getObject(og);
        if (is_signature(o)) return o;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<QPDFObjGen> Revision::signature_with(const std::vector<std::int64_t>& range) {
    if (!by_range_) {
        by_range_.emplace();
        for (const auto& [og, entry] : xref_) {
            try {
                if (auto o = signature(og)) by_range_->emplace(byte_range(*o), og);
            } catch (const std::exception&) {
            }
        }
    }
    auto it = by_range_->find(range);
    if (it == by_range_->end()) return std::nullopt;
    return it->second;
}

const Layout& Revision::layout() {
    if (layout_) return *layout_;
    Layout& l = layout_.emplace();
    l.fields = pades::fields(*doc_);
    for (std::size_t i = 0; i < l.fields.size(); ++i) {
        const auto& value = l.fields[i].value;
        if (value && value->isIndirect()) l.field_of_value.emplace(value->getObjGen(), i);
    }
    std::vector<QPDFObjectHandle> pages;
    try {
        pages = doc_->getAllPages();
    } catch (const std::exception&) {
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto number = static_cast<std::uint32_t>(i + 1);
        try {
            l.pages[pages[i].getObjGen()] = number;
            QPDFObjectHandle annots = pages[i].getKey("/Annots");
            if (!annots.isArray()) continue;
            for (auto& a : annots.aitems())
                if (a.isIndirect()) l.widget_pages[a.getObjGen()] = number;
        } catch (const std::exception&) {
        }
    }
    return l;
}

std::optional<std::uint64_t> Revision::prev() {
    try {
        auto n = num(doc_->getTrailer().getKey("/Prev"));
        if (n && *n >= 0) return static_cast<std::uint64_t>(*n);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// ---- the revisions of one file ----

tavo::Result<std::unique_ptr<Revisions>> Revisions::open(View file) {
    auto latest = Revision::load(file, file.size());
    if (!latest) return latest.failure();
    std::unique_ptr<Revisions> out(new Revisions(file));
    out->latest_ = latest->get();
    out->loaded_[file.size()] = std::move(*latest);
    return out;
}

Revision* Revisions::at(std::size_t end) {
    if (end > file_.size()) return nullptr;
    auto [it, fresh] = loaded_.try_emplace(end);
    if (fresh) {
        if (auto revision = Revision::load(file_, end)) it->second = std::move(*revision);
    }
    return it->second.get();
}

Revision* Revisions::before(Revision& r) {
    auto prev = r.prev();
    if (!prev) return nullptr;
    auto end = revision_end(file_, *prev, r.end());
    return end ? at(*end) : nullptr;
}

}  // namespace tavoombra::signing::verify
