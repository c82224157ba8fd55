// Checking one CMS signature: the structure taken apart by the program's DER reader, the
// digests and public-key checks done by OpenSSL.
#include "signing/verify_cms.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "signing/certs_detail.hpp"

namespace tavoombra::signing::verify {

namespace {

namespace detail = certs::detail;
using Kind = CmsVerdict::Kind;
using cms::Algorithm;
using cms::Attribute;
using cms::Refused;
using cms::SignerInfo;

using namespace cms::oid;

constexpr int kMinRsaBits = 2048;
// The lower floor rsa_candidates grants to PKCS #1 v1.5 signatures over SHA-256 or SHA-512;
// RSA-PSS and SHA-384 need kMinRsaBits.
constexpr int kMinOldRsaBits = 1024;
constexpr int kMaxRsaBits = 8192;
// A salt longer than the largest key's encoded message could not be real.
constexpr std::size_t kMaxSaltBytes = kMaxRsaBits / 8;
// Applies when the parameters leave the salt length out.
constexpr int kPssDefaultSalt = 20;

using cms::kSha1Refused;
using cms::kUnknownDigest;
constexpr const char* kUnreadable = "its signature data cannot be read (";
constexpr const char* kNotCms = "its signature data is not a CMS signature";
constexpr const char* kNoSigner = "it names no signer";
constexpr const char* kSeveralSigners = "it names more than one signer";
constexpr const char* kNoCertificate = "the signer's certificate is not in the signature";
constexpr const char* kChanged = "the document was changed after it was signed";
constexpr const char* kOtherContent = "the content type it signed is not the one it carries";
constexpr const char* kOtherCertificate =
    "the signature names a certificate the signer did not sign with";
constexpr const char* kOtherAlgorithms =
    "the algorithms its signed attributes name are not the ones it was made with";
constexpr const char* kUnknownKey = "it uses a kind of key or signature Ombra does not check yet";
constexpr const char* kPssUnreadable = "its RSA-PSS parameters cannot be read";
constexpr const char* kNoMatch = "the signature does not match the signer's certificate";

struct SignedData {
    std::string content_type;             // eContentType, dotted
    std::vector<der::View> certificates;  // the plain X.509 ones
    std::vector<SignerInfo> signers;
};

// An AlgorithmIdentifier read from the reader.
tavo::Result<Algorithm> algorithm(der::Reader& r, std::string_view what) {
    auto seq = r.next(der::kSequence, what);
    if (!seq) return seq.failure();
    return cms::algorithm_in(seq->content, what);
}

tavo::Result<std::vector<Attribute>> attributes(der::View content, std::vector<der::View>& whole) {
    // Gives two results: the parsed attributes, and in `whole` each attribute's complete encoding
    // in the order written, which attribute_messages needs to sort them again.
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
        Attribute attr{der::dotted(type->content), {}};
        der::Reader values(set->content);
        while (!values.empty()) {
            auto v = values.next();
            if (!v) return v.failure();
            // Values keep their tag and length, because read_signed opens each one as an element
            // and checks its type there.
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
    // Kept unread, since the signer can be named in two ways; names_certificate tells them apart
    // by the tag.
    s.sid = *sid;
    auto digest = algorithm(r, "digest algorithm");
    if (!digest) return digest.failure();
    s.digest = *digest;
    // Without this field signed_attrs stays unset, and check_cms takes the signature to cover the
    // document's bytes directly. An empty [0] still sets it, and read_signed then refuses it for
    // naming no message digest.
    if (r.peek() == der::kContext0) {
        auto attrs = r.next();
        if (!attrs) return attrs.failure();
        // The whole element is kept beside the parsed attributes because the signature covers its
        // encoding, not its meaning.
        s.attrs = *attrs;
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
    // The unsigned attributes are stepped over: the signature does not cover them, and nothing in
    // the verdict rests on them.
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
    // The version and the set of digest algorithms are read only to get past them. The algorithm
    // that counts is the one the signer's own entry names.
    if (auto v = r.next(der::kInteger, "version"); !v) return v.failure();
    if (auto d = r.next(der::kSet, "digest algorithms"); !d) return d.failure();
    auto encapsulated = r.next(der::kSequence, "content description");
    if (!encapsulated) return encapsulated.failure();
    auto type = der::Reader(encapsulated->content).next(der::kOid, "content's type");
    if (!type) return type.failure();
    out.content_type = der::dotted(type->content);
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
    // Revocation lists are optional and are not used here, but they must be read past to reach the
    // signers.
    if (r.peek() == der::kContext1) {
        if (auto crls = r.next(); !crls) return crls.failure();
    }
    auto infos = r.next(der::kSet, "signers");
    if (!infos) return infos.failure();
    if (!r.empty()) return tavo::fail("extra bytes after the signed data");
    der::Reader each(infos->content);
    // One signer that cannot be read fails the whole structure, so the count check_cms tests is
    // the full count.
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
    // The size test comes first: without it the start of the comparison would lie before the
    // beginning of `whole`.
    return tail.size() <= whole.size() &&
           std::equal(tail.begin(), tail.end(), whole.end() - static_cast<long>(tail.size()));
}

// Handles both forms of signer identifier, issuer with serial and subject key identifier; any
// other tag matches no certificate.
bool names_certificate(const der::Element& sid, der::View certificate, X509* parsed) {
    if (sid.tag == der::kSequence) {
        der::Reader r(sid.content);
        auto issuer = r.next(der::kSequence, "issuer");
        // A failed issuer is handed on as the serial's result, so the reader is not used again and
        // the one test below covers both reads.
        auto serial = issuer ? r.next(der::kInteger, "serial") : issuer;
        auto parts = der::cert_parts(certificate);
        if (!issuer || !serial || !parts) return false;
        auto serial_content = der::whole(parts->serial, "serial");
        // The issuer is compared byte for byte, tag and length included, and the serial by
        // content. An issuer spelled differently from the certificate's does not match here,
        // unlike in cms::names.
        return serial_content && same(issuer->whole, parts->issuer) &&
               same(serial->content, serial_content->content);
    }
    if (sid.tag == der::kContext0Primitive) {
        // The search starts at -1, before the first extension, and a negative result means the
        // certificate has no such extension.
        int at = X509_get_ext_by_NID(parsed, NID_subject_key_identifier, -1);
        if (at < 0) return false;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(parsed, at));
        der::View v(ASN1_STRING_get0_data(value),
                    static_cast<std::size_t>(ASN1_STRING_length(value)));
        // The extension's data is itself an encoded OCTET STRING, while the identifier in the
        // signature is bare. A 20-byte key identifier is stored as 04 14 and then the 20 bytes, so
        // it is the end that is compared.
        return ends_with(v, sid.content);
    }
    return false;
}

// One way to try the signature. The mask hash and the salt are read only when pss is set;
// otherwise OpenSSL's default RSA padding, PKCS #1 v1.5, or ECDSA applies.
struct Candidate {
    const EVP_MD* md;
    bool pss = false;
    const EVP_MD* mgf = nullptr;
    int salt = 0;
};

std::vector<Candidate> ec_candidates(EVP_PKEY* key, const std::string& sig_alg) {
    char curve[64] = {};
    size_t length = 0;
    // A key without a named curve (explicit parameters) has no candidates.
    const bool named = EVP_PKEY_get_group_name(key, curve, sizeof curve, &length) == 1;
    ERR_clear_error();
    const std::string name = named ? std::string(curve, length) : std::string();
    if (name != "prime256v1" && name != "secp384r1") return {};
    // For elliptic curves the hash comes from the signature algorithm, which names it, and not
    // from the signer's digest algorithm. Either hash is allowed with either curve.
    if (sig_alg == kEcdsaSha256) return {{EVP_sha256()}};
    if (sig_alg == kEcdsaSha384) return {{EVP_sha384()}};
    return {};
}

// A hash named inside RSA-PSS parameters.
std::variant<const EVP_MD*, Refused> pss_hash(der::View content) {
    auto alg = cms::algorithm_in(content, "RSA-PSS hash");
    if (!alg) return Refused{Kind::unchecked, kPssUnreadable};
    // Asked before digest_named, which would return null and have SHA-1 reported as an unknown
    // hash.
    if (alg->oid == kSha1) return Refused{Kind::unchecked, kSha1Refused};
    if (const EVP_MD* md = cms::digest_named(alg->oid)) return md;
    return Refused{Kind::unchecked, kUnknownDigest + alg->oid + ")"};
}

// A small non-negative INTEGER's value, from its content.
std::optional<std::size_t> small_number(der::View content) {
    // A set top bit means a negative INTEGER, and three bytes keep the value at 8388607 or less.
    // The content 20 gives 32, and 01 00 gives 1 << 8 | 0 = 256; 128 must be written 00 80.
    if (content.empty() || content.size() > 3 || (content[0] & 0x80)) return std::nullopt;
    std::size_t v = 0;
    for (std::uint8_t b : content) v = v << 8 | b;
    return v;
}

// RSASSA-PSS-params: hash [0] (SHA-1 when left out), mask generation [1] (MGF1 with SHA-1),
// salt length [2] (20) and trailer [3] (1), each explicitly tagged.
std::variant<Candidate, Refused> pss_candidate(const Algorithm& sig_alg) {
    const Refused unreadable{Kind::unchecked, kPssUnreadable};
    auto params = der::whole(sig_alg.parameters, "RSA-PSS parameters");
    if (sig_alg.parameters.empty() || !params || params->tag != der::kSequence) return unreadable;
    der::Reader r(params->content);
    // The two layers of the result differ: no value means the field was left out and its default
    // applies, while a failed Result means it is there but cannot be read.
    auto field = [&r](std::uint8_t tag) -> std::optional<tavo::Result<der::Element>> {
        if (r.peek() != tag) return std::nullopt;
        auto outer = r.next();
        if (!outer) return outer;
        return der::whole(outer->content, "RSA-PSS parameter");
    };
    der::View hash_content, mgf_content;
    std::size_t salt = kPssDefaultSalt;
    // The fields are asked for in rising tag order from one reader. A field out of order or
    // unknown is not consumed and ends up as leftover bytes, which the check at the end refuses.
    if (auto h = field(der::kContext0)) {
        if (!*h || (*h)->tag != der::kSequence) return unreadable;
        hash_content = (*h)->content;
    }
    if (auto m = field(der::kContext1)) {
        if (!*m || (*m)->tag != der::kSequence) return unreadable;
        mgf_content = (*m)->content;
    }
    if (auto s = field(0xA2)) {
        auto n = *s && (*s)->tag == der::kInteger ? small_number((*s)->content) : std::nullopt;
        // The bound of 1024 bytes also keeps the later conversion to int in range.
        if (!n || *n > kMaxSaltBytes) return unreadable;
        salt = *n;
    }
    if (auto t = field(0xA3)) {
        auto n = *t && (*t)->tag == der::kInteger ? small_number((*t)->content) : std::nullopt;
        if (!n) return unreadable;
        // A trailer other than 1 is well formed but not supported, so it gets a different message
        // from parameters that cannot be read.
        if (*n != 1) return Refused{Kind::unchecked, kUnknownKey};
    }
    if (!r.empty()) return unreadable;

    Candidate c{nullptr, true, nullptr, static_cast<int>(salt)};
    // A hash that was left out means SHA-1 by the standard's default, so it is refused in the same
    // words as SHA-1 named outright. The mask's hash below follows the same rule.
    if (hash_content.empty()) return Refused{Kind::unchecked, kSha1Refused};
    auto hash = pss_hash(hash_content);
    if (auto* refused = std::get_if<Refused>(&hash)) return *refused;
    c.md = std::get<const EVP_MD*>(hash);
    if (mgf_content.empty()) return Refused{Kind::unchecked, kSha1Refused};
    der::Reader mgf(mgf_content);
    auto mgf_id = mgf.next(der::kOid, "mask generation");
    // Passes a failed read on, so that testing mgf_hash alone is enough before mgf_id is used.
    auto mgf_hash = mgf_id ? mgf.next(der::kSequence, "mask generation hash") : mgf_id;
    if (!mgf_hash || !mgf.empty()) return unreadable;
    if (der::dotted(mgf_id->content) != kMgf1) return Refused{Kind::unchecked, kUnknownKey};
    // The mask's hash is read on its own and may differ from the message hash; both must be among
    // those digest_named knows.
    auto mask = pss_hash(mgf_hash->content);
    if (auto* refused = std::get_if<Refused>(&mask)) return *refused;
    c.mgf = std::get<const EVP_MD*>(mask);
    return c;
}

std::variant<std::vector<Candidate>, Refused> rsa_candidates(EVP_PKEY* key,
                                                             const Algorithm& sig_alg,
                                                             const std::string& digest) {
    // The key's size decides whether there is anything to try: an RSA key outside the limits gives
    // an empty list, which check_cms reports as unchecked and not as a mismatch.
    const int bits = EVP_PKEY_get_bits(key);
    const bool modern = bits >= kMinRsaBits && bits <= kMaxRsaBits;
    std::vector<Candidate> out;
    if (sig_alg.oid == kRsaPss) {
        // The hash, the mask and the salt are those the signature's parameters name.
        auto c = pss_candidate(sig_alg);
        // Parameters are judged before the key's size, so a small key with unreadable parameters
        // gets the message about the parameters.
        if (auto* refused = std::get_if<Refused>(&c)) return *refused;
        if (modern) out.push_back(std::get<Candidate>(c));
        return out;
    }
    const EVP_MD* md = cms::digest_named(digest);
    if (!md) return out;
    // For PKCS #1 v1.5 the identifier only picks the scheme, and the hash is the signer's digest
    // algorithm. That also serves signers who write plain rsaEncryption, which names no hash.
    if (sig_alg.oid == kRsaEncryption || sig_alg.oid == kSha256WithRsa ||
        sig_alg.oid == kSha384WithRsa || sig_alg.oid == kSha512WithRsa) {
        if (modern) out.push_back({md});
        // A 1024-bit key with SHA-256 gets a candidate here, while the same key with SHA-384 gets
        // none.
        const bool old_allowed = digest == kSha256 || digest == kSha512;
        if (old_allowed && bits >= kMinOldRsaBits && bits <= kMaxRsaBits) out.push_back({md});
    }
    return out;
}

bool verifies(EVP_PKEY* key, const Candidate& c, std::span<const der::View> message,
              der::View signature) {
    detail::MdCtx ctx(EVP_MD_CTX_new());
    // Set by EVP_DigestVerifyInit and owned by ctx, so it is not freed here.
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, c.md, nullptr, key) == 1;
    if (ok && c.pss) {
        // The padding must be set first, because OpenSSL accepts the salt length and the mask hash
        // only under PSS. The salt length is the exact one the parameters name, not one found from
        // the signature.
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, c.salt) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, c.mgf) == 1;
    }
    // The pieces are fed as one stream, so a document in two ranges verifies as if it were joined,
    // without a copy of it.
    for (der::View piece : message)
        ok = ok && EVP_DigestVerifyUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    ok = ok && EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) == 1;
    // A failed try is an ordinary outcome when several candidates are tested, so its errors must
    // not stay in the queue.
    ERR_clear_error();
    return ok;
}

