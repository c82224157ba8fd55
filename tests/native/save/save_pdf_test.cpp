// Saving over the opened PDF: every refusal writes nothing, every save keeps the original.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "fixtures.hpp"
#include "save/save.hpp"
#include "save/detail.hpp"

namespace {

using namespace tavoombra;
using fixture::bytes_of;
using fixture::read_file;
using fixture::write_file;
using save::Outside;

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// One opened PDF, with the registry, watcher and describe as save_pdf sees them.
struct Harness {
    fixture::TempDir dir;
    std::filesystem::path file;
    save::Bases bases;
    std::optional<std::string> read_only;
    bool told_changed = false;
    int guarded_writes = 0;
    save::SaveOver over;

    explicit Harness(const tavo::Bytes& pdf, std::filesystem::path name = "doc.pdf") {
        file = dir / name.string();
        std::filesystem::create_directories(file.parent_path());
        write_file(file, pdf);
        open();
        over.source = [this](const std::string& id) -> tavo::Result<save::Place> {
            if (id != kId) return tavo::fail("that file was not chosen in this window");
            return save::Place(file);
        };
        over.bases = &bases;
        over.read_only = [this](const std::string&, const save::Place&) { return read_only; };
        over.compare = fixture::compare;
        over.told_changed = [this](const std::string&) { return told_changed; };
        over.saving = [this](const std::string&,
                             const std::function<tavo::Result<save::Written>()>& w) {
            ++guarded_writes;
            return w();
        };
        over.stamp = fixture::stamp();
    }

    void open() {
        auto b = save::read_base(file);
        ASSERT_TRUE(b) << b.error();
        auto l = bases.lock();
        (**l)[kId] = b->base;
    }

    bool has_base() {
        auto l = bases.lock();
        return (*l)->count(kId) != 0;
    }
    save::Base base() {
        auto l = bases.lock();
        return (*l)->at(kId);
    }
    void forget() {
        auto l = bases.lock();
        (*l)->clear();
    }

    tavo::Result<save::Written> save(const tavo::Bytes& body, const char* id = kId) {
        command::Request r;
        r.body = body;
        if (id) r.headers["ombra-id"] = id;
        return save::save_pdf(over, r);
    }
};

TEST(SavePdf, WrittenForClassicAndStreamXrefAndReadByOutsideTools) {
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "xref stream" : "classic table");
        tavo::Bytes pdf = fixture::one_page({"<</Title (Plan)>>"}, "", "/Info 4 0 R");
        if (stream) pdf = fixture::with_xref_stream(pdf);
        Harness h(pdf);
        // The page's own update: pdf.js appends after the opened bytes.
        tavo::Bytes body = pdf;
        auto w = h.save(body);
        ASSERT_TRUE(w) << w.error();
        tavo::Bytes saved = read_file(h.file);
        EXPECT_TRUE(std::equal(pdf.begin(), pdf.end(), saved.begin()));
        EXPECT_GT(saved.size(), pdf.size());
        EXPECT_EQ(w->size, saved.size());
        EXPECT_EQ(nlohmann::ordered_json(*w).dump(),
                  "{\"size\":" + std::to_string(w->size) +
                      ",\"modified\":" + std::to_string(w->modified) + "}");
        std::string report;
        EXPECT_TRUE(fixture::qpdf_clean(h.file, &report)) << report;
        EXPECT_EQ(fixture::pdfinfo_field(h.file, "Producer"), "Ombra Test 1.0");
        EXPECT_EQ(fixture::pdfinfo_field(h.file, "ModDate"), "D:20260307090500Z");
        EXPECT_EQ(fixture::pdfinfo_field(h.file, "Title"), "Plan");
        std::string xml = fixture::run("pdfinfo -meta '" + h.file.string() + "'");
        EXPECT_NE(xml.find("<tavo:lastSavedBy>Ann Example</tavo:lastSavedBy>"), std::string::npos)
            << xml;
        EXPECT_EQ(h.guarded_writes, 1);

        save::Base b = h.base();
        EXPECT_EQ(b.opened_len, pdf.size());
        EXPECT_EQ(b.current_len, saved.size());
        EXPECT_EQ(b.current_sha, save::detail::sha256(saved));
        EXPECT_EQ(b.size, w->size);
        EXPECT_EQ(b.modified, w->modified);
        EXPECT_EQ(h.dir.names(), std::vector<std::string>{"doc.pdf"});
    }
}

TEST(SavePdf, ASecondSaveStacksAndIsTestedAgainstTheBytesAsOpened) {
    tavo::Bytes pdf = fixture::one_page();
    Harness h(pdf);
    ASSERT_TRUE(h.save(pdf));
    tavo::Bytes first = read_file(h.file);
    ASSERT_TRUE(h.save(first));
    tavo::Bytes second = read_file(h.file);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
    EXPECT_EQ(fixture::count(second, "startxref"), 3u);
    std::string report;
    EXPECT_TRUE(fixture::qpdf_clean(h.file, &report)) << report;
    // Bytes that keep the first save but not the file as opened are refused.
    tavo::Bytes rewritten = first;
    rewritten[3] = 'X';
    auto w = h.save(rewritten);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), save::kUnsafe);
}

