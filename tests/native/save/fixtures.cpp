/*
 * Builds the documents the save tests work on and looks at the results from outside. The
 * hand-written PDFs are put together as text, with each object's byte offset noted as it is
 * appended, so that the cross-reference table after them matches the bytes; qpdf rewrites such a
 * document when a test needs object streams or encryption. Checks go through a shell to the qpdf
 * and pdfinfo programs, which have to be installed. The readers and the stamp made here tie the
 * code under test to one fixed save time.
 */
#include "fixtures.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <random>
#include <stdexcept>

#include "save/detail.hpp"

namespace fixture {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ombra-save-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code form reports a failed removal through ec; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

tavo::Bytes bytes_of(std::string_view s) { return tavo::Bytes(s.begin(), s.end()); }
std::string text_of(const tavo::Bytes& b) { return std::string(b.begin(), b.end()); }

void write_file(const fs::path& p, const tavo::Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

tavo::Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return tavo::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

tavo::Bytes classic_pdf(const std::vector<std::string>& objects, const std::string& trailer,
                        bool final_eol) {
    return classic_pdf_after("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", objects, trailer, final_eol);
}

tavo::Bytes classic_pdf_after(const std::string& head, const std::vector<std::string>& objects,
                              const std::string& trailer, bool final_eol) {
    std::string out = head;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, and counted with head included. After the 15-byte
        // head of classic_pdf, object 1 is listed as "0000000015 00000 n".
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    // The table also counts entry 0, the head of the free list, so three objects give "0 4" here
    // and /Size 4 below. An entry is exactly 20 bytes with its CR LF, because readers find entry n
    // by multiplying.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n";
    for (auto off : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", off);
        out += entry;
    }
    out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
           (trailer.empty() ? "" : " " + trailer) + ">>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF";
    if (final_eol) out += "\n";
    return bytes_of(out);
}

tavo::Bytes one_page(const std::vector<std::string>& more, const std::string& catalog_extra,
                     const std::string& trailer) {
    // These three come first, so the first of more is object 4, the number a caller's "/Info 4 0
    // R" or "/Metadata 4 0 R" refers to.
    std::vector<std::string> objects = {
        "<</Type /Catalog /Pages 2 0 R" + (catalog_extra.empty() ? "" : " " + catalog_extra) + ">>",
        "<</Type /Pages /Kids [3 0 R] /Count 1>>",
        "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>>",
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return classic_pdf(objects, trailer);
}

tavo::Bytes with_update(const tavo::Bytes& pdf, const std::vector<Added>& objects,
                        std::uint64_t prev, std::size_t counted_from, const std::string& trailer) {
    std::string out(pdf.begin(), pdf.end());
    if (!out.empty() && out.back() != '\n') out += '\n';
    int highest = 0;
    std::string table = "xref\n";
    std::vector<std::pair<int, std::size_t>> at;
    for (const auto& o : objects) {
        // With 5 bytes before the header as counted_from, an object at byte 700 is listed as 695.
        // Each object gets a subsection of its own, such as "7 1", so the numbers need be neither
        // sorted nor adjacent.
        at.emplace_back(o.num, out.size() - counted_from);
        out += std::to_string(o.num) + " 0 obj\n" + o.body + "\nendobj\n";
        highest = std::max(highest, o.num);
    }
    const std::size_t xref = out.size() - counted_from;
    for (const auto& [num, offset] : at) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
        table += std::to_string(num) + " 1\n" + entry;
    }
    out += table + "trailer\n<</Size " + std::to_string(highest + 1) + " /Root 1 0 R /Prev " +
           std::to_string(prev) + (trailer.empty() ? "" : " " + trailer) + ">>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return bytes_of(out);
}

std::uint64_t startxref_of(const tavo::Bytes& pdf) {
    const std::string text = text_of(pdf);
    const auto at = text.rfind("startxref");
    if (at == std::string::npos) return 0;
    // Starts past the nine letters of the word; stoull stops at the first character that is no
    // digit, so "startxref", 1234 and "%%EOF" on three lines answer 1234.
    const auto digits = text.find_first_of("0123456789", at + 9);
    return digits == std::string::npos ? 0 : std::stoull(text.substr(digits));
}

tavo::Bytes direct_catalog() {
    std::string pdf = "%PDF-1.7\n1 0 obj\n<</Type /Pages /Kids [] /Count 0>>\nendobj\n";
    std::size_t xref = pdf.size();
    // Object 1 follows the nine bytes of the header line, hence the 9 written out in the table; a
    // longer header needs another number there.
    pdf +=
        "xref\n0 2\n0000000000 65535 f\r\n0000000009 00000 n\r\ntrailer\n"
        "<</Size 2 /Root <</Type /Catalog /Pages 1 0 R>>>>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    return bytes_of(pdf);
}

namespace {

tavo::Bytes written(QPDFWriter& w) {
    w.write();
    auto buf = w.getBufferSharedPointer();
    return tavo::Bytes(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

}  // namespace

tavo::Bytes with_xref_stream(const tavo::Bytes& pdf) {
    QPDF q;
    q.processMemoryFile("fixture", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    // Objects inside object streams can only be addressed from an xref stream, so qpdf writes one
    // as well. The static ID keeps the trailer's /ID the same from run to run.
    w.setObjectStreamMode(qpdf_o_generate);
    w.setStaticID(true);
    return written(w);
}

tavo::Bytes encrypted(const tavo::Bytes& pdf, const std::string& user_password) {
    QPDF q;
    q.processMemoryFile("fixture", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    w.setStaticID(true);
    w.setR6EncryptionParameters(user_password.c_str(), "owner-secret", true, true, true, true, true,
                                true, qpdf_r3p_full, true);
    return written(w);
}

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    // A command ended by a signal has no exit status and is reported as -1.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool qpdf_clean(const fs::path& p, std::string* report) {
    int status = 0;
    std::string out = run("qpdf --check '" + p.string() + "' 2>&1", &status);
    if (report) *report = out;
    // All three have to hold: exit status 0, qpdf's closing sentence, and no warning in the
    // output. The 2>&1 above brings standard error into that output; run captures only standard
    // output.
    return status == 0 && out.find("No syntax or stream encoding errors") != std::string::npos &&
           out.find("WARNING") == std::string::npos;
}

std::string pdfinfo_field(const fs::path& p, const std::string& field) {
    std::string out = run("pdfinfo -rawdates '" + p.string() + "' 2>&1");
    std::string key = field + ":";
    // The name has to start a line, so it is not matched inside another field's name or value. The
    // first line has no newline before it and is tested apart.
    std::size_t at = out.find("\n" + key);
    if (at == std::string::npos) {
        if (out.rfind(key, 0) != 0) return "";
        at = 0;
    } else {
        at += 1;
    }
    std::size_t end = out.find('\n', at);
    std::string value = out.substr(at + key.size(), end - at - key.size());
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

namespace {

// U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, joined to C0, and the low six bits, 0x29, are joined to
// 80. Three bytes are enough, since decode_text passes one byte or one 16-bit unit at a time.
std::string utf8_of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string decode_text(std::string_view b) {
    std::string out;
    if (b.size() >= 2 && b[0] == '\xFE' && b[1] == '\xFF') {
        // Two bytes make one unit, high byte first, and a single byte left at the end is dropped.
        // Text without the FE FF mark is taken byte by byte below, so E9 reads as U+00E9.
        for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
            out += utf8_of((static_cast<unsigned char>(b[i]) << 8) |
                           static_cast<unsigned char>(b[i + 1]));
        }
        return out;
    }
    for (unsigned char c : b) out += utf8_of(c);
    return out;
}

std::optional<std::int64_t> parse_pdf_date(std::string_view t) {
    if (t.substr(0, 2) == "D:") t.remove_prefix(2);
    // Text such as "yesterday" is too short to hold year to second and is no date. Below, tm wants
    // years since 1900 and months from 0, and timegm reads the fields as UTC whatever the
    // machine's time zone, going negative before 1970.
    if (t.size() < 14) return std::nullopt;
    std::tm tm{};
    if (std::sscanf(std::string(t.substr(0, 14)).c_str(), "%4d%2d%2d%2d%2d%2d", &tm.tm_year,
                    &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&tm));
}

bool certified_no_changes(QPDF& doc) {
    QPDFObjectHandle refs = doc.getRoot().getKey("/Perms").getKey("/DocMDP").getKey("/Reference");
    if (!refs.isArray()) return false;
    for (auto& r : refs.getArrayAsVector()) {
        QPDFObjectHandle p = r.getKey("/TransformParams").getKey("/P");
        // In a DocMDP signature, /P 1 is the level that permits no changes at all; one such
        // reference is enough.
        if (p.isInteger() && p.getIntValue() == 1) return true;
    }
    return false;
}

}  // namespace

tavoombra::meta::Readers readers() { return {decode_text, parse_pdf_date, certified_no_changes}; }

tavoombra::save::Stamp stamp(const tavoombra::meta::Identity& who) {
    // Captures who by value, because the default argument in the header is a temporary that is
    // gone by the time the stamp is called.
    return [who](std::span<const std::uint8_t> bytes) {
        return tavoombra::meta::stamp_for_save(bytes, who, kSaveTime, readers());
    };
}

tavoombra::save::Outside compare(const fs::path& path, const tavoombra::save::Probe& probe) {
    using tavoombra::save::Outside;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Outside::removed;
    // Equal size and modification time answer without reading the file. Otherwise the hash
    // decides, so a file that was only touched is still the same, and one that cannot be read
    // counts as removed.
    if (static_cast<std::uint64_t>(st.st_size) == probe.size &&
        tavoombra::save::detail::millis(st.st_mtim) == probe.modified) {
        return Outside::same;
    }
    auto now = tavoombra::save::read_base(path);
    if (!now) return Outside::removed;
    return now->base.current_sha == probe.sha256 ? Outside::same : Outside::changed;
}

std::size_t count(const tavo::Bytes& haystack, std::string_view needle) {
    std::string_view h(reinterpret_cast<const char*>(haystack.data()), haystack.size());
    std::size_t n = 0;
    for (auto at = h.find(needle); at != std::string_view::npos; at = h.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace fixture
