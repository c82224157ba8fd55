// Keys, identities, PDFs and outside oracles (pdfsig, openssl, qpdf) for the signing tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../certs/helpers.hpp"
#include "../save/fixtures.hpp"
#include "signing/pades.hpp"
#include "signing/verify.hpp"

namespace signing_test {

namespace fs = std::filesystem;
using tavo::Bytes;
namespace certs = tavoombra::signing::certs;
namespace pades = tavoombra::signing::pades;
namespace verify = tavoombra::signing::verify;
using certs_test::PKey;

enum class KeyKind { rsa2048, rsa1024, p256, p384 };
const char* name_of(KeyKind k);

// A key of the kind, made once for the build tree and kept under the build folder: RSA keys
// take long to generate, and every test process would otherwise make its own.
PKey key(KeyKind kind);

// A self-signed identity: key, certificate, and both as PEM files in `dir`.
struct Identity {
    KeyKind kind;
    PKey key;
    Bytes cert;
    fs::path key_pem, cert_pem;
    certs::Signer signer() const;
    std::string fingerprint() const;
};
Identity identity(KeyKind kind, const fs::path& dir, const std::string& name = "Ann Signer");
// The same key with another certificate (written over the identity's certificate file).
Identity with_cert(Identity id, const Bytes& cert);
// An identity whose certificate openssl made (it carries a subject key identifier).
Identity openssl_identity(KeyKind kind, const fs::path& dir, const std::string& name);

// A document of `pages` pages of 400 x 300 points with a line of text on each; `page_extra`
// goes into every page dictionary and `objects` are numbered on after the pages' objects
// (catalog 1, pages 2, then page i at 3 + 2i with its content at 4 + 2i).
Bytes document(int pages = 1, const std::string& page_extra = "",
               const std::vector<std::string>& objects = {}, const std::string& catalog_extra = "");
// The object number of the first object of `objects` in a document of that many pages.
int first_extra(int pages);

// A one-page document with an empty signature field "Approval" (merged with its widget at
// 40 40 240 120 on page 1).
Bytes with_empty_field(const std::string& field_extra = "");

// Where the last signature's pieces lie (the test reads the bytes; the program never does).
struct Placed {
    std::size_t a = 0, b = 0, c = 0;
};
Placed placed(const Bytes& pdf);
// The DER in the last signature's gap (zero padding dropped by its DER length).
Bytes cms_of(const Bytes& pdf);
// The two signed ranges of the last signature, joined.
Bytes signed_part(const Bytes& pdf);

// ---- oracles ----

// pdfsig's report of a file (certificate checks off).
std::string pdfsig(const fs::path& pdf);
// openssl cms -verify of a detached signature over `content`, chain not checked.
bool openssl_verifies(const Bytes& cms, const Bytes& content, const fs::path& dir);
// openssl asn1parse of the DER: its text.
std::string asn1parse(const Bytes& der, const fs::path& dir);

// A signature made by `openssl cms -sign` over `content` with extra options.
Bytes openssl_sign(const Identity& id, const Bytes& content, const std::string& options,
                   const fs::path& dir);

// How unsigned_document lays out its signature.
struct Unsigned {
    std::size_t room = 8192;
    std::string sub_filter = "/adbe.pkcs7.detached";  // "" for none
    std::string rect = "[40 40 240 120]";
    // The byte range's numbers, each written in exactly ten characters.
    std::string number = "%010zu";
    int pages = 1;
    int widget_page = 1;    // the page /P names
    bool in_annots = true;  // the widget listed in every page's /Annots
    // A second hex string of the room's size in an object of its own, where the byte range
    // points instead of the dictionary's /Contents.
    bool decoy = false;
    // More entries of the signature dictionary.
    std::string sig_extra;
    // More entries of the catalog.
    std::string catalog_extra;
};
// A document with an unfilled signature field: /ByteRange already pointing at the /Contents
// placeholder (or at the decoy).
Bytes unsigned_document(const Unsigned& layout = {});
// The DER written into the placeholder of a document from unsigned_document.
Bytes splice(Bytes pdf, const Bytes& der);

// An update appended after the file that changes the document's Info.
Bytes appended(const Bytes& pdf);

// The bytes as a zlib stream of stored (uncompressed) deflate blocks.
Bytes zlib_stored(const Bytes& data);
// A visible look: a frame, a line of text in Helvetica (WinAnsi) and, when `picture`, a
// 16 x 8 picture named Im1 with a soft mask. Its drawing box is 0 0 200 60.
pades::Appearance look(const std::string& text_line = "Signed by Ann Signer", bool picture = true);
// The number of attributes in the last [0] of a CMS structure as openssl asn1parse lists it
// (the signer's signed attributes).
int signed_attribute_count(const std::string& asn1parse_text);
// Renders page 1 of the PDF into `png` (pdftoppm, 72 dpi) and answers the share of pixels in
// the box (PDF points, page 400 x 300 points) that are not white.
double inked(const fs::path& pdf, const fs::path& png, const pades::Box& box,
             int page_height = 300);

std::string text(const Bytes& b);
Bytes bytes(std::string_view s);

}  // namespace signing_test
