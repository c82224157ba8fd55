// The visible look's objects, placement and text rules, read from the update it adds to.
#include <gtest/gtest.h>

#include "append/append.hpp"
#include "support.hpp"

namespace signing_test {
namespace {

namespace append = tavoombra::append;

// The members are initialised in the order they are declared, and each needs the ones before it:
// doc is loaded from input, update starts from both, and outer is drawn into update. Reordering
// them would use members before they exist.
struct Drawn {
    Bytes input = document();
    std::unique_ptr<QPDF> doc = append::load(input).value();
    append::Update update = *append::Update::start(input, *doc);
    tavo::Result<append::Ref> outer;

    Drawn(const pades::Appearance& a, pades::Box rect, pades::Box box, int rotate = 0)
        : outer(pades::appearance_stream(update, a, rect, box, rotate)) {}
    // The reference must belong to a stream object, because the result of the cast is dereferenced
    // directly.
    const append::Stream& stream(append::Ref r) { return *update.get(r)->as<append::Stream>(); }
    const append::Dict& dict(append::Ref r) { return stream(r).dict; }
    // The picture or form a form's resources name.
    append::Ref xobject(const append::Dict& form, const char* name) {
        const auto* resources = form.find("Resources")->as<append::Dict>();
        return *resources->find("XObject")->as<append::Dict>()->find(name)->as<append::Ref>();
    }
};

TEST(Appearance, PlacesTheDrawingIntoTheBox) {
    pades::Appearance a = look("x", false);
    a.bbox = {0, 0, 180, 36};
    // The box is 100 x 20 and the drawing 180 x 36, so both scales are 100/180 = 20/36 = 0.55556.
    // The offset counts from the rect's corner: 110 - 100 and 210 - 200 give 10 and 10.
    Drawn d(a, {100, 200, 300, 260}, {110, 210, 210, 230});
    ASSERT_TRUE(d.outer) << d.outer.error();
    EXPECT_EQ(text(d.stream(*d.outer).data), "q 0.55556 0 0 0.55556 10.000 10.000 cm /FRM Do Q");
    EXPECT_EQ(append::serialize(*d.dict(*d.outer).find("BBox")), "[0.0 0.0 200.0 60.0]");
    // Matrix is written only for a turned page.
    EXPECT_FALSE(d.dict(*d.outer).find("Matrix"));
    // The inner form: the page's operators byte for byte, Helvetica fonts, no pictures.
    const append::Ref frm = d.xobject(d.dict(*d.outer), "FRM");
    const append::Dict& inner = d.dict(frm);
    EXPECT_EQ(text(d.stream(frm).data), a.content);
    EXPECT_EQ(append::serialize(*inner.find("BBox")), "[0.0 0.0 180.0 36.0]");
    EXPECT_EQ(append::serialize(*inner.find("Resources")),
              "<</Font <</Helv <</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
              "/WinAnsiEncoding>> /HeBo <</Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold "
              "/Encoding /WinAnsiEncoding>>>>>>");
}

TEST(Appearance, ADrawingOfNoWidthDoesNotDivideByZero) {
    pades::Appearance a = look("x", false);
    // A width of zero is treated as one millionth: 100 / 0.000001 gives the scale of 100000000
    // below. The height is scaled as usual, 10 / 10 = 1.
    a.bbox = {0, 0, 0, 10};
    Drawn d(a, {0, 0, 100, 10}, {0, 0, 100, 10});
    ASSERT_TRUE(d.outer);
    EXPECT_EQ(text(d.stream(*d.outer).data),
              "q 100000000.00000 0 0 1.00000 0.000 0.000 cm /FRM Do Q");
}

TEST(Appearance, EmbedsPicturesWithTheirMasks) {
    pades::Appearance a = look();
    a.images.push_back(a.images[0]);  // a later picture of the same name replaces the first
    // Without alpha the second picture gets no mask object and no SMask entry, which tells it
    // apart from the first.
    a.images[1].alpha.reset();
    Drawn d(a, {0, 0, 200, 60}, {0, 0, 200, 60});
    ASSERT_TRUE(d.outer) << d.outer.error();
    const append::Ref frm = d.xobject(d.dict(*d.outer), "FRM");
    const append::Ref picture = d.xobject(d.dict(frm), "Im1");
    // Objects in creation order: mask and picture, then the second picture, inner, outer.
    EXPECT_EQ(picture.num, frm.num - 1);
    EXPECT_EQ(*d.outer, (append::Ref{frm.num + 1, 0}));
    EXPECT_EQ(append::serialize(append::Object::dict(d.dict(picture))),
              "<</Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceRGB "
              "/BitsPerComponent 8 /Filter /FlateDecode>>");
    // The replaced picture is still written to the update with its mask, though the form no longer
    // names it.
    const append::Ref first{picture.num - 1, 0}, mask{picture.num - 2, 0};
    EXPECT_EQ(append::serialize(*d.dict(first).find("SMask")),
              append::serialize(append::Object::ref(mask)));
    EXPECT_EQ(append::serialize(*d.dict(mask).find("ColorSpace")), "/DeviceGray");
    // The samples go in as they came, still compressed.
    EXPECT_EQ(d.stream(picture).data, *pades::base64_decode(a.images[0].rgb));
}

TEST(Appearance, TurnsAgainstTheRotatedPage) {
    const struct {
        int rotate;
        const char* bbox;
        const char* matrix;
        const char* placing;
    } cases[] = {
        {90, "[0.0 0.0 200.0 60.0]", "[0.0 1.0 -1.0 0.0 60.0 0.0]",
         "q 1.00000 0 0 1.00000 0.000 0.000 cm /FRM Do Q"},
        {180, "[0.0 0.0 60.0 200.0]", "[-1.0 0.0 0.0 -1.0 60.0 200.0]",
         "q 0.30000 0 0 3.33333 0.000 0.000 cm /FRM Do Q"},
        {270, "[0.0 0.0 200.0 60.0]", "[0.0 -1.0 1.0 0.0 0.0 200.0]",
         "q 1.00000 0 0 1.00000 0.000 0.000 cm /FRM Do Q"},
        {-90, "[0.0 0.0 200.0 60.0]", "[0.0 -1.0 1.0 0.0 0.0 200.0]",
         "q 1.00000 0 0 1.00000 0.000 0.000 cm /FRM Do Q"},
    };
    // A widget 60 wide and 200 tall in the page's space: 200 x 60 as the turned page shows it.
    for (const auto& c : cases) {
        // At 90 and 270 the sides swap and the 200 x 60 drawing fits at scale 1. At 180 the form
        // stays 60 x 200, so the scales are 60/200 = 0.3 and 200/60 = 3.33333. The matrix turns
        // the form back into the widget: at 90 it sends (x, y) to (60 - y, x), so the corner (200,
        // 60) lands on (0, 200). A turn of -90 equals 270.
        Drawn d(look("x", false), {10, 10, 70, 210}, {10, 10, 70, 210}, c.rotate);
        ASSERT_TRUE(d.outer);
        const append::Dict& outer = d.dict(*d.outer);
        EXPECT_EQ(append::serialize(*outer.find("BBox")), c.bbox) << c.rotate;
        EXPECT_EQ(append::serialize(*outer.find("Matrix")), c.matrix) << c.rotate;
        EXPECT_EQ(text(d.stream(*d.outer).data), c.placing) << c.rotate;
    }
}

::testing::AssertionResult near(const pades::Box& got, const pades::Box& want) {
    // The fitted boxes come from divisions, so they are compared within a small tolerance. The
    // first coordinate outside it is reported.
    for (int i = 0; i < 4; ++i)
        if (std::abs(got[i] - want[i]) > 1e-9)
            return ::testing::AssertionFailure() << "coordinate " << i << " is " << got[i];
    return ::testing::AssertionSuccess();
}

TEST(Appearance, FitsTheDrawingIntoAFieldAsShown) {
    const pades::Box bbox{0, 0, 180, 36};
    // The smaller scale wins, here 200/180, which gives 200 x 40. The spare height of 60 is split
    // evenly, so the drawing runs from 30 to 70.
    EXPECT_TRUE(near(pades::fit_box(bbox, {0, 0, 200, 100}), {0, 30, 200, 70}));
    // The width limits again: 90/180 gives 90 x 18, with 9 left above and below.
    EXPECT_TRUE(near(pades::fit_box(bbox, {0, 0, 90, 36}), {0, 9, 90, 27}));
    EXPECT_TRUE(near(pades::fit_turned(bbox, {0, 0, 200, 100}, 0), {0, 30, 200, 70}));
    // Turned by 90: the field shows 100 wide and 200 tall, so the drawing is 100 x 20 as
    // shown, which is 20 wide and 100 tall on the page.
    EXPECT_TRUE(near(pades::fit_turned(bbox, {0, 0, 200, 100}, 90), {90, 0, 110, 100}));
}

TEST(Appearance, WritesWinAnsiBytesOnly) {
    // Each accented letter is two bytes in UTF-8 and becomes one byte here; the operators and the
    // line end stay as they are.
    EXPECT_EQ(*pades::drawing_bytes("(Zoë Ångström) Tj\n"), "(Zo\xEB \xC5ngstr\xF6m) Tj\n");
    // Bytes 0x80 to 0x9F are WinAnsi's extra letters (0x80 is the euro sign).
    EXPECT_EQ(*pades::drawing_bytes("(\xC2\x80 5)"), "(\x80 5)");
    // The real euro sign, U+20AC, is refused. Only the code point U+0080 becomes byte 0x80,
    // because code points are taken over by number and not looked up by letter.
    for (const char* refused : {"(\xE2\x82\xAC)", "(Анна)", "(\xF0\x9F\x98\x80)"})
        EXPECT_EQ(pades::drawing_bytes(refused).error(), pades::kDrawingNotLatin) << refused;
    // Control bytes get a different message from letters outside the range. The word endstream is
    // refused because a reader could take it for the end of the stream's data.
    for (std::string unsafe : {std::string("a\x00b", 3), std::string("\x1B"), std::string("\x7F"),
                               std::string("BT endstream ET")})
        EXPECT_EQ(pades::drawing_bytes(unsafe).error(), pades::kDrawingUnsafe);
}

TEST(Appearance, Base64IsCanonicalOnly) {
    EXPECT_EQ(pades::base64_encode(bytes("any carnal pleas")), "YW55IGNhcm5hbCBwbGVhcw==");
    EXPECT_EQ(text(*pades::base64_decode("YW55IGNhcm5hbCBwbGVhcw==")), "any carnal pleas");
    EXPECT_EQ(text(*pades::base64_decode("")), "");
    // Only the first entry is valid. The others lack padding, use a character outside the
    // alphabet, carry data after the padding or are padding alone. In YR== and YW5= the form is
    // right but the unused low bits are not zero: R is 17, binary 010001, and its last four bits
    // must be 0.
    for (const char* bad : {"YW55", "YW5", "YW5=", "YW5-", "YR==", "YW55IGNhcm5hbCBwbGVhcw",
                            "====", "YW==YW55", "YW5 5"}) {
        bool ok = std::string(bad) == "YW55";
        EXPECT_EQ(pades::base64_decode(bad).has_value(), ok) << bad;
    }
}

TEST(Request, ReadsObjectsAndLists) {
    using Json = nlohmann::ordered_json;
    // An unknown key is ignored, and the two forms can be mixed: the request and appearance are
    // objects here, while the picture is a list.
    auto r = pades::request_from_json(Json::parse(
        R"({"page": 2, "rect": [1, 2, 3, 4.5], "reason": "ok", "unknown": 1,
            "appearance": {"bbox": [0, 0, 10, 10], "content": "q Q",
                           "images": [["Im1", 1, 1, "AAAA", null]]}})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->page, 2u);
    EXPECT_EQ(r->rect, (pades::Box{1, 2, 3, 4.5}));
    EXPECT_FALSE(r->field);
    EXPECT_EQ(r->reason, "ok");
    // A missing text reads as empty, while a missing field stays unset.
    EXPECT_EQ(r->location, "");
    EXPECT_EQ(r->appearance->images.at(0).name, "Im1");
    EXPECT_FALSE(r->appearance->images.at(0).alpha);
    // In a list the position decides the meaning: the first entry is the field and the sixth the
    // reason. Null leaves an entry out.
    auto listed = pades::request_from_json(Json::parse(R"(["F", null, null, null, null, "why"])"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->field, "F");
    EXPECT_EQ(listed->reason, "why");
    // The page must fit 32 unsigned bits, and 4294967296 is one past the largest. The rest have a
    // rect of three numbers, a field that is no string, an appearance without content, a picture
    // with only a name, and a request that is neither object nor list.
    for (const char* bad : {R"({"page": -1})", R"({"page": 4294967296})", R"({"rect": [1, 2, 3]})",
                            R"({"field": 3})", R"({"appearance": {"bbox": [0, 0, 1, 1]}})",
                            R"({"appearance": {"bbox": [0, 0, 1, 1], "content": "",
                                               "images": [{"name": "a"}]}})",
                            "7"})
        EXPECT_FALSE(pades::request_from_json(Json::parse(bad))) << bad;
}

}  // namespace
}  // namespace signing_test
