// The parts of a CMS signature the checker reads, shared by its reader of the structure
// (verify_cms.cpp) and its reader of the signed attributes (verify_attributes.cpp). Internal to
// the checker.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "signing/cms.hpp"
#include "signing/verify.hpp"

namespace tavoombra::signing::verify::cms {

namespace oid {
using namespace signing::oid;
inline constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
inline constexpr const char* kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
inline constexpr const char* kAlgorithmProtection = "1.2.840.113549.1.9.52";
inline constexpr const char* kMgf1 = "1.2.840.113549.1.1.8";
}  // namespace oid

inline constexpr const char* kSha1Refused = "it uses SHA-1, which is no longer safe to rely on";
inline constexpr const char* kUnknownDigest = "it uses a digest Ombra does not know (";
inline constexpr const char* kUnreadableAttributes = "its signed attributes cannot be read (";

// An AlgorithmIdentifier: its identifier, dotted, and its parameters as written (empty when
// absent).
struct Algorithm {
    std::string oid;
    der::View parameters;
};
// The AlgorithmIdentifier whose SEQUENCE holds `content`.
tavo::Result<Algorithm> algorithm_in(der::View content, std::string_view what);
// The same identifier with the same parameters; absent parameters and NULL count alike.
bool same_algorithm(const Algorithm& a, const Algorithm& b);

struct Attribute {
    std::string type;               // dotted
    std::vector<der::View> values;  // each value's whole element
};

struct SignerInfo {
    der::Element sid;
    Algorithm digest;
    std::optional<std::vector<Attribute>> signed_attrs;
    der::Element attrs;                    // the [0] holding them, as written
    std::vector<der::View> attr_elements;  // each attribute as written
    Algorithm signature_algorithm;
    der::View signature;
};

// A digest by its dotted identifier: SHA-256, SHA-384 or SHA-512; null for any other.
const EVP_MD* digest_named(const std::string& dotted);

// One certificate as a signing-certificate attribute names it: a hash of its DER and, when
// given, its issuer's names and its serial number.
struct CertId {
    const EVP_MD* md = nullptr;
    der::View hash;
    bool issuer_serial = false;
    std::vector<der::View> issuer_names;  // each directoryName's Name, whole
    der::View serial;                     // the INTEGER's content
};

// What the signed attributes say, once each one the checker reads has been read.
struct Signed {
    der::View message_digest;     // the OCTET STRING's content
    std::string content_type;     // dotted
    std::vector<CertId> signers;  // the first certificate of each signing-certificate attribute
    std::optional<Algorithm> protected_digest, protected_signature;
};

// Why a signature does not verify, before its certificate is added: `mismatch` for one that
// breaks the rules of CMS (it is invalid), `unchecked` for one that cannot be read or uses
// what is not checked.
struct Refused {
    CmsVerdict::Kind kind;
    std::string problem;
};

// Reads the signed attributes by the rules of their kinds: content type and message digest
// present, every attribute that holds one value holding exactly one and given once, and a
// signing-certificate or algorithm-protection attribute well formed. Attributes missing, given
// twice or without their value break those rules (mismatch); an attribute whose value does not
// decode, or names a digest that is not known, cannot be checked (unchecked).
std::variant<Signed, Refused> read_signed(const std::vector<Attribute>& attributes);

// Whether the named certificate is `certificate` (its DER; `parsed`, the same read by OpenSSL).
bool names(const CertId& id, der::View certificate, X509* parsed);

}  // namespace tavoombra::signing::verify::cms
