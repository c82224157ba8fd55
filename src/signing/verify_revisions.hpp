// The revisions of a PDF for the checker: the document as it stood when one of its updates
// ended (the file's first bytes up to there, loaded by qpdf), with its cross-references,
// fields and pages. Earlier revisions are reached through each trailer's /Prev.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

#include "signing/pades.hpp"
#include "signing/verify.hpp"
#include "signing/verify_written.hpp"

namespace tavoombra::signing::verify {

// The numbers of an array, by `num`; other elements skipped.
std::vector<std::int64_t> numbers(QPDFObjectHandle array);
// A dictionary (not a stream) with a /ByteRange: a signature, or what is left of one whose
// /Contents was taken out.
bool is_signature(QPDFObjectHandle o);
// The numbers of a signature dictionary's direct /ByteRange array; empty otherwise.
std::vector<std::int64_t> byte_range(QPDFObjectHandle dict);

// Where the fields and pages of one revision are.
struct Layout {
    std::vector<pades::Field> fields;
    std::map<QPDFObjGen, std::size_t> field_of_value;  // the first field whose /V refers to it
    std::map<QPDFObjGen, std::uint32_t> widget_pages;
    std::map<QPDFObjGen, std::uint32_t> pages;
};

// One revision, loaded. Its readers never throw.
class Revision {
public:
    Revision(std::size_t end, std::unique_ptr<QPDF> doc, std::map<QPDFObjGen, QPDFXRefEntry> xref);
    // The file's first `end` bytes; fails with qpdf's text when they do not load.
    static tavo::Result<std::unique_ptr<Revision>> load(View file, std::size_t end);

    QPDF& doc() { return *doc_; }
    std::size_t end() const { return end_; }
    const std::map<QPDFObjGen, QPDFXRefEntry>& xref() const { return xref_; }
    // The object, or none when it is not a signature dictionary here.
    std::optional<QPDFObjectHandle> signature(QPDFObjGen og);
    // The first signature dictionary (by object number) whose byte range reads as `range`.
    std::optional<QPDFObjGen> signature_with(const std::vector<std::int64_t>& range);
    // Built on first use.
    const Layout& layout();
    // The trailer's /Prev, when it is a number.
    std::optional<std::uint64_t> prev();

private:
    std::size_t end_;
    std::unique_ptr<QPDF> doc_;
    std::map<QPDFObjGen, QPDFXRefEntry> xref_;
    std::optional<Layout> layout_;
    std::optional<std::map<std::vector<std::int64_t>, QPDFObjGen>> by_range_;
};

// The revisions met during one check, each loaded once.
class Revisions {
public:
    // The whole file; fails with qpdf's text when it does not load.
    static tavo::Result<std::unique_ptr<Revisions>> open(View file);

    Revision& latest() { return *latest_; }
    // The document as it stood at `end` (the file's first `end` bytes); null when those do not
    // load as a PDF.
    Revision* at(std::size_t end);
    // The revision before `r`: the update whose cross-reference section r's /Prev names, ended
    // by its "startxref" naming that section and "%%EOF". Null when there is none.
    Revision* before(Revision& r);

private:
    explicit Revisions(View file) : file_(file) {}
    View file_;
    Revision* latest_ = nullptr;
    std::map<std::size_t, std::unique_ptr<Revision>> loaded_;  // by end; null: does not load
};

}  // namespace tavoombra::signing::verify
