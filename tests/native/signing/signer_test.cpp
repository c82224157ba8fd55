// The signer's refusals, its field handling and its placeholders, on hand-made documents.
#include <gtest/gtest.h>

#include "append/append.hpp"
#include "support.hpp"

namespace signing_test {
namespace {

constexpr std::int64_t kNow = 1772874300;
const std::string kProducer = "TavoStudio Ombra 0.8.0";

class Signer : public ::testing::Test {
protected:
    // Must stay declared before `id`: members are initialised in this order, and the identity is
    // made with this directory's path. Googletest builds a new fixture for each test, so no files
    // are shared between tests.
    certs_test::TempDir dir;
    Identity id = identity(KeyKind::p256, dir.path());

    tavo::Result<Bytes> sign(const Bytes& pdf, const pades::Request& r = {}) {
        return pades::sign(pdf, r, id.signer(), kNow, kProducer);
    }
    // Gives the error sentence, or "(signed)" on success, so that a case which wrongly signs fails
    // with a readable difference.
    std::string refusal(const Bytes& pdf, const pades::Request& r = {}) {
        auto out = sign(pdf, r);
        return out ? "(signed)" : out.error();
    }
    // Accepts the fixture's own signer, so an intact last signature made by `sign` reads "valid".
    // A file the checker cannot read at all throws, which fails the test.
    std::vector<verify::Status> checked(const Bytes& pdf) {
        auto s = verify::check(pdf, {id.fingerprint()});
        if (!s) throw std::runtime_error(s.error());
        return *s;
    }
    // Keeps the order in which pades::fields finds them. Tests rely on that order when they expect
    // a newly made field at back().
    std::vector<std::string> field_names(const Bytes& pdf) {
        auto doc = tavoombra::append::load(pdf);
        std::vector<std::string> out;
        for (const auto& f : pades::fields(**doc)) out.push_back(f.name);
        return out;
    }
};

// With `drawn` false the request has no look. That matters for widgets without a /Rect, which are
// refused only when something has to be drawn.
pades::Request for_field(const std::string& name, bool drawn = false) {
    pades::Request r;
    r.field = name;
    if (drawn) r.appearance = look();
    return r;
}

// A document whose form holds the given field dictionaries (objects 5, 6, ...), all listed in
// /Fields and, when they are widgets, in the page's /Annots.
Bytes with_fields(const std::vector<std::string>& fields, const std::string& catalog_extra = "") {
    // With two fields this becomes "5 0 R 6 0 R", and the same text serves both /Annots and
    // /Fields. The numbers hold only while the page count is 1, as first_extra depends on it.
    std::string refs;
    for (std::size_t i = 0; i < fields.size(); ++i)
        refs += (i ? " " : "") + std::to_string(first_extra(1) + static_cast<int>(i)) + " 0 R";
    return document(1, "/Annots [" + refs + "]", fields,
                    "/AcroForm <</Fields [" + refs + "]>>" +
                        (catalog_extra.empty() ? "" : " " + catalog_extra));
}

// Field and widget share one dictionary, and object 3 is the page. The name goes into a literal
// string unescaped, so it must not hold unbalanced parentheses or backslashes.
std::string sig_field(const std::string& name, const std::string& extra = "") {
    return "<</Type /Annot /Subtype /Widget /FT /Sig /T (" + name +
           ") /Rect [40 40 240 120] /P 3 0 R" + (extra.empty() ? "" : " " + extra) + ">>";
}

// A file certified by openssl's signature with /P `level` (the catalog's /Perms naming it),
// then updated to take /Perms out of the catalog.
Bytes certified_then_uncatalogued(const Identity& id, const fs::path& dir, int level) {
    Unsigned u;
    // The level is written into the signature dictionary itself, so it can still be found there
    // after the catalog has lost its pointer.
    u.sig_extra = "/Reference [<</Type /SigRef /TransformMethod /DocMDP /TransformParams <</P " +
                  std::to_string(level) + " /V /1.2>>>>]";
    // The signature dictionary is the second extra object, number 6 in a one-page document.
    u.catalog_extra = "/Perms <</DocMDP " + std::to_string(first_extra(1) + 1) + " 0 R>>";
    Bytes pdf = unsigned_document(u);
    // The extras have to be in place before this step, because the signature covers them. The CMS
    // then goes into the gap between the two signed ranges, so filling it does not disturb what
    // was signed.
    pdf = splice(pdf, openssl_sign(id, signed_part(pdf), "-md sha256", dir));
    auto doc = tavoombra::append::load(pdf);
    if (!doc) throw std::runtime_error(doc.error());
    auto update = tavoombra::append::Update::start(pdf, **doc);
    if (!update) throw std::runtime_error(update.error());
    // Object 1 is the catalog. The entry is erased from the update's copy, while the signed bytes
    // before it stay as they were, so the earlier signature still verifies.
    update->copy({1, 0}).value()->as<tavoombra::append::Dict>()->erase("Perms");
    auto written = update->write();
    if (!written) throw std::runtime_error(written.error());
    return written->joined(pdf);
}

TEST_F(Signer, RefusesWhatItCannotSign) {
    // Serves as the refused far page and as the base of the six requests below. Each of those
    // changes one thing in an otherwise usable drawing, so its refusal can only come from that
    // change.
    pades::Request far_page;
    far_page.page = 5;
    far_page.rect = {0, 0, 100, 50};
    far_page.appearance = look();
    pades::Request bad_name = far_page, no_width = far_page, bad_rgb = far_page, foreign = far_page,
                   ends = far_page, control = far_page;
    // Page 5 would be refused first and hide the fault each request is meant to show, so the
    // copies go back to page 1.
    for (auto* r : {&bad_name, &no_width, &bad_rgb, &foreign, &ends, &control}) r->page = 1;
    bad_name.appearance->images[0].name = "Im-1";
    no_width.appearance->images[0].width = 0;
    // Three characters are not a whole base64 group of four.
    bad_rgb.appearance->images[0].rgb = "AAA";
    // Cyrillic letters have no code in WinAnsi, which the drawing's text has to fit.
    foreign.appearance->content = "BT /Helv 9 Tf (Анна) Tj ET";
    // The word would look like the end of the content stream to a reader that scans for it.
    ends.appearance->content = "q endstream Q";
    // The hex escape ends at the parenthesis, which is no hex digit, so the string holds the
    // letter a followed by one control byte.
    control.appearance->content = std::string("BT (a\x01) Tj ET");
    // Here the catalog states the level directly, with no signature behind it. The file made next
    // is the opposite case: a real signature holds the level and the catalog no longer names it.
    const std::string certified =
        "/Perms <</DocMDP <</Type /Sig /Reference [<</TransformParams <</P 1>>>>]>>>>";
    // Outside readers see a good signature that allows no changes and, after it, an update
    // whose catalog has no /Perms.
    const Bytes uncatalogued = certified_then_uncatalogued(id, dir.path(), 1);
    const fs::path file = dir.path() / "uncatalogued.pdf";
    certs_test::write_bytes(file, uncatalogued);
    const std::string report = pdfsig(file);
    EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
    EXPECT_NE(report.find("Not total document signed"), std::string::npos) << report;
    const std::string sig_object = std::to_string(first_extra(1) + 1);
    const auto shown = [&](const std::string& object) {
        return certs_test::run("qpdf --show-object=" + object + " '" + file.string() + "'").output;
    };
    // These two checks prove the crafted file is what the case claims: the signature object still
    // says /P 1, and the latest catalog has no /Perms. Without them the refusal below could pass
    // for another reason.
    EXPECT_NE(shown(sig_object).find("/TransformParams << /P 1"), std::string::npos);
    EXPECT_EQ(shown("1").find("/Perms"), std::string::npos);
    const struct {
        const char* what;
        Bytes pdf;
        pades::Request request;
        // The exact refusal expected. Left empty, it means that only the start of the message is
        // checked, as the rest gives the reader's own reason.
        std::string sentence;
    } cases[] = {
        {"not a PDF", bytes("hello"), {}, ""},
        {"encrypted",
         fixture::encrypted(document(), ""),
         {},
         "Ombra cannot sign an encrypted PDF in this release. Save an unencrypted copy with the "
         "program that made it, then sign that."},
        {"certified",
         document(1, "", {}, certified),
         {},
         "This PDF was certified by its author with no changes allowed, so it cannot be signed "
         "again."},
        {"certified, its catalog's /Perms dropped by a later update", uncatalogued,
         {},
         "This PDF was certified by its author with no changes allowed, so it cannot be signed "
         "again."},
        {"direct catalog", fixture::direct_catalog(), {}, "This PDF has no document catalog."},
        {"no pages",
         fixture::classic_pdf(
             {"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [] /Count 0>>"}),
         {},
         "This PDF has no page 1."},
        {"page beyond the last", document(), far_page, "This PDF has no page 5."},
        {"no such field", with_empty_field(), for_field("Nope"), "There is no field named “Nope”."},
        {"text field",
         with_fields({"<</Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [0 0 9 9]>>"}),
         for_field("Name"), "“Name” is not a signature field."},
        {"signed", with_fields({sig_field("Done", "/V <</Type /Sig>>")}), for_field("Done"),
         "“Done” is signed already."},
        {"lock", with_fields({sig_field("L", "/Lock <</Action /All>>")}), for_field("L"),
         "“L” asks for other fields to be locked when it is signed, which Ombra cannot do yet."},
        {"seed values", with_fields({sig_field("S", "/SV <</Ff 1>>")}), for_field("S"),
         "“S” requires signing settings Ombra does not offer yet."},
        {"field without widgets",
         with_fields({"<</FT /Sig /T (Bare) /Kids [<</Subtype /Widget>>]>>"}), for_field("Bare"),
         "The signature field has no place on a page."},
        {"widget without a rectangle", with_fields({"<</FT /Sig /T (NoRect) /P 3 0 R>>"}),
         for_field("NoRect", true), "The signature field has no rectangle."},
        {"picture name", document(), bad_name, "the signature's image is not usable"},
        {"picture width", document(), no_width, "the signature's image is not usable"},
        {"picture base64", document(), bad_rgb, "the signature's image is not usable"},
        {"drawing outside WinAnsi", document(), foreign, pades::kDrawingNotLatin},
        {"drawing with endstream", document(), ends, pades::kDrawingUnsafe},
        {"drawing with a control byte", document(), control, pades::kDrawingUnsafe},
    };
    for (const auto& c : cases) {
        const std::string got = refusal(c.pdf, c.request);
        if (c.sentence.empty()) {
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix.
            EXPECT_EQ(
                got.rfind("Ombra cannot read this file's structure well enough to sign it (", 0),
                0u)
                << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.sentence) << c.what;
        }
    }
}

TEST_F(Signer, AcceptsFieldsThatOnlyLookAsking) {
    // /V null is unsigned; /SV without /Ff or with /Ff 0 asks for nothing; a widget without
    // /Rect signs when no look is asked for.
    for (const std::string& extra :
         {std::string("/V null"), std::string("/SV <<>>"), std::string("/SV <</Ff 0>>")}) {
        auto out = sign(with_fields({sig_field("F", extra)}), for_field("F"));
        ASSERT_TRUE(out) << extra << ": " << out.error();
        EXPECT_EQ(checked(*out)[0].field, "F");
    }
    // The refusal test uses this same field with a look and gets "no rectangle". Here nothing is
    // drawn, so the missing /Rect does not matter.
    auto out = sign(with_fields({"<</FT /Sig /T (NoRect) /P 3 0 R>>"}), for_field("NoRect"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(checked(*out)[0].status, "valid");
}

// A certification that allows form filling, or annotating too, still lets the document be
// signed when a later update took /Perms out of the catalog.
TEST_F(Signer, SignsDocumentsCertifiedToAllowChanges) {
    // Level 1, which allows no changes, is in the refusal table. These two are the levels that
    // must still sign.
    for (int level : {2, 3}) {
        auto out = sign(certified_then_uncatalogued(id, dir.path(), level));
        ASSERT_TRUE(out) << level << ": " << out.error();
        EXPECT_EQ(verify::facts(*out)->certification, level);
        // The openssl certification is listed too, so the new signature is the last entry and not
        // the first.
        EXPECT_EQ(checked(*out).back().status, "valid") << level;
    }
}

// The number is not simply the lowest free one: beside "Approval" alone, Signature1 is unused, yet
// Signature2 is expected. A text field blocks a name as well, which is why the third case moves on
// to Signature3.
TEST_F(Signer, NamesANewFieldAfterTheFieldsThere) {
    const std::string tx = "/Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 9 9]";
    const struct {
        Bytes input;
        std::string expected;
    } cases[] = {
        {document(), "Signature1"},
        {with_fields({sig_field("Approval")}), "Signature2"},
        {with_fields({sig_field("Approval"), "<<" + tx + " /T (Signature2)>>"}), "Signature3"},
        // Names are compared in full: Form.Signature2 does not take Signature2.
        {document(1, "/Annots [5 0 R 7 0 R]",
                  {sig_field("Approval"), "<</T (Form) /Kids [7 0 R]>>",
                   "<<" + tx + " /T (Signature2) /Parent 6 0 R>>"},
                  "/AcroForm <</Fields [5 0 R 6 0 R]>>"),
         "Signature2"},
    };
    for (const auto& c : cases) {
        auto out = sign(c.input);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(field_names(*out).back(), c.expected);
        EXPECT_EQ(checked(*out)[0].field, c.expected);
    }
}

TEST_F(Signer, FillsPlaceholdersWhereTheWriterPutThem) {
    const std::string placeholder(pades::kByteRangePlaceholder);
    // The input already holds both placeholder texts, and the reason repeats them.
    Bytes input = document(
        1, "", {"<</Decoy " + placeholder + " /Zeros <" + std::string(2 * 8192, '0') + ">>>"});
    // The reason repeats the placeholder inside the new dictionary itself. A signer that searched
    // the output for the text could fill the decoy or the reason instead of the real entry.
    pades::Request r;
    // The blanks at both ends are expected to be trimmed, while the text between them comes back
    // unchanged.
    r.reason = "  " + placeholder + " <" + std::string(64, '0') + ">  ";
    // Only white space: once trimmed nothing is left, and no /Location entry may be written.
    r.location = " \t ";
    auto out = sign(input, r);
    ASSERT_TRUE(out) << out.error();
    // Has to come before the comparison, which reads as many bytes from the output as the input
    // holds. Signing may only append, so the input must reappear unchanged at the front.
    ASSERT_GE(out->size(), input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out->begin()));

    certs_test::write_bytes(dir.path() / "s.pdf", *out);
    const std::string report = pdfsig(dir.path() / "s.pdf");
    EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    auto status = checked(*out);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].status, "valid");
    EXPECT_EQ(status[0].reason, placeholder + " <" + std::string(64, '0') + ">");
    EXPECT_EQ(status[0].location, "");
    EXPECT_EQ(text(*out).find("/Location"), std::string::npos);