CmsVerdict verdict(Kind kind, std::string problem, std::optional<Bytes> certificate = {}) {
    return CmsVerdict{kind, std::move(problem), std::move(certificate)};
}

// The signed attributes under the universal SET tag, the form the signature covers: as they
// are written, and, when that differs, in DER's order (some signers sort them only when they
// sign).
std::vector<Bytes> attribute_messages(const SignerInfo& s) {
    Bytes written(s.attrs.whole.begin(), s.attrs.whole.end());
    // In the structure the attributes carry the tag [0], A0, but the signer signs them under SET,
    // 31. Only this byte changes, and the length after it stays right. The attributes must be
    // present, as front() needs a byte.
    written.front() = der::kSet;
    std::vector<Bytes> elements;
    for (der::View a : s.attr_elements) elements.emplace_back(a.begin(), a.end());
    Bytes sorted = der::set_of(std::move(elements));
    // Attributes already in order give one message, which spares a second public-key check of the
    // same bytes.
    if (sorted == written) return {std::move(written)};
    return {std::move(written), std::move(sorted)};
}

// ContentInfo: its content type and the [0] holding the content.
tavo::Result<std::pair<der::Element, der::Element>> content_info(View bytes) {
    auto info = der::whole(bytes, "content information");
    if (!info) return info.failure();
    if (info->tag != der::kSequence) return tavo::fail("the content information is not a sequence");
    der::Reader r(info->content);
    auto type = r.next(der::kOid, "content type");
    if (!type) return type.failure();
    // The tag [0] is explicit: its content is the complete SignedData element, which signed_data
    // opens.
    auto content = r.next(der::kContext0, "content");
    if (!content) return content.failure();
    if (!r.empty()) return tavo::fail("extra bytes after the content");
    return std::pair(*type, *content);
}

