// The page-picture pool: the wanted pages first, requests that left the view's range dropped,
// a bounded number kept per document, nothing kept once forgotten; and the pictures poppler
// draws at the asked size and turn, with none where it reports an error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "../files/pdf_writer.hpp"
#include "folder.hpp"
#include "preview/drawing.hpp"
#include "preview/picture_address.hpp"
#include "preview/picture_cmds.hpp"
#include "preview/pictures.hpp"

namespace fs = std::filesystem;
using namespace tavoombra;
using pictures::Key;
using pictures::Outcome;
using pictures::Picture;

namespace {

// The zeros are the revision and the turn, and the size is 10 by 10. Two calls with the same page
// and document give equal keys, which lets a test ask for the same picture again.
Key page(int n, const std::string& doc = "doc") { return Key{doc, 0, n, 0, 10, 10}; }

// A drawing that waits until it is let go, and records the order pages were drawn in.
struct Gate {
    // Guards the fields below, which the pool's worker changes in draw while the test's thread
    // waits or opens the gate.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::vector<int> drawn;
    int started = 0;

    Picture draw(const Key& key) {
        std::unique_lock<std::mutex> hold(lock);
        // Counted before the wait, so wait_started can tell that the worker has taken a page while
        // the gate is still shut. Drawings and wait_started share one condition variable, hence
        // notify_all.
        ++started;
        changed.notify_all();
        changed.wait(hold, [this] { return open; });
        drawn.push_back(key.page);
        // Page 13 stands for a page that cannot be drawn. It is still recorded in the order.
        if (key.page == 13) return {Outcome::failed, {}, nullptr};
        return {Outcome::drawn, "image/png", std::make_shared<const tavo::Bytes>(tavo::Bytes{1, 2, 3})};
    }
    void wait_started(int n) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return started >= n; });
    }
    void let_go() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

// Collects answers under a label chosen by the test. The callbacks hold a pointer to this object,
// so it is declared before the pool in each test and outlives it.
struct Answers {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, Outcome>> got;
    // The label need not be the page number: the thumbnail of page 9 answers as 90, to be told
    // apart from the dropped request for page 9 itself.
    pictures::Answer to(int n) {
        return [this, n](const Picture& p) {
            std::lock_guard<std::mutex> hold(lock);
            got.emplace_back(n, p.outcome);
            changed.notify_all();
        };
    }
    void wait(std::size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        // Gives up after ten seconds instead of hanging. The assertion leaves this method but not
        // the test that called it, which goes on to its own checks.
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return got.size() >= n; }));
    }
    Outcome of(int n) {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& [k, o] : got)
            if (k == n) return o;
        // A label without an answer reads as failed too, so a test has to wait for the answer
        // before it checks for that outcome. With several answers under one label the first
        // counts.
        return Outcome::failed;
    }
};

}  // namespace

TEST(PicturePool, DrawsTheWantedFirstAndDropsWhatLeftTheRange) {
    Gate gate;
    Answers answers;
    {
        // One worker makes the order of drawing certain. The inner scope ends the pool before the
        // gate's list is read below without its lock.
        pictures::Pool pool(1, 4, [&](const Key& k) { return gate.draw(k); });
        pool.ask(page(1), answers.to(1));  // taken at once by the one worker
        gate.wait_started(1);
        // The worker is held at page 1 by the shut gate, so these four stay queued until the list
        // of wanted pages arrives.
        for (int n : {2, 3, 4, 5}) pool.ask(page(n), answers.to(n));
        // The view moved on: 5 and 4 are wanted, in that order; 2 and 3 have left.
        pool.want("doc", 0, {5, 4, 1});
        // The gate is still shut, so these two answers can come only from dropping and do not wait
        // for the worker.
        answers.wait(2);
        EXPECT_EQ(answers.of(2), Outcome::dropped);
        EXPECT_EQ(answers.of(3), Outcome::dropped);
        // A request for a page out of the range is dropped at once; a thumbnail is not, and
        // comes after the wanted pages.
        pool.ask(page(9), answers.to(9));
        answers.wait(3);
        EXPECT_EQ(answers.of(9), Outcome::dropped);
        Key thumb = page(9);
        thumb.thumbnail = true;
        pool.ask(thumb, answers.to(90));
        gate.let_go();
        // Three dropped (2, 3, 9) and four drawn (1, 5, 4 and the thumbnail) make seven.
        answers.wait(7);
    }
    // Page 1 was under way before the list came. Then 5 and 4 follow in the list's order, not the
    // order they were asked in, and the thumbnail comes last.
    EXPECT_EQ(gate.drawn, (std::vector<int>{1, 5, 4, 9}));
    EXPECT_EQ(answers.of(90), Outcome::drawn);
    for (int n : {1, 4, 5}) EXPECT_EQ(answers.of(n), Outcome::drawn) << n;
}

