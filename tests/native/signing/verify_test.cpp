// The checker on signatures it did not make: openssl cms -sign variants spliced into PDFs and
// pdfsig's own signatures, with its verdicts held against pdfsig's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <qpdf/QPDF.hh>

#include "append/append.hpp"
#include "support.hpp"

namespace signing_test {
namespace {

// What pdfsig says of the first signature of a file.
struct Pdfsig {
    // All four flags start false, and a file pdfsig cannot take apart may leave both coverage
    // flags that way, so `not_whole` is not simply the opposite of `whole`.
    bool valid = false, mismatch = false, whole = false, not_whole = false;
    std::string report;
};

// Runs pdfsig on a copy of `pdf` and searches its printed report for fixed phrases. The searches
// cover the whole report, so in a file with several signatures a phrase about a later one sets the
// flag too. The two coverage phrases cannot be confused: "- Not total document signed" has a small
// t and does not contain "- Total document signed". The braces fill the struct by position, so
// their order must follow the order of its members.
Pdfsig pdfsig_of(const Bytes& pdf, const fs::path& dir) {
    certs_test::write_bytes(dir / "oracle.pdf", pdf);
    const std::string r = pdfsig(dir / "oracle.pdf");
    return {r.find("Signature is Valid.") != std::string::npos,
            r.find("Digest Mismatch.") != std::string::npos,
            r.find("- Total document signed") != std::string::npos,
            r.find("- Not total document signed") != std::string::npos, r};
}

// googletest builds a new fixture for each TEST_F, so a test has its own directory for keys,
// openssl's working files and `oracle.pdf`. Within one test these are shared, and a later call may
// overwrite the files of an earlier one.
class Checker : public ::testing::Test {
protected:
    certs_test::TempDir dir;

