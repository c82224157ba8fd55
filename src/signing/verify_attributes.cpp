// The signed attributes of a CMS signature, read by the rules of their kinds: content type and
// message digest, the signing-certificate attributes (v1 with SHA-1, v2 with any named hash)
// and the algorithm-protection attribute.
#include <openssl/err.h>

#include <algorithm>
#include <array>

#include "signing/verify_cms.hpp"

namespace tavoombra::signing::verify::cms {

namespace {

constexpr const char* kNoDigest = "its signed attributes name no message digest";
constexpr const char* kUnreadableDigest = "its signature names no message digest";
constexpr const char* kNoContentType = "its signed attributes name no content type";
constexpr std::uint8_t kDirectoryName = 0xA4;  // GeneralName [4], explicit
constexpr std::uint8_t kContext2 = 0xA2;

// The attributes that hold exactly one value, given at most once.
struct Single {
    // The dotted object identifier, compared as text with what der::dotted made of the attribute's
    // type.
    const char* type;
    // Goes into the refusal texts of read_signed; both versions of the certificate attribute share
    // the same words there.
    const char* what;
};
// The order matters: read_signed keeps one slot per row and unpacks the slots by position, so a
// row added or moved here needs the same change in its structured binding.
constexpr std::array<Single, 6> kSingle = {{
    {oid::kContentType, "content type"},
    {oid::kMessageDigest, "message digest"},
    {oid::kSigningTime, "signing time"},
    {oid::kSigningCertificate, "signing certificate"},
    {oid::kSigningCertificateV2, "signing certificate"},
    {oid::kAlgorithmProtection, "algorithm protection"},
}};

// The one element that fills `bytes`, of the tag.
tavo::Result<der::Element> only(der::View bytes, std::uint8_t tag, std::string_view what) {
    auto e = der::whole(bytes, what);
    if (!e) return e;
    // The bytes may parse well and still be another type, so the tag is checked apart from the
    // parsing and gets its own message.
    if (e->tag != tag) return tavo::fail("the " + std::string(what) + " is not where it belongs");
    return e;
}

// IssuerSerial: the directory names among the issuer's general names, and the serial.
tavo::Status issuer_serial(der::View content, CertId& id) {
    // The names and the serial are both read, and the end checked, before any name is looked at,
    // so a badly shaped IssuerSerial fails without touching the id.
    der::Reader r(content);
    auto names = r.next(der::kSequence, "issuer of the signing certificate");
    if (!names) return names.failure();
    auto serial = r.next(der::kInteger, "serial of the signing certificate");
    if (!serial) return serial.failure();
    if (!r.empty()) return tavo::fail("extra bytes after the signing certificate's serial");
    der::Reader each(names->content);
    while (!each.empty()) {
        auto name = each.next();
        if (!name) return name.failure();
        // Other kinds of general name (a DNS name, for example) are skipped and do not fail the
        // attribute, because an issuer can be compared only as a directory name.
        if (name->tag != kDirectoryName) continue;
        // The [4] tag is explicit, so the Name is a complete SEQUENCE inside it; that inner
        // element is what d2i_X509_NAME can parse later.
        auto inner = only(name->content, der::kSequence, "issuer's name");
        if (!inner) return inner.failure();
        id.issuer_names.push_back(inner->whole);
    }
    // Set even when no directory name was found. In that case names() has nothing to match the
    // issuer with and answers false, so the certificate is not accepted on its hash alone.
    id.issuer_serial = true;
    id.serial = serial->content;
    return {};
}

// The first ESSCertID (v1: SHA-1 hash) or ESSCertIDv2 (a hash algorithm, SHA-256 when left
// out) of a SigningCertificate or SigningCertificateV2 value.
tavo::Result<CertId> first_cert_id(der::View value, bool v2) {
    auto attr = only(value, der::kSequence, "signing certificate");
    if (!attr) return attr.failure();
    der::Reader r(attr->content);
    auto certs = r.next(der::kSequence, "certificates of the signing certificate");
    if (!certs) return certs.failure();
    // The optional policies are read past so that the check for extra bytes sees the true end;
    // their content has no part in the result.
    if (r.peek() == der::kSequence) {
        if (auto policies = r.next(); !policies) return policies.failure();
    }
    if (!r.empty()) return tavo::fail("extra bytes after the signing certificate");
    der::Reader ids(certs->content);
    if (ids.empty()) return tavo::fail("the signing certificate names no certificate");
    // Only the first identifier is used: it is the one that stands for the signer's own
    // certificate, and those after it are left unread.
    auto first = ids.next(der::kSequence, "certificate the signing certificate names");
    if (!first) return first.failure();
    der::Reader fields(first->content);
    CertId id;
    // Holds unless a v2 value names another hash. A v2 identifier that starts directly with its
    // OCTET STRING is thus taken as SHA-256.
    std::string hash_oid = v2 ? oid::kSha256 : oid::kSha1;
    // The hash algorithm is a SEQUENCE and the hash an OCTET STRING, so the next tag tells whether
    // the algorithm was left out. In v1 a SEQUENCE here is an error, which the read of the hash
    // reports.
    if (v2 && fields.peek() == der::kSequence) {
        auto seq = fields.next();
        if (!seq) return seq.failure();
        auto alg = algorithm_in(seq->content, "hash of the signing certificate");
        if (!alg) return alg.failure();
        hash_oid = alg->oid;
    }
    auto hash = fields.next(der::kOctetString, "hash of the signing certificate");
    if (!hash) return hash.failure();
    id.hash = hash->content;
    // Issuer and serial are optional; without them id.issuer_serial is not set here and names()
    // decides by the hash.
    if (!fields.empty()) {
        auto serial = fields.next(der::kSequence, "issuer and serial of the signing certificate");
        if (!serial) return serial.failure();
        if (auto ok = issuer_serial(serial->content, id); !ok) return ok.failure();
    }
    if (!fields.empty()) return tavo::fail("extra bytes after the signing certificate's hash");
    // A hash that names a certificate; SHA-1 is what the first version of the attribute uses.
    id.md = hash_oid == oid::kSha1 ? EVP_sha1() : digest_named(hash_oid);
    // The text must begin with kUnknownDigest: read_signed looks for that prefix to tell an
    // unknown hash from an attribute it cannot read.
    if (!id.md) return tavo::fail(kUnknownDigest + hash_oid + ")");
    return id;
}

// CMSAlgorithmProtection: the digest algorithm and the [1] signature algorithm, no MAC.
tavo::Status protection(der::View value, Signed& out) {
    auto seq = only(value, der::kSequence, "algorithm protection");
    if (!seq) return seq.failure();
    der::Reader r(seq->content);
    auto digest = r.next(der::kSequence, "protected digest algorithm");
    if (!digest) return digest.failure();
    auto d = algorithm_in(digest->content, "protected digest algorithm");
    if (!d) return d.failure();
    if (r.peek() != der::kContext1)
        return tavo::fail("the algorithm protection names no signature algorithm");
    auto signature = r.next();
    if (!signature) return signature.failure();
    // The [1] tag is implicit and replaces the SEQUENCE tag, so its content starts with the OID
    // itself and goes to algorithm_in with no inner element to open.
    auto s = algorithm_in(signature->content, "protected signature algorithm");
    if (!s) return s.failure();
    // Tested before the check for extra bytes so that a MAC algorithm gets a message of its own.
    if (r.peek() == kContext2) return tavo::fail("the algorithm protection names a MAC");
    if (!r.empty()) return tavo::fail("extra bytes after the algorithm protection");
    // Both are set together and only after the whole value has passed; bound() tests the digest
    // alone and then reads the signature algorithm too.
    out.protected_digest = *d;
    out.protected_signature = *s;
    return {};
}

bool same_bytes(der::View a, der::View b) {
    // The sizes come first because std::equal takes no end for b and would read past a shorter
    // one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

tavo::Result<Algorithm> algorithm_in(der::View content, std::string_view what) {
    der::Reader r(content);
    auto id = r.next(der::kOid, what);
    if (!id) return id.failure();
    Algorithm a{der::dotted(id->content), {}};
    if (!r.empty()) {
        auto params = r.next();
        if (!params) return params.failure();
        // The parameters keep their tag and length, so NULL is stored as the two bytes 05 00.
        // same_algorithm compares that form, and pss_candidate opens it again as an element.
        a.parameters = params->whole;
    }
    if (!r.empty()) return tavo::fail("extra bytes after the " + std::string(what));
    return a;
}

bool same_algorithm(const Algorithm& a, const Algorithm& b) {
    static const der::View kNull = [] {
        static const std::uint8_t null[] = {der::kNull, 0};
        return der::View(null);
    }();
    // Signers differ in whether they leave the parameters out or write NULL, so the two count as
    // equal. SHA-256 without parameters equals SHA-256 with 05 00, but not SHA-256 with an empty
    // SEQUENCE, 30 00.
    auto params = [](const Algorithm& x) { return x.parameters.empty() ? kNull : x.parameters; };
    return a.oid == b.oid && same_bytes(params(a), params(b));
}

std::variant<Signed, Refused> read_signed(const std::vector<Attribute>& attributes) {
    using Kind = CmsVerdict::Kind;
    // The refusals come in two kinds: a mismatch for attributes that break their rules, and
    // unchecked for content that could not be read or judged.
    auto broken = [](std::string problem) { return Refused{Kind::mismatch, std::move(problem)}; };
    auto unreadable = [](const std::string& why) {
        return Refused{Kind::unchecked, kUnreadableAttributes + why + ")"};
    };
    // One slot for each row of kSingle, null while that attribute has not been seen. Attributes of
    // other types leave no trace here.
    std::array<const Attribute*, kSingle.size()> found{};
    for (const Attribute& a : attributes) {
        for (std::size_t i = 0; i < kSingle.size(); ++i) {
            if (a.type != kSingle[i].type) continue;
            // Two attributes of one type and one attribute with two values are refused alike,
            // since either would leave a choice of which value counts.
            if (found[i] || a.values.size() > 1)
                return broken("its signed attributes give the " + std::string(kSingle[i].what) +
                              " more than once");
            found[i] = &a;
        }
    }
    // The signing time is unpacked only to keep the positions right; it must be single and have a
    // value, but that value is not read.
    const auto [content_type, digest, time, v1, v2, algorithms] = found;
    (void)time;
    if (!digest) return broken(kNoDigest);
    if (!content_type) return broken(kNoContentType);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Must come before the reads below, which call front() on the values; an attribute may
        // carry an empty SET.
        if (found[i] && found[i]->values.empty())
            return broken("its signed attributes give the " + std::string(kSingle[i].what) +
                          " no value");
    }
    Signed out;
    // The message digest: the one OCTET STRING that fills the value.
    auto value = der::whole(digest->values.front(), "message digest");
    if (!value || value->tag != der::kOctetString) return Refused{Kind::unchecked, kUnreadableDigest};
    out.message_digest = value->content;

    auto type = der::whole(content_type->values.front(), "content type");
    if (!type || type->tag != der::kOid || der::dotted(type->content).empty())
        return unreadable("the content type is not an object identifier");
    out.content_type = der::dotted(type->content);

    // Either version may be present, or both, and each one adds an entry that bound() then holds
    // against the certificate.
    for (const Attribute* a : {v1, v2}) {
        if (!a) continue;
        auto id = first_cert_id(a->values.front(), a == v2);
        if (!id) {
            // An unknown hash says nothing about how the attribute is written, so its message is
            // passed on as it is and not wrapped as unreadable.
            if (id.error().rfind(kUnknownDigest, 0) == 0) return Refused{Kind::unchecked, id.error()};
            return unreadable(id.error());
        }
        out.signers.push_back(std::move(*id));
    }
    if (algorithms) {
        if (auto ok = protection(algorithms->values.front(), out); !ok)
            return unreadable(ok.error());
    }
    return out;
}

bool names(const CertId& id, der::View certificate, X509* parsed) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(certificate.data(), certificate.size(), hash, &n, id.md, nullptr) != 1)
        return false;
    // The hash covers the certificate's bytes as they were passed in. Only the n bytes EVP_Digest
    // wrote are compared, so a hash of another length cannot match.
    if (!same_bytes(der::View(hash, n), id.hash)) return false;
    if (!id.issuer_serial) return true;
    // Names compared as OpenSSL compares them (their canonical forms), serials as written.
    auto parts = der::cert_parts(certificate);
    if (!parts) return false;
    auto serial = der::whole(parts->serial, "serial");
    if (!serial || !same_bytes(serial->content, id.serial)) return false;
    const X509_NAME* issuer = X509_get_issuer_name(parsed);
    const bool named =
        std::any_of(id.issuer_names.begin(), id.issuer_names.end(), [&](der::View n) {
            // d2i_X509_NAME moves the pointer it is given, hence the copy. The name it returns is
            // owned here and freed below, where null is allowed.
            const unsigned char* p = n.data();
            X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(n.size()));
            const bool same = name && X509_NAME_cmp(name, issuer) == 0;
            X509_NAME_free(name);
            return same;
        });
    // A name that does not parse leaves entries in OpenSSL's error queue, which later calls on
    // this thread could take for their own.
    ERR_clear_error();
    return named;
}

}  // namespace tavoombra::signing::verify::cms
