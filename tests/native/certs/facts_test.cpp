// Certificate facts and signing keys, on certificates and keys made here.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <functional>

#include "helpers.hpp"

namespace certs_test {
namespace {

// Writes the high byte of each unit first, as BMPString wants: U+4E2D becomes 4E 2D. A character
// beyond U+FFFF is already two units in the source text and comes out as four bytes.
std::string utf16be(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

// One certificate to make and the facts that must be read back from it.
struct FactsCase {
    const char* what;
    // A function rather than a key, so that a key is generated only when its case is reached.
    std::function<PKey()> key;
    // Subject, issuer and email names, in that order. With no issuer given, make_cert repeats the
    // subject.
    CertRecipe recipe;
    const char* name;
    const char* organisation;
    const char* email;
    const char* issuer;
    // Null where the case does not look at the subject text.
    const char* subject;
    bool self_signed;
    const char* key_type;
};

// The holder's name is the common name, or else the organisation, or else empty; the issuer's name
// follows the same rule. Of several email names the first counts. The subject text lists the
// attributes from last to first, so CN then O reads "O=b,CN=a".
TEST(CertInfo, TableOfCertificates) {
    // make_cert signs each certificate with the subject's own key, even where another issuer is
    // named. In the two cases that are not self-signed it is therefore the issuer name that
    // decides, and the same attributes in another order already count as another name.
    const std::vector<FactsCase> cases = {
        {"UTF-8 names, emailAddress wins over rfc822Name",
         p256,
         {{{NID_commonName, V_ASN1_UTF8STRING, "Ana M\xC3\xBCller"},
           {NID_organizationName, V_ASN1_UTF8STRING, "Tavo"},
           {NID_pkcs9_emailAddress, V_ASN1_IA5STRING, "ana@example.com"}},
          {},
          {"other@example.com"}},
         "Ana M\xC3\xBCller",
         "Tavo",
         "ana@example.com",
         "Ana M\xC3\xBCller",
         "emailAddress=ana@example.com,O=Tavo,CN=Ana M\xC3\xBCller",
         true,
         "ECDSA P-256"},
        {"BMPString is UTF-16",
         p256,
         {{{NID_commonName, V_ASN1_BMPSTRING, utf16be(u"Zo\u00eb \u4e2d\u6587")}}},
         "Zo\xC3\xAB \xE4\xB8\xAD\xE6\x96\x87",
         "",
         "",
         "Zo\xC3\xAB \xE4\xB8\xAD\xE6\x96\x87",
         nullptr,
         true,
         "ECDSA P-256"},
        {"T61String is Latin-1",
         p256,
         {{{NID_commonName, V_ASN1_T61STRING, "Jos\xE9"}}},
         "Jos\xC3\xA9",
         "",
         "",
         "Jos\xC3\xA9",
         nullptr,
         true,
         "ECDSA P-256"},
        {"PrintableString bytes above 127 are Latin-1",
         p256,
         {{{NID_commonName, V_ASN1_PRINTABLESTRING, "Caf\xE9"}}},
         "Caf\xC3\xA9",
         "",
         "",
         "Caf\xC3\xA9",
         nullptr,
         true,
         "ECDSA P-256"},
        {"organisation only names the holder",
         p256,
         {{{NID_organizationName, V_ASN1_UTF8STRING, "Tavo Studio"}}},
         "Tavo Studio",
         "Tavo Studio",
         "",
         "Tavo Studio",
         "O=Tavo Studio",
         true,
         "ECDSA P-256"},
        {"no common or organisation name",
         p256,
         {{{NID_countryName, V_ASN1_PRINTABLESTRING, "IT"}}, {}, {"first@x.org", "second@x.org"}},
         "",
         "",
         "first@x.org",
         "",
         "C=IT",
         true,
         "ECDSA P-256"},
        {"issuer in another attribute order is not self",
         p256,
         {{{NID_commonName, V_ASN1_UTF8STRING, "a"},
           {NID_organizationName, V_ASN1_UTF8STRING, "b"}},
          {{NID_organizationName, V_ASN1_UTF8STRING, "b"},
           {NID_commonName, V_ASN1_UTF8STRING, "a"}}},
         "a",
         "b",
         "",
         "a",
         "O=b,CN=a",
         false,
         "ECDSA P-256"},
        {"issued by a CA",
         [] { return ec_key("P-384"); },
         {{{NID_commonName, V_ASN1_UTF8STRING, "Bo"}},
          {{NID_organizationName, V_ASN1_UTF8STRING, "Tavo Trust"},
           {NID_commonName, V_ASN1_UTF8STRING, "Root CA"}}},
         "Bo",
         "",
         "",
         "Root CA",
         "CN=Bo",
         false,
         "ECDSA P-384"},
        {"brainpool is ECDSA without a curve name",
         [] { return ec_key("brainpoolP256r1"); },
         {{{NID_commonName, V_ASN1_UTF8STRING, "bp"}}},
         "bp",
         "",
         "",
         "bp",
         nullptr,
         true,
         "ECDSA"},
        {"Ed25519 by its object identifier",
         ed25519,
         {{{NID_commonName, V_ASN1_UTF8STRING, "ed"}}},
         "ed",
         "",
         "",
         "ed",
         nullptr,
         true,
         "1.3.101.112"},
        {"RSA 2048",
         [] { return rsa(2048); },
         {{{NID_commonName, V_ASN1_UTF8STRING, "r2"}}},
         "r2",
         "",
         "",
         "r2",
         nullptr,
         true,
         "RSA 2048-bit"},
        {"RSA 3072",
         [] { return rsa(3072); },
         {{{NID_commonName, V_ASN1_UTF8STRING, "r3"}}},
         "r3",
         "",
         "",
         "r3",
         nullptr,
         true,
         "RSA 3072-bit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PKey key = c.key();
        Bytes der = make_cert(c.recipe, key.get());
        auto info = certs::cert_info(der);
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->name, c.name);
        EXPECT_EQ(info->organisation, c.organisation);
        EXPECT_EQ(info->email, c.email);
        EXPECT_EQ(info->issuer, c.issuer);
        // Comparing a string with a null pointer is undefined, so the test on null has to come
        // first.
        if (c.subject) {
            EXPECT_EQ(info->subject, c.subject);
        }
        EXPECT_EQ(info->self_signed, c.self_signed);
        EXPECT_EQ(info->key_type, c.key_type);
        // No case sets its own dates, so these are the recipe's defaults, in seconds since 1970.
        EXPECT_EQ(info->not_before, 1'700'000'000);
        EXPECT_EQ(info->not_after, 1'900'000'000);
        // The serial is given in hexadecimal without a prefix: make_cert sets 0x1234, which in
        // decimal would read 4660.
        EXPECT_EQ(info->serial, "1234");
    }
}

// Compares with the openssl tool, so that the digest and the escaping are not judged by this
// program's own code alone. The names carry a comma, quotes and a plus sign, all of which RFC 2253
// wants escaped.
TEST(CertInfo, FingerprintAndDnAgreeWithOpenssl) {
    TempDir dir;
    PKey key = p256();
    Bytes der = make_cert({{{NID_commonName, V_ASN1_UTF8STRING, "Fi, \"quoted\""},
                            {NID_organizationName, V_ASN1_UTF8STRING, "Tavo+Co"}}},
                          key.get());
    write_bytes(dir.path() / "c.der", der);
    Ran r = run("openssl x509 -inform DER -in " + (dir.path() / "c.der").string() +
                " -noout -fingerprint -sha256 -subject -nameopt RFC2253");
    ASSERT_EQ(r.status, 0) << r.output;
    auto info = certs::cert_info(der);
    ASSERT_TRUE(info.ok());
    std::string colons;
    for (std::size_t i = 0; i < info->fingerprint.size(); i += 2) {
        // Turns the plain digits into the tool's form: "ab12" becomes "AB:12", with a colon before
        // each pair but the first.
        if (i) colons += ':';
        colons += static_cast<char>(std::toupper(info->fingerprint[i]));
        colons += static_cast<char>(std::toupper(info->fingerprint[i + 1]));
    }
    EXPECT_NE(r.output.find(colons), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("subject=" + info->subject), std::string::npos) << r.output;
    // The same text once more as a constant, which pins the order and the backslashes whatever the
    // tool prints.
    EXPECT_EQ(info->subject, "O=Tavo\\+Co,CN=Fi\\, \\\"quoted\\\"");
}

TEST(CertInfo, RefusesWhatIsNotACertificate) {
    auto info = certs::cert_info(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
    ASSERT_FALSE(info.ok());
    // rfind from position 0 can match only at the start. The reason inside the brackets is left
    // open.
    EXPECT_EQ(info.error().rfind("the certificate cannot be read (", 0), 0u) << info.error();
}

// A P-256 key whose public point belongs to another private key.
Bytes mismatched_p256() {
    PKey a = p256(), b = p256();
    // OpenSSL allocates the number because the pointer is null; it is freed below.
    BIGNUM* priv = nullptr;
    EVP_PKEY_get_bn_param(a.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv);
    // An uncompressed P-256 point takes 1 + 2 * 32 = 65 bytes, so there is room to spare.
    unsigned char pub[133];
    size_t publen = 0;
    EVP_PKEY_get_octet_string_param(b.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &publen);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, publen);
    // The builder only points at priv and pub until this call copies them, so neither may go
    // earlier. The call also frees the builder.
    PKey key = key_from_params("EC", bld);
    BN_free(priv);
    Bytes der = pkcs8(key.get());
    return der;
}

// The public point is optional in an encoded EC key. Without it the reader has to work the point
// out from the private number, and the table expects such a key to be accepted.
Bytes p256_without_public_key() {
    PKey k = p256();
    EVP_PKEY_set_int_param(k.get(), OSSL_PKEY_PARAM_EC_INCLUDE_PUBLIC, 0);
    return pkcs8(k.get());
}

// Encoded key bytes and the kind they must be read as.
struct KeyCase {
    const char* what;
    std::function<Bytes()> pkcs8;
    std::optional<certs::Key::Kind> kind;  // none: refused
};

// Accepted are P-256, P-384 and RSA 2048. A key is refused for its type or curve, for its RSA
// size, exponent or uneven primes, or because its parts do not fit together.
TEST(KeyFromPkcs8, TableOfKeys) {
    using K = certs::Key::Kind;
    // Turns a function that makes a key into one that makes its PKCS#8 bytes. make is captured by
    // value, since the inner lambda outlives the call.
    auto of = [](std::function<PKey()> make) { return [make] { return pkcs8(make().get()); }; };
    // The odd RSA shapes come from rsa_shaped, which searches for no primes, so even 8192 bits
    // cost little.
    const std::vector<KeyCase> cases = {
        {"P-256", of(p256), K::p256},
        {"P-256 without its public key", p256_without_public_key, K::p256},
        {"P-384", of([] { return ec_key("P-384"); }), K::p384},
        {"RSA 2048", of([] { return rsa(2048); }), K::rsa},
        {"RSA 1024", of([] { return rsa(1024); }), std::nullopt},
        {"RSA 8192", of([] { return rsa_shaped(4096, 4096); }), std::nullopt},
        {"RSA primes of 1024 and 1536 bits", of([] { return rsa_shaped(1024, 1536); }),
         std::nullopt},
        {"RSA exponent 3", of([] { return rsa_shaped(1024, 1024, 3); }), std::nullopt},
        {"RSA whose halves do not belong together", of([] { return rsa_shaped(1024, 1024); }),
         std::nullopt},
        {"P-256 with another key's public point", mismatched_p256, std::nullopt},
        {"brainpool", of([] { return ec_key("brainpoolP256r1"); }), std::nullopt},
        {"Ed25519", of(ed25519), std::nullopt},
        {"not a key",
         [] {
             return Bytes{1, 2, 3};
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = certs::key_from_pkcs8(c.pkcs8());
        if (!c.kind) {
            ASSERT_FALSE(key.ok());
            // One text for every refusal, whatever the cause.
            EXPECT_EQ(key.error(), certs::kKeyRefused);
            continue;
        }
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_EQ(key->kind(), *c.kind);
    }
}

// True only if the signature holds for the message under this key and digest. Both calls return 1
// for success and may return 0 or a negative number otherwise, so the result is compared with 1
// and not taken as a truth value.
bool verifies(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, const Bytes& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// An ECDSA signature varies in length. For P-256, r and s take up to 33 bytes each plus 2 of
// header, and the sequence adds 2: 2 * 35 + 2 = 72. For P-384 it is 2 * 51 + 2 = 104. The least is
// two one-byte numbers, 2 * 3 + 2 = 8. RSA 2048 always gives 256 bytes.
TEST(KeySign, SignaturesHaveTheirSchemesShape) {
    const Bytes msg = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    struct Case {
        PKey key;
        const EVP_MD* md;
        std::size_t min, max;
    };
    std::vector<Case> cases = {{p256(), EVP_sha256(), 8, 72},
                               {ec_key("P-384"), EVP_sha384(), 8, 104},
                               {rsa(2048), EVP_sha256(), 256, 256}};
    for (auto& c : cases) {
        // The key takes the way through PKCS#8, while the check below uses the original, so a key
        // changed on the way would show.
        auto key = certs::key_from_pkcs8(pkcs8(c.key.get()));
        ASSERT_TRUE(key.ok());
        auto sig = key->sign(msg);
        ASSERT_TRUE(sig.ok());
        EXPECT_GE(sig->size(), c.min);
        EXPECT_LE(sig->size(), c.max);
        if (key->kind() != certs::Key::Kind::rsa) {
            EXPECT_EQ((*sig)[0], 0x30);  // a DER sequence of r and s
        }
        // The digest goes with the key: SHA-384 for P-384, SHA-256 for the other two.
        EXPECT_TRUE(verifies(c.key.get(), c.md, msg, *sig));
    }
}

// OpenSSL refuses certificate names whose BMPString is not UCS-2, so the surrogate rules are
// seen on the conversion itself (which PDF text strings share).
TEST(Text, Utf16SurrogatesPairOrAreReplaced) {
    const std::string pair = utf16be(u"a\U0001D11E");
    // The length is given because the text holds zero bytes, which would end it early. A high half
    // is followed by "b" and a low half stands alone at the end: each becomes U+FFFD, and the "b"
    // must survive.
    const std::string lone = std::string("\x00\x61\xD8\x00\x00\x62\xDC\x00", 8);
    // Three bytes: one whole unit and half of another, which is dropped without a replacement
    // mark.
    const std::string odd = std::string("\x00\x61\x00", 3);
    auto conv = [](const std::string& b) {
        return certs::utf16be_text(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    };
    EXPECT_EQ(conv(pair), "a\xF0\x9D\x84\x9E");
    // The literal is split because "\xBDb" would be read as one longer hexadecimal escape.
    EXPECT_EQ(conv(lone),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(conv(odd), "a");
}

TEST(Text, Utf8StringsWithBadBytesAreReplaced) {
    ASN1_STRING* s = ASN1_STRING_type_new(V_ASN1_UTF8STRING);
    // ASN1_STRING_set takes the bytes unchecked, so broken UTF-8 gets in. C3 lacks its second byte
    // and gives one mark, the bracket after it stays, and each stray 80 gives a mark of its own.
    ASN1_STRING_set(s, "ok\xC3(\x80\x80", 6);
    EXPECT_EQ(certs::text(s), "ok\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD");
    ASN1_STRING_free(s);
}

}  // namespace
}  // namespace certs_test
