// Reading a file back before it is put in place, and what a save over a file with other names,
// or with bytes before its header, writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "fixtures.hpp"
#include "save/save.hpp"

namespace {

using namespace tavoombra;
using fixture::Added;
using fixture::bytes_of;
using fixture::read_file;
using fixture::startxref_of;
using fixture::with_update;
using fixture::write_file;

constexpr const char* kId = "0123456789abcdef0123456789abcdef";
const std::string kJunk = "JUNK BEFORE...\n";  // 15 bytes before the header

tavo::Bytes junk_before(const tavo::Bytes& pdf) {
    tavo::Bytes out = bytes_of(kJunk);
    out.insert(out.end(), pdf.begin(), pdf.end());
    return out;
}

// A highlight on page 1, as the page's update adds it.
tavo::Bytes highlighted(const tavo::Bytes& pdf, std::size_t counted_from = 0) {
    return with_update(
        pdf,
        {{3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R]>>"},
         {4, "<</Type /Annot /Subtype /Highlight /Rect [10 10 90 30] /QuadPoints [10 30 90 30 10 "
             "10 90 10] /C [1 1 0]>>"}},
        startxref_of(pdf), counted_from);
}

tavo::Bytes cut_short(const tavo::Bytes& pdf) { return tavo::Bytes(pdf.begin(), pdf.end() - 10); }

// The same file with its startxref a few bytes off, as some producers write it: readers find
// nothing there and rebuild the cross-reference.
tavo::Bytes startxref_off(const tavo::Bytes& pdf) {
    std::string text = fixture::text_of(pdf);
    const auto at = text.rfind("startxref\n") + 10;
    const auto end = text.find('\n', at);
    text.replace(at, end - at, std::to_string(std::stoull(text.substr(at, end - at)) + 3));
    return bytes_of(text);
}

std::string verdict(const tavo::Bytes& written, const tavo::Bytes& original,
                    std::string_view password = "") {
    auto r = save::read_back(save::Pieces{written}, original, password);
    return r ? "" : r.error();
}

// What an update may do to a file, judged by how qpdf reads the result against the original.
TEST(ReadBack, AsWellAsTheOriginalWithTheSamePages) {
    const tavo::Bytes pdf = fixture::one_page();
    const tavo::Bytes junk = junk_before(pdf);
    const tavo::Bytes cut = cut_short(pdf);
    const tavo::Bytes off = startxref_off(pdf);
    const tavo::Bytes locked = fixture::encrypted(pdf, "secret");
    const struct {
        const char* name;
        tavo::Bytes written, original;
        std::string password, problem;
    } cases[] = {
        {"an update that reads as written", highlighted(pdf), pdf, "", ""},
        {"an update of a file read only by rebuilding it, rebuilt as well", highlighted(off), off,
         "", ""},
        // qpdf takes the update's table for the whole file, finds no catalog in it, and does not
        // rebuild: this file reads no more.
        {"an update of a file cut short before its startxref's number", highlighted(cut), cut, "",
         "other PDF readers could not open it"},
        {"bytes before the header, the update counted from it", highlighted(junk, kJunk.size()),
         junk, "", ""},
        {"bytes before the header, the update counted from the first byte", highlighted(junk, 0),
         junk, "", "other PDF readers would find its cross-reference table damaged"},
        {"an update whose table is not where it says", highlighted(pdf, 5), pdf, "",
         "other PDF readers would find its cross-reference table damaged"},
        {"an update that drops the pages",
         with_update(pdf, {{2, "<</Type /Pages /Kids [] /Count 0>>"}}, startxref_of(pdf)), pdf, "",
         "it would have 0 pages where the original has 1 page"},
        {"an update that adds a page",
         with_update(pdf,
                     {{2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>"},
                      {4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>>"}},
                     startxref_of(pdf)),
         pdf, "", "it would have 2 pages where the original has 1 page"},
        {"no PDF at all", bytes_of("%PDF-1.7\nnothing here\n"), pdf, "",
         "other PDF readers could not open it"},
        {"an encrypted file read with its password", locked, locked, "secret", ""},
        {"an encrypted file without the password", locked, locked, "",
         "other PDF readers could not open it"},
        {"a copy on its own that opens", highlighted(pdf), {}, "", ""},
        {"a copy on its own without a page",
         with_update(pdf, {{2, "<</Type /Pages /Kids [] /Count 0>>"}}, startxref_of(pdf)), {}, "",
         "other PDF readers would find no page in it"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.written, c.original, c.password), c.problem) << c.name;
}

// A page tree that loops, or lists one page many times, is walked to its end.
TEST(ReadBack, PageTreesThatLoopEnd) {
    const tavo::Bytes loop = fixture::classic_pdf({
        "<</Type /Catalog /Pages 2 0 R>>",
        "<</Type /Pages /Kids [3 0 R 2 0 R 3 0 R] /Count 3>>",
        "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>>",
    });
    auto r = save::read_pdf(loop, {}, "", loop.size());
    EXPECT_EQ(r.how, save::Legibility::clean);
    EXPECT_EQ(r.pages, 1u);
    EXPECT_EQ(verdict(highlighted(loop), loop), "");
}

struct Saving {
    fixture::TempDir dir;
    std::filesystem::path file;
    save::Bases bases;
    save::SaveOver over;

    explicit Saving(const tavo::Bytes& pdf) {
        file = dir / "doc.pdf";
        write_file(file, pdf);
        auto b = save::read_base(file);
        EXPECT_TRUE(b);
        auto held = bases.lock();
        (**held)[kId] = b->base;
        over.source = [this](const std::string&) -> tavo::Result<save::Place> {
            return save::Place(file);
        };
        over.bases = &bases;
        over.compare = fixture::compare;
        over.stamp = fixture::stamp();
    }

    tavo::Result<save::Written> save(const tavo::Bytes& body, const char* password = nullptr) {
        command::Request r;
        r.body = body;
        r.headers["ombra-id"] = kId;
        if (password) r.headers["ombra-password"] = password;
        return save::save_pdf(over, r);
    }
};

TEST(SavePdf, WhatWouldNotReadBackIsRefusedWithASentenceThatOffersACopy) {
    const tavo::Bytes pdf = fixture::one_page();
    Saving s(pdf);
    auto w = s.save(with_update(pdf, {{2, "<</Type /Pages /Kids [] /Count 0>>"}}, startxref_of(pdf)));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(),
              "unsafe:Ombra read the saved file back before putting it in place, and it would have "
              "0 pages where the original has 1 page, so the original was not saved over. Save a "
              "copy instead.");
    EXPECT_EQ(read_file(s.file), pdf) << "nothing was written";
    EXPECT_EQ(s.dir.names(), std::vector<std::string>{"doc.pdf"});
}

// A file whose startxref leads nowhere reads only once rebuilt, before the save as after: saving
// adds no damage, and readers find the new annotation.
TEST(SavePdf, AFileReadOnlyByRebuildingIsSavedWhenItReadsBackAsBefore) {
    const tavo::Bytes off = startxref_off(fixture::one_page());
    Saving s(off);
    auto w = s.save(highlighted(off));
    ASSERT_TRUE(w) << w.error();
    const std::string check =
        fixture::run("qpdf --json=1 --json-key=objects '" + s.file.string() + "' 2>/dev/null");
    EXPECT_NE(check.find("\"/Annots\": [\n        \"4 0 R\""), std::string::npos) << check;
    EXPECT_NE(check.find("\"/Subtype\": \"/Highlight\""), std::string::npos) << check;
    EXPECT_NE(fixture::run("pdfinfo '" + s.file.string() + "' 2>/dev/null").find("Pages:           1"),
              std::string::npos);
}

// Bytes before the header: the page's update and the stamp both count from the header, as the
// file does, and the result checks clean.
TEST(SavePdf, BytesBeforeTheHeaderCountedAsTheFileCountsThem) {
    const tavo::Bytes junk = junk_before(fixture::one_page());
    std::string report;
    {
        Saving s(junk);
        auto w = s.save(highlighted(junk, kJunk.size()));
        ASSERT_TRUE(w) << w.error();
        EXPECT_TRUE(fixture::qpdf_clean(s.file, &report)) << report;
        EXPECT_EQ(fixture::pdfinfo_field(s.file, "Producer"), "Ombra Test 1.0");
    }
    {
        Saving s(junk);
        auto w = s.save(highlighted(junk, 0));
        ASSERT_FALSE(w);
        EXPECT_TRUE(w.error().starts_with("unsafe:")) << w.error();
        EXPECT_EQ(read_file(s.file), junk);
    }
}

TEST(SavePdf, AnEncryptedFileIsReadBackWithThePasswordThatOpenedIt) {
    const tavo::Bytes locked = fixture::encrypted(fixture::one_page(), "s\xC3\xA9" "cret");
    Saving s(locked);
    auto without = s.save(locked);
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().starts_with("unsafe:")) << without.error();
    auto with = s.save(locked, "s%C3%A9cret");
    EXPECT_TRUE(with) << with.error();
}

ino_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

TEST(SavePdf, AFileWithTwoNamesShowsTheSaveUnderBoth) {
    const tavo::Bytes pdf = fixture::one_page();
    Saving s(pdf);
    const auto other = s.dir / "other name.pdf";
    std::filesystem::create_hard_link(s.file, other);
    const ino_t inode = inode_of(s.file);
    ::chmod(s.file.c_str(), 0640);
    for (int round = 0; round < 2; ++round) {
        auto w = s.save(highlighted(pdf));
        ASSERT_TRUE(w) << w.error();
        const tavo::Bytes saved = read_file(s.file);
        EXPECT_EQ(read_file(other), saved);
        EXPECT_EQ(w->size, saved.size());
        EXPECT_EQ(inode_of(s.file), inode);
        EXPECT_EQ(std::filesystem::hard_link_count(s.file), 2u);
        EXPECT_TRUE(std::equal(pdf.begin(), pdf.end(), saved.begin()));
        std::string report;
        EXPECT_TRUE(fixture::qpdf_clean(other, &report)) << report;
    }
    struct stat st {};
    ::stat(s.file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(s.dir.names(), (std::vector<std::string>{"doc.pdf", "other name.pdf"}));
}

// A write that fails part way (the disk fills) puts back what was there, under both names.
TEST(SavePdf, AFailedWriteOverAFileWithTwoNamesLeavesItAsItWas) {
    const tavo::Bytes pdf = fixture::one_page();
    Saving s(pdf);
    ASSERT_TRUE(s.save(highlighted(pdf)));
    const tavo::Bytes before = read_file(s.file);
    std::filesystem::create_hard_link(s.file, s.dir / "other.pdf");
    int calls = 0;
    save::Io io = save::system_io();
    io.write = [&calls](int fd, const void* data, std::size_t n) -> ssize_t {
        if (++calls == 1) return ::write(fd, data, std::max<std::size_t>(1, n / 2));
        errno = ENOSPC;
        return -1;
    };
    s.over.io = &io;
    auto w = s.save(with_update(pdf, {{5, "<</Filler (" + std::string(5000, 'x') + ")>>"}},
                                startxref_of(pdf)));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "The disk is full.");
    EXPECT_EQ(read_file(s.file), before);
    EXPECT_EQ(read_file(s.dir / "other.pdf"), before);
}

}  // namespace
