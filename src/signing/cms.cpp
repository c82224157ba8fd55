/*
 * Builds and reads the DER encoding of CMS signatures. The writers nest bottom-up: each returns a
 * finished element that the next wraps, and all of them end in `tlv`, which measures the content
 * for its length field. `Reader` walks the other way, handing out views into the caller's bytes,
 * so those bytes must outlive every `Element` and `CertParts`. `pades::cms` joins the two: it
 * reads issuer and serial from the leaf, builds and signs the attributes, then wraps everything
 * into a ContentInfo. Failures travel back as results, and the first one ends the work.
 */
#include "signing/cms.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "signing/certs_detail.hpp"

namespace tavoombra::signing::der {

namespace {

constexpr std::size_t kMaxLengthBytes = 4;
constexpr std::uint8_t kHighTagNumber = 0x1F;
constexpr std::uint8_t kLongLength = 0x80;
constexpr std::uint8_t kConstructedBit = 0x20;

// Below 128 the length is a single byte. Otherwise a count byte with the top bit set comes first,
// then the big-endian digits: 300 becomes 82 01 2C.
void put_length(Bytes& out, std::size_t n) {
    if (n < kLongLength) {
        out.push_back(static_cast<std::uint8_t>(n));
        return;
    }
    std::uint8_t digits[sizeof(std::size_t)];
    int count = 0;
    // Digits are collected lowest first, then popped in reverse to give big-endian order without
    // leading zeros.
    for (std::size_t v = n; v; v >>= 8) digits[count++] = static_cast<std::uint8_t>(v & 0xFF);
    out.push_back(static_cast<std::uint8_t>(kLongLength | count));
    while (count) out.push_back(digits[--count]);
}

// Shared by `oid` and `oid_checked`, which differ only in how they report a bad text. The first
// two arcs share one number and the rest follow in base 128: "1.2.840" gives 42 and then 840, so
// the content is 2A 86 48.
std::optional<Bytes> encode_oid(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::size_t at = 0;
    // The bound is inclusive so that an empty text or a trailing dot yields one more, empty piece,
    // which is refused below.
    while (at <= dotted.size()) {
        std::size_t dot = dotted.find('.', at);
        if (dot == std::string_view::npos) dot = dotted.size();
        std::uint64_t arc = 0;
        auto piece = dotted.substr(at, dot - at);
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), arc);
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size())
            return std::nullopt;
        arcs.push_back(arc);
        at = dot + 1;
    }
    // The first arc is at most 2, and under 0 or 1 the second stops at 39. Otherwise the sum of 40
    // times the first and the second could not be split again.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return std::nullopt;
    Bytes content;
    auto put_arc = [&content](std::uint64_t v) {
        // Ten groups of seven bits hold any 64-bit value.
        std::uint8_t groups[10];
        int count = 0;
        do {
            groups[count++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v);
        while (count > 1) content.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
        content.push_back(groups[0]);
    };
    put_arc(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) put_arc(arcs[i]);
    return tlv(kOid, content);
}

}  // namespace

