/*
 * Builds the inputs of the signing tests and reads their results back, with command-line tools as
 * independent judges. Keys are cached on disk per kind, and an identity joins one to a certificate
 * and PEM files that openssl commands can take. unsigned_document writes a byte range around a
 * zero-filled gap; placed reads it back, and signed_part, cms_of and splice cut the file by it, so
 * a signature over signed_part can be put in without moving a byte. Setup failures throw.
 */
#include "support.hpp"

#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "append/append.hpp"
#include "signing/cms.hpp"

namespace signing_test {

namespace {

// Null stands both for a file that cannot be opened and for one without a readable private key, so
// key() takes either as a cache miss and makes a new key.
PKey read_key(const fs::path& p) {
    FILE* f = std::fopen(p.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return k ? PKey(k, EVP_PKEY_free) : nullptr;
}

void write_key(const fs::path& p, EVP_PKEY* k) {
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f || !PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr))
        throw std::runtime_error("cannot write " + p.string());
    std::fclose(f);
}

void write_cert(const fs::path& p, const Bytes& der) {
    const unsigned char* d = der.data();
    // d2i_X509 moves the pointer it is given past what it parsed, hence the local d. DER that does
    // not parse throws below.
    X509* x = d2i_X509(nullptr, &d, static_cast<long>(der.size()));
    FILE* f = std::fopen(p.c_str(), "w");
    if (!x || !f || !PEM_write_X509(f, x)) throw std::runtime_error("cannot write certificate");
    std::fclose(f);
    X509_free(x);
}

PKey generate(KeyKind kind) {
    switch (kind) {
        case KeyKind::rsa2048:
            return certs_test::rsa(2048);
        case KeyKind::rsa1024:
            return certs_test::rsa(1024);
        case KeyKind::p256:
            return certs_test::ec_key("P-256");
        case KeyKind::p384:
            return certs_test::ec_key("P-384");
    }
    throw std::logic_error("key kind");
}

// For commands that have to succeed. Where a failure is itself an answer, as in openssl_verifies,
// certs_test::run is called directly.
std::string run_ok(const std::string& command) {
    auto ran = certs_test::run(command);
    if (ran.status != 0) throw std::runtime_error(command + " failed: " + ran.output);
    return ran.output;
}

std::string hex_upper(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (auto c : b) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

const char* name_of(KeyKind k) {
    switch (k) {
        case KeyKind::rsa2048:
            return "rsa2048";
        case KeyKind::rsa1024:
            return "rsa1024";
        case KeyKind::p256:
            return "p256";
        case KeyKind::p384:
            return "p384";
    }
    return "?";
}

PKey key(KeyKind kind) {
    const fs::path folder = fs::path(TAVO_BINARY_DIR) / "signing-test-keys";
    fs::create_directories(folder);
    const fs::path file = folder / (std::string(name_of(kind)) + ".pem");
    if (PKey k = read_key(file)) return k;
    PKey k = generate(kind);
    // Parallel test processes may race here; each writes its own file and the rename keeps
    // whole files only.
    const fs::path temp = folder / (std::string(name_of(kind)) + "." + std::to_string(::getpid()));
    write_key(temp, k.get());
    fs::rename(temp, file);
    // Reading back, instead of returning k, gives the key now in the shared file, which may be
    // another process's if its rename came later.
    return read_key(file);
}

certs::Signer Identity::signer() const {
    certs::Key::Kind k = kind == KeyKind::p256   ? certs::Key::Kind::p256
                         : kind == KeyKind::p384 ? certs::Key::Kind::p384
                                                 : certs::Key::Kind::rsa;
    return certs::Signer{certs::Key(k, key), {cert}};
}

std::string Identity::fingerprint() const { return certs::cert_info(cert)->fingerprint; }

// The PEM names depend on the kind alone, so a second identity of the same kind in the same folder
// overwrites the first one's files. Through key() it also shares its key.
Identity identity(KeyKind kind, const fs::path& dir, const std::string& name) {
    Identity id{kind,
                key(kind),
                {},
                dir / (std::string(name_of(kind)) + "-key.pem"),
                dir / (std::string(name_of(kind)) + "-cert.pem")};
    id.cert = certs_test::simple_cert(name, id.key.get());
    write_key(id.key_pem, id.key.get());
    write_cert(id.cert_pem, id.cert);
    return id;
}

// The identity comes by value, so the caller's copy keeps its old certificate in memory, yet both
// copies name the same PEM file, which now holds the new one.
Identity with_cert(Identity id, const Bytes& cert) {
    id.cert = cert;
    write_cert(id.cert_pem, cert);
    return id;
}

// The name goes into a single-quoted shell argument and an openssl subject, so it must hold no
// single quote and no slash.
Identity openssl_identity(KeyKind kind, const fs::path& dir, const std::string& name) {
    Identity id = identity(kind, dir, name);
    run_ok("openssl req -new -x509 -days 30 -subj '/CN=" + name + "' -key '" + id.key_pem.string() +
           "' -out '" + id.cert_pem.string() + "'");
    run_ok("openssl x509 -in '" + id.cert_pem.string() + "' -outform DER -out '" +
           id.cert_pem.string() + ".der'");
    id.cert = certs_test::read_bytes(id.cert_pem.string() + ".der");
    return id;
}

int first_extra(int pages) { return 3 + 2 * pages; }

// The place in `all` decides an object's number, so the order of the pushes has to match the
// references written as text: two pages give the kids 3 0 R and 5 0 R.
Bytes document(int pages, const std::string& page_extra, const std::vector<std::string>& objects,
               const std::string& catalog_extra) {
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += (i ? " " : "") + std::to_string(3 + 2 * i) + " 0 R";
    std::vector<std::string> all = {
        "<</Type /Catalog /Pages 2 0 R" + (catalog_extra.empty() ? "" : " " + catalog_extra) + ">>",
        "<</Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + ">>"};
    for (int i = 0; i < pages; ++i) {
        all.push_back("<</Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents " +
                      std::to_string(4 + 2 * i) +
                      " 0 R /Resources <</Font <</F1 <</Type /Font /Subtype /Type1 /BaseFont "
                      "/Helvetica>>>>>>" +
                      (page_extra.empty() ? "" : " " + page_extra) + ">>");
        std::string content = "BT /F1 18 Tf 30 250 Td (Page " + std::to_string(i + 1) +
                              " of a signed document) Tj ET";
        all.push_back("<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content +
                      "\nendstream");
    }
    all.insert(all.end(), objects.begin(), objects.end());
    return fixture::classic_pdf(all);
}

Bytes with_empty_field(const std::string& field_extra) {
    const std::string n = std::to_string(first_extra(1));
    return document(1, "/Annots [" + n + " 0 R]",
                    {"<</Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [40 40 240 120] "
                     "/P 3 0 R /F 4" +
                     (field_extra.empty() ? "" : " " + field_extra) + ">>"},
                    "/AcroForm <</Fields [" + n + " 0 R]>>");
}

Placed placed(const Bytes& pdf) {
    const std::string s = text(pdf);
    // Searching from the end finds the last signature when the file holds several.
    std::size_t at = s.rfind("/ByteRange");
    if (at == std::string::npos) throw std::runtime_error("no byte range");
    at = s.find('[', at);
    double n[4];
    if (std::sscanf(s.c_str() + at, "[%lf %lf %lf %lf", &n[0], &n[1], &n[2], &n[3]) != 4)
        throw std::runtime_error("unreadable byte range");
    return Placed{static_cast<std::size_t>(n[1]), static_cast<std::size_t>(n[2]),
                  static_cast<std::size_t>(n[3])};
}

// The digits lie between the angle brackets, hence one byte skipped and two fewer in length: a
// room of 8192 gives b - a = 16386 and so 16384 digits.
Bytes cms_of(const Bytes& pdf) {
    const Placed p = placed(pdf);
    auto data = verify::unhex(std::span(pdf).subspan(p.a + 1, p.b - p.a - 2));
    auto prefix = verify::der_prefix(*data);
    if (!prefix) throw std::runtime_error("no DER in the gap");
    return Bytes(prefix->begin(), prefix->end());
}

Bytes signed_part(const Bytes& pdf) {
    const Placed p = placed(pdf);
    Bytes out(pdf.begin(), pdf.begin() + static_cast<long>(p.a));
    out.insert(out.end(), pdf.begin() + static_cast<long>(p.b),
               pdf.begin() + static_cast<long>(p.b + p.c));
    return out;
}

std::string pdfsig(const fs::path& pdf) {
    return certs_test::run("pdfsig -nocert -no-ocsp '" + pdf.string() + "'").output;
}

// Both the exit status and the success message are required. -binary keeps openssl from
// translating line ends, which would change the digest. Each call overwrites the previous call's
// files in dir.
bool openssl_verifies(const Bytes& cms, const Bytes& content, const fs::path& dir) {
    certs_test::write_bytes(dir / "oracle.cms", cms);
    certs_test::write_bytes(dir / "oracle.content", content);
    auto ran = certs_test::run("openssl cms -verify -binary -noverify -inform DER -in '" +
                               (dir / "oracle.cms").string() + "' -content '" +
                               (dir / "oracle.content").string() + "' -out /dev/null");
    return ran.status == 0 && ran.output.find("Verification successful") != std::string::npos;
}

std::string asn1parse(const Bytes& der, const fs::path& dir) {
    certs_test::write_bytes(dir / "parse.der", der);
    return run_ok("openssl asn1parse -inform DER -in '" + (dir / "parse.der").string() + "'");
}

// options goes into the command unquoted, so it can hold several flags. Without -nodetach among
// them the signature leaves the content out.
Bytes openssl_sign(const Identity& id, const Bytes& content, const std::string& options,
                   const fs::path& dir) {
    certs_test::write_bytes(dir / "content.bin", content);
    run_ok("openssl cms -sign -binary -outform DER -in '" + (dir / "content.bin").string() +
           "' -signer '" + id.cert_pem.string() + "' -inkey '" + id.key_pem.string() + "' " +
           options + " -out '" + (dir / "made.cms").string() + "'");
    return certs_test::read_bytes(dir / "made.cms");
}

// The offsets are known only once the whole PDF exists, so it is built with placeholder numbers
// that are then overwritten in place. With one page the field is object 5, its signature 6 and the
// decoy 7.
Bytes unsigned_document(const Unsigned& u) {
    const int field = first_extra(u.pages);
    const std::string f = std::to_string(field), sig = std::to_string(field + 1);
    const std::string zeros = "<" + std::string(2 * u.room, '0') + ">";
    const int page_object = 3 + 2 * (u.widget_page - 1);
    std::vector<std::string> objects = {
        "<</Type /Annot /Subtype /Widget /FT /Sig /T (Outside) /V " + sig + " 0 R /Rect " + u.rect +
            " /P " + std::to_string(page_object) + " 0 R /F 4>>",
        "<</Type /Sig /Filter /Adobe.PPKLite " +
            (u.sub_filter.empty() ? "" : "/SubFilter " + u.sub_filter + " ") +
            "/M (D:20260307090500+00'00') /Name (Outside Signer) " + u.sig_extra +
            " /ByteRange [0 0000000000 "
            "0000000000 0000000000] /Contents " +
            zeros + ">>"};
    if (u.decoy) objects.push_back("<</Decoy " + zeros + ">>");
    Bytes pdf = document(u.pages, u.in_annots ? "/Annots [" + f + " 0 R]" : "", objects,
                         "/AcroForm <</Fields [" + f + " 0 R] /SigFlags 3>>" +
                             (u.catalog_extra.empty() ? "" : " " + u.catalog_extra));
    std::string s = text(pdf);
    // Adding 7 or 10 steps over the key and its space to the opening bracket. Having the bracket
    // in the search keeps the pages' own /Contents references from matching.
    const std::size_t a = u.decoy ? s.find("/Decoy <") + 7 : s.find("/Contents <") + 10;
    const std::size_t b = a + 2 * u.room + 2;
    const std::string format = "[0 " + u.number + " " + u.number + " " + u.number + "]";
    char range[64];
    std::snprintf(range, sizeof range, format.c_str(), a, b, s.size() - b);
    // The new text must be as long as the placeholder, 36 characters with ten per number, or all
    // that follows would shift and a and b would be wrong. The last number takes the second range
    // to the file's end.
    s.replace(s.find("[0 0000000000"), std::strlen(range), range);
    return bytes(s);
}

// The digits left over keep their zeros, so the file's length and byte range still hold. The limit
// counts hex digits: a room of 8192 takes up to 8192 bytes of DER.
Bytes splice(Bytes pdf, const Bytes& der) {
    const Placed p = placed(pdf);
    const std::string h = hex_upper(der);
    if (h.size() > p.b - p.a - 2) throw std::runtime_error("signature too large for the room");
    std::copy(h.begin(), h.end(), pdf.begin() + static_cast<long>(p.a + 1));
    return pdf;
}

// The Info dictionary is added as a new object first, because set_trailer needs its reference;
// write comes after both.
Bytes appended(const Bytes& pdf) {
    auto doc = tavoombra::append::load(pdf);
    if (!doc) throw std::runtime_error(doc.error());
    auto update = tavoombra::append::Update::start(pdf, **doc);
    if (!update) throw std::runtime_error(update.error());
    tavoombra::append::Dict info;
    info.set("Title", tavoombra::append::Object::literal("Changed later"));
    auto ref = update->add(tavoombra::append::Object::dict(std::move(info)));
    update->set_trailer("Info", tavoombra::append::Object::ref(ref));
    auto written = update->write();
    if (!written) throw std::runtime_error(written.error());
    return written->joined(pdf);
}

Bytes zlib_stored(const Bytes& data) {
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    // A stored block holds at most 65535 bytes, so 65536 bytes take two. The body runs once even
    // for empty data, which gives the final block the stream needs.
    do {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);
        // The length and then its complement go low byte first: the 384 colour bytes of the
        // picture in look give 80 01 7F FE.
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n & 0xFF));
        out.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
        out.insert(out.end(), data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < data.size());
    std::uint32_t s1 = 1, s2 = 0;
    for (auto c : data) {
        s1 = (s1 + c) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    const std::uint32_t adler = (s2 << 16) | s1;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

// text_line lands in a PDF literal string as given, so it must already be escaped. The frame, 2
// wide and inset by 1, just reaches the edges of the box.
pades::Appearance look(const std::string& text_line, bool picture) {
    pades::Appearance a;
    a.bbox = {0, 0, 200, 60};
    a.content = "0 0 0.6 RG 2 w 1 1 198 58 re S BT /Helv 14 Tf 0 0 0.4 rg 10 34 Td (" + text_line +
                ") Tj ET BT /HeBo 9 Tf 10 12 Td (2026-03-07) Tj ET";
    if (picture) {
        a.content += " q 40 0 0 20 150 8 cm /Im1 Do Q";
        Bytes rgb, alpha;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                rgb.push_back(static_cast<std::uint8_t>(x * 16));
                rgb.push_back(static_cast<std::uint8_t>(y * 32));
                rgb.push_back(200);
                alpha.push_back(x < 2 ? 0 : 255);
            }
        }
        a.images.push_back({"Im1", 16, 8, pades::base64_encode(zlib_stored(rgb)),
                            pades::base64_encode(zlib_stored(alpha))});
    }
    return a;
}

// Goes by the d=N depth on each line. With the [0] at depth 5, lines at 6 are attributes and
// count, deeper ones are skipped, and the first at 5 or less ends the walk.
int signed_attribute_count(const std::string& listing) {
    struct Line {
        int depth;
        std::string rest;
    };
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        int depth = 0;
        if (auto d = line.find("d="); d != std::string::npos)
            depth = std::atoi(line.c_str() + d + 2);
        lines.push_back({depth, line});
    }
    // The certificates sit in an earlier [0], so the last match is kept.
    int last = -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rest.find("cont [ 0 ]") != std::string::npos) last = static_cast<int>(i);
    if (last < 0) return 0;
    const int depth = lines[last].depth;
    int count = 0;
    for (std::size_t i = last + 1; i < lines.size() && lines[i].depth > depth; ++i)
        if (lines[i].depth == depth + 1) ++count;
    return count;
}

