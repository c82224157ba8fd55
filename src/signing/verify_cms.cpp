// Checking one CMS signature: the structure taken apart by the program's DER reader, the
// digests and public-key checks done by OpenSSL.
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "signing/certs_detail.hpp"
#include "signing/cms.hpp"
#include "signing/verify.hpp"

namespace tavoombra::signing::verify {

namespace {

namespace der = signing::der;
namespace detail = certs::detail;
using Kind = CmsVerdict::Kind;

using namespace oid;

constexpr int kMinRsaBits = 2048;
constexpr int kMinOldRsaBits = 1024;
constexpr int kMaxRsaBits = 8192;

constexpr const char* kSha1Refused = "it uses SHA-1, which is no longer safe to rely on";
constexpr const char* kUnreadable = "its signature data cannot be read (";
constexpr const char* kNotCms = "its signature data is not a CMS signature";
constexpr const char* kNoSigner = "it names no signer";
constexpr const char* kNoCertificate = "the signer's certificate is not in the signature";
constexpr const char* kUnknownDigest = "it uses a digest Ombra does not know (";
constexpr const char* kNoDigest = "its signature names no message digest";
constexpr const char* kChanged = "the document was changed after it was signed";
constexpr const char* kUnknownKey = "it uses a kind of key or signature Ombra does not check yet";
constexpr const char* kNoMatch = "the signature does not match the signer's certificate";

struct Attribute {
    std::string type;
    std::vector<der::View> values;  // whole elements
};

struct SignerInfo {
    der::Element sid;
    std::string digest;  // dotted
    std::optional<std::vector<Attribute>> signed_attrs;
    std::vector<der::View> attr_elements;  // each attribute as written
    std::string signature_algorithm;
    der::View signature;
};

struct SignedData {
    std::vector<der::View> certificates;  // the plain X.509 ones
    std::vector<SignerInfo> signers;
};

std::string oid_of(const der::Element& e) { return der::dotted(e.content); }

// An AlgorithmIdentifier's identifier.
tavo::Result<std::string> algorithm(der::Reader& r, std::string_view what) {
    auto seq = r.next(der::kSequence, what);
    if (!seq) return seq.failure();
    der::Reader inside(seq->content);
    auto id = inside.next(der::kOid, what);
    if (!id) return id.failure();
    return oid_of(*id);
}

tavo::Result<std::vector<Attribute>> attributes(der::View content, std::vector<der::View>& whole) {
    std::vector<Attribute> out;
    der::Reader r(content);
    while (!r.empty()) {
        auto a = r.next(der::kSequence, "attribute");
        if (!a) return a.failure();
        whole.push_back(a->whole);
        der::Reader inside(a->content);
        auto type = inside.next(der::kOid, "attribute type");
        if (!type) return type.failure();
        auto set = inside.next(der::kSet, "attribute values");
        if (!set) return set.failure();
        Attribute attr{oid_of(*type), {}};
        der::Reader values(set->content);
        while (!values.empty()) {
            auto v = values.next();
            if (!v) return v.failure();
            attr.values.push_back(v->whole);
        }
        out.push_back(std::move(attr));
    }
    return out;
}

tavo::Result<SignerInfo> signer_info(der::View bytes) {
    der::Reader r(bytes);
    SignerInfo s;
    auto version = r.next(der::kInteger, "signer's version");
    if (!version) return version.failure();
    auto sid = r.next();
    if (!sid) return sid.failure();
    s.sid = *sid;
    auto digest = algorithm(r, "digest algorithm");
    if (!digest) return digest.failure();
    s.digest = *digest;
    if (r.peek() == der::kContext0) {
        auto attrs = r.next();
        if (!attrs) return attrs.failure();
        auto parsed = attributes(attrs->content, s.attr_elements);
        if (!parsed) return parsed.failure();
        s.signed_attrs = std::move(*parsed);
    }
    auto sig_alg = algorithm(r, "signature algorithm");
    if (!sig_alg) return sig_alg.failure();
    s.signature_algorithm = *sig_alg;
    auto value = r.next(der::kOctetString, "signature value");
    if (!value) return value.failure();
    s.signature = value->content;
    if (r.peek() == der::kContext1) {
        if (auto unsigned_attrs = r.next(); !unsigned_attrs) return unsigned_attrs.failure();
    }
    if (!r.empty()) return tavo::fail("extra bytes after a signer");
    return s;
}

tavo::Result<SignedData> signed_data(der::View content) {
    auto seq = der::whole(content, "signed data");
    if (!seq) return seq.failure();
    if (seq->tag != der::kSequence) return tavo::fail("the signed data is not a sequence");
    der::Reader r(seq->content);
    SignedData out;
    if (auto v = r.next(der::kInteger, "version"); !v) return v.failure();
    if (auto d = r.next(der::kSet, "digest algorithms"); !d) return d.failure();
    if (auto e = r.next(der::kSequence, "content description"); !e) return e.failure();
    if (r.peek() == der::kContext0) {
        auto certs = r.next();
        if (!certs) return certs.failure();
        der::Reader each(certs->content);
        while (!each.empty()) {
            auto c = each.next();
            if (!c) return c.failure();
            // Other certificate choices (attribute certificates and the like) are tagged.
            if (c->tag == der::kSequence) out.certificates.push_back(c->whole);
        }
    }
    if (r.peek() == der::kContext1) {
        if (auto crls = r.next(); !crls) return crls.failure();
    }
    auto infos = r.next(der::kSet, "signers");
    if (!infos) return infos.failure();
    if (!r.empty()) return tavo::fail("extra bytes after the signed data");
    der::Reader each(infos->content);
    while (!each.empty()) {
        auto one = each.next(der::kSequence, "signer");
        if (!one) return one.failure();
        auto s = signer_info(one->content);
        if (!s) return s.failure();
        out.signers.push_back(std::move(*s));
    }
    return out;
}

bool same(der::View a, der::View b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool ends_with(der::View whole, der::View tail) {
    return tail.size() <= whole.size() &&
           std::equal(tail.begin(), tail.end(), whole.end() - static_cast<long>(tail.size()));
}

bool names_certificate(const der::Element& sid, der::View certificate, X509* parsed) {
    if (sid.tag == der::kSequence) {
        der::Reader r(sid.content);
        auto issuer = r.next(der::kSequence, "issuer");
        auto serial = issuer ? r.next(der::kInteger, "serial") : issuer;
        auto parts = der::cert_parts(certificate);
        if (!issuer || !serial || !parts) return false;
        auto serial_content = der::whole(parts->serial, "serial");
        return serial_content && same(issuer->whole, parts->issuer) &&
               same(serial->content, serial_content->content);
    }
    if (sid.tag == der::kContext0Primitive) {
        int at = X509_get_ext_by_NID(parsed, NID_subject_key_identifier, -1);
        if (at < 0) return false;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(parsed, at));
        der::View v(ASN1_STRING_get0_data(value),
                    static_cast<std::size_t>(ASN1_STRING_length(value)));
        return ends_with(v, sid.content);
    }
    return false;
}

const EVP_MD* digest_named(const std::string& oid) {
    if (oid == kSha256) return EVP_sha256();
    if (oid == kSha384) return EVP_sha384();
    if (oid == kSha512) return EVP_sha512();
    return nullptr;
}

struct Candidate {
    const EVP_MD* md;
    bool pss;
};

std::vector<Candidate> ec_candidates(EVP_PKEY* key, const std::string& sig_alg) {
    char curve[64] = {};
    size_t length = 0;
    // A key without a named curve (explicit parameters) has no candidates.
    const bool named = EVP_PKEY_get_group_name(key, curve, sizeof curve, &length) == 1;
    ERR_clear_error();
    const std::string name = named ? std::string(curve, length) : std::string();
    if (name != "prime256v1" && name != "secp384r1") return {};
    if (sig_alg == kEcdsaSha256) return {{EVP_sha256(), false}};
    if (sig_alg == kEcdsaSha384) return {{EVP_sha384(), false}};
    return {};
}

std::vector<Candidate> rsa_candidates(EVP_PKEY* key, const std::string& sig_alg,
                                      const std::string& digest) {
    const int bits = EVP_PKEY_get_bits(key);
    const EVP_MD* md = digest_named(digest);
    if (!md) return {};
    std::vector<Candidate> out;
    const bool modern = bits >= kMinRsaBits && bits <= kMaxRsaBits;
    if (sig_alg == kRsaPss) {
        if (modern) out.push_back({md, true});
        return out;
    }
    if (sig_alg == kRsaEncryption || sig_alg == kSha256WithRsa || sig_alg == kSha384WithRsa ||
        sig_alg == kSha512WithRsa) {
        if (modern) out.push_back({md, false});
        const bool old_allowed = digest == kSha256 || digest == kSha512;
        if (old_allowed && bits >= kMinOldRsaBits && bits <= kMaxRsaBits)
            out.push_back({md, false});
    }
    return out;
}

bool verifies(EVP_PKEY* key, const Candidate& c, std::span<const der::View> message,
              der::View signature) {
    detail::MdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, c.md, nullptr, key) == 1;
    if (ok && c.pss) {
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, c.md) == 1;
    }
    for (der::View piece : message)
        ok = ok && EVP_DigestVerifyUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    ok = ok && EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) == 1;
    ERR_clear_error();
    return ok;
}

