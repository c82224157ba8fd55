// The revisions of a PDF, each loaded from the file's first bytes up to its end.
#include "signing/verify_revisions.hpp"

#include <exception>

#include "append/append.hpp"

namespace tavoombra::signing::verify {

std::vector<std::int64_t> numbers(QPDFObjectHandle array) {
    std::vector<std::int64_t> out;
    for (auto& item : array.aitems())
        if (auto n = num(item)) out.push_back(*n);
    return out;
}

bool is_signature(QPDFObjectHandle o) { return o.isDictionary() && o.hasKey("/ByteRange"); }

std::vector<std::int64_t> byte_range(QPDFObjectHandle dict) {
    QPDFObjectHandle br = dict.getKey("/ByteRange");
    return !br.isIndirect() && br.isArray() ? numbers(br) : std::vector<std::int64_t>();
}

// ---- one revision ----

Revision::Revision(std::size_t end, std::unique_ptr<QPDF> doc,
                   std::map<QPDFObjGen, QPDFXRefEntry> xref)
    : end_(end), doc_(std::move(doc)), xref_(std::move(xref)) {}

tavo::Result<std::unique_ptr<Revision>> Revision::load(View file, std::size_t end) {
    auto doc = append::load(file.first(end));
    if (!doc) return doc.failure();
    try {
        // getXRefTable can throw, so it stands inside the try, and the table is taken out before
        // *doc is moved into the Revision.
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
    // The index is made once, even when it stays empty, so a revision without signatures is not
    // walked again at each call.
    if (!by_range_) {
        by_range_.emplace();
        for (const auto& [og, entry] : xref_) {
            try {
                // emplace keeps the first entry and xref_ runs in ascending object number: if
                // objects 7 and 12 both hold [0 100 200 50], the answer is 7. Signatures without a
                // direct array share the empty range as their key.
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
        // A direct value has no object id to be found by. When two fields refer to one value,
        // emplace keeps the earlier index.
        if (value && value->isIndirect()) l.field_of_value.emplace(value->getObjGen(), i);
    }
    std::vector<QPDFObjectHandle> pages;
    try {
        // A page tree qpdf cannot walk leaves `pages` empty; the fields gathered above are still
        // returned.
        pages = doc_->getAllPages();
    } catch (const std::exception&) {
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto number = static_cast<std::uint32_t>(i + 1);
        // The try is per page, so one broken page loses only its own entries. Pages count from 1,
        // and an annotation listed on pages 2 and 5 ends up with 5, as later assignments
        // overwrite.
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
        // A negative number is refused before the cast, which would turn -1 into a huge offset.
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
    // The raw pointer stays good after the next line: moving the unique_ptr into the map does not
    // move the Revision.
    out->latest_ = latest->get();
    out->loaded_[file.size()] = std::move(*latest);
    return out;
}

Revision* Revisions::at(std::size_t end) {
    if (end > file_.size()) return nullptr;
    // The null placed here stays when loading fails, so a bad end is tried once. Pointers handed
    // out survive later insertions, since the map owns each Revision through a unique_ptr.
    auto [it, fresh] = loaded_.try_emplace(end);
    if (fresh) {
        if (auto revision = Revision::load(file_, end)) it->second = std::move(*revision);
    }
    return it->second.get();
}

Revision* Revisions::before(Revision& r) {
    auto prev = r.prev();
    if (!prev) return nullptr;
    // The end found lies strictly before r.end(), so repeated calls move towards the start of the
    // file and stop, even if the /Prev values form a loop.
    auto end = revision_end(file_, *prev, r.end());
    return end ? at(*end) : nullptr;
}

}  // namespace tavoombra::signing::verify
