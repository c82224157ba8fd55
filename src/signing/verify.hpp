// The signature checker: every signature dictionary of a PDF, judged. Whether its byte range
// describes the file and its gap holds exactly the dictionary's /Contents, whether the CMS
// signature in it matches the signed bytes and the signer's certificate, whether the signed
// bytes reach the end of the file, and whether the signer is trusted.
//
// Only detached CMS signatures (adbe.pkcs7.detached, ETSI.CAdES.detached) are checked; no
// chains, validity dates, revocation or timestamps. Verdicts are data: one bad signature never
// hides the others. Pure functions of their inputs; any thread, any number at once.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "signing/certs_info.hpp"
#include "tavo/result.hpp"

class QPDF;
class QPDFObjectHandle;

namespace tavoombra::signing::verify {

using tavo::Bytes;
using View = std::span<const std::uint8_t>;

// One signature as the page sees it.
struct Status {
    std::string field;                     // full name of the field holding it, "" for none
    std::optional<std::uint32_t> page;     // page of the field's first widget, from 1
    bool visible = false;                  // that widget is wider and taller than half a unit
    std::string signer;                    // the certificate's name, else /Name
    std::optional<std::string> signed_at;  // /M in UTC, YYYY-MM-DDTHH:MM:SSZ
    std::string reason, location, kind;
    std::string status;     // valid, unknown, changed, invalid, cannot
    std::string integrity;  // intact, changed, altered, cannot
    bool trusted = false;
    std::string problem;  // why invalid or cannot; "" otherwise
    bool covers_whole = false;
    std::uint32_t order = 0;
    std::optional<certs::CertInfo> certificate;
    std::optional<std::string> certificate_der;  // standard base64
    // A certification signature's permissions (1 no changes, 2 form filling and signing, 3 also
    // annotating); none for an approval signature.
    std::optional<int> certification;
};

// The record's JSON: field, page, visible, signer, signedAt, reason, location, kind, status,
// integrity, trusted, problem, coversWhole, order, certificate, certificateDer, certification.
nlohmann::ordered_json to_json(const Status& s);

// Every signature of the PDF in signing order (by where its signed bytes end): each signature
// dictionary of the latest revision, and of earlier ones (through each trailer's /Prev) those
// a later update redefined or freed. A signature a later update took away (its dictionary
// redefined or freed, or its field no longer holding it) is "invalid" with "a later change
// removed or replaced it". A dictionary whose /Contents was taken out or made null is "invalid"
// with "its dictionary holds no signature data"; one whose /Contents is an object of its own,
// with "its signature data is kept outside its dictionary". Facts (field, page, names, reason,
// location, date, kind, certification) are read from the dictionary as it stands in the
// revision its byte range signs. Fails only when the file does not load: "Ombra cannot read
// this file's structure to check its signatures ({})." `trusted` holds lowercase hex SHA-256
// fingerprints. Work on a byte range (its gap, digests and verdict) is done once, however many
// dictionaries name it.
// `progress`, when given, is told of each signature as soon as it is judged, in signing order,
// with how many are done and how many there are.
using Progress = std::function<void(const Status& judged, std::size_t done, std::size_t total)>;
tavo::Result<std::vector<Status>> check(View pdf, const std::set<std::string>& trusted,
                                        const Progress& progress = {});

// What opening a signed PDF tells of its signatures, found as `check` finds them but not
// judged.
struct Facts {
    std::size_t count = 0;  // how many signatures `check` lists
    // The strictest certification (1 no changes, 2 form filling and signing, 3 also annotating)
    // that any signature dictionary of any revision names by its DocMDP transform, or that the
    // latest catalog's /Perms names; none when the document is not certified. A later update
    // that drops /Perms or rewrites the certifying dictionary does not take it away.
    std::optional<int> certification;
    // A signature's byte range reaches past the end of the file: no update appended to the file
    // can keep it matching what it signs.
    bool past_end = false;
};
// None when the file does not load, unless a /ByteRange written in it runs past its end: then
// the count is how often the bytes name /ByteRange and `past_end` is true.
std::optional<Facts> facts(View pdf);


// The outcome of one CMS signature.
struct CmsVerdict {
    enum class Kind { verified, mismatch, unchecked };
    Kind kind = Kind::unchecked;
    std::string problem;               // "" for verified
    std::optional<Bytes> certificate;  // the signer's certificate, DER, when it was found
};

// Hashes of the signed bytes, asked for by the CMS check once it knows the digest algorithm.
// `check` shares work between signatures whose signed bytes begin alike.
class SignedBytes {
public:
    virtual ~SignedBytes() = default;
    virtual Bytes digest(const EVP_MD* md) = 0;
    // The two signed ranges, in order (a signature without signed attributes signs them).
    virtual std::array<View, 2> ranges() const = 0;
};

// Checks a DER ContentInfo against the two signed ranges of the file. Beyond the digest and the
// signature it holds the SignedData to its rules: one signer; signed attributes with exactly one
// content type (the encapsulated content's) and one message digest, each single-valued
// attribute given once with one value, a signing-certificate attribute naming the signer's
// certificate, an algorithm-protection attribute naming the algorithms used; the signature over
// the attributes as written (or, when that differs, in DER order); RSA-PSS by the hash, mask and
// salt its parameters name.
CmsVerdict check_cms(View der, std::array<View, 2> ranges);
CmsVerdict check_cms(View der, SignedBytes& signed_bytes);

// The leading DER SEQUENCE of the bytes (definite length of 1 to 4 bytes), or none; what
// follows it is ignored.
std::optional<View> der_prefix(View bytes);

// Hexadecimal text to bytes: white space (TAB, LF, FF, CR, space) dropped, a lone last digit
// read as a high half; none for any other byte.
std::optional<Bytes> unhex(View text);

// The entry as text (one reference resolved; PDF text strings decoded); "" otherwise.
std::string string(QPDF& doc, QPDFObjectHandle dict, const char* key);

// An integer, or a real truncated toward zero (saturating; NaN is 0); none for anything else.
std::optional<std::int64_t> num(QPDFObjectHandle object);

}  // namespace tavoombra::signing::verify