CmsVerdict verdict(Kind kind, std::string problem, std::optional<Bytes> certificate = {}) {
    return CmsVerdict{kind, std::move(problem), std::move(certificate)};
}

// The DER of the signed attributes as a SET OF, the form the signature covers.
Bytes attributes_set(const SignerInfo& s) {
    std::vector<Bytes> elements;
    for (der::View a : s.attr_elements) elements.emplace_back(a.begin(), a.end());
    return der::set_of(std::move(elements));
}

// ContentInfo: its content type and the [0] holding the content.
tavo::Result<std::pair<der::Element, der::Element>> content_info(View bytes) {
    auto info = der::whole(bytes, "content information");
    if (!info) return info.failure();
    if (info->tag != der::kSequence) return tavo::fail("the content information is not a sequence");
    der::Reader r(info->content);
    auto type = r.next(der::kOid, "content type");
    if (!type) return type.failure();
    auto content = r.next(der::kContext0, "content");
    if (!content) return content.failure();
    if (!r.empty()) return tavo::fail("extra bytes after the content");
    return std::pair(*type, *content);
}

class Ranges : public SignedBytes {
public:
    explicit Ranges(std::array<View, 2> ranges) : ranges_(ranges) {}
    Bytes digest(const EVP_MD* md) override {
        detail::MdCtx ctx(EVP_MD_CTX_new());
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
        for (View r : ranges_) ok = ok && EVP_DigestUpdate(ctx.get(), r.data(), r.size()) == 1;
        ok = ok && EVP_DigestFinal_ex(ctx.get(), out, &n) == 1;
        return ok ? Bytes(out, out + n) : Bytes();
    }
    std::array<View, 2> ranges() const override { return ranges_; }

private:
    std::array<View, 2> ranges_;
};

}  // namespace

