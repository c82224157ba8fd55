// The checker over later updates of a signed file: a signature dictionary redefined, rewritten
// or cut from its field is still listed, with what the signed revision says of it.
#include <gtest/gtest.h>

#include <functional>
#include <qpdf/QPDF.hh>

#include "append/append.hpp"
#include "save/save.hpp"
#include "signing/verify_revisions.hpp"
#include "support.hpp"

namespace signing_test {
namespace {

namespace append = tavoombra::append;

constexpr const char* kRemoved = "a later change removed or replaced it";

struct Signed {
    append::Ref field, signature;
};

// The first signature field of the file and the dictionary its /V names.
Signed signed_field(QPDF& doc) {
    for (const auto& f : pades::fields(doc))
        if (f.value && f.value->isIndirect())
            return {{f.object.getObj(), f.object.getGen()},
                    {f.value->getObjGen().getObj(), f.value->getObjGen().getGen()}};
    throw std::runtime_error("no signed field");
}

// The file followed by one update made by `change`.
Bytes updated(const Bytes& pdf, const std::function<void(append::Update&, const Signed&)>& change) {
    auto doc = append::load(pdf);
    if (!doc) throw std::runtime_error(doc.error());
    auto update = append::Update::start(pdf, **doc);
    if (!update) throw std::runtime_error(update.error());
    change(*update, signed_field(**doc));
    auto written = update->write();
    if (!written) throw std::runtime_error(written.error());
    return written->joined(pdf);
}

append::Dict& dict_of(append::Update& u, append::Ref ref) {
    auto copy = u.copy(ref);
    if (!copy) throw std::runtime_error(copy.error());
    return *(*copy)->as<append::Dict>();
}

// Outside readers agree on what was crafted: qpdf finds the file sound, and the count
// open_document reports is the number of signatures listed.
void expect_sound(const Bytes& pdf, std::size_t listed, const fs::path& dir) {
    certs_test::write_bytes(dir / "crafted.pdf", pdf);
    auto checked = certs_test::run("qpdf --check '" + (dir / "crafted.pdf").string() + "'");
    EXPECT_EQ(checked.status, 0) << checked.output;
    auto base = tavoombra::save::read_base(dir / "crafted.pdf");
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(base->signatures, listed);
}

class Revisions : public ::testing::Test {
protected:
    certs_test::TempDir dir;
    Identity id = identity(KeyKind::p256, dir.path());

    // A one-page document signed by the program, from a file of classic cross-reference
    // tables or of cross-reference and object streams.
    Bytes signed_document(bool streams) {
        Bytes base = document();
        if (streams) {
            certs_test::write_bytes(dir.path() / "plain.pdf", base);
            auto made = certs_test::run("qpdf --object-streams=generate '" +
                                        (dir.path() / "plain.pdf").string() + "' '" +
                                        (dir.path() / "streams.pdf").string() + "'");
            if (made.status != 0) throw std::runtime_error(made.output);
            base = certs_test::read_bytes(dir.path() / "streams.pdf");
        }
        pades::Request request;
        request.reason = "Approved";
        request.location = "Lugano";
        auto out = pades::sign(base, request, id.signer(), 1772874300, "p");
        if (!out) throw std::runtime_error(out.error());
        return *out;
    }
};

TEST_F(Revisions, ListsASignatureALaterUpdateTookAway) {
    const struct {
        const char* name;
        std::function<void(append::Update&, const Signed&)> change;
    } rows[] = {
        {"dictionary redefined",
         [](append::Update& u, const Signed& s) {
             append::Dict d;
             d.set("Type", append::Object::name("Sig"));
             u.set(s.signature, append::Object::dict(std::move(d)));
         }},
        {"field without its value",
         [](append::Update& u, const Signed& s) { dict_of(u, s.field).erase("V"); }},
    };
    for (bool streams : {false, true}) {
        const Bytes pdf = signed_document(streams);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (streams ? ", object streams" : ""));
            // Plain updates after the one that took it away.
            Bytes later = updated(pdf, row.change);
            for (int i = 0; i < 5; ++i) later = appended(later);
            auto all = verify::check(later, {id.fingerprint()});
            ASSERT_TRUE(all) << all.error();
            ASSERT_EQ(all->size(), 1u);
            const verify::Status& s = all->front();
            EXPECT_EQ(s.status, "invalid");
            EXPECT_EQ(s.integrity, "altered");
            EXPECT_EQ(s.problem, kRemoved);
            // What the signed revision says of it.
            EXPECT_EQ(s.field, "Signature1");
            EXPECT_EQ(s.reason, "Approved");
            EXPECT_EQ(s.location, "Lugano");
            EXPECT_EQ(s.signed_at, "2026-03-07T09:05:00Z");
            EXPECT_EQ(s.signer, "Ann Signer");
            EXPECT_TRUE(s.trusted);
            EXPECT_FALSE(s.covers_whole);
            expect_sound(later, 1, dir.path());
        }
    }
}