    // Builds the document with its empty gap first, has openssl sign the bytes its range covers,
    // then writes the CMS into the gap. The order matters because the signature has to be made
    // over the finished dictionary and byte range. `options` goes to openssl as it stands, and `u`
    // changes the document before it is signed, so those changes are under the signature as well.
    Bytes made_by_openssl(const Identity& id, const std::string& options, const Unsigned& u = {}) {
        Bytes pdf = unsigned_document(u);
        return splice(pdf, openssl_sign(id, signed_part(pdf), options, dir.path()));
    }
    // The file, once openssl has found its CMS good over its signed bytes.
    Bytes openssl_checked(const Bytes& pdf) {
        // An EXPECT, since googletest's ASSERT macros cannot be used in a function that returns a
        // value. The file is returned even when openssl disagrees, so the row goes on to show the
        // checker's verdict too.
        EXPECT_TRUE(openssl_verifies(cms_of(pdf), signed_part(pdf), dir.path()));
        return pdf;
    }
    // Unwraps the result for files that hold exactly one signature. A file that does not load, or
    // holds none or several, throws, and googletest reports that as a failure of the running test.
    // `trusted` holds certificate fingerprints; left empty, a good signature comes out as
    // "unknown" and not as "valid".
    verify::Status only(const Bytes& pdf, const std::set<std::string>& trusted = {}) {
        auto s = verify::check(pdf, trusted);
        if (!s) throw std::runtime_error(s.error());
        if (s->size() != 1) throw std::runtime_error("not one signature");
        return s->front();
    }
};

// Takes its own copy, so the caller's file stays as it was, and `at()` throws if the offset is
// past the end. For the tests to mean anything the offset must lie in signed bytes and leave the
// file loadable, because `only` throws on a file the checker cannot load.
Bytes flipped(Bytes pdf, std::size_t at) {
    pdf.at(at) ^= 0x01;
    return pdf;
}

// The signature's /Contents string with base64 text written after the signature, in hex.
Bytes with_text_after(Bytes pdf) {
    // `p.a` is the offset of the string's `<`, so the digits begin at `p.a + 1` and the CMS takes
    // two per byte. With a CMS of 1000 bytes the text starts at `p.a + 2001`.
    const Placed p = placed(pdf);
    const Bytes der = cms_of(pdf);
    std::string hex;
    // The cast to unsigned char keeps a char with its top bit set from being widened to a negative
    // int and printed with more than two digits. `two` has room for the two digits and the
    // terminator.
    for (char c : std::string("MIIBxzCCAW2gAwIBAgIUZ2Vu+ZXJp/Y==\n")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    // Overwrites padding digits in place, so the file keeps its length and the byte range still
    // fits. The gap must have room for the CMS and this text together, since memcpy does not grow
    // the buffer.
    std::memcpy(pdf.data() + p.a + 1 + 2 * der.size(), hex.data(), hex.size());
    return pdf;
}

// Each row makes a file, and its verdict is compared with the row and, where `compare` is set,
// with pdfsig's. The two flipped-byte rows expect different problems on purpose. With signed
// attributes the document's digest is stored in them, so a changed document can be told from a bad
// signature. With -noattr the signature is made straight over the document, and a changed byte can
// show up only as a signature that does not match the certificate.
TEST_F(Checker, JudgesOutsideSignaturesAsPdfsigDoes) {
    const Identity rsa = identity(KeyKind::rsa2048, dir.path(), "Rosa RSA");
    const Identity rsa1024 = identity(KeyKind::rsa1024, dir.path(), "Old Key");
    const Identity p384 = identity(KeyKind::p384, dir.path(), "Pia P384");
    // openssl's -keyid names the signer by the subject key identifier and fails on a certificate
    // that has none, so the "key id" row uses an identity from another maker than the others.
    const Identity keyed = openssl_identity(KeyKind::p256, dir.path(), "Kim Keyid");
    const std::string sha1 = "it uses SHA-1, which is no longer safe to rely on";
    const struct Row {
        const char* name;
        // A function and not ready bytes, so the file is made inside the loop under the row's
        // SCOPED_TRACE, and an EXPECT that fails while making it is reported with the row's name.
        // The lambdas capture the identities by reference, so the table must not outlive this
        // test.
        std::function<Bytes()> make;
        const char* status;
        const char* integrity;
        // Empty where the checker has nothing to complain of, which includes "appended update": a
        // later addition is told by the status "changed" and not by a problem.
        std::string problem;
        // Whether the signer's certificate is reported. It is expected even for algorithms the
        // checker refuses, and absent where the contents cannot be read or the gap is turned down.
        bool certificate;
        // Whether pdfsig's verdict is held against ours: not where the program refuses an
        // algorithm on purpose, where its rules on the gap are stricter, or where pdfsig cannot
        // find a signer named by key identifier.
        bool compare = true;
    } rows[] = {
        {"sha256", [&] { return made_by_openssl(rsa, "-md sha256"); }, "unknown", "intact", "",
         true},
        {"sha512", [&] { return made_by_openssl(rsa, "-md sha512"); }, "unknown", "intact", "",
         true},
        {"sha1", [&] { return made_by_openssl(rsa, "-md sha1"); }, "cannot", "cannot", sha1, true,
         false},
        {"no attributes", [&] { return made_by_openssl(rsa, "-md sha256 -noattr"); }, "unknown",
         "intact", "", true},
        {"key id", [&] { return made_by_openssl(keyed, "-md sha256 -keyid"); }, "unknown", "intact",
         "", true, false},
        {"RSA-PSS", [&] { return made_by_openssl(rsa, "-md sha256 -keyopt rsa_padding_mode:pss"); },
         "unknown", "intact", "", true},
        {"1024-bit with SHA-256", [&] { return made_by_openssl(rsa1024, "-md sha256"); }, "unknown",
         "intact", "", true},
        {"1024-bit with SHA-384", [&] { return made_by_openssl(rsa1024, "-md sha384"); }, "cannot",
         "cannot", "it uses a kind of key or signature Ombra does not check yet", true, false},
        {"P-384 with SHA-384", [&] { return made_by_openssl(p384, "-md sha384"); }, "unknown",
         "intact", "", true},
        {"P-384 with SHA-256", [&] { return made_by_openssl(p384, "-md sha256"); }, "unknown",
         "intact", "", true},
        {"flipped byte in the first range",
         [&] { return flipped(made_by_openssl(rsa, "-md sha256"), 200); }, "invalid", "altered",
         "the document was changed after it was signed", true},
        {"flipped byte without attributes",
         [&] { return flipped(made_by_openssl(p384, "-md sha384 -noattr"), 200); }, "invalid",
         "altered", "the signature does not match the signer's certificate", true},
        {"appended update", [&] { return appended(made_by_openssl(rsa, "-md sha256")); }, "changed",
         "changed", "", true},
        {"all-zero contents", [&] { return unsigned_document(); }, "cannot", "cannot",
         "its signature data cannot be read", false},
        {"gap that is not the dictionary's contents",
         [&] {
             // openssl signs the bytes the file's own range names, so the refusal expected here is
             // about where the gap lies and not about a digest that fails.
             Unsigned u;
             u.decoy = true;
             return made_by_openssl(rsa, "-md sha256", u);
         },
         "invalid", "altered", "its byte range does not describe the file", false, false},
        // What the /Contents string holds after the signature is inside the string: padding
        // that is not zeros, base64 text after a definite or an indefinite-length (BER) CMS.
        // pdfsig 22.12 counts such padding against the signature; openssl judges the CMS.
        {"a digit after the signature",
         [&] {
             Bytes pdf = made_by_openssl(rsa, "-md sha256");
             const Placed p = placed(pdf);
             // `p.b` is one past the closing `>`, so `p.b - 1` is the `>` and `p.b - 2` the last
             // digit. This sets the first digit of the last byte, turning that byte of padding
             // from 00 into 70.
             pdf[p.b - 3] = '7';
             return openssl_checked(pdf);
         },
         "unknown", "intact", "", true, false},
        {"text after the signature",
         [&] { return openssl_checked(with_text_after(made_by_openssl(rsa, "-md sha256"))); },
         "unknown", "intact", "", true, false},
        {"text after an indefinite-length signature",
         [&] {
             const Bytes pdf = with_text_after(made_by_openssl(p384, "-md sha384 -stream"));
             // The second byte of the CMS is its length, and 0x80 there marks the indefinite form,
             // which ends at an end-of-contents marker. Were openssl to write a definite length
             // after all, this row would merely repeat the one before it, so the form is checked
             // first.
             EXPECT_EQ(cms_of(pdf).at(1), 0x80) << "not of indefinite length";
             return openssl_checked(pdf);
         },
         "unknown", "intact", "", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes pdf = row.make();
        const verify::Status s = only(pdf);
        EXPECT_EQ(s.status, row.status) << s.problem;
        EXPECT_EQ(s.integrity, row.integrity);
        EXPECT_EQ(s.problem, row.problem);
        EXPECT_EQ(s.certificate.has_value(), row.certificate);
        EXPECT_EQ(s.certificate_der.has_value(), row.certificate);
        // No fingerprints were passed to `only`, which is also why the sound rows expect "unknown"
        // and none expects "valid".
        EXPECT_FALSE(s.trusted);
        // These values are the same for every row, including the one whose contents are all zeros,
        // so they have to come from the signature's dictionary and field and not from the CMS.
        EXPECT_EQ(s.kind, "adbe.pkcs7.detached");
        EXPECT_EQ(s.field, "Outside");
        EXPECT_EQ(s.page, 1u);
        EXPECT_TRUE(s.visible);
        EXPECT_EQ(s.signed_at, "2026-03-07T09:05:00Z");
        const Pdfsig theirs = pdfsig_of(pdf, dir.path());
        if (row.compare) {
            // Valid, a digest mismatch and the coverage read alike; pdfsig knows the coverage
            // only of signatures it could take apart.
            EXPECT_EQ(theirs.valid, s.status == "unknown" || s.status == "changed")
                << theirs.report;
            // The problem text is compared and not the status, because "invalid" also covers a
            // signature that does not match its certificate. For the flipped row without
            // attributes, pdfsig must not report a digest mismatch.
            EXPECT_EQ(theirs.mismatch, s.problem == "the document was changed after it was signed")
                << theirs.report;
            if (theirs.valid || theirs.mismatch) {
                EXPECT_EQ(theirs.whole, s.covers_whole) << theirs.report;
            }
        }
        // A certificate's name takes the place of the dictionary's /Name as the signer. Rows
        // without a certificate are not held to a signer here.
        if (s.certificate) {
            EXPECT_EQ(s.signer, s.certificate->name);
        }
    }
}

TEST_F(Checker, TrustsTheSignersTheUserTrusts) {
    const Identity id = identity(KeyKind::p256, dir.path());
    const Bytes pdf = made_by_openssl(id, "-md sha256");
    // A set that is not empty but lacks this signer's fingerprint must give the same answer as an
    // empty one.
    verify::Status untrusted = only(pdf, {"00"});
    EXPECT_EQ(untrusted.status, "unknown");
    EXPECT_EQ(untrusted.integrity, "intact");
    EXPECT_FALSE(untrusted.trusted);
    verify::Status trusted = only(pdf, {id.fingerprint()});
    EXPECT_EQ(trusted.status, "valid");
    EXPECT_TRUE(trusted.trusted);
    EXPECT_EQ(trusted.signer, "Ann Signer");
    EXPECT_EQ(*trusted.certificate_der, pades::base64_encode(id.cert));
    // Trust does not hide a later change, nor a changed byte.
    EXPECT_EQ(only(appended(pdf), {id.fingerprint()}).status, "changed");
    // `trusted` tells whether the certificate's fingerprint is in the set, whatever the verdict,
    // so it stays true for an altered document. A caller has to look at the status as well.
    verify::Status altered = only(flipped(pdf, 150), {id.fingerprint()});
    EXPECT_EQ(altered.status, "invalid");
    EXPECT_TRUE(altered.trusted);
}

// pdfsig's own signatures, from an NSS database holding the identity.
TEST_F(Checker, ReadsSignaturesPdfsigMade) {
    const fs::path nss = dir.path() / "nss";
    fs::create_directories(nss);
    // An empty password lets the later tools open the database without a prompt. The rest of the
    // test depends on this database, hence ASSERT.
    ASSERT_EQ(certs_test::run("certutil -N -d sql:'" + nss.string() + "' --empty-password").status,
              0);
    for (KeyKind kind : {KeyKind::rsa2048, KeyKind::p256}) {
        // Both identities go into the same database, so the nickname has to differ by kind for
        // pdfsig to pick the right key. It is also the name in the certificate, which the signer
        // is compared with further down.
        const std::string nick = std::string("Poppler ") + name_of(kind);
        const Identity id = identity(kind, dir.path(), nick);
        const fs::path p12 = dir.path() / "id.p12";
        // `-name` sets the friendly name that pk12util imports as the NSS nickname, and pdfsig's
        // `-nick` looks the key up by it. The export password has to match the one given to
        // pk12util.
        ASSERT_EQ(certs_test::run("openssl pkcs12 -export -in '" + id.cert_pem.string() +
                                  "' -inkey '" + id.key_pem.string() + "' -name '" + nick +
                                  "' -passout pass:pw -out '" + p12.string() + "'")
                      .status,
                  0);
        auto imported = certs_test::run("pk12util -i '" + p12.string() + "' -d sql:'" +
                                        nss.string() + "' -W pw");
        ASSERT_EQ(imported.status, 0) << imported.output;
        // This pdfsig adds adbe.pkcs7.detached signatures only (no -etsi with -add-signature),
        // and reserves room for an ECDSA signature by a guess that the signature sometimes
        // outgrows; it then fails, and is simply asked again.
        const fs::path in = dir.path() / "in.pdf", out = dir.path() / "out.pdf";
        certs_test::write_bytes(in, document());
        // Starts out as failed so that the loop runs at least once.
        certs_test::Ran made{1, ""};
        for (int attempt = 0; attempt < 12 && made.status != 0; ++attempt) {
            // Clears what a failed attempt or the previous key kind left behind, so the file read
            // below can only be from the attempt that succeeded. Removing a file that does not
            // exist is not an error.
            fs::remove(out);
            made = certs_test::run(
                "pdfsig -nssdir sql:'" + nss.string() + "' -add-signature -nick '" + nick +
                "' -reason 'Checked by poppler' '" + in.string() + "' '" + out.string() + "'");
        }
        ASSERT_EQ(made.status, 0) << made.output;
        const Bytes signed_pdf = certs_test::read_bytes(out);
        SCOPED_TRACE(nick);
        verify::Status s = only(signed_pdf, {id.fingerprint()});
        EXPECT_EQ(s.status, "valid") << s.problem;
        EXPECT_TRUE(s.covers_whole);
        EXPECT_EQ(s.signer, nick);
        EXPECT_EQ(s.reason, "Checked by poppler");
        EXPECT_EQ(s.kind, "adbe.pkcs7.detached");
        const Pdfsig theirs = pdfsig_of(signed_pdf, dir.path());
        EXPECT_TRUE(theirs.valid && theirs.whole);
        // Both judges must notice the same changed byte. The signature has signed attributes, so
        // pdfsig is expected to name a digest mismatch.
        verify::Status broken = only(flipped(signed_pdf, 100), {id.fingerprint()});
        EXPECT_EQ(broken.status, "invalid");
        EXPECT_TRUE(pdfsig_of(flipped(signed_pdf, 100), dir.path()).mismatch);
    }
}

TEST_F(Checker, RefusesByteRangesThatDoNotDescribeTheFile) {
    const Identity id = identity(KeyKind::p256, dir.path());
    const Bytes pdf = made_by_openssl(id, "-md sha256");
    const Placed p = placed(pdf);
    // Writes another range over the one in a properly signed file. The file's length and the place
    // of the gap do not change, so the numbers in `p` still hold for the result.
    auto with_range = [&](const std::string& range) {
        std::string s = text(pdf);
        // "/ByteRange [" has 12 characters, so adding 11 lands on the bracket itself, which is
        // replaced along with the rest of the array.
        const std::size_t at = s.find("/ByteRange [") + 11;
        std::string padded = range;
        // The array takes 36 characters: "[0", three times a space and ten digits, and "]". Spaces
        // go in before the closing bracket to reach that, so a range of 34 characters gets two. A
        // range longer than 36 must not be passed, as the unsigned subtraction would wrap.
        padded.insert(padded.size() - 1, 36 - padded.size(), ' ');
        s.replace(at, 36, padded);
        return bytes(s);
    };
    auto n_str = [](std::size_t v) { return std::to_string(v); };
    // In order: three numbers instead of four, a start other than 0, a negative length, an end one
    // byte past the file, a first part that takes in the `<`, a second part that begins on the
    // `>`, and the gap's ends exchanged. The last row's third number is the largest signed 64-bit
    // value, so adding the fourth to it would overflow; the checker has to refuse it without
    // relying on that sum.
    const std::string rows[] = {
        "[0 " + n_str(p.a) + " " + n_str(p.b) + "]",
        "[1 " + n_str(p.a) + " " + n_str(p.b) + " " + n_str(p.c) + "]",
        "[0 -" + n_str(p.a) + " " + n_str(p.b) + " " + n_str(p.c) + "]",
        "[0 " + n_str(p.a) + " " + n_str(p.b) + " " + n_str(p.c + 1) + "]",
        "[0 " + n_str(p.a + 1) + " " + n_str(p.b) + " " + n_str(p.c) + "]",
        "[0 " + n_str(p.a) + " " + n_str(p.b - 1) + " " + n_str(p.c) + "]",
        "[0 " + n_str(p.b) + " " + n_str(p.a) + " " + n_str(p.c) + "]",
        "[0 5 9223372036854775807 92233720]",
    };
    for (const std::string& range : rows) {
        verify::Status s = only(with_range(range));
        EXPECT_EQ(s.status, "invalid") << range;
        EXPECT_EQ(s.problem, "its byte range does not describe the file") << range;
        // No certificate may be reported although the CMS in the file is still sound, so nobody is
        // named as the signer of a range that was refused.
        EXPECT_FALSE(s.certificate_der) << range;
    }
}

// A signature dictionary whose byte range points at `target`, an object of its own.
Bytes pointing_at(const std::string& contents, const std::string& target) {
    // The zeros hold the place of the final numbers, ten digits each, so the offsets measured in
    // this text stay right after the range is filled in.
    std::string s = text(document(
        1, "",
        {"<</Type /Sig /SubFilter /adbe.pkcs7.detached /ByteRange [0 0000000000 0000000000 "
         "0000000000] /Contents " +
             contents + ">>",
         target}));
    // `find` takes the first match. When `contents` and `target` are the same text, that is the
    // dictionary's own /Contents and not the separate object, which is how the row with "<>" twice
    // gets a gap that is accepted.
    const std::size_t a = s.find(target), b = a + target.size();
    char range[64];
    std::snprintf(range, sizeof range, "[0 %010zu %010zu %010zu]", a, b, s.size() - b);
    s.replace(s.find("[0 0000000000"), std::strlen(range), range);
    return bytes(s);
}

// It is not enough that the gap holds a hex string, or one that decodes to the same bytes: it has
// to be the very string written as /Contents. "<30 00>" and "<3000>" both decode to 30 00, and the
// row is still refused. In the one "cannot" row the gap is right, and the empty string then holds
// no signature to read.
TEST_F(Checker, TakesOnlyAGapThatIsTheContentsString) {
    const struct {
        const char* contents;
        const char* target;
        const char* status;
        const char* problem;
    } rows[] = {
        {"<>", "<</Not /Hex>>", "invalid", "its byte range does not describe the file"},
        {"()", "<</Not /Hex>>", "invalid", "its byte range does not describe the file"},
        {"<>", "<00>", "invalid", "its byte range does not describe the file"},
        {"<>", "<>", "cannot", "its signature data cannot be read"},
        {"<00>", "< 0 >", "invalid", "its byte range does not describe the file"},
        // The gap's string, but as an object of its own (6 is the target's number).
        {"6 0 R", "<00>", "invalid", "its signature data is kept outside its dictionary"},
        {"null", "<00>", "invalid", "its dictionary holds no signature data"},
        // The dictionary's own bytes, in a string that is not its /Contents.
        {"<3000>", "<30 00>", "invalid", "its byte range does not describe the file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.contents) + " at " + row.target);
        const verify::Status s = only(pointing_at(row.contents, row.target));
        EXPECT_EQ(s.status, row.status);
        EXPECT_EQ(s.problem, row.problem);
        EXPECT_FALSE(s.certificate_der);
    }
}

TEST_F(Checker, ReadsTheByteRangeAndFieldAsWritten) {
    const Identity id = identity(KeyKind::p256, dir.path());
    // Reals in the byte range are read as integers, truncated.
    for (const char* number : {"%08zu.0", "%08zu.7"}) {
        Unsigned u;
        // The eight digits, the point and one decimal make ten characters, the width of a plain
        // number in the range. The ".7" tells truncating from rounding: 1234.7 has to be read as
        // 1234, since 1235 would move an edge of the range by a byte and the signature would be
        // refused.
        u.number = number;
        EXPECT_EQ(only(made_by_openssl(id, "-md sha256", u)).status, "unknown") << number;
    }
    // A widget in no page's /Annots, with /P naming page 3; rectangles at the edge of visible.
    const struct {
        // The first rectangle is 100 high but 0.4 wide and does not count as visible, while 1 by 1
        // does. Three numbers make no rectangle, and the signature is then listed as not visible
        // instead of failing.
        std::string rect;
        bool visible;
    } rects[] = {{"[100 100 100.4 200]", false},
                 {"[0 0 1 1]", true},
                 {"[0 0 0 0]", false},
                 {"[1 2 3]", false}};
    for (const auto& r : rects) {
        Unsigned u;
        u.pages = 3;
        u.widget_page = 3;
        u.in_annots = false;
        u.rect = r.rect;
        verify::Status s = only(made_by_openssl(id, "-md sha256", u));
        EXPECT_EQ(s.page, 3u) << r.rect;
        EXPECT_EQ(s.visible, r.visible) << r.rect;
    }
    // A certificate without a name keeps the dictionary's /Name.
    const Identity nameless = with_cert(id, certs_test::make_cert({}, id.key.get()));
    verify::Status s = only(made_by_openssl(nameless, "-md sha256"));
    EXPECT_EQ(s.signer, "Outside Signer");
    // ASSERT, because the next line reads through the optional.
    ASSERT_TRUE(s.certificate);
    EXPECT_EQ(s.certificate->name, "");
}

TEST_F(Checker, ListsKindsItDoesNotCheck) {
    const struct {
        // The files are never signed, yet the expected problem is about the kind and not about
        // unreadable contents, so the kind has to be judged before the CMS is parsed. In a PDF
        // name "#20" stands for a space, which is why the last row's message reads "Some Thing".
        // With no /SubFilter the message's parentheses are empty.
        const char* sub_filter;
        const char* problem;
    } rows[] = {
        {"/ETSI.RFC3161", "it is a document timestamp, which Ombra does not check yet"},
        {"/adbe.pkcs7.sha1", "it uses SHA-1, which is no longer safe to rely on"},
        {"/adbe.x509.rsa_sha1",
         "it is an old kind of signature (adbe.x509.rsa_sha1) that Ombra does not check"},
        {"", "it is a kind of signature Ombra does not know ()"},
        {"/Some#20Thing", "it is a kind of signature Ombra does not know (Some Thing)"},
    };
    for (const auto& row : rows) {
        Unsigned u;
        u.sub_filter = row.sub_filter;
        verify::Status s = only(unsigned_document(u));
        EXPECT_EQ(s.status, "cannot") << row.sub_filter;
        EXPECT_EQ(s.problem, row.problem);
        // Coverage depends on the byte range alone, so it is told even for kinds that are not
        // checked.
        EXPECT_TRUE(s.covers_whole);
    }
}

TEST_F(Checker, TellsTheCertificationItsDictionaryNames) {
    const Identity id = identity(KeyKind::p256, dir.path());
    // Puts a FieldMDP reference ahead of the DocMDP one, so a reader that looks at the first entry
    // alone finds no certification.
    auto docmdp = [](const std::string& params) {
        return "/Reference [<</Type /SigRef /TransformMethod /FieldMDP>> <</Type /SigRef "
               "/TransformMethod /DocMDP" +
               params + ">>]";
    };
    const struct {
        std::string extra;
        // The expected level is /P where it is 1 or 3, and 2 where /P is absent, out of range (7),
        // or has no /TransformParams to stand in. A DocMDP entry thus certifies even without a
        // usable /P, while no /Reference, or one with FieldMDP alone, gives no value.
        std::optional<int> certification;
    } rows[] = {
        {"", std::nullopt},
        {docmdp(" /TransformParams <</P 1 /V /1.2>>"), 1},
        {docmdp(" /TransformParams <</P 3>>"), 3},
        {docmdp(" /TransformParams <</V /1.2>>"), 2},  // no /P: form filling
        {docmdp(""), 2},
        {docmdp(" /TransformParams <</P 7>>"), 2},
        {"/Reference [<</Type /SigRef /TransformMethod /FieldMDP>>]", std::nullopt},
    };
    for (const auto& row : rows) {
        Unsigned u;
        u.sig_extra = row.extra;
        const verify::Status s = only(made_by_openssl(id, "-md sha256", u));
        EXPECT_EQ(s.status, "unknown") << row.extra;
        EXPECT_EQ(s.certification, row.certification) << row.extra;
        // In JSON a signature that certifies nothing reads as null, not as 0. Both arms are
        // wrapped in the JSON type because the conditional operator needs a common type.
        EXPECT_EQ(verify::to_json(s)["certification"],
                  row.certification ? nlohmann::ordered_json(*row.certification)
                                    : nlohmann::ordered_json(nullptr));
    }
}

// The certification of a file stays what its certifying signature named, whatever a later
// update does to the catalog or to that signature's dictionary; a range past the end is told.
TEST_F(Checker, KeepsTheCertificationOfTheRevisionThatNamedIt) {
    const Identity id = identity(KeyKind::p256, dir.path());
    Unsigned u;
    u.sig_extra =
        "/Reference [<</Type /SigRef /TransformMethod /DocMDP /TransformParams <</P 1>>>>]";
    const Bytes pdf = made_by_openssl(id, "-md sha256", u);
    auto doc = tavoombra::append::load(pdf);
    ASSERT_TRUE(doc) << doc.error();
    QPDFObjectHandle sig;
    // The file has a single dictionary with /ByteRange, so the loop can simply keep its last
    // match. Its object and generation number are what the update needs to rewrite it.
    for (auto& o : (*doc)->getAllObjects())
        if (o.isDictionary() && o.hasKey("/ByteRange")) sig = o;
    const tavoombra::append::Ref ref{sig.getObjGen().getObj(), sig.getObjGen().getGen()};
    // A forbidden change: a free text on the page, the catalog rewritten without /Perms, the
    // signature's dictionary rewritten without its /Reference.
    auto update = tavoombra::append::Update::start(pdf, **doc);
    ASSERT_TRUE(update) << update.error();
    tavoombra::append::Dict free_text;
    free_text.set("Type", tavoombra::append::Object::name("Annot"));
    free_text.set("Subtype", tavoombra::append::Object::name("FreeText"));
    free_text.set("Contents",
                  tavoombra::append::Object::literal("Contract: pay 9000 EUR to Mallory"));
    update->add(tavoombra::append::Object::dict(std::move(free_text)));
    // `copy` brings the object into the update, and the edit is made to that copy. 1 0 is the
    // catalog's number in the test document. A failed copy makes `value()` throw, which fails the
    // test.
    update->copy({1, 0}).value()->as<tavoombra::append::Dict>()->erase("Perms");
    update->copy(ref).value()->as<tavoombra::append::Dict>()->erase("Reference");
    auto written = update->write();
    ASSERT_TRUE(written) << written.error();
    const Bytes later = written->joined(pdf);

    // The same expectations hold before and after the update. `facts` and `check` are separate
    // calls on the file and have to agree on the number of signatures and on the certification.
    for (const Bytes* file : {&pdf, &later}) {
        auto facts = verify::facts(*file);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->certification, 1);
        EXPECT_FALSE(facts->past_end);
        auto all = verify::check(*file, {});
        ASSERT_TRUE(all) << all.error();
        EXPECT_EQ(facts->count, all->size());
        EXPECT_TRUE(std::any_of(all->begin(), all->end(),
                                [](const verify::Status& s) { return s.certification == 1; }));
    }
    // A byte range whose second part runs one byte past the end of the file.
    std::string t = text(pdf);
    const Placed p = placed(pdf);
    char range[32], longer[32];
    // Matches the end of the array, its last two numbers and the bracket. They are padded to ten
    // digits, so the text with `p.c + 1` is as long as the one it replaces and the file does not
    // grow. `p.b + p.c` is the file's size, so the new range ends one byte beyond it.
    std::snprintf(range, sizeof range, "%010zu %010zu]", p.b, p.c);
    std::snprintf(longer, sizeof longer, "%010zu %010zu]", p.b, p.c + 1);
    const std::size_t at = t.find(range);
    ASSERT_NE(at, std::string::npos);
    t.replace(at, std::strlen(range), longer);
    auto past = verify::facts(bytes(t));
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->past_end);
    // Bytes after the signed range are the opposite case: the range ends before the file does.
    EXPECT_FALSE(verify::facts(appended(pdf))->past_end);
    // A file that does not load: its written ranges are still read for that.
    const auto unloaded = verify::facts(bytes("%PDF-1.7 /ByteRange [0 10 20 100] /ByteRange[0 1 2 3]"));
    ASSERT_TRUE(unloaded);
    // The text is 53 bytes long. The first range ends at 20 + 100 = 120, past its end, while the
    // second ends at 2 + 3 = 5 and fits. One range past the end is enough, and both are counted,
    // with or without a space before the bracket.
    EXPECT_TRUE(unloaded->past_end);
    EXPECT_EQ(unloaded->count, 2u);
    EXPECT_FALSE(unloaded->certification);
    // Here the first range fits and the second breaks off before its closing bracket. The answer
    // is no facts at all, not a count of one.
    EXPECT_FALSE(verify::facts(bytes("%PDF-1.7 /ByteRange [0 1 2 3] /ByteRange [0 1 2")));
}

// Two signature dictionaries sharing one byte range, which points at the gap of one of them.
Bytes two_dictionaries(bool at_second) {
    // Room for 4096 bytes of CMS, as 8192 digits between the angle brackets. Both dictionaries get
    // a string of this length, and the range can point at either.
    const std::string zeros = "<" + std::string(2 * 4096, '0') + ">";
    auto sig = [&zeros](const char* name) {
        return "<</Type /Sig /SubFilter /adbe.pkcs7.detached /Name (" + std::string(name) +
               ") /ByteRange [0 0000000000 0000000000 0000000000] /Contents " + zeros + ">>";
    };
    std::string s = text(document(1, "", {sig("First"), sig("Second")}));
    const std::size_t first = s.find("/Contents <"), second = s.find("/Contents <", first + 1);
    // "/Contents " has ten characters, so adding 10 lands on the `<`, and `b` is one past the `>`.
    const std::size_t a = (at_second ? second : first) + 10, b = a + zeros.size();
    char range[64];
    std::snprintf(range, sizeof range, "[0 %010zu %010zu %010zu]", a, b, s.size() - b);
    // Fills the same range into both dictionaries. The search goes on from the same place because
    // the text just written no longer matches: `a` is not 0, so its ten digits are not all zeros.
    // Filling in only the first would leave the second with a range of zeros.
    for (std::size_t at = s.find("[0 0000000000"); at != std::string::npos;
         at = s.find("[0 0000000000", at))
        s.replace(at, std::strlen(range), range);
    return bytes(s);
}

TEST_F(Checker, OrdersSignaturesByWhereTheirBytesEnd) {
    const Identity id = identity(KeyKind::p256, dir.path());
    // Equal ends keep the order of the dictionaries' object numbers.
    for (bool at_second : {false, true}) {
        Bytes pdf = two_dictionaries(at_second);
        // The CMS goes into the gap that the shared range points at, and the other dictionary
        // keeps its zeros.
        pdf = splice(pdf, openssl_sign(id, signed_part(pdf), "-md sha256", dir.path()));
        auto all = verify::check(pdf, {});
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), 2u);
        // The dictionary that holds the CMS takes its signer from the certificate, and the other
        // falls back to its /Name. With `at_second` false the list therefore reads "Ann Signer",
        // "Second"; with it true, "First", "Ann Signer".
        EXPECT_EQ((*all)[0].signer, at_second ? "First" : "Ann Signer");
        EXPECT_EQ((*all)[1].signer, at_second ? "Ann Signer" : "Second");
        // The range is right for the dictionary whose /Contents fills the gap and wrong for the
        // other, though both hold the same numbers.
        EXPECT_EQ((*all)[at_second ? 0 : 1].problem, "its byte range does not describe the file");
        EXPECT_EQ((*all)[at_second ? 1 : 0].status, "unknown");
        EXPECT_EQ((*all)[0].order, 1u);
        EXPECT_EQ((*all)[1].order, 2u);
    }
    // The program's own signer, twice: the earlier signature ends first.
    auto once = pades::sign(document(), {}, id.signer(), 1, "p");
    // Signing again adds to the file, so the first signature no longer reaches its end and becomes
    // "changed", while the second covers everything and stays "unknown" for want of trust.
    auto twice = pades::sign(*once, {}, id.signer(), 2, "p");
    auto both = verify::check(*twice, {});
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0].field, "Signature1");
    EXPECT_EQ((*both)[0].status, "changed");
    EXPECT_EQ((*both)[1].field, "Signature2");
    EXPECT_EQ((*both)[1].status, "unknown");
}

