// The signer against outside readers: pdfsig, openssl and qpdf read what it writes, and the
// program's own checker agrees with them.
#include <gtest/gtest.h>

#include "support.hpp"

namespace signing_test {
namespace {

// Every signing call in this suite passes this fixed time, which keeps the signed_at text compared
// below exact. Changing the number means changing that string too.
constexpr std::int64_t kNow = 1772874300;  // 2026-03-07T09:05:00Z
const std::string kProducer = "TavoStudio Ombra 0.8.0";

enum class Place { invisible, visible, field };

struct Case {
    KeyKind key;
    Place place;
};

// The enumerator's value indexes the array, so both lists must keep the same order. Googletest
// takes only letters, digits and underscores in such a name, and each name must be unique in the
// suite.
std::string label(const ::testing::TestParamInfo<Case>& info) {
    const char* place[] = {"invisible", "visible", "field"};
    return std::string(name_of(info.param.key)) + "_" + place[static_cast<int>(info.param.place)];
}

struct Made {
    Bytes input;
    pades::Request request;
};

Made made_for(Place place) {
    switch (place) {
        case Place::invisible:
            return {document(), {}};
        case Place::visible: {
            pades::Request r;
            r.page = 1;
            // The box is left, bottom, right, top in page points: 200 wide and 60 tall.
            r.rect = {180, 40, 380, 100};
            r.appearance = look();
            r.reason = "Approved";
            return {document(), r};
        }
        // Leaves the switch for the request built below, which names a field already in the input
        // and so gives no page or rectangle.
        case Place::field:
            break;
    }
    pades::Request r;
    r.field = "Approval";
    r.appearance = look();
    return {with_empty_field(), r};
}

class Oracles : public ::testing::TestWithParam<Case> {};

TEST_P(Oracles, PdfsigOpensslAndQpdfAcceptTheSignature) {
    certs_test::TempDir dir;
    const Identity id = identity(GetParam().key, dir.path());
    const Made m = made_for(GetParam().place);
    auto out = pades::sign(m.input, m.request, id.signer(), kNow, kProducer);
    ASSERT_TRUE(out) << out.error();
    const fs::path file = dir.path() / "signed.pdf";
    certs_test::write_bytes(file, *out);

    const std::string report = pdfsig(file);
    EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
    EXPECT_NE(report.find("- Total document signed"), std::string::npos) << report;
    EXPECT_NE(report.find("ETSI.CAdES.detached"), std::string::npos) << report;
    std::string qpdf_report;
    EXPECT_TRUE(fixture::qpdf_clean(file, &qpdf_report)) << qpdf_report;

    const Bytes cms = cms_of(*out);
    // Checks the CMS on its own against the bytes the byte range covers, so a PDF reader's
    // leniency cannot hide a bad signature.
    EXPECT_TRUE(openssl_verifies(cms, signed_part(*out), dir.path()));
    const std::string listing = asn1parse(cms, dir.path());
    // The count is exact: the three attributes named below and nothing else. As signingTime is
    // absent, the time the checker reports has to come from outside these attributes.
    EXPECT_EQ(signed_attribute_count(listing), 3) << listing;
    EXPECT_NE(listing.find(":contentType"), std::string::npos);
    EXPECT_NE(listing.find(":messageDigest"), std::string::npos);
    EXPECT_NE(listing.find(":id-smime-aa-signingCertificateV2"), std::string::npos);
    EXPECT_EQ(listing.find("signingTime"), std::string::npos);

    // The signer's own fingerprint is passed as the accepted one. Without it, an intact signature
    // is reported as "unknown" instead of "valid", as the revisions test shows.
    auto ours = verify::check(*out, {id.fingerprint()});
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_EQ(ours->size(), 1u);
    EXPECT_EQ((*ours)[0].status, "valid") << (*ours)[0].problem;
    EXPECT_TRUE((*ours)[0].covers_whole);
    EXPECT_EQ((*ours)[0].signer, "Ann Signer");
    EXPECT_EQ((*ours)[0].signed_at, "2026-03-07T09:05:00Z");
    EXPECT_EQ((*ours)[0].visible, GetParam().place != Place::invisible);
    // Invisible and visible requests name no field, and their input has none, so a new Signature1
    // is expected. The field request must fill "Approval" and not add another.
    EXPECT_EQ((*ours)[0].field, GetParam().place == Place::field ? "Approval" : "Signature1");

    // One more update after the signature: still valid, no longer the whole document.
    const fs::path later = dir.path() / "later.pdf";
    const Bytes grown = appended(*out);
    certs_test::write_bytes(later, grown);
    const std::string later_report = pdfsig(later);
    EXPECT_NE(later_report.find("Signature is Valid."), std::string::npos) << later_report;
    EXPECT_NE(later_report.find("- Not total document signed"), std::string::npos) << later_report;
    auto again = verify::check(grown, {id.fingerprint()});
    ASSERT_TRUE(again);
    // "changed" takes the place of "valid" once bytes follow the signed range, although the
    // signature itself still verifies in pdfsig.
    EXPECT_EQ((*again)[0].status, "changed");
    EXPECT_FALSE((*again)[0].covers_whole);
}

// Crosses three key kinds with three places, nine cases in all. A new key kind needs three more
// entries here.
INSTANTIATE_TEST_SUITE_P(
    Keys, Oracles,
    ::testing::Values(Case{KeyKind::rsa2048, Place::invisible},
                      Case{KeyKind::rsa2048, Place::visible}, Case{KeyKind::rsa2048, Place::field},
                      Case{KeyKind::p256, Place::invisible}, Case{KeyKind::p256, Place::visible},
                      Case{KeyKind::p256, Place::field}, Case{KeyKind::p384, Place::invisible},
                      Case{KeyKind::p384, Place::visible}, Case{KeyKind::p384, Place::field}),
    label);

// Renders the visible signature: on an upright page, a page turned by 90 and by 270 degrees,
// and into an existing field. The pictures stay in the build folder for a look.
TEST(Appearance, IsDrawnUprightWhereItWasPlaced) {
    certs_test::TempDir dir;
    const Identity id = identity(KeyKind::p256, dir.path());
    const fs::path shots = fs::path(TAVO_BINARY_DIR) / "signing-renders";
    fs::create_directories(shots);
    struct Shot {
        const char* name;
        Bytes input;
        pades::Request request;
        pades::Box seen;  // where the look lands on the rendered page, in its points
        // The height of the page as shown: 300 upright, but 400 after a quarter turn, which swaps
        // the sides of the 400 by 300 page.
        int height;
    };
    pades::Request visible;
    visible.page = 1;
    visible.rect = {180, 40, 380, 100};
    // The é is outside ASCII but inside WinAnsi, so the drawing is accepted while still testing a
    // non-ASCII letter.
    visible.appearance = look("Signed by Ann Signér");
    pades::Request turned = visible;
    turned.rect = {40, 100, 100, 300};  // in the page's own space: 60 wide, 200 tall
    pades::Request field;
    field.field = "Approval";
    field.appearance = look("Signed into the field");
    // For the 270 turn, a page point (x, y) is shown at (300 - y, x). The rectangle's y of 100 to
    // 300 becomes x 200 down to 0, and its x of 40 to 100 becomes the height, which gives {0, 40,
    // 200, 100}.
    std::vector<Shot> shots_to_take = {
        {"upright", document(), visible, {180, 40, 380, 100}, 300},
        // Turned by 90: the page shows 300 wide and 400 tall; the rectangle lands at x 100..300
        // from the left, y 40..100 from the top.
        {"rotate90", document(1, "/Rotate 90"), turned, {100, 300, 300, 360}, 400},
        {"rotate270", document(1, "/Rotate 270"), turned, {0, 40, 200, 100}, 400},
        {"field", with_empty_field(), field, {40, 40, 240, 120}, 300},
    };
    for (const Shot& s : shots_to_take) {
        auto out = pades::sign(s.input, s.request, id.signer(), kNow, kProducer);
        ASSERT_TRUE(out) << s.name << ": " << out.error();
        const fs::path file = shots / (std::string(s.name) + ".pdf");
        certs_test::write_bytes(file, *out);
        EXPECT_GT(inked(file, shots / (std::string(s.name) + ".png"), s.seen, s.height), 0.02)
            << s.name;
        EXPECT_NE(pdfsig(file).find("Signature is Valid."), std::string::npos) << s.name;
    }
}

}  // namespace
}  // namespace signing_test