CmsVerdict check_cms(View der_bytes, std::array<View, 2> ranges) {
    Ranges r(ranges);
    return check_cms(der_bytes, r);
}

CmsVerdict check_cms(View der_bytes, SignedBytes& signed_bytes) {
    auto info = content_info(der_bytes);
    if (!info) return verdict(Kind::unchecked, kUnreadable + info.error() + ")");
    const auto& [type, content] = *info;
    if (oid_of(type) != kIdSignedData) return verdict(Kind::unchecked, kNotCms);
    auto data = signed_data(content.content);
    if (!data) return verdict(Kind::unchecked, kUnreadable + data.error() + ")");
    if (data->signers.empty()) return verdict(Kind::unchecked, kNoSigner);
    const SignerInfo& s = data->signers.front();

    detail::Cert cert;
    for (der::View c : data->certificates) {
        detail::Cert parsed = detail::parse_cert(Bytes(c.begin(), c.end()));
        ERR_clear_error();
        if (parsed && names_certificate(s.sid, c, parsed.get())) {
            cert = std::move(parsed);
            break;
        }
    }
    if (!cert) return verdict(Kind::unchecked, kNoCertificate);
    const Bytes cert_der = detail::cert_der(cert.get());

    if (s.digest == kSha1) return verdict(Kind::unchecked, kSha1Refused, cert_der);
    const EVP_MD* md = digest_named(s.digest);
    if (!md) return verdict(Kind::unchecked, kUnknownDigest + s.digest + ")", cert_der);
    const Bytes digest = signed_bytes.digest(md);

    Bytes attrs;
    std::vector<View> message;
    if (s.signed_attrs) {
        auto it = std::find_if(s.signed_attrs->begin(), s.signed_attrs->end(),
                               [](const Attribute& a) { return a.type == kMessageDigest; });
        std::optional<der::Element> value;
        if (it != s.signed_attrs->end() && !it->values.empty()) {
            auto v = der::whole(it->values.front(), "message digest");
            if (v && v->tag == der::kOctetString) value = *v;
        }
        if (!value) return verdict(Kind::unchecked, kNoDigest, cert_der);
        if (!same(value->content, digest)) return verdict(Kind::mismatch, kChanged, cert_der);
        attrs = attributes_set(s);
        message.push_back(attrs);
    } else {
        auto both = signed_bytes.ranges();
        message.assign(both.begin(), both.end());
    }

    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    ERR_clear_error();
    std::vector<Candidate> candidates;
    if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        candidates = ec_candidates(key, s.signature_algorithm);
    } else if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        if (s.signature_algorithm == kSha1WithRsa)
            return verdict(Kind::unchecked, kSha1Refused, cert_der);
        candidates = rsa_candidates(key, s.signature_algorithm, s.digest);
    }
    if (candidates.empty()) return verdict(Kind::unchecked, kUnknownKey, cert_der);
    for (const Candidate& c : candidates)
        if (verifies(key, c, message, s.signature)) return verdict(Kind::verified, "", cert_der);
    return verdict(Kind::mismatch, kNoMatch, cert_der);
}

std::optional<View> der_prefix(View bytes) {
    if (bytes.size() < 2 || bytes[0] != der::kSequence) return std::nullopt;
    std::size_t length = bytes[1];
    std::size_t header = 2;
    if (length == 0x80) {
        // BER's indefinite length (NSS writes it): the element ends at its end mark.
        auto e = der::Reader(bytes).next();
        if (!e) return std::nullopt;
        return e->whole;
    }
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count > 4 || bytes.size() < 2 + count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[2 + i];
        header += count;
    }
    if (length > bytes.size() - header) return std::nullopt;
    return bytes.first(header + length);
}

}  // namespace tavoombra::signing::verify