TEST(PicturePool, ALaterRevisionIsRankedByTheListToldBefore) {
    Answers answers;
    pictures::Pool pool(1, 4, [](const Key&) {
        return Picture{Outcome::drawn, "image/png", std::make_shared<const tavo::Bytes>(tavo::Bytes{1})};
    });
    // The list is told for revision 1. Page 4 is on it, so the request at revision 2 is ranked by
    // it and drawn, while the one at revision 0 is dropped although the page is the same.
    pool.want("doc", 1, {4});
    Key later = page(4);
    later.revision = 2;
    Key older = page(4);
    older.revision = 0;
    pool.ask(later, answers.to(2));
    pool.ask(older, answers.to(0));
    answers.wait(2);
    EXPECT_EQ(answers.of(2), Outcome::drawn);
    EXPECT_EQ(answers.of(0), Outcome::dropped);
}

TEST(PicturePool, DrawsTheListedPagesAheadAtTheLastSize) {
    std::mutex lock;
    std::vector<Key> drawn;
    Answers answers;
    pictures::Pool pool(1, 8, [&](const Key& k) {
        std::lock_guard<std::mutex> hold(lock);
        drawn.push_back(k);
        return Picture{Outcome::drawn, "image/png", std::make_shared<const tavo::Bytes>(tavo::Bytes{1})};
    });
    // Asked and answered first, so that the pool has a size to draw the listed pages at.
    pool.ask(page(1), answers.to(1));
    answers.wait(1);
    pool.want("doc", 0, {2, 3});
    // Pages drawn ahead have no answer to wait for, so the count is polled, for about two seconds
    // at most. The three are page 1, asked for, and pages 2 and 3 from the list.
    for (int i = 0; i < 200 && pool.kept("doc") < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.kept("doc"), 3u);
    // Asked for now, page 3 is there at once.
    pool.ask(page(3), answers.to(3));
    answers.wait(2);
    std::lock_guard<std::mutex> hold(lock);
    // Page 3 stands here once although it was asked for later, so that answer came from the kept
    // pictures. Keys compare with their size, which shows that 2 and 3 were drawn at page 1's 10
    // by 10.
    EXPECT_EQ(drawn, (std::vector<Key>{page(1), page(2), page(3)}));
}