TEST_F(Revisions, ShowsTheFactsOfTheRevisionItSigns) {
    for (bool streams : {false, true}) {
        SCOPED_TRACE(streams ? "object streams" : "tables");
        const Bytes pdf = signed_document(streams);
        // The same byte range and contents, with other facts beside them.
        const Bytes later = updated(pdf, [](append::Update& u, const Signed& s) {
            append::Dict& d = dict_of(u, s.signature);
            d.set("Reason", append::Object::literal("Forged reason"));
            d.set("Location", append::Object::literal("Elsewhere"));
            d.set("Name", append::Object::literal("Someone Else"));
            d.set("M", append::Object::literal("D:20300101000000Z"));
        });
        certs_test::write_bytes(dir.path() / "later.pdf", later);
        // pdfsig reads the latest revision: the rewritten date is what the file says now, and
        // the signed bytes still verify.
        const std::string theirs = pdfsig(dir.path() / "later.pdf");
        EXPECT_NE(theirs.find("Signing Time: Jan 01 2030"), std::string::npos) << theirs;
        EXPECT_NE(theirs.find("Signature is Valid."), std::string::npos) << theirs;

        auto all = verify::check(later, {});
        ASSERT_TRUE(all) << all.error();
        // The dictionary as signed, replaced; the rewrite, judged by the bytes it names.
        ASSERT_EQ(all->size(), 2u);
        EXPECT_EQ((*all)[0].problem, kRemoved);
        EXPECT_EQ((*all)[1].status, "changed");
        EXPECT_EQ((*all)[1].problem, "");
        for (const auto& s : *all) {
            EXPECT_EQ(s.reason, "Approved");
            EXPECT_EQ(s.location, "Lugano");
            EXPECT_EQ(s.signed_at, "2026-03-07T09:05:00Z");
            EXPECT_EQ(s.signer, "Ann Signer");
            EXPECT_EQ(s.field, "Signature1");
            EXPECT_EQ(s.page, 1u);
        }
        expect_sound(later, 2, dir.path());
    }
}

TEST_F(Revisions, LaterUpdatesThatKeepTheSignatureOnlyChangeIt) {
    const Bytes pdf = signed_document(false);
    auto twice = pades::sign(appended(pdf), {}, id.signer(), 1772874400, "p");
    ASSERT_TRUE(twice) << twice.error();
    auto all = verify::check(*twice, {});
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].status, "changed");
    EXPECT_EQ((*all)[0].reason, "Approved");
    EXPECT_EQ((*all)[1].status, "unknown");
    expect_sound(*twice, 2, dir.path());
}

TEST_F(Revisions, JudgesEveryCopyOfADictionary) {
    const Bytes pdf = signed_document(false);
    // The update rewrites the dictionary as it was and adds three copies of it: written alike,
    // they are read once. A copy of the same length that differs is read on its own.
    const Bytes later = updated(pdf, [](append::Update& u, const Signed& s) {
        append::Object copy = *u.copy(s.signature).value();
        for (int i = 0; i < 3; ++i) u.add(copy);
        append::String& contents = *copy.as<append::Dict>()->find("Contents")->as<append::String>();
        contents.bytes[0] ^= 0x01;
        u.add(copy);
    });
    auto all = verify::check(later, {});
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 6u);
    EXPECT_EQ((*all)[0].problem, kRemoved);
    // Each copy names the signed dictionary's bytes, and shows that dictionary's field.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ((*all)[i].status, i == 0 ? "invalid" : "changed") << i;
        EXPECT_EQ((*all)[i].field, "Signature1") << i;
    }
    EXPECT_EQ((*all)[5].problem, "its byte range does not describe the file");
    EXPECT_EQ((*all)[5].field, "");
    for (const auto& one : *all) {
        EXPECT_EQ(one.reason, "Approved");
        EXPECT_EQ(one.signer, "Ann Signer");
    }
    expect_sound(later, 6, dir.path());
}

TEST(RevisionEnd, FindsTheStartxrefThatNamesTheSection) {
    const std::string s =
        "%PDF-1.7\nxref\n0 1\ntrailer<<>>\nstartxref\n9\n%%EOF\r\nmore\nstartxref\n99\n%%EOF\n";
    const Bytes b = bytes(s);
    const std::size_t first = s.find("more");
    EXPECT_EQ(verify::revision_end(b, 9, b.size()), first);
    // Not before the limit, another offset, or an offset past the limit.
    EXPECT_FALSE(verify::revision_end(b, 9, first - 1));
    EXPECT_FALSE(verify::revision_end(b, 10, b.size()));
    EXPECT_FALSE(verify::revision_end(b, b.size() + 5, b.size()));
    EXPECT_FALSE(verify::revision_end(bytes("startxref 99999999999999999999999 %%EOF"), 0, 39));
}

}  // namespace
}  // namespace signing_test