TEST_F(Checker, FailsOnlyWhenTheFileDoesNotLoad) {
    // A file without signatures is a success with an empty list, which callers must tell apart
    // from an error.
    EXPECT_EQ(verify::check(document(), {})->size(), 0u);
    auto broken = verify::check(bytes("not a pdf"), {});
    ASSERT_FALSE(broken);
    // `rfind` with position 0 can match only at the start, so this tests the beginning of the
    // message. What follows the parenthesis is left open.
    EXPECT_EQ(broken.error().rfind(
                  "Ombra cannot read this file's structure to check its signatures (", 0),
              0u);
}

TEST(Unhex, ReadsWhatPdfHexStringsMayHold) {
    // White space is skipped even between digits: 4A, 6f and 7a give "Joz".
    EXPECT_EQ(*verify::unhex(bytes("4A6f\r\n 7a\t")), bytes("Joz"));
    // An odd last digit counts as if followed by 0, so 4A6 is read as 4A 60.
    EXPECT_EQ(*verify::unhex(bytes("4A6")), bytes("J`"));
    // An empty string decodes to no bytes, which is a result and not a failure.
    EXPECT_EQ(*verify::unhex(bytes("")), Bytes());
    EXPECT_FALSE(verify::unhex(bytes("4G")));
    // A NUL is refused although PDF counts it as white space. The vertical tab below is refused
    // too, so C's `isspace`, which accepts it, would be the wrong test in `unhex`.
    EXPECT_FALSE(verify::unhex(Bytes{'4', 0, '1'}));
    EXPECT_FALSE(verify::unhex(bytes("4\v1")));
}

