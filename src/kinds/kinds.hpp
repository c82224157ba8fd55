// What a document is, judged from its bytes before it is granted: a PDF, a book of one of the
// kinds the page reads, or a refusal sentence that completes "{} cannot be opened: {}".
// Identification reads at most the head, a ZIP's tail, its ZIP64 end record and its central
// directory (or a MOBI book's first-record header, or a FictionBook's document type declaration
// past the head); it never writes and never unpacks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavo/result.hpp"

namespace tavoombra::files {
class Source;
}

namespace tavoombra::kinds {

enum class Kind { pdf, epub, fb2, mobi, cbz, xps, markdown };

// The lower-case word the page receives ("pdf", "epub", ...).
std::string_view word(Kind kind);

// One central-directory record: its name (ill-formed UTF-8 replaced by U+FFFD) and the
// uncompressed size it declares.
struct Entry {
    std::string name;
    std::uint64_t size = 0;
};

inline constexpr std::uint64_t kHeadBytes = 1024;
inline constexpr std::uint64_t kZipTailBytes = 22 + 65535 + 20;  // end record, comment, locator
inline constexpr std::uint64_t kMaxEntries = 50000;
inline constexpr std::uint64_t kMaxDirectoryBytes = 16777216;
inline constexpr std::uint64_t kMaxUnpackedBytes = 4294967296;  // one byte more is refused
inline constexpr std::uint64_t kZip64EndBytes = 56;
inline constexpr std::uint64_t kMobiRecordBytes = 16;
// A file named *.pdf whose head holds no header: how far the header is looked for, and the
// largest such file without one that qpdf is asked to open.
inline constexpr std::uint64_t kPdfHeaderReach = 65536;
inline constexpr std::uint64_t kHeaderlessPdfBytes = 16777216;

// The refusal sentences.
inline constexpr const char* kUnreadable = "it cannot be read";
inline constexpr const char* kEmpty = "it is empty";
inline constexpr const char* kUnknown = "it is not a PDF or a book Ombra reads";
inline constexpr const char* kShortKindle = "it is not a complete Kindle book";
inline constexpr const char* kProtected =
    "it is protected (DRM), and Ombra cannot read protected books";
inline constexpr const char* kDamagedZip = "it is a damaged ZIP file";
inline constexpr const char* kHugeZip = "it is a ZIP file that unpacks to more than any book needs";
inline constexpr const char* kOtherZip = "it is a ZIP file that is not a book Ombra reads";
// "it is a ZIP file of {} entries, more than any book has"
std::string too_many_entries(std::uint64_t count);

// Where identification reads. read() answers the bytes from start, fewer at the end of the
// document and none past it; size() the document's length. Both may fail with a sentence.
class Reader {
public:
    virtual ~Reader() = default;
    virtual std::string name() const = 0;  // the display name, for the Markdown test
    virtual tavo::Result<tavo::Bytes> read(std::uint64_t start, std::uint64_t length) const = 0;
    virtual tavo::Result<std::uint64_t> size() const = 0;
};

// Bytes in memory under a name (tests, fuzzing).
class Memory final : public Reader {
public:
    Memory(std::string name, std::span<const std::uint8_t> bytes)
        : name_(std::move(name)), bytes_(bytes) {}
    std::string name() const override { return name_; }
    tavo::Result<tavo::Bytes> read(std::uint64_t start, std::uint64_t length) const override;
    tavo::Result<std::uint64_t> size() const override { return std::uint64_t{bytes_.size()}; }

private:
    std::string name_;
    std::span<const std::uint8_t> bytes_;
};

// The kind of a granted source, or its refusal sentence. Reads through files::read_range and
// files::source_size; the display name of a content address is "Document.pdf".
tavo::Result<Kind> identify(const files::Source& source);
tavo::Result<Kind> identify(const Reader& reader);

// The records of a central directory: exactly `count` of them from its start; data after the
// last is ignored. Fails with kDamagedZip for a record that does not fit, kHugeZip when the
// declared sizes add up to more than kMaxUnpackedBytes.
tavo::Result<std::vector<Entry>> entries(std::span<const std::uint8_t> directory,
                                         std::uint64_t count);

// Whether qpdf opens bytes without a header as a PDF with at least one page, once it rebuilds
// their cross-reference (kinds/probe.cpp).
bool opens_as_pdf(std::span<const std::uint8_t> bytes);

// The book a ZIP holds, judged from its head (the first local header) and its entries.
tavo::Result<Kind> from_zip(std::span<const std::uint8_t> head, const std::vector<Entry>& entries);

}  // namespace tavoombra::kinds