TEST(SavePdf, RefusalsWriteNothing) {
    tavo::Bytes pdf = fixture::one_page();
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        std::function<tavo::Result<save::Written>(Harness&)> act;
        std::string refusal;
    } cases[] = {
        {"no ombra-id", [](Harness&) {}, [&](Harness& h) { return h.save(pdf, nullptr); },
         "the save did not say its ombra-id"},
        {"ombra-id with a high byte", [](Harness&) {},
         [&](Harness& h) { return h.save(pdf, "\xC3\xA9"); }, "the save did not say its ombra-id"},
        {"empty ombra-id", [](Harness&) {}, [&](Harness& h) { return h.save(pdf, ""); },
         "that file was not chosen in this window"},
        {"no body", [](Harness&) {},
         [](Harness& h) {
             command::Request r;
             r.headers["ombra-id"] = kId;
             r.content_type = "application/json";
             r.body = bytes_of("null");
             return save::save_pdf(h.over, r);
         },
         std::string(save::kNoDocument)},
        {"not opened (no base)", [](Harness& h) { h.forget(); },
         [&](Harness& h) { return h.save(pdf); }, std::string(save::kNotOpened)},
        {"read-only", [](Harness& h) { h.read_only = "The file is read-only."; },
         [&](Harness& h) { return h.save(pdf); }, "readonly:The file is read-only."},
        {"rewritten outside",
         [](Harness& h) { write_file(h.file, fixture::one_page({"<</X 1>>"})); },
         [&](Harness& h) { return h.save(pdf); }, std::string(save::kChanged)},
        {"reported by the watcher", [](Harness& h) { h.told_changed = true; },
         [&](Harness& h) { return h.save(pdf); }, std::string(save::kChanged)},
        {"not an append", [](Harness&) {},
         [&](Harness& h) { return h.save(fixture::with_xref_stream(pdf)); },
         std::string(save::kUnsafe)},
        {"write fails",
         [](Harness& h) {
             static save::Io io = save::system_io();
             io.rename = [](const char*, const char*) {
                 errno = EACCES;
                 return -1;
             };
             h.over.io = &io;
         },
         [&](Harness& h) { return h.save(pdf); }, "Ombra is not allowed to write there."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(pdf);
        c.arrange(h);
        tavo::Bytes before = read_file(h.file);
        save::Base base_before = h.has_base() ? h.base() : save::Base{};
        auto w = c.act(h);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), c.refusal);
        EXPECT_EQ(read_file(h.file), before);
        EXPECT_EQ(h.dir.names(), std::vector<std::string>{"doc.pdf"});
        if (h.has_base()) {
            EXPECT_EQ(h.base().current_sha, base_before.current_sha);
            EXPECT_EQ(h.base().size, base_before.size);
        }
    }
}

TEST(SavePdf, TouchedButUnchangedIsSavedAndARemovedFileIsWrittenAnew) {
    tavo::Bytes pdf = fixture::one_page();
    {
        Harness h(pdf);
        struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, h.file.c_str(), times, 0), 0);
        EXPECT_TRUE(h.save(pdf));
    }
    {
        Harness h(pdf);
        std::filesystem::remove(h.file);
        ASSERT_TRUE(h.save(pdf));
        EXPECT_TRUE(std::filesystem::exists(h.file));
    }
    {
        Harness h(pdf, "sub/doc.pdf");
        std::filesystem::remove_all(h.dir / "sub");
        auto w = h.save(pdf);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), "The folder is no longer there.");
        EXPECT_TRUE(h.dir.names().empty());
    }
}

TEST(SavePdf, ThroughASymbolicLinkTheLinkStays) {
    tavo::Bytes pdf = fixture::one_page();
    Harness h(pdf, "real.pdf");
    std::filesystem::create_symlink("real.pdf", h.dir / "link.pdf");
    h.file = h.dir / "link.pdf";
    ASSERT_TRUE(h.save(pdf));
    EXPECT_TRUE(std::filesystem::is_symlink(h.dir / "link.pdf"));
    EXPECT_GT(read_file(h.dir / "real.pdf").size(), pdf.size());
    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"link.pdf", "real.pdf"}));
    // The watcher sees the program's own save through the link as the same file.
    EXPECT_EQ(save::outside(h.file, h.base(), fixture::compare), Outside::same);
}

TEST(SavePdf, EncryptedIsSavedUnstampedSilentlyAndDamagedWithOneLine) {
    struct Case {
        const char* name;
        tavo::Bytes pdf;
        int lines;
    } cases[] = {
        {"encrypted", fixture::encrypted(fixture::one_page(), "secret"), 0},
        {"damaged", bytes_of("%PDF-1.7\nnot really a PDF\n"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.pdf);
        tavo::Bytes body = c.pdf;
        const std::string edit = "% an edit of the page\n";
        body.insert(body.end(), edit.begin(), edit.end());
        testing::internal::CaptureStderr();
        auto w = h.save(body);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(read_file(h.file), body);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.lines) << err;
    }
}

TEST(SavePdf, APoisonedBasesLockIsReported) {
    tavo::Bytes pdf = fixture::one_page();
    Harness h(pdf);
    std::thread([&] {
        try {
            auto l = h.bases.lock();
            throw std::runtime_error("inside");
        } catch (const std::exception&) {
        }
    }).join();
    auto w = h.save(pdf);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "poisoned lock: another task failed inside");
}

}  // namespace