TEST(PicturePool, KeepsItsBoundAndForgetsAClosedDocument) {
    // Atomic because two workers draw at the same time.
    std::atomic<int> draws = 0;
    Answers answers;
    pictures::Pool pool(2, 3, [&](const Key&) {
        ++draws;
        return Picture{Outcome::drawn, "image/png", std::make_shared<const tavo::Bytes>(tavo::Bytes{7})};
    });
    for (int n = 1; n <= 6; ++n) pool.ask(page(n), answers.to(n));
    pool.ask(page(1, "other"), answers.to(100));
    answers.wait(7);
    // The bound of 3 holds for a document, not for the pool: four pictures are kept here in total.
    EXPECT_EQ(pool.kept("doc"), 3u);
    EXPECT_EQ(pool.kept("other"), 1u);
    // The most recent are kept: asked again, page 6 is not drawn again, page 1 is.
    pool.ask(page(6), answers.to(60));
    answers.wait(8);
    // Six pages and the other document's one make 7, and asking for page 6 again adds none. Page 1
    // below has been pushed out and makes it 8.
    EXPECT_EQ(draws.load(), 7);
    pool.ask(page(1), answers.to(10));
    answers.wait(9);
    EXPECT_EQ(draws.load(), 8);
    pool.forget("doc");
    EXPECT_EQ(pool.kept("doc"), 0u);
    EXPECT_EQ(pool.kept("other"), 1u);
}

TEST(PicturePool, RemembersAPageThatCouldNotBeDrawn) {
    Gate gate;
    // Opened before the pool exists, so drawings run straight through and the gate serves just for
    // its failing page 13.
    gate.let_go();
    Answers answers;
    pictures::Pool pool(1, 4, [&](const Key& k) { return gate.draw(k); });
    pool.ask(page(13), answers.to(13));
    answers.wait(1);
    EXPECT_EQ(answers.of(13), Outcome::failed);
    EXPECT_TRUE(pool.failed(page(13)));
    // Page 12 was not asked for: having no picture is not the same as having failed.
    EXPECT_FALSE(pool.failed(page(12)));
    pool.forget("doc");
    EXPECT_FALSE(pool.failed(page(13)));
}

TEST(PictureAddress, ReadsOnlyItsOwnFormWithinBounds) {
    // The parts in order are document, revision, page, turn and width x height, with an optional
    // last word for a thumbnail.
    auto key = picture_address::key_of("/page-picture/0a1b/3/12/90/816x1056");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (Key{"0a1b", 3, 12, 90, 816, 1056}));
    auto thumbnail = picture_address::key_of("/page-picture/0a1b/3/12/0/120x155/thumbnail");
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(*thumbnail, (Key{"0a1b", 3, 12, 0, 120, 155, true}));
    // These differ from a good address in one respect: no height, page 0 (pages count from 1), a
    // turn of 45, a width out of bounds, a document that is not lowercase hex, a negative
    // revision, an extra part, a zero width, another prefix and an unknown last word.
    for (const char* bad : {"/page-picture/0a1b/3/12/90/816", "/page-picture/0a1b/3/0/0/816x1056",
                            "/page-picture/0a1b/3/1/45/816x1056", "/page-picture/0a1b/3/1/0/99999x10",
                            "/page-picture/../3/1/0/10x10", "/page-picture/0A1B/3/1/0/10x10",
                            "/page-picture/0a1b/-3/1/0/10x10", "/page-picture/0a1b/3/1/0/10x10/x",
                            "/page-picture/0a1b/3/1/0/0x10", "/other/0a1b/3/1/0/10x10",
                            "/page-picture/0a1b/3/1/0/10x10/other"}) {
        EXPECT_FALSE(picture_address::key_of(bad)) << bad;
    }
}

namespace {

using Drawing = FolderTest;

// A page 200 × 100 points with a black square in its top left corner.
std::string corner_page(const std::string& extra_content = "") {
    // PDF measures upwards from the bottom, so a square from y 50 to 100 on a page 100 high
    // touches the top edge.
    const std::string content = "0 g 0 50 50 50 re f\n" + extra_content;
    return pdftest::make({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    });
}

// Answers a reference the caller has to release, or null if the bytes are not a picture. The data
// must be there, so check the outcome first.
GdkPixbuf* read(const Picture& p) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, p.data->data(), p.data->size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* out = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it gives out, so a reference is taken before the loader is let
    // go.
    if (out) g_object_ref(out);
    g_object_unref(loader);
    return out;
}

