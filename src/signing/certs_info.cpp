/*
 * Turns a DER certificate into the plain facts that are shown or compared. cert_info parses once
 * and passes pointers borrowed from that one X509 object to the small readers above it, so those
 * pointers last only as long as its cert. Names and addresses go through text, which converts each
 * OpenSSL string kind to UTF-8. Only a failed parse is an error; a fact that cannot be read
 * becomes an empty string, a zero or a more general label. The OpenSSL error queue is cleared on
 * the way out, so such gaps do not show up in a later message.
 */
#include "signing/certs_info.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "signing/certs_detail.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::signing::certs {

using namespace detail;

namespace {

std::string rfc4514(const X509_NAME* name) {
    // RFC 2253 printing is RFC 4514's form; characters above ASCII stay UTF-8 instead of \XX.
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // Dropping ASN1_STRFLGS_ESC_MSB is what keeps "é" as its two UTF-8 bytes instead of \C3\A9.
    // Some string kinds may then yield bytes that are not UTF-8, which lossy replaces.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return tavo::utf8::lossy(std::string_view(data, n > 0 ? static_cast<std::size_t>(n) : 0));
}

std::string serial_hex(const ASN1_INTEGER* serial) {
    Bytes der = der_of(serial, i2d_ASN1_INTEGER);
    if (der.empty()) return {};
    const unsigned char* p = der.data();
    long len = 0;
    int tag = 0, cls = 0;
    // Steps p over the tag and length so that only the content is left; the 0x80 bit in the result
    // marks a malformed header. A serial of 128 is encoded as 02 02 00 80 and gives "0080", with
    // the sign byte kept.
    if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return {};
    return hex({p, static_cast<std::size_t>(len)});
}

bool same_rdns(const X509_NAME* a, const X509_NAME* b) {
    int n = X509_NAME_entry_count(a);
    if (n != X509_NAME_entry_count(b)) return false;
    for (int i = 0; i < n; ++i) {
        const X509_NAME_ENTRY* x = X509_NAME_get_entry(a, i);
        const X509_NAME_ENTRY* y = X509_NAME_get_entry(b, i);
        // The set number says which RDN an entry belongs to, so the same attributes grouped
        // differently do not match.
        if (X509_NAME_ENTRY_set(x) != X509_NAME_ENTRY_set(y)) return false;
        if (OBJ_cmp(X509_NAME_ENTRY_get_object(x), X509_NAME_ENTRY_get_object(y)) != 0)
            return false;
        // Compares the string kind as well as the bytes: "A" as a PrintableString differs from "A"
        // as a UTF8String.
        if (ASN1_STRING_cmp(X509_NAME_ENTRY_get_data(x), X509_NAME_ENTRY_get_data(y)) != 0)
            return false;
    }
    return true;
}

std::string first_rfc822(X509* cert) {
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    // A missing or unreadable extension gives null. Clearing the queue keeps that from being
    // reported as the cause of some later failure.
    ERR_clear_error();
    if (!names) return {};
    std::string email;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type == GEN_EMAIL) {
            email = text(gn->d.rfc822Name);
            break;
        }
    }
    GENERAL_NAMES_free(names);
    return email;
}

std::string oid_text(const ASN1_OBJECT* obj) {
    char buf[256];
    // The result is the length the full text needs, which can exceed the buffer, so the copy below
    // is capped at the 255 characters that fit before the terminator. The last argument asks for
    // dotted numbers instead of a name.
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 ? std::string(buf,
                               std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1))
                 : std::string();
}

std::string rsa_type(X509* cert) {
    EVP_PKEY* pkey = X509_get0_pubkey(cert);
    BIGNUM* n = nullptr;
    if (!pkey || !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n)) {
        ERR_clear_error();
        return "RSA";
    }
    // Rounds up to whole bytes: a modulus of 2047 bits takes 256 bytes and is shown as 2048-bit.
    int bits = BN_num_bytes(n) * 8;
    BN_free(n);
    return "RSA " + std::to_string(bits) + "-bit";
}

