// The facts of an X.509 certificate that the program shows or compares.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavo/result.hpp"

namespace tavoombra::signing::certs {

using tavo::Bytes;

struct CertInfo {
    std::string name;                 // subject CN, else subject O, else empty
    std::string organisation;         // subject O
    std::string email;                // subject emailAddress, else the first rfc822Name
    std::string issuer;               // issuer CN, else issuer O
    std::string issuer_organisation;  // issuer O
    std::string subject;              // RFC 4514 text
    std::string issuer_dn;            // RFC 4514 text
    std::string serial;               // the serial's DER content bytes, lowercase hex
    bool self_signed = false;         // subject and issuer have the same RDNs, in order
    std::int64_t not_before = 0;      // Unix seconds
    std::int64_t not_after = 0;
    std::string
        key_type;  // "ECDSA P-256", "ECDSA P-384", "ECDSA", "RSA 3072-bit", "RSA", or an OID
    std::string fingerprint;  // SHA-256 of the whole DER input, lowercase hex
};

// Compact JSON, keys in field order (name, organisation, email, issuer, issuerOrganisation,
// subject, issuerDn, serial, selfSigned, notBefore, notAfter, keyType, fingerprint).
nlohmann::ordered_json to_json(const CertInfo& info);

// Facts of a DER certificate; "the certificate cannot be read ({})" when it does not parse.
// Missing names, an unreadable alternative-name extension or RSA key never fail.
tavo::Result<CertInfo> cert_info(const Bytes& der);

// The text of the first attribute of `nid` in the name (RDNs in order, then their attributes),
// converted by its string kind; empty when there is none.
std::string attribute(const X509_NAME* name, int nid);

// A directory string as text: UTF8String as UTF-8 (invalid bytes replaced), BMPString as
// UTF-16BE (an odd last byte dropped, lone surrogates replaced), anything else as Latin-1.
std::string text(const ASN1_STRING* value);

// UTF-16BE bytes as UTF-8 text, the same rule (also used to decode PDF text strings).
std::string utf16be_text(const unsigned char* data, std::size_t size);

}  // namespace tavoombra::signing::certs