    // The byte range keeps the placeholder's 36 characters, widened before its "]"; the gap
    // is "<", the upper-case DER, zero padding and ">".
    const std::string s = text(*out);
    // The last match is the one this signing wrote, and 11 is the length of "/ByteRange " with its
    // space.
    const std::size_t at = s.rfind("/ByteRange ") + 11;
    const std::string range = s.substr(at, placeholder.size());
    const Placed p = placed(*out);
    // With a = 1000, b = 17386 and c = 500 the text is "[0 1000 17386 500]", 18 characters, so 18
    // spaces go in before the bracket. Keeping the length fixed means that no offset after it
    // moves when the numbers are filled in.
    std::string expected =
        "[0 " + std::to_string(p.a) + " " + std::to_string(p.b) + " " + std::to_string(p.c) + "]";
    expected.insert(expected.size() - 1, placeholder.size() - expected.size(), ' ');
    EXPECT_EQ(range, expected);
    // The second range must run to the last byte, or the signature would not cover the whole file.
    EXPECT_EQ(p.b + p.c, out->size());
    // Room for 8192 bytes takes two hex digits each, and the two angle brackets are outside the
    // signed ranges as well: 16386 in all.
    EXPECT_EQ(p.b - p.a, 2 * 8192 + 2u);
    const std::string gap = s.substr(p.a, p.b - p.a);
    const std::size_t der_digits = 2 * cms_of(*out).size();
    EXPECT_EQ(gap.front(), '<');
    EXPECT_EQ(gap.back(), '>');
    // The search starts after "<", so the first character that is not an upper-case hex digit must
    // be the closing ">".
    EXPECT_EQ(gap.find_first_not_of("0123456789ABCDEF", 1), gap.size() - 1);
    // Skips "<" and the digits of the DER. From there on only zeros may come before the ">".
    EXPECT_EQ(gap.find_first_not_of('0', 1 + der_digits), gap.size() - 1);
}

