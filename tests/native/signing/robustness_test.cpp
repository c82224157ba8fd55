// Bounded, seeded mutation runs over the checker's readers: damaged CMS structures and damaged
// signature dictionaries give verdicts, never crashes or hangs.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "signing/cms.hpp"
#include "support.hpp"

namespace signing_test {
namespace {

constexpr int kRounds = 3000;

Bytes mutated(Bytes b, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits && !b.empty(); ++i) {
        const std::size_t at = rng() % b.size();
        switch (rng() % 4) {
            case 0:
                b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                b[at] = static_cast<std::uint8_t>(rng());
                break;
            case 2:
                b.erase(b.begin() + static_cast<long>(at));
                break;
            default:
                b.insert(b.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
                break;
        }
    }
    return b;
}

TEST(Robustness, DamagedSignaturesGiveVerdicts) {
    certs_test::TempDir dir;
    const Identity id = identity(KeyKind::p256, dir.path());
    auto signed_pdf = pades::sign(document(), {}, id.signer(), 1, "p");
    ASSERT_TRUE(signed_pdf);
    const Bytes cms = cms_of(*signed_pdf);
    const Bytes content = signed_part(*signed_pdf);
    const std::array<verify::View, 2> ranges = {verify::View(content), verify::View()};
    std::mt19937 rng(20260307);
    int verified = 0;
    for (int i = 0; i < kRounds; ++i) {
        const Bytes damaged = mutated(cms, rng);
        if (auto prefix = verify::der_prefix(damaged)) {
            auto v = verify::check_cms(*prefix, ranges);
            verified += v.kind == verify::CmsVerdict::Kind::verified;
        }
        tavoombra::signing::der::Reader r(damaged);
        while (r.next()) {
        }
    }
    // Most damage stops the signature from verifying; the rest lands on bytes the check does
    // not rely on (a certificate's own signature, an attribute it does not read).
    EXPECT_LT(verified, kRounds / 10);

    // Damage inside the update: the signature dictionary, its field and the cross-references.
    const Placed p = placed(*signed_pdf);
    const std::size_t update_start = p.a - 600;
    for (int i = 0; i < kRounds / 10; ++i) {
        Bytes pdf = *signed_pdf;
        const std::size_t at = update_start + rng() % (pdf.size() - update_start);
        pdf[at] = static_cast<std::uint8_t>(rng());
        auto statuses = verify::check(pdf, {});
        if (!statuses) continue;
        for (const auto& s : *statuses) EXPECT_FALSE(s.status.empty());
    }

    // Damage where the revisions of a file signed twice are told apart: object headers, the
    // cross-reference sections, their /Prev and startxref, and the byte ranges.
    auto twice = pades::sign(appended(*signed_pdf), {}, id.signer(), 2, "p");
    ASSERT_TRUE(twice);
    const std::string whole = text(*twice);
    std::vector<std::size_t> marks;
    for (const char* mark : {" obj", "xref", "/Prev", "/ByteRange", "%%EOF"})
        for (std::size_t at = whole.find(mark); at != std::string::npos;
             at = whole.find(mark, at + 1))
            marks.push_back(at);
    for (int i = 0; i < kRounds / 5; ++i) {
        Bytes pdf = *twice;
        for (int edit = 0; edit < 3; ++edit) {
            const std::size_t at = marks[rng() % marks.size()] + rng() % 24;
            if (at < pdf.size()) pdf[at] = static_cast<std::uint8_t>(rng());
        }
        auto statuses = verify::check(pdf, {});
        if (!statuses) continue;
        for (const auto& s : *statuses) EXPECT_FALSE(s.status.empty());
    }
}

// The CMS fuzz target's seeds and any input it found since: each gives a verdict, and one that
// is not verified says why. The seeds sign the target's bytes: those openssl and the program
// made verify.
TEST(CmsCorpus, FuzzCorpusReplays) {
    const fs::path corpus = fs::path(TAVO_SOURCE_DIR) / "tests/fuzz/corpus/cms";
    const std::string_view kSigned = "%PDF-1.7 the signed bytes of a seed of the CMS fuzz target\n";
    const verify::View signed_bytes(reinterpret_cast<const std::uint8_t*>(kSigned.data()),
                                    kSigned.size());
    std::set<std::string> verified;
    for (const auto& e : fs::directory_iterator(corpus)) {
        SCOPED_TRACE(e.path().filename().string());
        const Bytes input = certs_test::read_bytes(e.path());
        const auto prefix = verify::der_prefix(input);
        const auto v = verify::check_cms(prefix ? *prefix : verify::View(input),
                                         {signed_bytes.first(24), signed_bytes.subspan(24)});
        if (v.kind == verify::CmsVerdict::Kind::verified) {
            EXPECT_TRUE(v.certificate);
            verified.insert(e.path().filename().string());
        } else {
            EXPECT_FALSE(v.problem.empty());
        }
    }
    for (const char* seed : {"rsa-sha256", "rsa-pss", "rsa-noattr", "p256-cades", "p256-keyid",
                             "p384-sha384", "ombra-p256"})
        EXPECT_EQ(verified.count(seed), 1u) << seed;
}

}  // namespace
}  // namespace signing_test