class Ranges : public SignedBytes {
public:
    explicit Ranges(std::array<View, 2> ranges) : ranges_(ranges) {}
    // Hashes the two ranges one after the other as a single message. Empty Bytes mean that OpenSSL
    // failed, since no hash has length zero.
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

// What the signed attributes bind, held against what the signature carries: the digest of the
// signed bytes, the content type, the signer's certificate and the algorithms.
std::optional<Refused> bound(const cms::Signed& attrs, const SignedData& data, const SignerInfo& s,
                             const Bytes& digest, der::View cert_der, X509* cert) {
    // The document's digest comes first, so a changed document is reported as changed even when
    // other attributes disagree too.
    if (!same(attrs.message_digest, digest)) return Refused{Kind::mismatch, kChanged};
    if (attrs.content_type != data.content_type) return Refused{Kind::mismatch, kOtherContent};
    // With both versions of the certificate attribute present, each must name the signer's
    // certificate; with neither, this check asks nothing.
    for (const cms::CertId& id : attrs.signers)
        if (!cms::names(id, cert_der, cert)) return Refused{Kind::mismatch, kOtherCertificate};
    if (attrs.protected_digest &&
        (!cms::same_algorithm(*attrs.protected_digest, s.digest) ||
         !cms::same_algorithm(*attrs.protected_signature, s.signature_algorithm)))
        return Refused{Kind::mismatch, kOtherAlgorithms};
    return std::nullopt;
}

}  // namespace