// The expected values fit the chain's size plus 4096, rounded up to a multiple of 1024 and never
// below 8192. For 5000 that is 9096, rounded up to 9216; for 9000 it is 13096, rounded up to
// 13312.
TEST_F(Signer, RoomGrowsWithTheChain) {
    EXPECT_EQ(pades::room_for(0), 8192u);
    EXPECT_EQ(pades::room_for(1500), 8192u);
    EXPECT_EQ(pades::room_for(4096), 8192u);
    EXPECT_EQ(pades::room_for(5000), 9216u);
    EXPECT_EQ(pades::room_for(9000), 13312u);
    // A chain of about 5000 bytes: the leaf and copies of it as intermediates.
    certs::Signer s = id.signer();
    while (s.chain.size() * id.cert.size() < 5000) s.chain.push_back(id.cert);
    auto out = pades::sign(document(), {}, s, kNow, kProducer);
    ASSERT_TRUE(out) << out.error();
    const Placed p = placed(*out);
    // Takes off the two brackets and counts two digits a byte. The chain is past 4096 bytes here,
    // so this shows that the larger room reaches the file and is not just computed.
    EXPECT_EQ(p.b - p.a - 2, 2 * pades::room_for(s.chain.size() * id.cert.size()));
}

TEST_F(Signer, KeepsTheFormAndPageEntriesOfEveryShape) {
    // /AcroForm and its /Fields indirect; the page's /Annots indirect; and the same direct.
    const int n = first_extra(1);
    // With n = 5 these are objects 5, 6, 7 and 8. The list of objects below has to keep this
    // order, since each one gets its number from its position.
    const std::string form = std::to_string(n), fields = std::to_string(n + 1),
                      annots = std::to_string(n + 2), widget = std::to_string(n + 3);
    Bytes indirect = document(1, "/Annots " + annots + " 0 R",
                              {"<</Fields " + fields + " 0 R>>", "[" + widget + " 0 R]",
                               "[" + widget + " 0 R]", sig_field("Old")},
                              "/AcroForm " + form + " 0 R");
    // The three inputs are a form reached through references, the same form held directly, and no
    // form at all, where the signer has to make one.
    for (const Bytes& input : {indirect, with_fields({sig_field("Old")}), document()}) {
        auto out = sign(input);
        ASSERT_TRUE(out) << out.error();
        auto names = field_names(*out);
        // One name means that the input had no field, so the new one is Signature1. Otherwise
        // "Old" was kept and the new field comes after it.
        EXPECT_EQ(names.back(), names.size() == 1 ? "Signature1" : "Signature2");
        auto doc = tavoombra::append::load(*out);
        auto acro = (*doc)->getRoot().getKey("/AcroForm");
        // The value 3 sets both flags: bit 1 says that signatures exist, bit 2 that the file may
        // only be appended to.
        EXPECT_EQ(acro.getKey("/SigFlags").getIntValue(), 3);
        auto page = (*doc)->getAllPages().front();
        // Even an invisible signature adds a widget to the page, so annotations and fields must
        // match in number. A lost "Old" entry would show here.
        EXPECT_EQ(page.getKey("/Annots").getArrayNItems(), names.size());
        certs_test::write_bytes(dir.path() / "f.pdf", *out);
        EXPECT_TRUE(fixture::qpdf_clean(dir.path() / "f.pdf"));
        EXPECT_NE(pdfsig(dir.path() / "f.pdf").find("Signature is Valid."), std::string::npos);
    }
}

