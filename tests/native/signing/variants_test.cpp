// The checker on CMS structures a strict validator refuses, made from a real signature the
// program made: a swapped certificate, the content type and the signing certificate dropped,
// given twice or altered, algorithm protection that disagrees, two signers; and on valid ones
// it once refused: attributes written out of DER order and RSA-PSS with parameters of its own.
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>

#include "signing/certs_detail.hpp"
#include "signing/cms.hpp"
#include "support.hpp"

namespace signing_test {
namespace {

namespace der = tavoombra::signing::der;
namespace oid = tavoombra::signing::oid;
namespace detail = tavoombra::signing::certs::detail;

constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
// The first version of the signing-certificate attribute. It has no field for a hash algorithm,
// because its certificate hash is SHA-1 by definition.
constexpr const char* kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
constexpr const char* kAlgorithmProtection = "1.2.840.113549.1.9.52";
constexpr const char* kMgf1 = "1.2.840.113549.1.1.8";

// Splits the content of a constructed element into its direct children. The input has to be
// well-formed DER, since each result of next is used directly; empty content gives no children.
std::vector<der::Element> children(der::View content) {
    std::vector<der::Element> out;
    der::Reader r(content);
    while (!r.empty()) out.push_back(*r.next());
    return out;
}

// Copies the element with its tag and length, so the piece outlives the buffer it was parsed from
// and can be put into another structure as it stands.
Bytes whole(const der::Element& e) { return Bytes(e.whole.begin(), e.whole.end()); }

// An attribute is a type and a SET of values; an empty list gives the empty SET that one of the
// rows needs.
Bytes attribute(const char* type, std::vector<Bytes> values) {
    return der::sequence({der::oid(type), der::set_of(std::move(values))});
}

Bytes digest(const EVP_MD* md, der::View data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return Bytes(out, out + n);
}

// A certificate for `key` named `subject`, issued by `issuer` and signed with `issuer_key`.
Bytes issued(EVP_PKEY* key, const std::string& subject, const std::string& issuer,
             EVP_PKEY* issuer_key) {
    X509* x = X509_new();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x4d41);
    auto name = [](const std::string& cn) {
        X509_NAME* n = X509_NAME_new();
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
        return n;
    };
    X509_NAME* s = name(subject);
    X509_NAME* i = name(issuer);
    X509_set_subject_name(x, s);
    X509_set_issuer_name(x, i);
    X509_NAME_free(s);
    X509_NAME_free(i);
    ASN1_TIME_set(X509_getm_notBefore(x), 1'700'000'000);
    ASN1_TIME_set(X509_getm_notAfter(x), 1'900'000'000);
    X509_set_pubkey(x, key);
    // Signing comes last because it covers everything set above. It uses the issuer's key, while
    // the certificate carries the subject's.
    X509_sign(x, issuer_key, EVP_sha256());
    Bytes out = detail::cert_der(x);
    X509_free(x);
    return out;
}

// A signature taken apart into what a signer decides, to be put together again with changes.
struct Made {
    Bytes digest_algorithm;
    Bytes encapsulated;  // the EncapsulatedContentInfo
    std::vector<Bytes> certificates;
    Bytes sid;
    std::vector<Bytes> attributes;  // in the order they are written
    bool written_sorted = true;     // written in DER order
    bool signs_sorted = true;       // the signature covers them in DER order
    Bytes signature_algorithm;
    // Signs the attribute set (universal SET tag) with the identity's key.
    std::function<Bytes(const Bytes&)> sign;
    int signers = 1;

    // Rebuilds the CMS from the pieces and signs afresh, so a row that alters an attribute still
    // carries a signature over the altered set and tests the change itself. With two signers the
    // same signer entry is written twice.
    Bytes encode() const {
        const Bytes written =
            written_sorted ? der::set_of(attributes) : der::constructed(der::kSet, attributes);
        const Bytes signature = sign(signs_sorted ? der::set_of(attributes) : written);
        Bytes attrs = written;
        // CMS signs the attributes under the universal SET tag but writes them under [0]. Only
        // this first byte differs, so length and content stay as signed; swapping it before
        // signing would sign the wrong bytes.
        attrs.front() = der::kContext0;
        std::vector<Bytes> infos;
        for (int i = 0; i < signers; ++i)
            infos.push_back(der::sequence({der::small_integer(1), sid, digest_algorithm, attrs,
                                           signature_algorithm, der::octet_string(signature)}));
        Bytes signed_data = der::sequence({der::small_integer(1), der::set_of({digest_algorithm}),
                                           encapsulated, der::set_of(certificates, der::kContext0),
                                           der::constructed(der::kSet, infos)});
        return der::sequence(
            {der::oid(oid::kIdSignedData), der::constructed(der::kContext0, {signed_data})});
    }
};

// The signature the program makes over `signed_bytes`, taken apart.
Made taken_apart(const Identity& id, const Bytes& signed_bytes) {
    const Bytes cms = *pades::cms(digest(EVP_sha256(), signed_bytes), id.signer());
    // The indexes follow the CMS layout. In data, 2 is the encapsulated content, 3 the
    // certificates and 4 the signers; in signer, 1 is the signer id, 2 the digest algorithm, 3 the
    // attributes and 4 the signature algorithm. Certificates have to be present and revocation
    // lists absent, or the signers would not be at 4. The old signature, at 5, is not kept because
    // encode makes a new one.
    auto info = children(der::whole(cms, "cms")->content);
    auto data = children(children(info.at(1).content).at(0).content);
    auto signer = children(children(data.at(4).content).at(0).content);
    Made m;
    m.digest_algorithm = whole(signer.at(2));
    m.encapsulated = whole(data.at(2));
    for (const auto& c : children(data.at(3).content)) m.certificates.push_back(whole(c));
    m.sid = whole(signer.at(1));
    for (const auto& a : children(signer.at(3).content)) m.attributes.push_back(whole(a));
    m.signature_algorithm = whole(signer.at(4));
    const certs::Key key = id.signer().key;
    // The key is captured by value, so the closure stays usable after this function's locals are
    // gone and in copies of the Made.
    m.sign = [key](const Bytes& message) { return *key.sign(message); };
    return m;
}

std::string type_of(const Bytes& attr) {
    return der::dotted(children(der::whole(attr, "attribute")->content).at(0).content);
}

// The attributes with the one of `type` replaced by `with` (left out when `with` is empty).
std::vector<Bytes> replaced(std::vector<Bytes> attrs, const char* type, std::vector<Bytes> with) {
    // The type has to be present, since the position found goes straight to erase. New entries
    // take the old place, which matters only when the attributes are written unsorted.
    auto at = std::find_if(attrs.begin(), attrs.end(),
                           [type](const Bytes& a) { return type_of(a) == type; });
    const auto pos = attrs.erase(at);
    attrs.insert(pos, with.begin(), with.end());
    return attrs;
}

// Bytes signed with RSA-PSS: hash SHA-256, MGF1 with `mgf`, a salt of `salt` bytes.
Bytes pss_signed(EVP_PKEY* key, const Bytes& message, const EVP_MD* mgf, int salt) {
    // pctx belongs to ctx and is freed with it, so it gets no release of its own.
    detail::MdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t n = 0;
    if (EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, mgf) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, message.data(), message.size()) != 1)
        throw std::runtime_error("pss");
    Bytes out(n);
    if (EVP_DigestSign(ctx.get(), out.data(), &n, message.data(), message.size()) != 1)
        throw std::runtime_error("pss");
    out.resize(n);
    return out;
}

// Writes the PSS parameters as [0] hash, [1] mask generation with its own hash and [2] salt
// length. Nothing ties them to what pss_signed did, which lets a row name a salt of 32 over a
// signature made with 77.
Bytes pss_algorithm(const char* mgf, unsigned salt) {
    return der::sequence(
        {der::oid(oid::kRsaPss),
         der::sequence({der::tlv(der::kContext0, der::sequence({der::oid(oid::kSha256)})),
                        der::tlv(der::kContext1,
                                 der::sequence({der::oid(kMgf1), der::sequence({der::oid(mgf)})})),
                        der::tlv(0xA2, der::small_integer(salt))})});
}

// Holds one PDF with an unfilled gap and the bytes its signature covers. The gap lies outside
// those bytes, so a CMS made over signed_bytes can be spliced in without changing the digest it
// was made from.
class Variants : public ::testing::Test {
protected:
    certs_test::TempDir dir;
    const Bytes pdf = unsigned_document();
    const Bytes signed_bytes = signed_part(pdf);

