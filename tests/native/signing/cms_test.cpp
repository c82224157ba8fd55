// The CMS signed data the signer writes, read by openssl and by the DER reader.
#include "signing/cms.hpp"

#include <gtest/gtest.h>

#include "signing/certs_detail.hpp"
#include "support.hpp"

namespace signing_test {
namespace {

namespace der = tavoombra::signing::der;

// The elements of a constructed element's content, each whole.
std::vector<der::Element> children(der::View content) {
    std::vector<der::Element> out;
    der::Reader r(content);
    while (!r.empty()) out.push_back(*r.next());
    return out;
}

// Tests index these by position: `signed_data[3]` is the certificate set and `signer[3]` the
// signed attributes. An optional field added in between would shift them, which is why the RSA
// test pins the sizes at 5 and 6.
struct Parsed {
    std::vector<der::Element> signed_data;  // version, digests, content, certificates, signers
    std::vector<der::Element> signer;       // version, sid, digest, attrs, algorithm, signature
};

// Unwraps from the outside in: the outer sequence holds an identifier and an explicit context tag,
// whose single child is the signed data. The signer infos are taken with `back()` because they
// come last whatever optional fields precede them. `.at()` throws on a missing element, so a short
// structure fails the test instead of reading past the end.
Parsed parse(const Bytes& cms) {
    auto info = children(der::whole(cms, "cms")->content);
    // EXPECT, since ASSERT returns void and cannot be used in a function that returns a value.
    EXPECT_EQ(der::dotted(info.at(0).content), "1.2.840.113549.1.7.2");
    Parsed p;
    p.signed_data = children(children(info.at(1).content).at(0).content);
    p.signer = children(children(p.signed_data.back().content).at(0).content);
    return p;
}

// `pades::cms` takes a finished digest, so any filling of the right length will do; the P-384 test
// looks for this 0x5A in openssl's dump.
Bytes digest_of_size(std::size_t n) { return Bytes(n, 0x5A); }

TEST(Cms, RsaUsesSha256WithNullParameters) {
    certs_test::TempDir dir;
    const Identity id = identity(KeyKind::rsa2048, dir.path());
    auto cms = pades::cms(digest_of_size(32), id.signer());
    ASSERT_TRUE(cms) << cms.error();
    const Parsed p = parse(*cms);
    EXPECT_EQ(p.signed_data.size(), 5u);  // no crls
    EXPECT_EQ(p.signer.size(), 6u);       // no unsigned attributes
    EXPECT_EQ(der::dotted(children(p.signer[2].content)[0].content), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(children(p.signer[2].content).size(), 1u);  // digest without parameters
    auto algorithm = children(p.signer[4].content);
    EXPECT_EQ(der::dotted(algorithm.at(0).content), "1.2.840.113549.1.1.11");
    // Fatal, because the next line indexes `algorithm[1]`. The RSA algorithm carries an explicit
    // NULL, unlike the digest algorithm above and the ECDSA one in the next test.
    ASSERT_EQ(algorithm.size(), 2u);
    EXPECT_EQ(algorithm[1].tag, der::kNull);
    // 2048 bits / 8 = 256 bytes.
    EXPECT_EQ(p.signer[5].content.size(), 256u);  // as long as the modulus
}

TEST(Cms, P384UsesSha384AndAFortyEightByteDigest) {
    certs_test::TempDir dir;
    const Identity id = identity(KeyKind::p384, dir.path());
    auto cms = pades::cms(digest_of_size(48), id.signer());
    ASSERT_TRUE(cms) << cms.error();
    const Parsed p = parse(*cms);
    EXPECT_EQ(der::dotted(children(p.signer[2].content)[0].content), "2.16.840.1.101.3.4.2.2");
    auto algorithm = children(p.signer[4].content);
    EXPECT_EQ(algorithm.size(), 1u);  // no parameters
    EXPECT_EQ(der::dotted(algorithm[0].content), "1.2.840.10045.4.3.3");
    // openssl prints the attributes: exactly three, the digest of 48 bytes, no signing time.
    certs_test::write_bytes(dir.path() / "c.der", *cms);
    const std::string printed = certs_test::run("openssl cms -cmsout -print -inform DER -in '" +
                                                (dir.path() / "c.der").string() + "'")
                                    .output;
    EXPECT_NE(printed.find("eContent: <ABSENT>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("unsignedAttrs:\n          <ABSENT>"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("signingTime"), std::string::npos);
    // The offset is hexadecimal: 0x27 is 39, or three full lines of 13, so this fourth line holds
    // the last 9 of the 48 bytes. A 32-byte digest would end before it.
    EXPECT_NE(printed.find("0027 - 5a"), std::string::npos);  // 48 bytes, 13 a line
}

TEST(Cms, ASelfSignedIdentityNamesItsOwnIssuerAndSerial) {
    certs_test::TempDir dir;
    const Identity id = identity(KeyKind::p256, dir.path());
    auto cms = pades::cms(digest_of_size(32), id.signer());
    ASSERT_TRUE(cms);
    const Parsed p = parse(*cms);
    // The context tag replaces the set's own tag, so the children of its content are the
    // certificates themselves, with no set in between.
    EXPECT_EQ(p.signed_data[3].tag, der::kContext0);
    auto certificates = children(p.signed_data[3].content);
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(Bytes(certificates[0].whole.begin(), certificates[0].whole.end()), id.cert);
    auto parts = der::cert_parts(id.cert);
    auto sid = children(p.signer[1].content);
    // `whole` keeps tag and length, so issuer and serial are compared as encoded, byte for byte,
    // not just by meaning.
    EXPECT_EQ(Bytes(sid.at(0).whole.begin(), sid.at(0).whole.end()),
              Bytes(parts->issuer.begin(), parts->issuer.end()));
    EXPECT_EQ(Bytes(sid.at(1).whole.begin(), sid.at(1).whole.end()),
              Bytes(parts->serial.begin(), parts->serial.end()));
    // The encapsulated content is id-data with no content.
    auto content = children(p.signed_data[2].content);
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(der::dotted(content[0].content), "1.2.840.113549.1.7.1");
}

TEST(Cms, WritesSetsInDerOrder) {
    certs_test::TempDir dir;
    const Identity a = identity(KeyKind::p256, dir.path(), "Zed"),
                   b = identity(KeyKind::p384, dir.path(), "Abe");
    certs::Signer s = a.signer();
    s.chain.push_back(b.cert);
    auto cms = pades::cms(digest_of_size(32), s);
    ASSERT_TRUE(cms);
    const Parsed p = parse(*cms);
    // Both sets must be sorted by their encoded bytes. Tag and length come first in the
    // comparison, so of two certificates the shorter one leads, whatever its name or its place in
    // the chain.
    for (const der::Element& set : {p.signed_data[3], p.signer[3]}) {
        auto items = children(set.content);
        EXPECT_GE(items.size(), 2u);
        for (std::size_t i = 1; i < items.size(); ++i)
            EXPECT_LE(Bytes(items[i - 1].whole.begin(), items[i - 1].whole.end()),
                      Bytes(items[i].whole.begin(), items[i].whole.end()));
    }
    EXPECT_EQ(children(p.signer[3].content).size(), 3u);
}

TEST(Cms, SigningCertificateV2NamesTheLeafByItsHash) {
    certs_test::TempDir dir;
    const Identity id = identity(KeyKind::p256, dir.path());
    auto attribute = pades::signing_certificate_v2(id.cert);
    ASSERT_TRUE(attribute);
    // Three nested sequences around an octet string, with lengths counted from the inside: 0x20 is
    // the 32-byte hash, 0x22 = 2 + 32, 0x24 = 2 + 34, 0x26 = 2 + 36. No hash algorithm is written,
    // as SHA-256 is the default and DER leaves defaults out.
    Bytes value = {0x30, 0x26, 0x30, 0x24, 0x30, 0x22, 0x04, 0x20};
    Bytes hash = tavoombra::signing::certs::detail::sha256(id.cert);
    value.insert(value.end(), hash.begin(), hash.end());
    EXPECT_EQ(*attribute, *pades::attr("1.2.840.113549.1.9.16.2.47", value));
    EXPECT_FALSE(pades::attr("1..2", value));
    EXPECT_FALSE(pades::signing_certificate_v2(bytes("not a certificate")));
}

TEST(Cms, RefusesAChainItCannotRead) {
    certs_test::TempDir dir;
    const Identity id = identity(KeyKind::p256, dir.path());
    certs::Signer s = id.signer();
    // Well-formed DER, a sequence holding the integer 1, but no certificate; the refusal must come
    // from reading the certificate's parts.
    s.chain.push_back(bytes("\x30\x03\x02\x01\x01"));
    auto cms = pades::cms(digest_of_size(32), s);
    ASSERT_FALSE(cms);
    // `rfind(prefix, 0) == 0` means "starts with"; the detail in the brackets is left open.
    EXPECT_EQ(cms.error().rfind("the certificate cannot be read (", 0), 0u) << cms.error();
}

TEST(Der, ReadsOnlyDefiniteLengthsWithinTheData) {
    EXPECT_EQ(der::dotted(der::whole(der::oid("1.2.840.113549.1.9.16.2.47"), "x")->content),
              "1.2.840.113549.1.9.16.2.47");
    // The first two numbers share one value, 40 * 2 + 999 = 1079, which takes two bytes, so a
    // reader that splits a single first byte would get this wrong.
    EXPECT_EQ(der::dotted(der::whole(der::oid("2.999.3"), "x")->content), "2.999.3");
    // In order: a tag without a length, a length of five bytes, content shorter than its length, a
    // multi-byte tag number, an indefinite length on a primitive element, and an indefinite length
    // with no end marker.
    for (Bytes bad :
         {Bytes{0x30}, Bytes{0x30, 0x85, 1, 1, 1, 1, 1}, Bytes{0x30, 0x03, 0x02},
          Bytes{0x1F, 0x01, 0x00}, Bytes{0x04, 0x80, 0, 0}, Bytes{0x30, 0x80, 0x02, 0x01, 0x05}})
        EXPECT_FALSE(der::Reader(bad).next());
    // BER's indefinite lengths, as NSS writes them, nested.
    const Bytes ber = {0x30, 0x80, 0xA0, 0x80, 0x02, 0x01, 0x05, 0, 0, 0, 0, 0x05, 0x00};
    der::Reader r(ber);
    auto outer = r.next();
    ASSERT_TRUE(outer);
    // 2 bytes of header, 7 of content and 2 of end marker. `content` leaves the outer marker out
    // but keeps the inner element's own, and the reader then goes on at the NULL behind it.
    EXPECT_EQ(outer->whole.size(), 11u);
    EXPECT_EQ(outer->content.size(), 7u);
    EXPECT_EQ(der::Reader(outer->content).next()->content.size(), 3u);
    EXPECT_EQ(r.next()->tag, der::kNull);
    // All 100 levels are properly closed, so only the depth of nesting can be the reason for the
    // refusal.
    Bytes deep;
    for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0x30, 0x80});
    for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0, 0});
    EXPECT_FALSE(der::Reader(deep).next());
    EXPECT_FALSE(der::whole(Bytes{0x05, 0x00, 0x00}, "null"));
    // A lone 0x80 would read as -128, hence the leading zero byte.
    EXPECT_EQ(der::small_integer(128), (Bytes{0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(der::tlv(0x04, Bytes(200, 1)).size(), 203u);  // 0x81 0xC8
}

}  // namespace
}  // namespace signing_test