TEST_F(Signer, SignsFilesWithCrossReferenceStreams) {
    auto out = sign(fixture::with_xref_stream(document(2)));
    ASSERT_TRUE(out) << out.error();
    certs_test::write_bytes(dir.path() / "x.pdf", *out);
    // A clean result here shows that the appended update joins on to a file whose own
    // cross-references are in a stream.
    EXPECT_TRUE(fixture::qpdf_clean(dir.path() / "x.pdf"));
    EXPECT_NE(pdfsig(dir.path() / "x.pdf").find("Signature is Valid."), std::string::npos);
    EXPECT_EQ(checked(*out)[0].status, "valid");
}

TEST_F(Signer, SignsAgainAfterAnEarlierSignature) {
    auto first = sign(document());
    ASSERT_TRUE(first);
    // The second signing starts from the finished first output and appends to it. The first
    // signature's bytes stay intact, but it no longer covers the whole file, hence "changed" for
    // it and "valid" for the new one.
    auto second = sign(*first);
    ASSERT_TRUE(second) << second.error();
    auto status = checked(*second);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].field, "Signature1");
    EXPECT_EQ(status[0].status, "changed");
    EXPECT_EQ(status[1].field, "Signature2");
    EXPECT_EQ(status[1].status, "valid");
}

// Field trees a hostile file can make: deeper than the walk goes, kids that refer back to
// their ancestors, and kids shared so that the tree has 2^40 paths.
TEST_F(Signer, WalksHostileFieldTreesQuickly) {
    const int first = first_extra(1);
    // Builds a chain of `levels` parents above one leaf. With levels = 2 and first = 5, object 5
    // is L0 with kid 6, object 6 is L1 with kid 7, and object 7 is the leaf.
    auto nested = [first](int levels, bool shared, bool cyclic) {
        std::vector<std::string> objects;
        for (int i = 0; i < levels; ++i) {
            const int self = first + i, next = self + 1;
            std::string kids = std::to_string(next) + " 0 R";
            // Names the same kid twice, so each level doubles the number of paths to the leaf.
            // This comes before the cyclic references are added, so that only the kid is doubled.
            if (shared) kids += " " + kids;
            if (cyclic)
                kids += " " + std::to_string(first) + " 0 R " + std::to_string(self) + " 0 R";
            objects.push_back("<</T (L" + std::to_string(i) + ") /Kids [" + kids + "]>>");
        }
        // Must be added last: its number, first + levels, is the one the lowest parent already
        // refers to.
        objects.push_back(sig_field("Leaf"));
        return document(1, "", objects,
                        "/AcroForm <</Fields [" + std::to_string(first) + " 0 R]>>");
    };
    // Builds the full name L0 to L32, so the refusal is about the depth and not about a misspelt
    // name.
    std::string deep_name = "L0";
    for (int i = 1; i < 33; ++i) deep_name += ".L" + std::to_string(i);
    // 33 levels above the leaf: the leaf is at depth 33, past the walk.
    EXPECT_EQ(refusal(nested(33, false, false), for_field(deep_name + ".Leaf")),
              "There is no field named “" + deep_name + ".Leaf”.");
    // One level fewer, L0 to L31, puts the leaf at depth 32, the deepest that must still be found
    // and signed. The two cases together fix the limit from both sides.
    std::string name = "L0";
    for (int i = 1; i < 32; ++i) name += ".L" + std::to_string(i);
    auto ok = sign(nested(32, false, false), for_field(name + ".Leaf"));
    EXPECT_TRUE(ok) << ok.error();
    for (bool cyclic : {false, true}) {
        Bytes pdf = nested(40, true, cyclic);
        auto doc = tavoombra::append::load(pdf);
        // The leaf lies below 40 levels and may be left out, but it must not be listed once for
        // each path. A walk without bounds would not finish here, so returning at all is part of
        // the test.
        EXPECT_LE(pades::fields(**doc).size(), 1u);
    }
}

}  // namespace
}  // namespace signing_test