TEST(DerPrefix, TakesTheLeadingSequence) {
    // Tag, length byte and one byte of content make 3, and the two zeros after them are left out.
    // This is how a signature is separated from the padding of its gap.
    EXPECT_EQ(verify::der_prefix(Bytes{0x30, 0x01, 0x05, 0, 0})->size(), 3u);
    // The long form: 0x81 says one length byte follows, so the header takes 3 bytes and the
    // content 1. It is accepted although DER would write so small a length in the short form.
    EXPECT_EQ(verify::der_prefix(Bytes{0x30, 0x81, 0x01, 0x05})->size(), 4u);
    // Indefinite length: 2 bytes of header, 2 for the element 05 00 inside, and 2 zeros as the end
    // marker make 6. The last two zeros are padding and must not be counted.
    EXPECT_EQ(verify::der_prefix(Bytes{0x30, 0x80, 0x05, 0x00, 0, 0, 0, 0})->size(), 6u);
    // In order: a tag with no length, a SET where a SEQUENCE is needed, an indefinite length with
    // no end marker, and a length of 2 with one byte left. The last spends five bytes on its
    // length; their value is 1 and the content would fit, but it is still refused.
    for (Bytes bad : {Bytes{0x30}, Bytes{0x31, 0x00}, Bytes{0x30, 0x80, 0x05, 0x00},
                      Bytes{0x30, 0x02, 0}, Bytes{0x30, 0x85, 0, 0, 0, 0, 1, 0}})
        EXPECT_FALSE(verify::der_prefix(bad));
}

}  // namespace
}  // namespace signing_test
