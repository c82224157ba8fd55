// Shared test parts: temporary folders, small PDFs written by hand or by qpdf, outside tools.
#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "meta.hpp"
#include "save/save.hpp"
#include "tavo/result.hpp"

namespace fixture {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const fs::path& path() const { return dir_; }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    fs::path dir_;
};

tavo::Bytes bytes_of(std::string_view s);
std::string text_of(const tavo::Bytes& b);
void write_file(const fs::path& p, const tavo::Bytes& b);
tavo::Bytes read_file(const fs::path& p);

// A PDF with a classic cross-reference table, written by hand: `objects[i]` is the body of
// object i + 1; `trailer` holds the trailer's entries besides /Size and /Root 1 0 R.
tavo::Bytes classic_pdf(const std::vector<std::string>& objects, const std::string& trailer = "",
                        bool final_eol = true);
// The same with `head` in place of the header line (bytes before a header, or no header at all),
// its offsets counted from the file's first byte.
tavo::Bytes classic_pdf_after(const std::string& head, const std::vector<std::string>& objects,
                              const std::string& trailer = "", bool final_eol = true);

// A one-page document: catalog (1), pages (2), page (3), then the objects given, numbered on.
tavo::Bytes one_page(const std::vector<std::string>& more = {},
                     const std::string& catalog_extra = "", const std::string& trailer = "");

// An incremental update of `pdf` as a page writes one: the objects given (number, body), a
// classic cross-reference table whose offsets count from `counted_from` (the header, where bytes
// stand before it), and a trailer with /Root 1 0 R, /Prev and `trailer`. Answers the whole file.
struct Added {
    int num;
    std::string body;
};
tavo::Bytes with_update(const tavo::Bytes& pdf, const std::vector<Added>& objects,
                        std::uint64_t prev, std::size_t counted_from = 0,
                        const std::string& trailer = "");
// Where the last "startxref" of a file leads, as written (0 when it says nothing).
std::uint64_t startxref_of(const tavo::Bytes& pdf);

// A document whose trailer holds its catalog directly instead of a reference to it.
tavo::Bytes direct_catalog();

// The same document rewritten by qpdf with object streams and an xref stream.
tavo::Bytes with_xref_stream(const tavo::Bytes& pdf);

// The document encrypted by qpdf (AES-256), with the given user password ("" opens freely).
tavo::Bytes encrypted(const tavo::Bytes& pdf, const std::string& user_password);

// Runs a shell command line; its standard output, and its exit status in `status`.
std::string run(const std::string& command, int* status = nullptr);
// "qpdf --check" of a file: true when it finds no errors and no warnings.
bool qpdf_clean(const fs::path& p, std::string* report = nullptr);
// One field of pdfinfo's output ("Producer", "ModDate" as written in the file), trimmed.
std::string pdfinfo_field(const fs::path& p, const std::string& field);

// Stand-ins for the signing module's readers: UTF-16BE or byte-wise text, "D:" dates in UTC
// or with an offset, and the /Perms /DocMDP test.
tavoombra::meta::Readers readers();

// A stamp as save_pdf gets it, with a fixed identity and time.
inline constexpr std::int64_t kSaveTime = 1772874300;  // 2026-03-07T09:05:00Z
tavoombra::save::Stamp stamp(const tavoombra::meta::Identity& who = {"Ombra Test 1.0",
                                                                     "Ann Example"});

// tavo_watch::compare as the save base uses it, without the settle looks: size and
// modification time first, then the hash.
tavoombra::save::Outside compare(const fs::path& path, const tavoombra::save::Probe& probe);

std::size_t count(const tavo::Bytes& haystack, std::string_view needle);

}  // namespace fixture
