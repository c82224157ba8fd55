/*
 * Checks how k::identify tells one book format from another, and the exact words it gives when it
 * refuses. cases() is a table of named inputs with the answer expected for each; the helpers above
 * it build the PDF, Kindle, ZIP and UTF-16 bytes, and outcome() turns the real and the expected
 * answer into text that can be compared. The Identify fixture runs the table twice, from memory
 * and from a file in a temporary folder. The later tests take the ZIP directory reader and the
 * prolog reader by themselves and replay stored corpus files.
 */
#include "kinds/kinds.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>

#include "../save/fixtures.hpp"
#include "files/files.hpp"
#include "kinds/prolog.hpp"
#include "tavo/utf8.hpp"
#include "zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using tavoombra::files::Source;
using tavoombra::kinds::Kind;
namespace k = tavoombra::kinds;
using ziptest::Item;

using Expect = std::variant<Kind, std::string>;

// Copies by the string's length, so zero bytes inside `s` survive. A plain literal passed here is
// cut at its first zero, which is why the rows with a zero byte join tavo::Bytes{0} through
// operator+ instead.
tavo::Bytes text(const std::string& s) { return tavo::Bytes(s.begin(), s.end()); }

// ASCII text written in UTF-16 after `mark` (a byte-order mark or nothing).
std::string utf16(const std::string& mark, const std::string& ascii, bool little) {
    // The mark is copied as it stands, so it must agree with `little`: FF FE goes with true, FE FF
    // with false.
    std::string out = mark;
    for (char c : ascii) {
        // Braces make a string of two chars; in parentheses the same arguments would mean `c`
        // copies of a zero. '<' (0x3C) becomes 3C 00 when `little` is set and 00 3C otherwise,
        // which holds for ASCII alone.
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

// Takes the left side by value, so neither operand changes and calls can be chained, as in
// text("a") + tavo::Bytes{0} + text(...).
tavo::Bytes operator+(tavo::Bytes a, const tavo::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both overloads write an answer the same way, "kind pdf" or "refused: " and the reason, so one
// string comparison covers the kind, the choice between a kind and a refusal, and the refusal's
// wording.
std::string outcome(const tavo::Result<Kind>& r) {
    return r ? "kind " + std::string(k::word(*r)) : "refused: " + r.error();
}

// An Expect holds either a Kind or a string, so once get_if has found no Kind the std::get below
// cannot throw.
std::string outcome(const Expect& e) {
    if (const auto* kind = std::get_if<Kind>(&e)) return "kind " + std::string(k::word(*kind));
    return "refused: " + std::get<std::string>(e);
}

// A MOBI head: "BOOKMOBI" at 60, the first record's offset at 78, then the record.
tavo::Bytes mobi(std::uint32_t record_at, std::uint16_t encryption, std::size_t total) {
    // The buffer starts with at least 82 bytes, enough for the offset field at 78 to 81, so the
    // writes below stay inside it even when `total` is 70 or 81. The last resize cuts it back to
    // the length asked for.
    tavo::Bytes b(std::max<std::size_t>(total, 82), 0);
    const std::string marker = "BOOKMOBI";
    std::copy(marker.begin(), marker.end(), b.begin() + 60);
    // Most significant byte first: an offset of 100 is stored as 00 00 00 64 in hexadecimal.
    for (int i = 0; i < 4; ++i) b[78 + i] = static_cast<std::uint8_t>(record_at >> (8 * (3 - i)));
    // Encryption is written when the record's first 14 bytes fit: in 200 bytes, a record at 186
    // ends exactly at 200, and one at 187 gets nothing. The sum is taken in 32 bits, so
    // `record_at` has to stay at or below 0xFFFFFFF1 or it would wrap to a small number;
    // 0xFFFFFFF0, used below, gives 0xFFFFFFFE and is left out as it should be.
    if (record_at + 14 <= b.size()) {
        b[record_at + 12] = static_cast<std::uint8_t>(encryption >> 8);
        b[record_at + 13] = static_cast<std::uint8_t>(encryption);
    }
    b.resize(total);
    return b;
}

tavo::Bytes zip(const std::vector<Item>& items, ziptest::Options o = {}) {
    return ziptest::make(items, o);
}

// A ZIP edited after writing: the end record's fields or the ZIP64 record's.
tavo::Bytes edited(const std::vector<Item>& items, ziptest::Options o,
                   const std::function<void(tavo::Bytes&, const ziptest::Layout&)>& edit) {
    // make() fills this with the places where the directory and the end records start, so an edit
    // can name a field as a record's start plus the field's offset, whatever the lengths of the
    // names before it.
    ziptest::Layout l;
    auto b = ziptest::make(items, o, &l);
    edit(b, l);
    return b;
}

// Shared by many rows and const, so a row that needs further entries copies it first and adds to
// the copy.
const std::vector<Item> kPictures = {{"001.jpg", "x"}, {"002.PNG", "y"}};
const Item kMimetype{"mimetype", "application/epub+zip"};
const Item kContainer{"META-INF/container.xml", "<container/>"};

// `n` has to stay below 65,535: without ZIP64 the writer stores the count in 16 bits, and 0xFFFF
// there is the mark that sends a reader to the ZIP64 records.
std::vector<Item> many_pictures(std::size_t n) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back({"p" + std::to_string(i) + ".png", ""});
    return items;
}

// A one-page PDF whose first line is not a header (a producer wrote other bytes there): its
// objects and cross-reference are all there, as readers find them.
tavo::Bytes headerless() {
    // The references 2 0 R and 3 0 R count on the list's order: catalog first, page tree second,
    // page third. Moving an entry means renumbering them.
    return fixture::classic_pdf_after(
        "%\xE2\xE3\xCF\xD3\n",
        {"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
         "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 50]>>"});
}

struct Case {
    const char* label;
    // The ending can decide the answer: the bytes of headerless() are a PDF as a.pdf and unknown
    // as a.txt.
    std::string name;
    // A function, so an input is built when its row runs and dropped afterwards. Some are large,
    // such as the ZIP of 50,000 entries.
    std::function<tavo::Bytes()> bytes;
    Expect expect;
};

std::vector<Case> cases() {
    // Lambdas that use this capture it by copy, because they run after cases() has returned; a
    // captured reference would dangle.
    const std::string pad500(500, 'a');
    // Positions matter in the first rows. pad500 puts the PDF marker at offset 500, inside the
    // 1024-byte head, while 1100 spaces put it past the head, where a name ending in pdf makes the
    // difference. In the row with a cut character, 0xC3 sits at offset 1023 and 0xA9 at 1024, so
    // the head ends in the middle of a letter and must still pass as text.
    return {
        {"empty file", "a.pdf", [] { return tavo::Bytes{}; }, std::string(k::kEmpty)},
        {"PDF at the start", "a.pdf", [] { return text("%PDF-1.7\n"); }, Kind::pdf},
        {"PDF marker later in the head", "a.bin", [=] { return text(pad500 + "%PDF-1.4"); },
         Kind::pdf},
        {"PDF marker after the head of a file named as a PDF", "a.PDF",
         [] { return text(std::string(1100, ' ') + "%PDF-1.4"); }, Kind::pdf},
        {"PDF marker after the head of a file named otherwise", "a.bin",
         [] { return text(std::string(1100, ' ') + "%PDF-1.4"); }, std::string(k::kUnknown)},
        {"PDF marker beyond the header's reach", "a.pdf",
         [] { return text(std::string(k::kPdfHeaderReach, ' ') + "%PDF-1.4"); },
         std::string(k::kUnknown)},
        {"a PDF without a header that PDF readers open", "a.pdf", [] { return headerless(); },
         Kind::pdf},
        {"the same named otherwise", "a.txt", [] { return headerless(); },
         std::string(k::kUnknown)},
        {"text named as a PDF", "a.pdf", [] { return text("1 0 obj (not a PDF) endobj\n"); },
         std::string(k::kUnknown)},
        {"four bytes of marker", "a.pdf", [] { return text("%PDF"); }, std::string(k::kUnknown)},
        {"Markdown beginning with the PDF marker", "notes.md", [] { return text("%PDF-1.7"); },
         Kind::pdf},
        {"Markdown with a zero byte and a later marker", "notes.md",
         [=] { return text("a") + tavo::Bytes{0} + text(pad500 + "%PDF-"); }, Kind::pdf},
        {"plain text with a marker", "notes.txt", [=] { return text(pad500 + "%PDF-"); },
         Kind::pdf},
        {"Markdown text", "notes.md", [] { return text("# Title\n\nSome *text* é.\n"); },
         Kind::markdown},
        {"Markdown names in any case", "Notes.MARKDOWN", [] { return text("# x"); },
         Kind::markdown},
        {"mkd", "a.mkd", [] { return text("x"); }, Kind::markdown},
        {"mdown", "a.Mdown", [] { return text("x"); }, Kind::markdown},
        {"no Markdown without the name", "notes.txt", [] { return text("# Title"); },
         std::string(k::kUnknown)},
        {"a character cut at the end of the head", "cut.md",
         [] { return text(std::string(1023, 'a') + "\xC3\xA9 more"); }, Kind::markdown},
        {"a lone 0xFF byte", "bad.md",
         [] {
             // The literal is split because a hex escape takes every hex digit that follows:
             // "\xFFcd" would be read as one oversized character instead of the byte 0xFF and the
             // letters c and d.
             return text(
                 "ab\xFF"
                 "cd");
         },
         std::string(k::kUnknown)},
        {"a zero byte", "zero.md", [] { return text("ab") + tavo::Bytes{0}; },
         std::string(k::kUnknown)},
        {"Kindle header too short for the record offset", "a.mobi", [] { return mobi(0, 0, 70); },
         std::string(k::kShortKindle)},
        {"81 bytes of Kindle header", "a.mobi", [] { return mobi(0, 0, 81); },
         std::string(k::kShortKindle)},
        {"Kindle book", "a.azw3", [] { return mobi(100, 0, 200); }, Kind::mobi},
        {"Kindle book with encryption", "a.azw", [] { return mobi(100, 2, 200); },
         std::string(k::kProtected)},
        {"Kindle record past the end", "a.mobi", [] { return mobi(0xFFFFFFF0, 0, 200); },
         std::string(k::kShortKindle)},
        {"Kindle record of 13 bytes", "a.prc", [] { return mobi(187, 0, 200); },
         std::string(k::kShortKindle)},
        {"Kindle record of exactly 14 bytes", "a.prc", [] { return mobi(186, 0, 200); },
         Kind::mobi},
        {"EPUB by its mimetype", "b.epub",
         [] {
             return zip({kMimetype, {"OEBPS/a.xhtml", "<html/>"}});
         },
         Kind::epub},
        {"EPUB by its container", "b.zip",
         [] {
             // No mimetype entry here, and the container comes second: its name is enough wherever
             // it stands in the directory.
             return zip({{"x.txt", ""}, kContainer});
         },
         Kind::epub},
        {"EPUB container in other letter case", "b.zip",
         [] {
             return zip({{"Meta-Inf/Container.XML", ""}});
         },
         Kind::epub},
        {"EPUB with rights", "b.epub",
         [] {
             // The first entry alone would make this an EPUB, so the row also shows that the
             // rights file outweighs it.
             return zip({kMimetype, {"META-INF/Rights.XML", ""}});
         },
         std::string(k::kProtected)},
        {"wrong media type", "b.epub",
         [] {
             // A lone picture is accepted as a comic further down, so it is the mimetype entry
             // with foreign content that brings the refusal.
             return zip({{"mimetype", "application/zip+epub"}, {"a.png", ""}});
         },
         std::string(k::kOtherZip)},
        {"XPS", "d.xps",
         [] {
             return zip({{"FixedDocumentSequence.fdseq", ""}, {"a.png", ""}});
         },
         Kind::xps},
        {"OpenXPS", "d.oxps",
         [] {
             // Content types beside pictures rule out a comic in a later row; here the .fdseq
             // name, deep in a folder and in other letter case, still settles on XPS.
             return zip(
                 {{"[Content_Types].xml", ""}, {"Documents/1/FixedDocumentSequence.FDSEQ", ""}});
         },
         Kind::xps},
        {"only macOS and hidden entries", "m.zip",
         [] {
             // One entry of each sort that is passed over: the macOS folder, a name starting with
             // a dot, and a folder. The .jpg ending inside __MACOSX does not count as a picture,
             // so nothing is left to judge.
             return zip({{"__MACOSX/._a.jpg", ""}, {".DS_Store", ""}, {"pics/", ""}});
         },
         std::string(k::kOtherZip)},
        {"one FictionBook", "b.fbz",
         [] {
             return zip({{"Book.FB2", "<FictionBook/>"}});
         },
         Kind::fb2},
        {"FictionBook with a cover", "b.fbz",
         [] {
             // A FictionBook archive must hold the book alone; a cover beside it is enough for a
             // refusal.
             return zip({{"a.fb2", ""}, {"cover.jpg", ""}});
         },
         std::string(k::kOtherZip)},
        {"comic with ComicInfo", "c.cbz",
         [] {
             auto p = kPictures;
             p.push_back({"ComicInfo.xml", ""});
             return zip(p);
         },
         Kind::cbz},
        {"comic with ComicInfo in a folder", "c.cbz",
         [] {
             auto p = kPictures;
             p.push_back({"scans/ComicInfo.xml", ""});
             return zip(p);
         },
         Kind::cbz},
        {"comic in folders with hidden files", "c.cbz",
         [] {
             return zip({{"scans/", ""},
                         {"scans/1.webp", ""},
                         {"scans/.thumb", ""},
                         {"__MACOSX/x.txt", ""}});
         },
         Kind::cbz},
        {"comic of a folder beside its viewer page", "c.cbz",
         [] {
             // Markup at the top is accepted when the pictures are all in a folder. The next row
             // moves the markup into a folder, and a later one puts Index.HTML beside pictures at
             // the top; both are refused, so the places of both sorts of file matter.
             return zip({{"index.html", ""}, {"pages/001.jpg", ""}, {"pages/002.jpg", ""}});
         },
         Kind::cbz},
        {"pictures beside markup in a folder", "c.zip",
         [] {
             return zip({{"site/index.html", ""}, {"pages/001.jpg", ""}});
         },
         std::string(k::kOtherZip)},
        {"ComicInfo alone", "c.cbz",
         [] {
             return zip({{"ComicInfo.xml", ""}});
         },
         std::string(k::kOtherZip)},
        {"pictures and stray files", "c.zip",
         [] {
             auto p = kPictures;
             // Stray files like these do not stop a ZIP from being a comic, in any letter case and
             // inside folders too.
             for (const char* n : {"read.txt", "Release.NFO", "Thumbs.db", "scans/info.json"}) {
                 p.push_back({n, ""});
             }
             return zip(p);
         },
         Kind::cbz},
        {"pictures and a package file", "c.zip",
         [] {
             auto p = kPictures;
             p.push_back({"OEBPS/content.OPF", ""});
             return zip(p);
         },
         std::string(k::kOtherZip)},
        {"pictures and a media type", "d.odt",
         [] {
             auto p = kPictures;
             p.push_back({"mimetype", "application/vnd.oasis.opendocument.text"});
             return zip(p);
         },
         std::string(k::kOtherZip)},
        {"pictures and office content types", "d.docx",
         [] {
             auto p = kPictures;
             p.push_back({"[Content_Types].xml", ""});
             return zip(p);
         },
         std::string(k::kOtherZip)},
        {"pictures and pages of markup", "site.zip",
         [] {
             auto p = kPictures;
             p.push_back({"Index.HTML", ""});
             return zip(p);
         },
         std::string(k::kOtherZip)},
        {"ZIP64 comic", "c.cbz", [] { return zip(kPictures, {.zip64 = true}); }, Kind::cbz},
        {"no end record", "c.cbz", [] { return text("PK\x03\x04 and nothing more"); },
         std::string(k::kDamagedZip)},
        {"end record cut short", "c.cbz",
         [] {
             // The end record is 22 bytes without a comment, so 19 remain: its signature is still
             // there but the record is not whole.
             auto b = zip(kPictures);
             b.resize(b.size() - 3);
             return b;
         },
         std::string(k::kDamagedZip)},
        {"directory past the end", "c.cbz",
         [] {
             // Offset 16 of the end record is the directory's start. The value stays below
             // 0xFFFFFFFF, which would mean "look in the ZIP64 record" and test another path.
             return edited(kPictures, {},
                           [](auto& b, auto& l) { ziptest::patch(b, l.end + 16, 0xFFFFFF00, 4); });
         },
         std::string(k::kDamagedZip)},
        {"directory longer than the file", "c.cbz",
         [] {
             // Offset 12 is the directory's size. Set to the whole file's length it must run past
             // the end, since the directory starts after the entries' data.
             return edited(kPictures, {},
                           [](auto& b, auto& l) { ziptest::patch(b, l.end + 12, b.size(), 4); });
         },
         std::string(k::kDamagedZip)},
        {"fewer records than counted", "c.cbz",
         [] {
             // Offset 10 is the total count. Two records are present, so reading a third meets the
             // directory's end.
             return edited(kPictures, {},
                           [](auto& b, auto& l) { ziptest::patch(b, l.end + 10, 3, 2); });
         },
         std::string(k::kDamagedZip)},
        {"fewer records counted than present", "c.cbz",
         [] {
             // Reading stops after the one record counted, and what follows in the directory is no
             // error. The count at offset 8 still says 2, so the two counts may differ.
             return edited({{"a.png", ""}, {"b.txt", ""}}, {},
                           [](auto& b, auto& l) { ziptest::patch(b, l.end + 10, 1, 2); });
         },
         Kind::cbz},
        {"wrong record signature", "c.cbz",
         [] { return edited(kPictures, {}, [](auto& b, auto& l) { b[l.directory + 3] = 0x09; }); },
         std::string(k::kDamagedZip)},
        {"name running past the directory", "c.cbz",
         [] {
             // Offset 28 of a directory record is the length of its name; 65,535 bytes reach far
             // beyond this small directory.
             return edited({{"a.png", ""}}, {}, [](auto& b, auto& l) {
                 ziptest::patch(b, l.directory + 28, 0xFFFF, 2);
             });
         },
         std::string(k::kDamagedZip)},
        {"50,001 entries", "c.cbz",
         [] {
             // Only the count is raised and two records are present, so this refusal must come
             // before the records are walked; walking them would end in kDamagedZip.
             return edited(kPictures, {},
                           [](auto& b, auto& l) { ziptest::patch(b, l.end + 10, 50001, 2); });
         },
         k::too_many_entries(50001)},
        {"50,000 entries", "c.cbz", [] { return zip(many_pictures(50000)); }, Kind::cbz},
        {"ZIP64 without its locator", "c.cbz",
         [] {
             // 0xFFFF as the count asks for the ZIP64 records, but what stands before the end
             // record is the directory, not a locator.
             return edited(kPictures, {},
                           [](auto& b, auto& l) { ziptest::patch(b, l.end + 10, 0xFFFF, 2); });
         },
         std::string(k::kDamagedZip)},
        {"ZIP64 locator pointing past the end", "c.cbz",
         [] {
             // The locator is the 20 bytes before the end record and keeps the ZIP64 record's
             // offset in its bytes 8 to 15, hence `l.end - 12`.
             return edited(kPictures, {.zip64 = true}, [](auto& b, auto& l) {
                 ziptest::patch(b, l.end - 12, 0xFFFFFFFFFFFF, 8);
             });
         },
         std::string(k::kDamagedZip)},
        {"ZIP64 locator at the largest offset", "c.cbz",
         [] {
             // Any length added to this offset wraps past zero, so a bounds check written as a sum
             // would let it through.
             return edited(kPictures, {.zip64 = true},
                           [](auto& b, auto& l) { ziptest::patch(b, l.end - 12, UINT64_MAX, 8); });
         },
         std::string(k::kDamagedZip)},
        {"ZIP64 record cut short", "c.cbz",
         [] {
             // The offset leaves 40 bytes to the end of the file, fewer than the 56 of a ZIP64 end
             // record.
             return edited(kPictures, {.zip64 = true}, [](auto& b, auto& l) {
                 ziptest::patch(b, l.end - 12, b.size() - 40, 8);
             });
         },
         std::string(k::kDamagedZip)},
        {"ZIP64 record with a wrong signature", "c.cbz",
         [] {
             return edited(kPictures, {.zip64 = true},
                           [](auto& b, auto& l) { b[l.zip64_end + 2] = 0; });
         },
         std::string(k::kDamagedZip)},
        {"ZIP64 count beyond any book", "c.cbz",
         [] {
             // Offset 32 of the ZIP64 record is the total count. The refusal names it in full, so
             // all 64 bits must reach the message.
             return edited(kPictures, {.zip64 = true}, [](auto& b, auto& l) {
                 ziptest::patch(b, l.zip64_end + 32, 1ull << 63, 8);
             });
         },
         k::too_many_entries(1ull << 63)},
        {"ZIP64 directory larger than 16 MiB", "c.cbz",
         [] {
             // Offset 40 is the directory's size, set here to 16 MiB and one byte.
             return edited(kPictures, {.zip64 = true}, [](auto& b, auto& l) {
                 ziptest::patch(b, l.zip64_end + 40, 16777217, 8);
             });
         },
         std::string(k::kDamagedZip)},
        {"ZIP64 directory offset that wraps", "c.cbz",
         [] {
             // Offset 48 is the directory's start. The directory is 106 bytes (two records of 46
             // plus names of 7), so start plus size wraps to 103, which lies inside the file: a
             // plain sum would accept it.
             return edited(kPictures, {.zip64 = true}, [](auto& b, auto& l) {
                 ziptest::patch(b, l.zip64_end + 48, UINT64_MAX - 2, 8);
             });
         },
         std::string(k::kDamagedZip)},
        {"one entry of 4 GiB - 1 declared", "c.cbz",
         [] {
             // With no ZIP64 block the 32-bit value is taken as it stands, 4,294,967,295, one
             // below the limit that the rows after this one test.
             return zip({{"a.png", "", 0xFFFFFFFF}});
         },
         Kind::cbz},
        {"two entries of 4 GiB - 1 declared", "c.cbz",
         [] {
             // Each entry would pass alone; the limit is on the sum, here 8,589,934,590.
             return zip({{"a.png", "", 0xFFFFFFFF}, {"b.png", "", 0xFFFFFFFF}});
         },
         std::string(k::kHugeZip)},
        {"ZIP64 size of exactly 4 GiB", "c.cbz",
         [] {
             return zip({{"a.png", "", {}, 4294967296ull}});
         },
         Kind::cbz},
        {"ZIP64 size of 4 GiB + 1", "c.cbz",
         [] {
             return zip({{"a.png", "", {}, 4294967297ull}});
         },
         std::string(k::kHugeZip)},
        {"ZIP64 sizes that wrap", "c.cbz",
         [] {
             // The sum wraps to 1 in 64 bits, so an addition without an overflow check would find
             // this archive tiny.
             return zip({{"a.png", "", {}, UINT64_MAX}, {"b.png", "", {}, 2}});
         },
         std::string(k::kHugeZip)},
        {"ZIP64 extra after another block", "c.cbz",
         [] {
             // The first block, of 2 bytes, has to be stepped over by its length to reach the
             // ZIP64 one, whose 8 bytes, lowest first, are 0x100000005: 5 over 4 GiB. The length
             // 18 is spelled out because the literal holds zero bytes, which would otherwise end
             // the string.
             return edited(
                 {{"a.png",
                   "",
                   0xFFFFFFFF,
                   {},
                   std::string("\x99\x99\x02\x00zz\x01\x00\x08\x00\x05\x00\x00\x00\x01\x00\x00\x00",
                               18)}},
                 {}, [](auto&, auto&) {});
         },
         std::string(k::kHugeZip)},
        {"ZIP64 extra block too short", "c.cbz",
         [] {
             // The block gives its own length as 4, too few for the 8-byte size that 0xFFFFFFFF
             // sends the reader to.
             return zip({{"a.png",
                          "",
                          0xFFFFFFFF,
                          {},
                          std::string("\x01\x00\x04\x00\x00\x00\x00\x00", 8)}});
         },
         std::string(k::kDamagedZip)},
        {"ZIP64 extra block cut by the field's end", "c.cbz",
         [] {
             // The block claims 8 bytes but the field ends after 2 of them.
             return zip(
                 {{"a.png", "", 0xFFFFFFFF, {}, std::string("\x01\x00\x08\x00\x00\x00", 6)}});
         },
         std::string(k::kDamagedZip)},
        {"extra field past the directory", "c.cbz",
         [] {
             // Offset 30 is the extra field's length. Without this edit the entry is the accepted
             // one of 4 GiB - 1 above.
             return edited({{"a.png", "", 0xFFFFFFFF}}, {}, [](auto& b, auto& l) {
                 ziptest::patch(b, l.directory + 30, 0xFFFF, 2);
             });
         },
         std::string(k::kDamagedZip)},
        {"FictionBook with a prolog", "b.fb2",
         [] {
             return text(
                 "\xEF\xBB\xBF\n\n<?xml version=\"1.0\"?>\n<!-- made -->\n<FictionBook "
                 "xmlns=\"x\">");
         },
         Kind::fb2},
        {"FictionBook after a non-breaking space", "b.fb2",
         [] { return text("\xC2\xA0<FictionBook>"); }, Kind::fb2},
        {"FictionBook with a doctype", "b.fb2",
         [] { return text("<?xml version=\"1.0\"?><!DOCTYPE FictionBook><FictionBook>"); },
         Kind::fb2},
        {"FictionBook with literals and a subset that hold > and [", "b.fb2",
         [] {
             // Each `]` and `>` before the last line is inside a quoted literal, a comment or a
             // processing instruction and must not close anything. The subset ends at the `]`
             // before the line break, and the doctype at the `>` after it.
             return text(
                 "<!DOCTYPE FictionBook SYSTEM \"a>b[c\" [<!ENTITY q \"]>\"> <!-- ]> --> "
                 "<?pi ]>?>]\n>\n<FictionBook>");
         },
         Kind::fb2},
        {"FictionBook after comments that hold markup", "b.fb2",
         [] { return text("<!-- a < b --><!-- <!DOCTYPE y [ ]> --><FictionBook>"); }, Kind::fb2},
        {"FictionBook whose doctype runs past the head", "b.fb2",
         [] {
             // Grows the subset to at least 3000 bytes, so the root lies beyond the 1024-byte head
             // and is found only by reading on through the doctype. Plain spaces of 1100 bytes do
             // not earn that, as a later row shows.
             std::string subset;
             while (subset.size() < 3000)
                 subset += "<!ENTITY e" + std::to_string(subset.size()) + " \"x\">";
             return text("<!DOCTYPE FictionBook [" + subset + "]><FictionBook>");
         },
         Kind::fb2},
        {"FictionBook whose doctype runs past the prolog's limit", "b.fb2",
         [] {
             return text("<!DOCTYPE FictionBook [<!-- " + std::string(70000, '-') +
                         "]><FictionBook>");
         },
         std::string(k::kUnknown)},
        {"FictionBook whose doctype never ends", "b.fb2",
         [] { return text("<!DOCTYPE FictionBook [<!ENTITY a \"b\">"); }, std::string(k::kUnknown)},
        {"FictionBook after two doctypes", "b.fb2",
         [] { return text("<!DOCTYPE a><!DOCTYPE FictionBook><FictionBook>"); },
         std::string(k::kUnknown)},
        {"FictionBook after a doctype in lower case", "b.fb2",
         [] { return text("<!doctype FictionBook><FictionBook>"); }, std::string(k::kUnknown)},
        {"FictionBook's name inside a doctype", "b.fb2",
         [] { return text("<!DOCTYPE x SYSTEM \"<FictionBook>\"><x/>"); },
         std::string(k::kUnknown)},
        {"FictionBook after other text", "b.fb2", [] { return text("x<FictionBook>"); },
         std::string(k::kUnknown)},
        {"FictionBook root after another element", "b.fb2",
         [] { return text("<a/><FictionBook>"); }, std::string(k::kUnknown)},
        {"FictionBook root past the head", "b.fb2",
         [] { return text("<?xml?>" + std::string(1100, ' ') + "<FictionBook>"); },
         std::string(k::kUnknown)},
        {"only byte-order marks", "b.fb2", [] { return text("\xEF\xBB\xBF\xEF\xBB\xBF"); },
         std::string(k::kUnknown)},
        {"FictionBook in UTF-16, little end first, with its mark", "b.fb2",
         [] {
             return text(utf16("\xFF\xFE",
                               "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<FictionBook>", true));
         },
         Kind::fb2},
        {"FictionBook in UTF-16, big end first, with its mark", "b.fb2",
         [] {
             return text(
                 utf16("\xFE\xFF", "<?xml version=\"1.0\"?><!-- c --><FictionBook>", false));
         },
         Kind::fb2},
        {"FictionBook in UTF-16 without a mark", "b.fb2",
         [] { return text(utf16("", "<FictionBook>", true)); }, Kind::fb2},
        {"FictionBook in UTF-16 after other text", "b.fb2",
         [] { return text(utf16("\xFF\xFE", "x<FictionBook>", true)); }, std::string(k::kUnknown)},
        {"UTF-16 text that is no FictionBook", "b.fb2",
         [] { return text(utf16("\xFE\xFF", "<html>", false)); }, std::string(k::kUnknown)},
    };
}

// Gives each test a folder named after the process, so two runs at once do not share it. Tests of
// one process use the same name in turn, which works because TearDown empties it after each,
// failed or not.
class Identify : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kinds_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const tavo::Bytes& b) {
        const auto p = dir_ / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path is returned. The file keeps the case's own name because its ending
        // is part of the input.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
        return p;
    }
    fs::path dir_;
};