// Image rows grow downwards and PDF points upwards, so the box is flipped by page_height. At 72
// dpi a point is a pixel: box 40 40 240 120 covers rows 180 to 259 and columns 40 to 239.
double inked(const fs::path& pdf, const fs::path& png, const pades::Box& box, int page_height) {
    const fs::path stem = png.parent_path() / png.stem();
    run_ok("pdftoppm -r 72 -f 1 -l 1 -singlefile -png '" + pdf.string() + "' '" + stem.string() +
           "'");
    // The same page as plain pixels, to count them without an image library.
    run_ok("pdftoppm -r 72 -f 1 -l 1 -singlefile -gray '" + pdf.string() + "' '" + stem.string() +
           "'");
    Bytes pgm = certs_test::read_bytes(stem.string() + ".pgm");
    int w = 0, h = 0, max = 0, used = 0;
    if (std::sscanf(text(pgm).c_str(), "P5 %d %d %d%n", &w, &h, &max, &used) != 3)
        throw std::runtime_error("unreadable pgm");
    // used is where the header's last number ended; one whitespace byte follows before the
    // samples.
    const std::uint8_t* pixels = pgm.data() + used + 1;
    int dark = 0, total = 0;
    for (int y = static_cast<int>(page_height - box[3]); y < page_height - box[1]; ++y)
        for (int x = static_cast<int>(box[0]); x < box[2]; ++x) {
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            ++total;
            if (pixels[y * w + x] < 240) ++dark;
        }
    return total ? static_cast<double>(dark) / total : 0;
}

}  // namespace signing_test
