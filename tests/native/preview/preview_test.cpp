// The first page drawn by poppler before the page's engine: its size as the page is turned (the
// same pixels as pdftoppm), and no picture for what the engine must handle itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "../files/pdf_writer.hpp"
#include "folder.hpp"
#include "preview/preview.hpp"

namespace fs = std::filesystem;
using tavoombra::preview::draw_first_page;

namespace {

// One page with a black box in its top left corner, turned by `rotate`.
std::string boxed_page(int rotate) {
    // The box spans y 692 to 792, the top edge of the unturned page, as PDF measures upwards from
    // the bottom.
    const std::string content = "0 g 0 692 200 100 re f\n";
    return pdftest::make({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(rotate) +
            " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    });
}

using Preview = FolderTest;

TEST_F(Preview, DrawsThePageAtItsTurnedSize) {
    struct Case { int rotate; double width, height; };
    for (const Case& c : {Case{0, 612, 792}, Case{90, 792, 612}, Case{180, 612, 792}, Case{270, 792, 612}}) {
        SCOPED_TRACE(c.rotate);
        // At scale 1.0 one point is one pixel, which matches the 72 dots an inch asked of pdftoppm
        // below. A quarter turn swaps the sides: 612 by 792 becomes 792 by 612.
        auto picture = draw_first_page(write("page.pdf", boxed_page(c.rotate)), 1.0);
        ASSERT_TRUE(picture);
        EXPECT_DOUBLE_EQ(picture->width, c.width);
        EXPECT_DOUBLE_EQ(picture->height, c.height);
        EXPECT_EQ(picture->type, "image/png");
        // Asserted before the bytes are indexed. A PNG starts with one other byte and then the
        // letters, hence positions 1 to 3.
        ASSERT_GT(picture->data.size(), 8u);
        EXPECT_EQ(std::string(picture->data.begin() + 1, picture->data.begin() + 4), "PNG");
        // pdftoppm draws the same file as an outside check of the size.
        fs::path png = dir_ / "check";
        // With -singlefile the output is named check.png, without a page number, so the name is
        // known below. The program has to be installed, or the assertion after this fails.
        std::string cmd = "pdftoppm -r 72 -png -singlefile " + (dir_ / "page.pdf").string() + " " + png.string();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(png.string() + ".png", std::ios::binary);
        std::string theirs((std::istreambuf_iterator<char>(in)), {});
        // Reads four bytes, highest first, as PNG stores numbers. The casts matter where char is
        // signed: a byte of 0x80 or more would otherwise become negative and spoil the higher
        // bits.
        auto be32 = [](const std::string& s, std::size_t at) {
            return (unsigned char)s[at] << 24 | (unsigned char)s[at + 1] << 16 | (unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
        };
        std::string ours(picture->data.begin(), picture->data.end());
        // A PNG has 8 bytes of signature, then 4 of length and 4 of type for its first chunk, so
        // the width lies at 16 and the height at 20.
        EXPECT_EQ(be32(ours, 16), be32(theirs, 16)) << "width in pixels";
        EXPECT_EQ(be32(ours, 20), be32(theirs, 20)) << "height in pixels";
    }
}

// A page of grey noise drawn one pixel a point, like a scan: its PNG would be far larger than a PNG
// is sent.
std::string noise_page() {
    const int w = 612, h = 792;
    // A fixed seed gives the same page on every run. Noise has no pattern for PNG's lossless
    // packing to use, so about 485,000 grey pixels stay about that many bytes.
    std::mt19937 random(42);
    std::string pixels(static_cast<std::size_t>(w) * h, '\0');
    for (auto& p : pixels) p = static_cast<char>(random() & 0xff);
    // Stretches the picture over the whole page. It has as many pixels as the page has points, so
    // drawing at scale 1.0 neither shrinks nor smooths the noise.
    const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q\n";
    return pdftest::make({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /XObject /Subtype /Image /Width 612 /Height 792 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
            std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream",
    });
}

TEST_F(Preview, AScanIsSentAsAJpegOfTheSameSize) {
    auto picture = draw_first_page(write("scan.pdf", noise_page()), 1.0);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->type, "image/jpeg");
    EXPECT_DOUBLE_EQ(picture->width, 612);
    // gdk-pixbuf reads it back at the page's size in pixels.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/jpeg", nullptr);
    ASSERT_TRUE(loader);
    // The loader was made for JPEG alone, so this also checks that the bytes are what the type
    // says.
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, picture->data.data(), picture->data.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* read = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_TRUE(read);
    EXPECT_EQ(gdk_pixbuf_get_width(read), 612);
    EXPECT_EQ(gdk_pixbuf_get_height(read), 792);
    // The pixbuf belongs to the loader and goes with it, so this comes after the last use of it.
    g_object_unref(loader);
}

TEST_F(Preview, LeavesToTheEngineWhatItMustHandleItself) {
    fs::path plain = write("plain.pdf", boxed_page(0));
    fs::path locked = dir_ / "locked.pdf";
    fs::path open_locked = dir_ / "open-locked.pdf";
    // Both files are made by qpdf from a page that draws well, so encryption is the one
    // difference. The second opens without asking for a password and must still give no picture.
    ASSERT_EQ(std::system(("qpdf --encrypt secret owner 256 -- " + plain.string() + " " + locked.string()).c_str()), 0);
    ASSERT_EQ(std::system(("qpdf --encrypt '' owner 256 -- " + plain.string() + " " + open_locked.string()).c_str()), 0);
    struct Case { const char* what; fs::path file; };
    // The EPUB case shows that the name does not decide, and the missing file that a failure to
    // open is answered with no picture and not with an exception.
    for (const Case& c : {Case{"needs a password", locked}, Case{"encrypted, no password", open_locked},
                          Case{"an EPUB named .pdf", write("book.pdf", "PK\x03\x04mimetypeapplication/epub+zip")},
                          Case{"damaged", write("damaged.pdf", "%PDF-1.7\nthis is not really a PDF at all\n%%EOF\n")},
                          Case{"missing", dir_ / "gone.pdf"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(draw_first_page(c.file));
    }
}

TEST_F(Preview, TheStartedPictureIsTakenWhenReady) {
    tavoombra::preview::start(write("launched.pdf", boxed_page(90)));
    // Taken straight after the start, so take has to wait for a drawing still under way. The page
    // is turned by 90, hence a width of 792 and not 612.
    auto picture = tavoombra::preview::take();
    ASSERT_TRUE(picture);
    EXPECT_DOUBLE_EQ(picture->width, 792);
    tavoombra::preview::start(write("locked.pdf", "%PDF-1.7\nnot a document\n"));
    // The second start fails to draw, and the picture of the first must not be given out in its
    // place.
    EXPECT_FALSE(tavoombra::preview::take());
}

}  // namespace

namespace {

// The picture is drawn for the automatic zoom at 100 %: stored settings that change either say so.
TEST(PreviewSettings, TheAutomaticZoomAtFullSizeOnly) {
    using nlohmann::json;
    struct Case { const char* what; json settings; bool automatic; };
    // The last two rows differ in kind: a scale stored as text counts as a changed scale, even
    // though it reads 100, while a section that is no object counts as nothing stored.
    const Case cases[] = {
        {"nothing stored", json(), true},
        {"other settings", json{{"annotation", {{"author", "A"}}}}, true},
        {"automatic, 100 %", json{{"reading", {{"zoom", "auto"}}}, {"general", {{"scale", 100}}}}, true},
        {"fit page", json{{"reading", {{"zoom", "page-fit"}}}}, false},
        {"150 %", json{{"reading", {{"zoom", 1.5}}}}, false},
        {"interface at 125 %", json{{"general", {{"scale", 125}}}}, false},
        {"a scale that is no number", json{{"general", {{"scale", "100"}}}}, false},
        {"a section that is no object", json{{"reading", "auto"}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavoombra::preview::opens_at_automatic_zoom(c.settings), c.automatic) << c.what;
}

}  // namespace