    // Throws unless the check finds exactly one signature, so a row's expectations are compared
    // with the CMS just spliced in.
    verify::Status judged(const Bytes& cms) {
        auto all = verify::check(splice(pdf, cms), {});
        if (!all || all->size() != 1) throw std::runtime_error("not one signature");
        return all->front();
    }
};

// Each row changes a taken-apart signature, which is then encoded, spliced in and checked against
// the expected verdict, problem text and signer. "unknown" is the verdict for the unaltered
// signature and for the variants that must be accepted, and its problem is empty. "invalid" goes
// with a broken rule or a mismatch, "cannot" with something the checker could not read or does not
// know.
TEST_F(Variants, RefusesWhatAStrictValidatorRefuses) {
    const Identity ann = identity(KeyKind::p256, dir.path(), "Ann Signer");
    const Identity rosa = identity(KeyKind::rsa2048, dir.path(), "Rosa RSA");
    const Made made = taken_apart(ann, signed_bytes);
    const Made made_rsa = taken_apart(rosa, signed_bytes);
    const Bytes content_type = attribute(oid::kContentType, {der::oid(oid::kIdData)});
    // Holds the right digest, so adding it a second time tests the repetition and not a mismatch.
    const Bytes message_digest =
        attribute(oid::kMessageDigest, {der::octet_string(digest(EVP_sha256(), signed_bytes))});
    const Bytes signing_cert = *pades::signing_certificate_v2(ann.cert);
    const auto parts = *der::cert_parts(ann.cert);
    const Bytes issuer(parts.issuer.begin(), parts.issuer.end());
    const Bytes serial(parts.serial.begin(), parts.serial.end());
    // ESSCertIDv2 with a named hash and, when given, IssuerSerial.
    auto cert_v2 = [&](const EVP_MD* md, const char* md_oid, const Bytes& cert,
                       std::optional<Bytes> with_serial) {
        // md and md_oid are separate so that a row can hash with one digest and name another.
        std::vector<Bytes> id = {der::sequence({der::oid(md_oid)}),
                                 der::octet_string(digest(md, cert))};
        // IssuerSerial wraps the issuer as a GeneralName, whose directory name choice has the tag
        // [4], 0xA4. The serial follows as a complete element of its own.
        if (with_serial)
            id.push_back(der::sequence({der::sequence({der::tlv(0xA4, issuer)}), *with_serial}));
        return attribute(oid::kSigningCertificateV2,
                         {der::sequence({der::sequence({der::sequence(id)})})});
    };
    const Bytes cert_v1 = attribute(
        kSigningCertificate,
        {der::sequence(
            {der::sequence({der::sequence({der::octet_string(digest(EVP_sha1(), ann.cert))})})})});
    auto protection = [&](const Bytes& digest_alg, const Bytes& sig_alg) {
        // The signature algorithm is tagged [1] implicitly, so that tag replaces its SEQUENCE tag:
        // the algorithm is opened and its children are written again under [1].
        auto sig = children(der::whole(sig_alg, "algorithm")->content);
        std::vector<Bytes> inner;
        for (const auto& e : sig) inner.push_back(whole(e));
        return attribute(kAlgorithmProtection,
                         {der::sequence({digest_alg, der::constructed(der::kContext1, inner)})});
    };
    const Bytes sha256 = der::sequence({der::oid(oid::kSha256)});
    // The same algorithm with NULL parameters where sha256 has none. The agreeing row uses this
    // spelling and has to be accepted.
    const Bytes sha256_null = der::sequence({der::oid(oid::kSha256), der::null()});
    const Bytes ecdsa256 = der::sequence({der::oid(oid::kEcdsaSha256)});
    const Bytes time = der::tlv(0x17, bytes("260307090500Z"));

    // "Mallory Director": the signer's public key in a certificate of an attacker's own root.
    const PKey root = key(KeyKind::p384);
    // It holds Ann's public key, so her signature verifies under this certificate as well. What
    // tells the two apart is the signing-certificate attribute, which carries the hash of her own.
    const Bytes mallory = issued(ann.key.get(), "Mallory Director", "Mallory Root", root.get());
    const auto mallory_parts = *der::cert_parts(mallory);

    // Rosa's signature with RSA-PSS (SHA-256, MGF1-SHA-512, a salt of 77 bytes), under `algorithm`.
    auto pss = [&rosa](Bytes algorithm) {
        return [&rosa, algorithm](Made& m) {
            m.signature_algorithm = algorithm;
            m.sign = [&rosa](const Bytes& msg) {
                return pss_signed(rosa.key.get(), msg, EVP_sha512(), 77);
            };
        };
    };

    const std::string unreadable = "its signed attributes cannot be read (";
    const std::string other_certificate =
        "the signature names a certificate the signer did not sign with";
    const std::string other_algorithms =
        "the algorithms its signed attributes name are not the ones it was made with";
    const struct Row {
        const char* name;
        std::function<void(Made&)> change;
        const char* status;
        std::string problem;
        // The name the checker should report. With two signers that is Outside Signer, the /Name
        // that unsigned_document writes into the signature dictionary.
        std::string signer = "Ann Signer";
        const Made* from = nullptr;  // made by Ann when not given
    } rows[] = {
        {"as made", [](Made&) {}, "unknown", ""},
        {"the signer's key in another certificate, named by the signer id",
         [&](Made& m) {
             // Ann's certificate stays in the set, but the signer id now names the added one by
             // issuer and serial. The checker reports that one as the signer, and Ann's signed
             // attribute contradicts it.
             m.certificates.push_back(mallory);
             m.sid =
                 der::sequence({Bytes(mallory_parts.issuer.begin(), mallory_parts.issuer.end()),
                                Bytes(mallory_parts.serial.begin(), mallory_parts.serial.end())});
         },
         "invalid", other_certificate, "Mallory Director"},
        {"no content type",
         [&](Made& m) { m.attributes = replaced(m.attributes, oid::kContentType, {}); }, "invalid",
         "its signed attributes name no content type"},
        {"no message digest",
         [&](Made& m) { m.attributes = replaced(m.attributes, oid::kMessageDigest, {}); },
         "invalid", "its signed attributes name no message digest"},
        {"a message digest without a value",
         [&](Made& m) {
             m.attributes = replaced(m.attributes, oid::kMessageDigest,
                                     {attribute(oid::kMessageDigest, {})});
         },
         "invalid", "its signed attributes give the message digest no value"},
        {"a message digest that is not an octet string",
         [&](Made& m) {
             m.attributes = replaced(m.attributes, oid::kMessageDigest,
                                     {attribute(oid::kMessageDigest, {der::null()})});
         },
         "cannot", "its signature names no message digest"},
        {"the content type twice", [&](Made& m) { m.attributes.push_back(content_type); }, "invalid",
         "its signed attributes give the content type more than once"},
        {"the content type with two values",
         [&](Made& m) {
             // One attribute with two values must give the same problem as two attributes with one
             // value each.
             m.attributes =
                 replaced(m.attributes, oid::kContentType,
                          {attribute(oid::kContentType,
                                     {der::oid(oid::kIdData), der::oid(oid::kIdSignedData)})});
         },
         "invalid", "its signed attributes give the content type more than once"},
        {"a content type other than the content's",
         [&](Made& m) {
             // The signature covers the changed type, so what is left to find is the conflict with
             // the encapsulated content.
             m.attributes =
                 replaced(m.attributes, oid::kContentType,
                          {attribute(oid::kContentType, {der::oid(oid::kIdSignedData)})});
         },
         "invalid", "the content type it signed is not the one it carries"},
        {"a content type that is not an identifier",
         [&](Made& m) {
             m.attributes = replaced(m.attributes, oid::kContentType,
                                     {attribute(oid::kContentType, {der::null()})});
         },
         "cannot", unreadable + "the content type is not an object identifier)"},
        {"the message digest twice", [&](Made& m) { m.attributes.push_back(message_digest); },
         "invalid", "its signed attributes give the message digest more than once"},
        {"a signing time with two values",
         [&](Made& m) {
             m.attributes.push_back(attribute(kSigningTime, {time, time}));
         },
         "invalid", "its signed attributes give the signing time more than once"},
        {"the signing certificate twice", [&](Made& m) { m.attributes.push_back(signing_cert); },
         "invalid", "its signed attributes give the signing certificate more than once"},
        {"a signing certificate that names no certificate",
         [&](Made& m) {
             // The inner sequence is the list of certificate ids, present but empty. In the next
             // row the list itself is absent, so reading stops earlier and with another message.
             m.attributes = replaced(
                 m.attributes, oid::kSigningCertificateV2,
                 {attribute(oid::kSigningCertificateV2, {der::sequence({der::sequence({})})})});
         },
         "cannot", unreadable + "the signing certificate names no certificate)"},
        {"a signing certificate cut short",
         [&](Made& m) {
             m.attributes = replaced(m.attributes, oid::kSigningCertificateV2,
                                     {attribute(oid::kSigningCertificateV2, {der::sequence({})})});
         },
         "cannot", unreadable + "the data ends inside an element)"},
        {"a signing certificate naming another certificate",
         [&](Made& m) {
             m.attributes = replaced(m.attributes, oid::kSigningCertificateV2,
                                     {cert_v2(EVP_sha256(), oid::kSha256, mallory, std::nullopt)});
         },
         "invalid", other_certificate},
        {"a signing certificate by SHA-512 with its issuer and serial",
         [&](Made& m) {
             m.attributes = replaced(m.attributes, oid::kSigningCertificateV2,
                                     {cert_v2(EVP_sha512(), oid::kSha512, ann.cert, serial)});
         },
         "unknown", ""},
        {"a signing certificate with another serial",
         [&](Made& m) {
             // The hash is that of Ann's certificate, so the serial 7 alone has to cause the
             // refusal.
             m.attributes =
                 replaced(m.attributes, oid::kSigningCertificateV2,
                          {cert_v2(EVP_sha512(), oid::kSha512, ann.cert, der::small_integer(7))});
         },
         "invalid", other_certificate},
        {"a signing certificate by a digest Ombra does not know",
         [&](Made& m) {
             m.attributes = replaced(m.attributes, oid::kSigningCertificateV2,
                                     {cert_v2(EVP_sha256(), "1.2.3.4", ann.cert, std::nullopt)});
         },
         "cannot", "it uses a digest Ombra does not know (1.2.3.4)"},
        {"the first signing certificate attribute beside the second",
         [&](Made& m) { m.attributes.push_back(cert_v1); }, "unknown", ""},
        {"the first signing certificate attribute naming another certificate",
         [&](Made& m) {
             // The second-version attribute still names Ann's certificate, so the refusal shows
             // that the first version is checked beside it.
             m.attributes.push_back(attribute(
                 kSigningCertificate, {der::sequence({der::sequence({der::sequence(
                                          {der::octet_string(digest(EVP_sha1(), mallory))})})})}));
         },
         "invalid", other_certificate},
        {"algorithm protection that agrees",
         [&](Made& m) { m.attributes.push_back(protection(sha256_null, ecdsa256)); }, "unknown",
         ""},
        {"algorithm protection naming another digest",
         [&](Made& m) {
             m.attributes.push_back(protection(der::sequence({der::oid(oid::kSha512)}), ecdsa256));
         },
         "invalid", other_algorithms},
        {"algorithm protection naming another signature algorithm",
         [&](Made& m) {
             m.attributes.push_back(
                 protection(sha256, der::sequence({der::oid(oid::kEcdsaSha384)})));
         },
         "invalid", other_algorithms},
        {"algorithm protection without a signature algorithm",
         [&](Made& m) {
             m.attributes.push_back(attribute(kAlgorithmProtection, {der::sequence({sha256})}));
         },
         "cannot", unreadable + "the algorithm protection names no signature algorithm)"},
        {"two signers", [](Made& m) { m.signers = 2; }, "invalid", "it names more than one signer",
         "Outside Signer"},
        {"attributes out of DER order, signed as written",
         [](Made& m) {
             // Sorting through reverse iterators leaves the attributes in descending order, the
             // opposite of DER's.
             std::sort(m.attributes.rbegin(), m.attributes.rend());
             m.written_sorted = m.signs_sorted = false;
         },
         "unknown", ""},
        {"attributes out of DER order, signed in DER order",
         [](Made& m) {
             // Here the written order and the signed order differ, so the checker has to sort the
             // attributes again before it verifies.
             std::sort(m.attributes.rbegin(), m.attributes.rend());
             m.written_sorted = false;
         },
         "unknown", ""},
        {"RSA-PSS with MGF1-SHA-512 and a salt of 77 bytes", pss(pss_algorithm(oid::kSha512, 77)),
         "unknown", "", "Rosa RSA", &made_rsa},
        {"RSA-PSS whose parameters name another salt", pss(pss_algorithm(oid::kSha512, 32)),
         "invalid", "the signature does not match the signer's certificate", "Rosa RSA", &made_rsa},
        {"RSA-PSS without parameters", pss(der::sequence({der::oid(oid::kRsaPss)})), "cannot",
         "its RSA-PSS parameters cannot be read", "Rosa RSA", &made_rsa},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Made m = row.from ? *row.from : made;
        row.change(m);
        const Bytes cms = m.encode();
        const verify::Status s = judged(cms);
        EXPECT_EQ(s.status, row.status) << s.problem;
        EXPECT_EQ(s.problem, row.problem);
        EXPECT_EQ(s.signer, row.signer);
        // openssl, which hashes the attributes as written, takes what the checker takes where
        // they were signed as written.
        if (std::string(row.status) == "unknown" && m.signs_sorted == m.written_sorted) {
            // Of the accepted rows just one is left out, the one signed in DER order but written
            // in another.
            EXPECT_TRUE(openssl_verifies(cms, signed_bytes, dir.path()));
        }
    }
}

}  // namespace
}  // namespace signing_test