namespace cms {

// SHA-1 is left out on purpose and gives null like an unknown hash. Callers that refuse it in its
// own words, or accept it as first_cert_id does, must test for it before they ask here.
const EVP_MD* digest_named(const std::string& dotted) {
    if (dotted == oid::kSha256) return EVP_sha256();
    if (dotted == oid::kSha384) return EVP_sha384();
    if (dotted == oid::kSha512) return EVP_sha512();
    return nullptr;
}

}  // namespace cms

CmsVerdict check_cms(View der_bytes, std::array<View, 2> ranges) {
    // Lives until the call below returns, which is as long as the check uses it.
    Ranges r(ranges);
    return check_cms(der_bytes, r);
}

// Works from the outside in: structure, single signer, certificate, attributes against the
// document, and last the public key. Unchecked means no judgement could be made, mismatch that a
// check failed. From the moment the certificate is found, each verdict carries it.
CmsVerdict check_cms(View der_bytes, SignedBytes& signed_bytes) {
    auto info = content_info(der_bytes);
    if (!info) return verdict(Kind::unchecked, kUnreadable + info.error() + ")");
    const auto& [type, content] = *info;
    if (der::dotted(type.content) != kIdSignedData) return verdict(Kind::unchecked, kNotCms);
    auto data = signed_data(content.content);
    if (!data) return verdict(Kind::unchecked, kUnreadable + data.error() + ")");
    if (data->signers.empty()) return verdict(Kind::unchecked, kNoSigner);
    // A PDF signature has one signer (ISO 32000-2, 12.8.3.3); which of several a reader would
    // show is anyone's guess.
    if (data->signers.size() > 1) return verdict(Kind::mismatch, kSeveralSigners);
    const SignerInfo& s = data->signers.front();

    detail::Cert cert;
    der::View cert_view;
    for (der::View c : data->certificates) {
        detail::Cert parsed = detail::parse_cert(Bytes(c.begin(), c.end()));
        // A certificate that does not parse is passed over and its errors dropped, so one odd
        // entry does not hide the signer's.
        ERR_clear_error();
        if (parsed && names_certificate(s.sid, c, parsed.get())) {
            cert = std::move(parsed);
            // The bytes as the signature carries them are kept beside the parsed form, because the
            // certificate attributes hash exactly those bytes.
            cert_view = c;
            break;
        }
    }
    if (!cert) return verdict(Kind::unchecked, kNoCertificate);
    const Bytes cert_der = detail::cert_der(cert.get());
    auto refuse = [&cert_der](const Refused& r) { return verdict(r.kind, r.problem, cert_der); };

    if (s.digest.oid == kSha1) return verdict(Kind::unchecked, kSha1Refused, cert_der);
    const EVP_MD* md = cms::digest_named(s.digest.oid);
    if (!md) return verdict(Kind::unchecked, kUnknownDigest + s.digest.oid + ")", cert_der);

    // Each message the signature may cover, in pieces: the signed attributes, or without them
    // the two signed ranges where they lie.
    std::vector<Bytes> attribute_sets;
    std::vector<std::vector<der::View>> messages;
    if (s.signed_attrs) {
        auto attrs = cms::read_signed(*s.signed_attrs);
        if (auto* refused = std::get_if<Refused>(&attrs)) return refuse(*refused);
        const Bytes digest = signed_bytes.digest(md);
        // The signature covers only the attributes in this case, so the document is tied to it
        // through their message digest. Without this step a valid signature would say nothing
        // about the document.
        if (auto r = bound(std::get<cms::Signed>(attrs), *data, s, digest, cert_view, cert.get()))
            return refuse(*r);
        attribute_sets = attribute_messages(s);
        for (const Bytes& set : attribute_sets) messages.push_back({der::View(set)});
    } else {
        // With no attributes the signature covers the document itself, and the two ranges form one
        // message in two pieces.
        auto both = signed_bytes.ranges();
        messages.push_back({both[0], both[1]});
    }

    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    ERR_clear_error();
    std::vector<Candidate> candidates;
    if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        candidates = ec_candidates(key, s.signature_algorithm.oid);
    } else if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        if (s.signature_algorithm.oid == kSha1WithRsa)
            return verdict(Kind::unchecked, kSha1Refused, cert_der);
        auto rsa = rsa_candidates(key, s.signature_algorithm, s.digest.oid);
        if (auto* refused = std::get_if<Refused>(&rsa)) return refuse(*refused);
        candidates = std::get<std::vector<Candidate>>(std::move(rsa));
    }
    // Reached with no key, a key neither EC nor RSA, a curve or size outside the limits, or an
    // unknown signature algorithm. Nothing was tried, so it is not a mismatch.
    if (candidates.empty()) return verdict(Kind::unchecked, kUnknownKey, cert_der);
    // One match of a candidate with a message is enough; the mismatch below is given only after
    // every pair has failed.
    for (const Candidate& c : candidates)
        for (const auto& m : messages)
            if (verifies(key, c, m, s.signature)) return verdict(Kind::verified, "", cert_der);
    return verdict(Kind::mismatch, kNoMatch, cert_der);
}

// Cuts the first SEQUENCE from bytes that may go on after it, such as padding, and gives nothing
// when it is not complete.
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
    // The long form: the low seven bits count the length bytes that follow. 30 82 01 00 has two,
    // so the length is 1 << 8 | 0 = 256, the header 4 bytes and the whole element 260.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        // Four length bytes are the most accepted, and they must all be there before the loop
        // reads them.
        if (count > 4 || bytes.size() < 2 + count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[2 + i];
        header += count;
    }
    // Written as a subtraction so that a huge length cannot overflow a sum; the checks above make
    // sure that header is no larger than the input.
    if (length > bytes.size() - header) return std::nullopt;
    return bytes.first(header + length);
}

}  // namespace tavoombra::signing::verify
