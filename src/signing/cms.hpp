// CMS signed data as the signer writes it and the checker reads it, in DER assembled and taken
// apart by the program itself (OpenSSL 3.0's CMS builder always adds a signing time, which
// the PAdES baseline profile leaves out).
//
// `der` holds the few encoding rules both sides need: one-byte tags; the writer uses definite
// lengths only, the reader also takes BER's indefinite lengths of constructed elements, which
// NSS (and so poppler's pdfsig) writes into the signatures it makes.
// `pades::cms` builds the detached SignedData that goes into a signature's /Contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signing/certs_keys.hpp"
#include "tavo/result.hpp"

namespace tavoombra::signing::der {

using tavo::Bytes;
using View = std::span<const std::uint8_t>;

// Tags the program writes and reads.
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
// Context-specific, constructed: [0] and [1].
inline constexpr std::uint8_t kContext0 = 0xA0;
inline constexpr std::uint8_t kContext1 = 0xA1;
// Context-specific, primitive [0] (a subject key identifier as a signer id).
inline constexpr std::uint8_t kContext0Primitive = 0x80;

// ---- writing ----

// One element: tag, the shortest length form, the content.
Bytes tlv(std::uint8_t tag, View content);
// A SEQUENCE (or any constructed tag) of elements already encoded, in the order given.
Bytes constructed(std::uint8_t tag, const std::vector<Bytes>& parts);
Bytes sequence(const std::vector<Bytes>& parts);
// A SET OF in DER order: the elements sorted by their encodings.
Bytes set_of(std::vector<Bytes> elements, std::uint8_t tag = kSet);
// An OBJECT IDENTIFIER from its dotted text; the text must be a well-formed identifier of the
// program's own constants (a bad one is a bug and throws std::invalid_argument).
Bytes oid(std::string_view dotted);
// The same for text from elsewhere: "“{}” is not an object identifier" for a bad one.
tavo::Result<Bytes> oid_checked(std::string_view dotted);
Bytes small_integer(unsigned value);
Bytes octet_string(View bytes);
Bytes null();

// ---- reading ----

struct Element {
    std::uint8_t tag = 0;
    View content;  // the bytes inside (without an end-of-contents mark)
    View whole;    // tag, length, content and any end-of-contents mark
};

// Constructed elements of indefinite length nest at most this deep.
inline constexpr int kMaxIndefiniteNesting = 64;

// Reads elements one after another from a piece of DER (or BER with indefinite lengths).
class Reader {
public:
    explicit Reader(View bytes, int nesting = 0) : rest_(bytes), nesting_(nesting) {}
    bool empty() const { return rest_.empty(); }
    // The next element; fails with a short description of what is wrong with the encoding.
    tavo::Result<Element> next();
    // The next element, which must carry `tag`.
    tavo::Result<Element> next(std::uint8_t tag, std::string_view what);
    // The tag of the next element, 0 at the end.
    std::uint8_t peek() const { return rest_.empty() ? 0 : rest_[0]; }

private:
    tavo::Result<std::size_t> indefinite_content(View after_header) const;
    View rest_;
    int nesting_;
};

// Exactly one element that fills the bytes; "extra bytes after ..." otherwise.
tavo::Result<Element> whole(View bytes, std::string_view what);

// The dotted text of an OBJECT IDENTIFIER's content, or "" when it does not decode.
std::string dotted(View content);

// ---- certificates ----

// The parts of an X.509 certificate the signer and the checker compare, as their DER.
struct CertParts {
    View serial;  // the whole INTEGER element
    View issuer;  // the whole Name element
};
tavo::Result<CertParts> cert_parts(View certificate);

}  // namespace tavoombra::signing::der

namespace tavoombra::signing::oid {

// Object identifiers of the signed data, in dotted form.
inline constexpr const char* kIdData = "1.2.840.113549.1.7.1";
inline constexpr const char* kIdSignedData = "1.2.840.113549.1.7.2";
inline constexpr const char* kContentType = "1.2.840.113549.1.9.3";
inline constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr const char* kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr const char* kSha1 = "1.3.14.3.2.26";
inline constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr const char* kSha384 = "2.16.840.1.101.3.4.2.2";
inline constexpr const char* kSha512 = "2.16.840.1.101.3.4.2.3";
inline constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";
inline constexpr const char* kSha1WithRsa = "1.2.840.113549.1.1.5";
inline constexpr const char* kRsaPss = "1.2.840.113549.1.1.10";
inline constexpr const char* kSha256WithRsa = "1.2.840.113549.1.1.11";
inline constexpr const char* kSha384WithRsa = "1.2.840.113549.1.1.12";
inline constexpr const char* kSha512WithRsa = "1.2.840.113549.1.1.13";
inline constexpr const char* kEcdsaSha256 = "1.2.840.10045.4.3.2";
inline constexpr const char* kEcdsaSha384 = "1.2.840.10045.4.3.3";

}  // namespace tavoombra::signing::oid

namespace tavoombra::signing::pades {

// The DER of a CMS ContentInfo holding a detached SignedData over `digest` (32 bytes of
// SHA-256; 48 of SHA-384 for a P-384 key), signed by the signer's key: version 1, the chain's
// certificates, one SignerInfo named by the leaf's issuer and serial number, the signed
// attributes contentType, messageDigest and signingCertificateV2, nothing unsigned. Fails with
// the certificate parser's description or "the key could not sign".
tavo::Result<tavo::Bytes> cms(std::span<const std::uint8_t> digest, const certs::Signer& signer);

// The signingCertificateV2 attribute naming the leaf by the SHA-256 of its DER (no issuer
// serial, the default hash algorithm left out). Fails when the leaf does not parse.
tavo::Result<tavo::Bytes> signing_certificate_v2(const tavo::Bytes& leaf);

// An attribute: its type and a SET holding the one value. Fails on an identifier that is not
// dotted decimal.
tavo::Result<tavo::Bytes> attr(std::string_view type, const tavo::Bytes& value);

}  // namespace tavoombra::signing::pades