std::string key_type(X509* cert) {
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
    ASN1_OBJECT* alg_obj = nullptr;
    X509_ALGOR* alg = nullptr;
    if (!pub || !X509_PUBKEY_get0_param(&alg_obj, nullptr, nullptr, &alg, pub)) return {};
    int nid = OBJ_obj2nid(alg_obj);
    if (nid == NID_X9_62_id_ecPublicKey) {
        int ptype = 0;
        const void* pval = nullptr;
        X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
        // A named curve is stored as an object identifier in the algorithm's parameters. Other
        // forms, such as explicit curve parameters, give NID_undef and end up as plain "ECDSA".
        int curve =
            ptype == V_ASN1_OBJECT ? OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval)) : NID_undef;
        if (curve == NID_X9_62_prime256v1) return "ECDSA P-256";
        if (curve == NID_secp384r1) return "ECDSA P-384";
        return "ECDSA";
    }
    if (nid == NID_rsaEncryption) return rsa_type(cert);
    return oid_text(alg_obj);
}

std::int64_t unix_time(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || !ASN1_TIME_to_tm(t, &tm)) return 0;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

std::string utf16be_text(const unsigned char* data, std::size_t size) {
    return tavo::utf8::from_utf16be({data, size});
}

std::string text(const ASN1_STRING* value) {
    if (!value) return {};
    const unsigned char* data = ASN1_STRING_get0_data(value);
    auto size = static_cast<std::size_t>(ASN1_STRING_length(value));
    switch (ASN1_STRING_type(value)) {
        case V_ASN1_UTF8STRING:
            return tavo::utf8::lossy(std::span(data, size));
        case V_ASN1_BMPSTRING:
            return utf16be_text(data, size);
        default: {
            std::string out;
            // Each byte is taken as the code point of the same number, which is Latin-1: E9
            // becomes "é", written as C3 A9.
            for (std::size_t i = 0; i < size; ++i) tavo::utf8::append(out, data[i]);
            return out;
        }
    }
}

std::string attribute(const X509_NAME* name, int nid) {
    if (!name) return {};
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) == nid)
            return text(X509_NAME_ENTRY_get_data(e));
    }
    return {};
}

tavo::Result<CertInfo> cert_info(const Bytes& der) {
    Cert cert = parse_cert(der);
    // openssl_error must run right after the parse, while the reason is still in the queue.
    if (!cert) return tavo::fail("the certificate cannot be read (" + openssl_error() + ")");
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    const X509_NAME* issuer = X509_get_issuer_name(cert.get());
    CertInfo info;
    info.email = attribute(subject, NID_pkcs9_emailAddress);
    if (info.email.empty()) info.email = first_rfc822(cert.get());
    info.organisation = attribute(subject, NID_organizationName);
    info.name = attribute(subject, NID_commonName);
    if (info.name.empty()) info.name = info.organisation;
    info.issuer_organisation = attribute(issuer, NID_organizationName);
    info.issuer = attribute(issuer, NID_commonName);
    if (info.issuer.empty()) info.issuer = info.issuer_organisation;
    info.subject = rfc4514(subject);
    info.issuer_dn = rfc4514(issuer);
    info.serial = serial_hex(X509_get0_serialNumber(cert.get()));
    info.self_signed = same_rdns(subject, issuer);
    info.key_type = key_type(cert.get());
    info.not_before = unix_time(X509_get0_notBefore(cert.get()));
    info.not_after = unix_time(X509_get0_notAfter(cert.get()));
    // Hashes the bytes as given, not a re-encoding, so the value matches the fingerprint that
    // import computes for its duplicate check.
    info.fingerprint = hex(sha256(der));
    ERR_clear_error();
    return info;
}

nlohmann::ordered_json to_json(const CertInfo& i) {
    // The JSON library reads a list of pairs that each start with a string as an object, and
    // ordered_json keeps the order written here.
    return {{"name", i.name},
            {"organisation", i.organisation},
            {"email", i.email},
            {"issuer", i.issuer},
            {"issuerOrganisation", i.issuer_organisation},
            {"subject", i.subject},
            {"issuerDn", i.issuer_dn},
            {"serial", i.serial},
            {"selfSigned", i.self_signed},
            {"notBefore", i.not_before},
            {"notAfter", i.not_after},
            {"keyType", i.key_type},
            {"fingerprint", i.fingerprint}};
}

}  // namespace tavoombra::signing::certs