// Each case through memory and through a real file, which must agree.
TEST_F(Identify, EveryKindAndEveryRefusal) {
    // EXPECT rather than ASSERT, so one failing row does not hide those after it; the label tells
    // which row and which of the two sources failed.
    for (const auto& c : cases()) {
        const tavo::Bytes b = c.bytes();
        EXPECT_EQ(outcome(k::identify(k::Memory(c.name, b))), outcome(c.expect)) << c.label;
        const auto path = write(c.name, b);
        EXPECT_EQ(outcome(k::identify(Source::from_path(path))), outcome(c.expect))
            << c.label << " (file)";
        fs::remove(path);
    }
}

TEST_F(Identify, SourcesThatCannotBeRead) {
    // A folder, a missing file and a content address give the same words, so a caller cannot tell
    // them apart by the message.
    EXPECT_EQ(outcome(k::identify(Source::from_path(dir_))), "refused: it cannot be read");
    EXPECT_EQ(outcome(k::identify(Source::from_path(dir_ / "missing.pdf"))),
              "refused: it cannot be read");
    EXPECT_EQ(outcome(k::identify(Source::from_path("content://x/y.pdf"))),
              "refused: it cannot be read");
}

TEST_F(Identify, KindWords) {
    // The order is that of the Kind values from 0 to 6, reached by a cast; a kind added or moved
    // needs this list and the loop's bound changed with it.
    const std::vector<std::string> words = {"pdf", "epub", "fb2", "mobi", "cbz", "xps", "markdown"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(k::word(static_cast<Kind>(i)), words[i]);
}

TEST(Entries, NamesAndSizes) {
    ziptest::Layout l;
    // The second size is 705,032,704: it would fit in 32 bits but is given through a ZIP64 block,
    // with 0xFFFFFFFF in the record, so reading the plain field would give a wrong number.
    const auto b = ziptest::make(
        {{"a\xFF.png", "abc"}, {"b.png", "", {}, 5000000000ull - 4294967296ull}}, {}, &l);
    // The directory ends where the end record starts only because no ZIP64 records were asked for;
    // they would stand between the two.
    const tavo::Bytes dir(b.begin() + l.directory, b.begin() + l.end);
    auto list = k::entries(dir, 2);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    // 0xFF is not valid in UTF-8 and comes back as the replacement character, three bytes long.
    EXPECT_EQ((*list)[0].name, "a\xEF\xBF\xBD.png");
    EXPECT_EQ((*list)[0].size, 3u);
    EXPECT_EQ((*list)[1].size, 5000000000ull - 4294967296ull);
    // A count above the records present is damage, while an empty directory with a count of 0 is a
    // valid, empty list.
    EXPECT_EQ(k::entries(dir, 3).error(), k::kDamagedZip);
    EXPECT_TRUE(k::entries({}, 0));
}

// Inputs the fuzzer kept or found: each must give an answer, never a crash.
TEST(IdentifyCorpus, FuzzCorpusReplays) {
    const fs::path corpus = fs::path(TAVO_SOURCE_DIR) / "tests/fuzz/corpus/identify";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
    for (const auto& e : fs::directory_iterator(corpus)) {
        std::ifstream in(e.path(), std::ios::binary);
        const tavo::Bytes b((std::istreambuf_iterator<char>(in)), {});
        // The ending steers which checks run, so the same bytes are tried as Markdown and as a
        // PDF. The answer itself is dropped; a crash is what would fail here.
        for (const char* name : {"x.md", "x.pdf"}) (void)k::identify(k::Memory(name, b));
    }
}

TEST(PrologCorpus, FuzzCorpusReplays) {
    const fs::path corpus = fs::path(TAVO_SOURCE_DIR) / "tests/fuzz/corpus/xml_prolog";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
    for (const auto& e : fs::directory_iterator(corpus)) {
        std::ifstream in(e.path(), std::ios::binary);
        const tavo::Bytes b((std::istreambuf_iterator<char>(in)), {});
        const std::u32string text = tavo::utf8::decode(b);
        // `root` is an index into the decoded characters, not the bytes, and is checked when the
        // prolog ended at a root. at() throws on an index past the end, so a wrong one fails the
        // test instead of reading outside the text.
        const auto p = k::read_prolog(text);
        if (p.end == k::Prolog::End::root) {
            EXPECT_EQ(text.at(p.root), U'<') << e.path();
        }
    }
}

}  // namespace