Bytes tlv(std::uint8_t tag, View content) {
    Bytes out;
    // Room for the tag and up to five length bytes; a longer length only costs a reallocation.
    out.reserve(content.size() + 6);
    out.push_back(tag);
    put_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes constructed(std::uint8_t tag, const std::vector<Bytes>& parts) {
    Bytes content;
    for (const auto& p : parts) content.insert(content.end(), p.begin(), p.end());
    return tlv(tag, content);
}

Bytes sequence(const std::vector<Bytes>& parts) { return constructed(kSequence, parts); }

// Sorting works on a copy, so the caller's order is untouched. A different `tag` changes only the
// first byte of the result, not the order of the content.
Bytes set_of(std::vector<Bytes> elements, std::uint8_t tag) {
    std::sort(elements.begin(), elements.end());
    return constructed(tag, elements);
}

Bytes oid(std::string_view dotted) {
    auto encoded = encode_oid(dotted);
    if (!encoded) throw std::invalid_argument("not an object identifier: " + std::string(dotted));
    return std::move(*encoded);
}

tavo::Result<Bytes> oid_checked(std::string_view dotted) {
    auto encoded = encode_oid(dotted);
    if (!encoded) return tavo::fail("“" + std::string(dotted) + "” is not an object identifier");
    return std::move(*encoded);
}

Bytes small_integer(unsigned value) {
    Bytes content;
    // The loop runs at least once, so zero still gets its one content byte. 128 ends up as 00 80
    // after the sign check.
    do {
        content.insert(content.begin(), static_cast<std::uint8_t>(value & 0xFF));
        value >>= 8;
    } while (value);
    // A set top bit would read as a negative number.
    if (content.front() & 0x80) content.insert(content.begin(), 0);
    return tlv(kInteger, content);
}

Bytes octet_string(View bytes) { return tlv(kOctetString, bytes); }

Bytes null() { return tlv(kNull, {}); }

// Measures the children up to the 00 00 end mark and returns their size without the mark. It works
// on a separate reader, so `rest_` stays put and `next` does the advancing. For 02 01 05 00 00 it
// returns 3.
tavo::Result<std::size_t> Reader::indefinite_content(View after_header) const {
    // Each level of indefinite length recurses through `next`, so this bound limits the stack that
    // nested input can use.
    if (nesting_ >= kMaxIndefiniteNesting) return tavo::fail("elements nested too deeply");
    Reader inner(after_header, nesting_ + 1);
    std::size_t used = 0;
    while (true) {
        if (inner.rest_.size() < 2) return tavo::fail("an element without its end mark");
        // Tested before `next`, which would take 00 00 for an empty element with tag 0.
        if (inner.rest_[0] == 0 && inner.rest_[1] == 0) return used;
        auto child = inner.next();
        if (!child) return child.failure();
        used += child->whole.size();
    }
}

// Moves `rest_` past the element only on success; after a failure the reader stands where it was.
// Children of a definite-length element are not examined here.
tavo::Result<Element> Reader::next() {
    if (rest_.size() < 2) return tavo::fail("the data ends inside an element");
    const std::uint8_t tag = rest_[0];
    if ((tag & kHighTagNumber) == kHighTagNumber) return tavo::fail("a tag number above 30");
    std::size_t length = rest_[1];
    std::size_t header = 2;
    if (length == kLongLength) {
        if (!(tag & kConstructedBit))
            return tavo::fail("an indefinite length on an element that holds no elements");
        auto used = indefinite_content(rest_.subspan(2));
        if (!used) return used.failure();
        // The end mark was seen by `indefinite_content`, so the two extra bytes exist. With 3
        // bytes of children, `content` is 3 bytes long and `whole` is 7.
        Element e{tag, rest_.subspan(2, *used), rest_.first(2 + *used + 2)};
        rest_ = rest_.subspan(2 + *used + 2);
        return e;
    }
    if (length & kLongLength) {
        const std::size_t count = length & 0x7F;
        if (count > kMaxLengthBytes) return tavo::fail("a length too large to be real");
        if (rest_.size() < 2 + count) return tavo::fail("the data ends inside a length");
        length = 0;
        // Big-endian digits: 82 01 2C gives 300 and a header of 4 bytes.
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | rest_[2 + i];
        header += count;
    }
    // Written as a subtraction so that a huge length cannot wrap a sum. The earlier checks ensure
    // that the header itself fits.
    if (length > rest_.size() - header) return tavo::fail("an element longer than the data");
    Element e{tag, rest_.subspan(header, length), rest_.first(header + length)};
    rest_ = rest_.subspan(header + length);
    return e;
}

// An element with the wrong tag has already been consumed when this fails, so optional elements
// must be tested with `peek` first.
tavo::Result<Element> Reader::next(std::uint8_t tag, std::string_view what) {
    auto e = next();
    if (!e) return e;
    if (e->tag != tag) return tavo::fail("the " + std::string(what) + " is not where it belongs");
    return e;
}

tavo::Result<Element> whole(View bytes, std::string_view what) {
    Reader r(bytes);
    auto e = r.next();
    if (!e) return e;
    if (!r.empty()) return tavo::fail("extra bytes after the " + std::string(what));
    return e;
}

std::string dotted(View content) {
    if (content.empty() || (content.back() & 0x80)) return "";
    std::string out;
    std::uint64_t arc = 0;
    bool first = true;
    for (std::uint8_t b : content) {
        // Shifting a larger value by seven would lose its top bits.
        if (arc > (UINT64_MAX >> 7)) return "";
        arc = (arc << 7) | (b & 0x7F);
        if (b & 0x80) continue;
        if (first) {
            // Reverses the joining of the first two arcs. 42 gives 1.2, while anything from 80 up
            // belongs to arc 2, so 96 gives 2.16.
            const std::uint64_t top = arc < 80 ? arc / 40 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - top * 40);
            first = false;
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return out;
}

// Walks the certificate's body in its fixed order and stops at the issuer. The returned views
// point into `certificate`.
tavo::Result<CertParts> cert_parts(View certificate) {
    auto cert = whole(certificate, "certificate");
    if (!cert) return cert.failure();
    Reader outer(cert->content);
    auto tbs = outer.next(kSequence, "certificate's body");
    if (!tbs) return tbs.failure();
    Reader body(tbs->content);
    // The version is optional; when it is absent the serial number comes first.
    if (body.peek() == kContext0) {
        if (auto version = body.next(); !version) return version.failure();
    }
    auto serial = body.next(kInteger, "serial number");
    if (!serial) return serial.failure();
    auto algorithm = body.next(kSequence, "certificate's signature algorithm");
    if (!algorithm) return algorithm.failure();
    auto issuer = body.next(kSequence, "issuer");
    if (!issuer) return issuer.failure();
    return CertParts{serial->whole, issuer->whole};
}

}  // namespace tavoombra::signing::der

namespace tavoombra::signing::pades {

namespace {

namespace detail = certs::detail;
using der::Bytes;

using namespace oid;
constexpr unsigned kVersion = 1;

struct Algorithms {
    Bytes digest;
    Bytes signature;
};

// RSA signature identifiers carry a NULL parameter, the others none. P-384 leaves the switch for
// the SHA-384 pair; the other two kinds use SHA-256.
Algorithms algorithms(certs::Key::Kind kind) {
    switch (kind) {
        case certs::Key::Kind::rsa:
            return {der::sequence({der::oid(kSha256)}),
                    der::sequence({der::oid(kSha256WithRsa), der::null()})};
        case certs::Key::Kind::p256:
            return {der::sequence({der::oid(kSha256)}), der::sequence({der::oid(kEcdsaSha256)})};
        case certs::Key::Kind::p384:
            break;
    }
    return {der::sequence({der::oid(kSha384)}), der::sequence({der::oid(kEcdsaSha384)})};
}

// The certificate as OpenSSL reads it, so a chain the program cannot read is refused with
// the parser's own words before anything is signed.
tavo::Status parses(const Bytes& certificate) {
    if (detail::parse_cert(certificate)) return {};
    return tavo::fail("the certificate cannot be read (" + detail::openssl_error() + ")");
}

}  // namespace

// `value` must already be a complete element, since it goes into the set unchanged.
tavo::Result<Bytes> attr(std::string_view type, const Bytes& value) {
    auto id = der::oid_checked(type);
    if (!id) return id.failure();
    return der::sequence({*id, der::set_of({value})});
}

tavo::Result<Bytes> signing_certificate_v2(const Bytes& leaf) {
    if (auto ok = parses(leaf); !ok) return ok.failure();
    const Bytes hash = detail::sha256(leaf);
    Bytes ess_cert_id = der::sequence({der::octet_string(hash)});
    // Three nested sequences: the certificate's entry, the list of entries, and the attribute
    // value. The 32-byte hash makes a 34-byte octet string, and each sequence adds two bytes, so
    // the value is 40 bytes long.
    Bytes value = der::sequence({der::sequence({ess_cert_id})});
    return attr(kSigningCertificateV2, value);
}

tavo::Result<Bytes> cms(std::span<const std::uint8_t> digest, const certs::Signer& signer) {
    if (signer.chain.empty()) return tavo::fail("the identity has no certificate");
    for (const auto& c : signer.chain)
        if (auto ok = parses(c); !ok) return ok.failure();
    const Bytes& leaf = signer.chain.front();
    // These are views into the leaf inside `signer.chain`; they are copied when `sid` is built.
    auto parts = der::cert_parts(leaf);
    if (!parts) return tavo::fail("the certificate cannot be read (" + parts.error() + ")");
    const Algorithms algs = algorithms(signer.key.kind());

    auto content_type = attr(kContentType, der::oid(kIdData));
    auto message_digest = attr(kMessageDigest, der::octet_string(digest));
    auto signing_cert = signing_certificate_v2(leaf);
    for (auto* a : {&content_type, &message_digest, &signing_cert})
        if (!*a) return a->failure();
    // One list feeds both the signed bytes and the SignerInfo. Both pass through `set_of`, so they
    // sort alike and differ only in the first byte, 31 against A0; any other difference would
    // break the signature.
    const std::vector<Bytes> attributes = {*content_type, *message_digest, *signing_cert};

    // The signature covers the attributes under the universal SET tag; the SignerInfo carries
    // the same content under [0].
    const Bytes signed_attrs = der::set_of(attributes);
    auto signature = signer.key.sign(signed_attrs);
    if (!signature) return signature.failure();

    Bytes sid = der::sequence({Bytes(parts->issuer.begin(), parts->issuer.end()),
                               Bytes(parts->serial.begin(), parts->serial.end())});
    Bytes signer_info = der::sequence({der::small_integer(kVersion), sid, algs.digest,
                                       der::set_of(attributes, der::kContext0), algs.signature,
                                       der::octet_string(*signature)});
    // The inner sequence names the data type but holds no data, which makes the signature
    // detached. The certificates are sorted too, so the leaf need not come first; `sid` tells
    // which one signed.
    Bytes signed_data = der::sequence({
        der::small_integer(kVersion),
        der::set_of({algs.digest}),
        der::sequence({der::oid(kIdData)}),
        der::set_of(signer.chain, der::kContext0),
        der::set_of({signer_info}),
    });
    return der::sequence(
        {der::oid(kIdSignedData), der::constructed(der::kContext0, {signed_data})});
}

}  // namespace tavoombra::signing::pades