bool dark(GdkPixbuf* pb, int x, int y) {
    // Rows may be padded, so the row stride is used and not width times channels. The point has to
    // lie inside the picture.
    const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    return p[0] < 64 && p[1] < 64 && p[2] < 64;
}

}  // namespace

TEST_F(Drawing, DrawsAtTheAskedSizeAndTurn) {
    const fs::path file = write("corner.pdf", corner_page());
    drawing::Documents documents;
    // Where the square lands: the corner it is turned to, as the engine turns the page.
    struct Case { int rotation, width, height, x, y; };
    // At two pixels a point the square is 100 pixels wide. A clockwise quarter turn takes it to
    // the top right of a 200 by 400 picture, so x 190, y 10 lies inside it.
    for (const Case& c : {Case{0, 400, 200, 10, 10}, Case{90, 200, 400, 190, 10}, Case{180, 400, 200, 390, 190},
                          Case{270, 200, 400, 10, 390}}) {
        SCOPED_TRACE(c.rotation);
        auto picture = documents.draw(file, Key{"d", 0, 1, c.rotation, c.width, c.height}, {{}, false});
        ASSERT_EQ(picture.outcome, Outcome::drawn);
        EXPECT_EQ(picture.type, "image/png");
        GdkPixbuf* pb = read(picture);
        ASSERT_TRUE(pb);
        EXPECT_EQ(gdk_pixbuf_get_width(pb), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(pb), c.height);
        EXPECT_TRUE(dark(pb, c.x, c.y));
        // The point mirrored through the centre has to be light, or a wholly black picture would
        // pass.
        EXPECT_FALSE(dark(pb, c.width - 1 - c.x, c.height - 1 - c.y));
        g_object_unref(pb);
    }
}

TEST_F(Drawing, NoPictureWherePopplerCannotDrawOrTheEngineBoundsThePage) {
    drawing::Documents documents;
    // A picture the page names but does not have (poppler reports it), a page past the end, a
    // size too large, and a file that is not a PDF.
    const std::string broken = pdftest::make({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /XObject << /I 5 0 R >> >> >>",
        "<< /Length 27 >>\nstream\nq 100 0 0 50 0 0 cm /J Do Q\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /DCTDecode /Length 16 >>\nstream\nthis is not jpeg\nendstream",
    });
    // And what the engine bounds itself: a page past the content it is given, or with more
    // annotations than are read.
    std::string annots;
    for (int i = 0; i < 1001; ++i) annots += "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] >> ";
    const std::string crowded = pdftest::make({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [" + annots + "] >>",
    });
    // The loop ends with the first whole line past the limit, so the content is at most 14 bytes
    // over it and still well formed. It follows the constant if that changes.
    std::string strokes;
    while (strokes.size() <= drawing::kMostContentBytes) strokes += "0 0 m 1 1 l S\n";
    const std::string heavy = pdftest::make({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(strokes.size()) + " >>\nstream\n" + strokes + "endstream",
    });
    struct Case { const char* what; fs::path file; Key key; };
    // Every case has its own document name, since one Documents serves them all. "No such page"
    // and "too large" use the page that draws well in the test above, so the page number or the
    // size has to be the reason.
    for (const Case& c : {Case{"missing image", write("broken.pdf", broken), Key{"a", 0, 1, 0, 200, 100}},
                          Case{"too many annotations", write("crowded.pdf", crowded), Key{"e", 0, 1, 0, 200, 100}},
                          Case{"too much content", write("heavy.pdf", heavy), Key{"f", 0, 1, 0, 200, 100}},
                          Case{"no such page", write("one.pdf", corner_page()), Key{"b", 0, 2, 0, 200, 100}},
                          Case{"too large", write("big.pdf", corner_page()), Key{"c", 0, 1, 0, 8000, 8000}},
                          Case{"not a PDF", write("text.pdf", "hello"), Key{"d", 0, 1, 0, 200, 100}}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(documents.draw(c.file, c.key, {{}, false}).outcome, Outcome::failed);
    }
}
