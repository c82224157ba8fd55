// Saving over the opened PDF: every refusal writes nothing, every save keeps the original.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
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
    bool landed = false;       // the write changed the file
    bool landed_ours = false;  // and the file was its own right after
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
                             const std::function<tavo::Result<save::Written>()>& w,
                             const save::Replacing& replacing, const save::Sha256&) {
            ++guarded_writes;
            auto written = w();
            landed = replacing.wrote;
            landed_ours = replacing.ours.has_value();
            return written;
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
        EXPECT_TRUE(h.landed && h.landed_ours);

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
             io.rename = [](int, const char*, const char*) {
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

// Another program writes the file while a save runs, at each moment of the write: before the
// temporary exists, before the rename, right after it. It writes in place or renames a new file
// over; the file is ordinary or has a second name (written in place). The save never answers
// success over that write: the other program's bytes stay on disk, the base is what it was, no
// temporary is left, and a write that landed just after the save's own is told to the watcher as
// not the save's.
TEST(SavePdf, ASecondWriterAtEachMomentEndsAsChangedOutside) {
    enum class Moment { before_temporary, before_rename, after_rename };
    struct Case {
        const char* name;
        Moment moment;
        bool by_rename;
        bool linked;
    } cases[] = {
        {"in place, before the temporary", Moment::before_temporary, false, false},
        {"by rename, before the temporary", Moment::before_temporary, true, false},
        {"in place, before the rename", Moment::before_rename, false, false},
        {"by rename, before the rename", Moment::before_rename, true, false},
        {"in place, right after the rename", Moment::after_rename, false, false},
        {"by rename, right after the rename", Moment::after_rename, true, false},
        {"linked, in place, before the first byte", Moment::before_temporary, false, true},
        {"linked, by rename, before the first byte", Moment::before_temporary, true, true},
        {"linked, by rename, right after the write", Moment::before_rename, true, true},
    };
    const tavo::Bytes pdf = fixture::one_page();
    const tavo::Bytes theirs = fixture::one_page({"<</Theirs 1>>"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(pdf);
        if (c.linked) std::filesystem::create_hard_link(h.file, h.dir / "other-name.pdf");
        bool done = false;
        auto second_writer = [&] {
            if (done) return;
            done = true;
            if (!c.by_rename) {
                // Same length, new bytes, written into the file as an editor saving in place does.
                tavo::Bytes same_size = theirs;
                same_size.resize(pdf.size(), ' ');
                int fd = ::open(h.file.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, same_size.data(), same_size.size(), 0),
                          static_cast<ssize_t>(same_size.size()));
                ::close(fd);
                return;
            }
            write_file(h.dir / "theirs.tmp", theirs);
            ASSERT_EQ(::rename((h.dir / "theirs.tmp").c_str(), h.file.c_str()), 0);
        };
        static save::Io io;
        io = save::system_io();
        // open: the temporary (or, in place, the file itself) is about to be made or opened; the
        // write's last call before the rename is fsync; rename itself is wrapped for "after".
        io.open = [&](int dir, const char* name, int flags, mode_t mode) {
            if (c.moment == Moment::before_temporary) second_writer();
            return ::openat(dir, name, flags, mode);
        };
        io.fsync = [&](int fd) {
            int r = ::fsync(fd);
            if (c.moment == Moment::before_rename) second_writer();
            return r;
        };
        io.rename = [&](int dir, const char* from, const char* to) {
            int r = ::renameat(dir, from, dir, to);
            if (c.moment == Moment::after_rename) second_writer();
            return r;
        };
        h.over.io = &io;
        const save::Base before = h.base();
        tavo::Bytes body = pdf;
        const std::string edit = "% the window's edit\n";
        body.insert(body.end(), edit.begin(), edit.end());
        auto w = h.save(body);
        ASSERT_TRUE(done);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), save::kChanged);
        const tavo::Bytes now = read_file(h.file);
        EXPECT_NE(now, body);
        // Written into the save's own file, their bytes cover only its first part.
        if (c.by_rename || c.moment != Moment::after_rename)
            EXPECT_EQ(fixture::count(now, "the window's edit"), 0u);
        EXPECT_EQ(h.base().current_sha, before.current_sha);
        EXPECT_EQ(h.base().size, before.size);
        if (h.landed) EXPECT_FALSE(h.landed_ours);
        for (const auto& name : h.dir.names()) EXPECT_FALSE(save::is_temporary_name(name)) << name;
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

// The stamp skips an encrypted file silently and tells of one it cannot read in one line; the
// read-back then judges the page's bytes as they are: an encrypted file read with the password
// that opened it is saved, and so is a damaged file qpdf could not read before either (there is
// nothing it could find worse); an encrypted file sent without its password is refused.
TEST(SavePdf, EncryptedIsSavedUnstampedSilentlyAndDamagedWithOneLine) {
    struct Case {
        const char* name;
        tavo::Bytes pdf;
        const char* password;
        std::vector<std::string> lines;
        bool saved;
    } cases[] = {
        {"encrypted", fixture::encrypted(fixture::one_page(), "secret"), "secret", {}, true},
        {"damaged", bytes_of("%PDF-1.7\nnot really a PDF\n"), nullptr,
         {"ombra: the save's Info and XMP were not written ("}, true},
        {"encrypted, without its password", fixture::encrypted(fixture::one_page(), "secret"),
         nullptr, {"ombra: a written PDF did not read back ("}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.pdf);
        tavo::Bytes body = c.pdf;
        const std::string edit = "% an edit of the page\n";
        body.insert(body.end(), edit.begin(), edit.end());
        testing::internal::CaptureStderr();
        command::Request r;
        r.body = body;
        r.headers["ombra-id"] = kId;
        if (c.password) r.headers["ombra-password"] = c.password;
        auto w = save::save_pdf(h.over, r);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(c.lines.size())) << err;
        for (const auto& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << err;
        if (c.saved) {
            ASSERT_TRUE(w) << w.error();
            EXPECT_EQ(read_file(h.file), body);
        } else {
            ASSERT_FALSE(w);
            EXPECT_EQ(w.error(), save::unsafe_after_reading("other PDF readers could not open it"));
            EXPECT_EQ(read_file(h.file), c.pdf);
        }
    }
}

// Two processes of the program saving one file with their requests a few ms apart: the
// outside test and the rename are one step for the other, so exactly one says saved, the other
// is refused as changed outside, and the file holds the one that was saved.
TEST(SavePdf, TwoProcessesSavingOneFileOneWinsTheOtherIsRefused) {
    const tavo::Bytes pdf = fixture::one_page();
    Harness h(pdf);
    // The real comparison waits at least 150 ms for the file to settle.
    h.over.compare = [](const std::filesystem::path& p, const save::Probe& probe) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return fixture::compare(p, probe);
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(h.file, pdf);
        h.open();
        int go[2], told[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(told), 0);
        pid_t children[2];
        for (int i = 0; i < 2; ++i) {
            children[i] = ::fork();
            ASSERT_GE(children[i], 0);
            if (children[i] == 0) {
                char c;
                (void)!::read(go[0], &c, 1);
                ::usleep(static_cast<useconds_t>(i * 5000));
                tavo::Bytes body = pdf;
                const std::string edit = "% the edit of window " + std::to_string(i) + "\n";
                body.insert(body.end(), edit.begin(), edit.end());
                auto w = h.save(body);
                const char answer[2] = {static_cast<char>('0' + i),
                                        w ? 'S' : (w.error() == save::kChanged ? 'C' : 'E')};
                (void)!::write(told[1], answer, 2);
                ::_exit(0);
            }
        }
        (void)!::write(go[1], "gg", 2);
        std::map<char, char> answers;
        for (int i = 0; i < 2; ++i) {
            char a[2];
            ASSERT_EQ(::read(told[0], a, 2), 2);
            answers[a[0]] = a[1];
        }
        for (pid_t c : children) ::waitpid(c, nullptr, 0);
        for (int fd : {go[0], go[1], told[0], told[1]}) ::close(fd);
        ASSERT_EQ(answers.size(), 2u);
        const int saved = answers['0'] == 'S' ? 0 : 1;
        EXPECT_EQ(answers[static_cast<char>('0' + saved)], 'S');
        EXPECT_EQ(answers[static_cast<char>('0' + (1 - saved))], 'C') << "the later save is refused";
        const std::string text = fixture::text_of(read_file(h.file));
        EXPECT_NE(text.find("% the edit of window " + std::to_string(saved)), std::string::npos);
        EXPECT_EQ(text.find("% the edit of window " + std::to_string(1 - saved)), std::string::npos);
    }
}

// A save removes the temporaries that killed saves left in its folder, and only those: files of
// the writer's name pattern that no writer holds and that are not fresh.
TEST(SavePdf, StaleTemporariesGoAtTheNextSave) {
    const tavo::Bytes pdf = fixture::one_page();
    Harness h(pdf);
    const std::string hex(32, 'a');
    const auto old = [](const std::filesystem::path& p) {
        const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    };
    const struct {
        std::string name;
        bool aged, held, folder, stays;
    } cases[] = {
        {".doc.pdf." + hex + ".ombra-part", true, false, false, false},
        {".other.pdf." + std::string(32, 'b') + ".ombra-part", true, false, false, false},
        {".doc.pdf." + std::string(32, 'c') + ".ombra-part", true, true, false, true},
        {".doc.pdf." + std::string(32, 'd') + ".ombra-part", false, false, false, true},
        {".doc.pdf." + std::string(32, 'e') + ".ombra-part", true, false, true, true},
        {".doc.pdf.ABCDEF.ombra-part", true, false, false, true},
        {"notes.ombra-part", true, false, false, true},
    };
    std::vector<int> holding;
    for (const auto& c : cases) {
        const auto p = h.dir / c.name;
        if (c.folder) std::filesystem::create_directory(p);
        else write_file(p, bytes_of("part of a killed save"));
        if (c.aged) old(p);
        if (c.held) {
            int fd = ::open(p.c_str(), O_RDONLY);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            holding.push_back(fd);
        }
    }
    ASSERT_TRUE(h.save(pdf));
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(h.dir / c.name), c.stays) << c.name;
    for (int fd : holding) ::close(fd);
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
