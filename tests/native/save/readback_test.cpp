// Reading a file back before it is put in place, and what a save over a file with other names,
// or with bytes before its header, writes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "fixtures.hpp"
#include "save/save.hpp"

namespace {

using namespace tavoombra;
using fixture::Added;
using fixture::bytes_of;
using fixture::read_file;
using fixture::startxref_of;
using fixture::with_update;
using fixture::write_file;

constexpr const char* kId = "0123456789abcdef0123456789abcdef";
const std::string kJunk = "JUNK BEFORE...\n";  // 15 bytes before the header

tavo::Bytes junk_before(const tavo::Bytes& pdf) {
    tavo::Bytes out = bytes_of(kJunk);
    out.insert(out.end(), pdf.begin(), pdf.end());
    return out;
}

// A highlight on page 1, as the page's update adds it.
tavo::Bytes highlighted(const tavo::Bytes& pdf, std::size_t counted_from = 0) {
    return with_update(
        pdf,
        {{3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R]>>"},
         {4, "<</Type /Annot /Subtype /Highlight /Rect [10 10 90 30] /QuadPoints [10 30 90 30 10 "
             "10 90 10] /C [1 1 0]>>"}},
        startxref_of(pdf), counted_from);
}

tavo::Bytes cut_short(const tavo::Bytes& pdf) { return tavo::Bytes(pdf.begin(), pdf.end() - 10); }

// The same file with its startxref a few bytes off, as some producers write it: readers find
// nothing there and rebuild the cross-reference.
tavo::Bytes startxref_off(const tavo::Bytes& pdf) {
    std::string text = fixture::text_of(pdf);
    const auto at = text.rfind("startxref\n") + 10;
    const auto end = text.find('\n', at);
    text.replace(at, end - at, std::to_string(std::stoull(text.substr(at, end - at)) + 3));
    return bytes_of(text);
}

std::string verdict(const tavo::Bytes& written, const tavo::Bytes& original,
                    std::string_view password = "") {
    auto r = save::read_back(save::Pieces{written}, original, password);
    return r ? "" : r.error();
}

// A file whose table puts its page where another object stands: read as written it has no page,
// rebuilt it has one.
tavo::Bytes page_misplaced() {
    std::string text = fixture::text_of(fixture::one_page({"<</Filler true>>"}));
    const auto at = text.find("4 0 obj");
    char wrong[32], right[32];
    std::snprintf(right, sizeof right, "%010zu 00000 n", text.find("3 0 obj"));
    std::snprintf(wrong, sizeof wrong, "%010zu 00000 n", at);
    text.replace(text.find(right), std::string_view(right).size(), wrong);
    return bytes_of(text);
}

// A file of the standard handler whose streams and strings are not encrypted, only its embedded
// files, as producers protect attachments alone: no password check passes with an empty password
// (its /U is none that one makes), so qpdf refuses it, while viewers open its pages.
tavo::Bytes attachments_only() {
    const std::string zeros48(96, '0'), zeros32(64, '0'), zeros16(32, '0');
    return fixture::one_page(
        {"<</Filter /Standard /V 5 /R 6 /Length 256 /P -1028 /StmF /Identity /StrF /Identity "
         "/EFF /StdCF /CF <</StdCF <</CFM /AESV3 /AuthEvent /EFOpen /Length 32>>>> /O <" +
         zeros48 + "> /U <" + zeros48 + "> /OE <" + zeros32 + "> /UE <" + zeros32 + "> /Perms <" +
         zeros16 + ">>>"},
        "", "/Encrypt 4 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
}

// The update a page writes that drops every page, and one that keeps them.
tavo::Bytes pages_dropped(const tavo::Bytes& pdf, const std::string& trailer = "") {
    return with_update(pdf, {{2, "<</Type /Pages /Kids [] /Count 0>>"}}, startxref_of(pdf), 0,
                       trailer);
}

// A catalog without a page tree qpdf finds, as written or rebuilt: viewers find its page by
// looking for it; an update that gives it a tree has a page where qpdf counted none.
tavo::Bytes no_page_tree() {
    return fixture::classic_pdf({"<</Type /Catalog>>", "<</Type /Page /MediaBox [0 0 200 200]>>"});
}

// The standard security handler of version 4 with a 40-bit key, used (as its producers use it
// and pdf.js reads it) followed by zeros to 16 bytes; qpdf, which takes the key as it stands,
// finds every password wrong. Written from the handler's algorithms, with OpenSSL's MD5.
namespace short_key {

const std::string kPad(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);
const std::string kId = "0123456789ABCDEF";
constexpr int kP = -3392;

std::string md5(const std::string& in) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), d, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(d), n);
}

std::string arcfour(const std::string& key, std::string text) {
    unsigned char S[256];
    for (int k = 0; k < 256; ++k) S[k] = static_cast<unsigned char>(k);
    unsigned char a = 0, b = 0;
    for (int k = 0; k < 256; ++k) {
        b = static_cast<unsigned char>(b + S[k] + static_cast<unsigned char>(key[k % key.size()]));
        std::swap(S[k], S[b]);
    }
    b = 0;
    for (auto& c : text) {
        ++a;
        b = static_cast<unsigned char>(b + S[a]);
        std::swap(S[a], S[b]);
        c ^= static_cast<char>(S[static_cast<unsigned char>(S[a] + S[b])]);
    }
    return text;
}

// RC4 with the key, then 19 times with the key's bytes each xored with the round's number.
std::string twenty_rounds(const std::string& key, std::string text) {
    for (int round = 0; round < 20; ++round) {
        std::string k = key;
        for (auto& c : k) c = static_cast<char>(c ^ round);
        text = arcfour(k, text);
    }
    return text;
}

std::string pad(const std::string& pw) { return (pw + kPad).substr(0, 32); }

std::string owner_entry(const std::string& user, const std::string& owner) {
    std::string h = md5(pad(owner));
    for (int k = 0; k < 50; ++k) h = md5(h);
    return twenty_rounds(h.substr(0, 5), pad(user));
}

std::string key_of(const std::string& user, const std::string& O) {
    std::string in = pad(user) + O;
    for (int k = 0; k < 4; ++k) in += static_cast<char>((static_cast<unsigned>(kP) >> (8 * k)) & 0xff);
    std::string h = md5(in + kId);
    for (int k = 0; k < 50; ++k) h = md5(h.substr(0, 5));
    return h.substr(0, 5);
}

std::string hex(const std::string& in, const char* wrap = "") {
    std::string out = wrap[0] ? std::string(1, wrap[0]) : "";
    for (unsigned char c : in) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return wrap[0] ? out + wrap[1] : out;
}

struct Locked {
    tavo::Bytes pdf;
    std::string key;  // the key zero-filled, in hex, as qpdf's --password-is-hex-key takes it
    std::string trailer;
};

// One page whose content (object 4) is encrypted; the handler is object 5.
Locked one_page(const std::string& user, const std::string& owner) {
    const std::string O = owner_entry(user, owner);
    const std::string file_key = key_of(user, O);
    const std::string U = twenty_rounds(file_key, md5(kPad + kId)) + std::string(16, '\0');
    const std::string full = file_key + std::string(11, '\0');
    const std::string object_key = md5(full + std::string("\x04\x00\x00\x00\x00", 5)).substr(0, 16);
    const std::string content = arcfour(object_key, "0 0 100 100 re f");
    Locked out;
    out.key = hex(full);
    out.trailer = "/Encrypt 5 0 R /ID [" + hex(kId, "<>") + hex(kId, "<>") + "]";
    out.pdf = fixture::classic_pdf(
        {"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
         "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R>>",
         "<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream",
         "<</Filter /Standard /V 4 /R 4 /Length 40 /CF <</StdCF <</AuthEvent /DocOpen /CFM /V2 "
         "/Length 5>>>> /StmF /StdCF /StrF /StdCF /P " + std::to_string(kP) + " /O " +
             hex(O, "<>") + " /U " + hex(U, "<>") + ">>"},
        out.trailer);
    return out;
}

}  // namespace short_key

// What an update may do to a file, judged by how qpdf reads the result against the original.
TEST(ReadBack, AsWellAsTheOriginalWithTheSamePages) {
    const tavo::Bytes pdf = fixture::one_page();
    const tavo::Bytes junk = junk_before(pdf);
    const tavo::Bytes cut = cut_short(pdf);
    const tavo::Bytes off = startxref_off(pdf);
    const tavo::Bytes locked = fixture::encrypted(pdf, "secret");
    const tavo::Bytes misplaced = page_misplaced();
    const auto short_locked = short_key::one_page("", "owner-secret");
    const tavo::Bytes short_highlighted = with_update(
        short_locked.pdf,
        {{3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [6 0 R]>>"},
         {6, "<</Type /Annot /Subtype /Highlight /Rect [10 10 90 30]>>"}},
        startxref_of(short_locked.pdf), 0, short_locked.trailer);
    const auto short_user = short_key::one_page("user-secret", "owner-secret");
    // Encrypted with the prepared form, as a producer that follows the handler does.
    const tavo::Bytes sasl = fixture::encrypted(pdf, "SaSLprep");
    const struct {
        const char* name;
        tavo::Bytes written, original;
        std::string password, problem;
    } cases[] = {
        {"an update that reads as written", highlighted(pdf), pdf, "", ""},
        {"an update of a file read only by rebuilding it, rebuilt as well", highlighted(off), off,
         "", ""},
        // qpdf takes the update's table for the whole file, finds no catalog in it, and does not
        // rebuild: this file reads no more.
        {"an update of a file cut short before its startxref's number", highlighted(cut), cut, "",
         "other PDF readers could not open it"},
        {"bytes before the header, the update counted from it", highlighted(junk, kJunk.size()),
         junk, "", ""},
        {"bytes before the header, the update counted from the first byte", highlighted(junk, 0),
         junk, "", "other PDF readers would find its cross-reference table damaged"},
        {"an update whose table is not where it says", highlighted(pdf, 5), pdf, "",
         "other PDF readers would find its cross-reference table damaged"},
        {"an update that drops the pages",
         with_update(pdf, {{2, "<</Type /Pages /Kids [] /Count 0>>"}}, startxref_of(pdf)), pdf, "",
         "it would have 0 pages where the original has 1 page"},
        {"an update that adds a page",
         with_update(pdf,
                     {{2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>"},
                      {4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>>"}},
                     startxref_of(pdf)),
         pdf, "", "it would have 2 pages where the original has 1 page"},
        {"no PDF at all", bytes_of("%PDF-1.7\nnothing here\n"), pdf, "",
         "other PDF readers could not open it"},
        {"an encrypted file read with its password", locked, locked, "secret", ""},
        {"an encrypted file without the password", locked, locked, "",
         "other PDF readers could not open it"},
        {"a copy on its own that opens", highlighted(pdf), {}, "", ""},
        {"a page the table misplaces, named where it stands", highlighted(misplaced), misplaced, "",
         ""},
        {"a page the table misplaces, and a page more",
         with_update(misplaced,
                     {{2, "<</Type /Pages /Kids [3 0 R 5 0 R] /Count 2>>"},
                      {5, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>>"}},
                     startxref_of(misplaced)),
         misplaced, "", "it would have 2 pages where the original has 1 page"},
        {"a short key used zero-filled, and an update", short_highlighted, short_locked.pdf, "", ""},
        {"a short key used zero-filled, with the owner password", short_highlighted,
         short_locked.pdf, "owner-secret", ""},
        {"a short key used zero-filled, with the user password", short_user.pdf, short_user.pdf,
         "user-secret", ""},
        {"a short key used zero-filled, with a wrong password", short_user.pdf, short_user.pdf,
         "wrong", "other PDF readers could not open it"},
        // What qpdf cannot read in the original sets nothing the save must keep.
        {"an original qpdf cannot read, and an update", highlighted(bytes_of("%PDF-1.7\nnothing here\n")),
         bytes_of("%PDF-1.7\nnothing here\n"), "", ""},
        {"an original qpdf cannot read, and bytes that do not open either",
         bytes_of("%PDF-1.7\nnothing here\n% an edit\n"), bytes_of("%PDF-1.7\nnothing here\n"), "", ""},
        {"attachment-only encryption, an update", highlighted(attachments_only()), attachments_only(), "", ""},
        {"attachment-only encryption, read and counted", pages_dropped(attachments_only(), "/Encrypt 4 0 R"),
         attachments_only(), "", "it would have 0 pages where the original has 1 page"},
        {"revision 6, the password as typed, which SASLprep prepares", highlighted(sasl), sasl,
         "S\xC2\xAASL\xC2\xADprep", ""},
        {"revision 6, the password as typed, read and counted", pages_dropped(sasl), sasl,
         "S\xC2\xAASL\xC2\xADprep", "it would have 0 pages where the original has 1 page"},
        {"revision 6, a wrong password", sasl, sasl, "SASLprep", "other PDF readers could not open it"},
        {"no page tree qpdf finds in the original, and an update that gives it one",
         with_update(no_page_tree(),
                     {{1, "<</Type /Catalog /Pages 3 0 R>>"}, {3, "<</Type /Pages /Kids [2 0 R] /Count 1>>"}},
                     startxref_of(no_page_tree())),
         no_page_tree(), "", ""},
        {"a copy on its own without a page",
         with_update(pdf, {{2, "<</Type /Pages /Kids [] /Count 0>>"}}, startxref_of(pdf)), {}, "",
         "other PDF readers would find no page in it"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.written, c.original, c.password), c.problem) << c.name;
}

// The file of a short key made above is what its producers write: qpdf, given the key
// zero-filled, reads it and its update clean, content and all; given the password, it cannot.
TEST(ReadBack, AShortKeyIsUsedZeroFilled) {
    const auto locked = short_key::one_page("", "owner-secret");
    fixture::TempDir dir;
    write_file(dir / "locked.pdf", locked.pdf);
    const std::string file = "'" + (dir / "locked.pdf").string() + "'";
    int status = 0;
    const std::string keyed = fixture::run(
        "qpdf --password-is-hex-key --password=" + locked.key + " --check " + file + " 2>&1", &status);
    EXPECT_EQ(status, 0) << keyed;
    EXPECT_NE(keyed.find("No syntax or stream encoding errors"), std::string::npos) << keyed;
    const std::string content = fixture::run("qpdf --password-is-hex-key --password=" + locked.key +
                                             " --show-object=4 --filtered-stream-data " + file);
    EXPECT_EQ(content, "0 0 100 100 re f");
    const std::string plain = fixture::run("qpdf --check " + file + " 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(plain.find("invalid password"), std::string::npos) << plain;
}

// A page tree that loops, or lists one page many times, is walked to its end.
TEST(ReadBack, PageTreesThatLoopEnd) {
    const tavo::Bytes loop = fixture::classic_pdf({
        "<</Type /Catalog /Pages 2 0 R>>",
        "<</Type /Pages /Kids [3 0 R 2 0 R 3 0 R] /Count 3>>",
        "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>>",
    });
    auto r = save::read_pdf(loop, {}, "", loop.size());
    EXPECT_EQ(r.how, save::Legibility::clean);
    EXPECT_EQ(r.pages, 1u);
    EXPECT_EQ(verdict(highlighted(loop), loop), "");
}

struct Saving {
    fixture::TempDir dir;
    std::filesystem::path file;
    save::Bases bases;
    save::SaveOver over;

    explicit Saving(const tavo::Bytes& pdf) {
        file = dir / "doc.pdf";
        write_file(file, pdf);
        auto b = save::read_base(file);
        EXPECT_TRUE(b);
        auto held = bases.lock();
        (**held)[kId] = b->base;
        over.source = [this](const std::string&) -> tavo::Result<save::Place> {
            return save::Place(file);
        };
        over.bases = &bases;
        over.compare = fixture::compare;
        over.stamp = fixture::stamp();
    }

    tavo::Result<save::Written> save(const tavo::Bytes& body, const char* password = nullptr) {
        command::Request r;
        r.body = body;
        r.headers["ombra-id"] = kId;
        if (password) r.headers["ombra-password"] = password;
        return save::save_pdf(over, r);
    }
};

TEST(SavePdf, WhatWouldNotReadBackIsRefusedWithASentenceThatOffersACopy) {
    const tavo::Bytes pdf = fixture::one_page();
    Saving s(pdf);
    auto w = s.save(with_update(pdf, {{2, "<</Type /Pages /Kids [] /Count 0>>"}}, startxref_of(pdf)));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(),
              "unsafe:Ombra read the saved file back before putting it in place, and it would have "
              "0 pages where the original has 1 page, so the original was not saved over. Save a "
              "copy instead.");
    EXPECT_EQ(read_file(s.file), pdf) << "nothing was written";
    EXPECT_EQ(s.dir.names(), std::vector<std::string>{"doc.pdf"});
}

// A file whose startxref leads nowhere reads only once rebuilt, before the save as after: saving
// adds no damage, and readers find the new annotation.
TEST(SavePdf, AFileReadOnlyByRebuildingIsSavedWhenItReadsBackAsBefore) {
    const tavo::Bytes off = startxref_off(fixture::one_page());
    Saving s(off);
    auto w = s.save(highlighted(off));
    ASSERT_TRUE(w) << w.error();
    const std::string check =
        fixture::run("qpdf --json=1 --json-key=objects '" + s.file.string() + "' 2>/dev/null");
    EXPECT_NE(check.find("\"/Annots\": [\n        \"4 0 R\""), std::string::npos) << check;
    EXPECT_NE(check.find("\"/Subtype\": \"/Highlight\""), std::string::npos) << check;
    EXPECT_NE(fixture::run("pdfinfo '" + s.file.string() + "' 2>/dev/null").find("Pages:           1"),
              std::string::npos);
}

// Bytes before the header: the page's update and the stamp both count from the header, as the
// file does, and the result checks clean.
TEST(SavePdf, BytesBeforeTheHeaderCountedAsTheFileCountsThem) {
    const tavo::Bytes junk = junk_before(fixture::one_page());
    std::string report;
    {
        Saving s(junk);
        auto w = s.save(highlighted(junk, kJunk.size()));
        ASSERT_TRUE(w) << w.error();
        EXPECT_TRUE(fixture::qpdf_clean(s.file, &report)) << report;
        EXPECT_EQ(fixture::pdfinfo_field(s.file, "Producer"), "Ombra Test 1.0");
    }
    {
        Saving s(junk);
        auto w = s.save(highlighted(junk, 0));
        ASSERT_FALSE(w);
        EXPECT_TRUE(w.error().starts_with("unsafe:")) << w.error();
        EXPECT_EQ(read_file(s.file), junk);
    }
}

TEST(SavePdf, AnEncryptedFileIsReadBackWithThePasswordThatOpenedIt) {
    const tavo::Bytes locked = fixture::encrypted(fixture::one_page(), "s\xC3\xA9" "cret");
    Saving s(locked);
    auto without = s.save(locked);
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().starts_with("unsafe:")) << without.error();
    auto with = s.save(locked, "s%C3%A9cret");
    EXPECT_TRUE(with) << with.error();
}

ino_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

TEST(SavePdf, AFileWithTwoNamesShowsTheSaveUnderBoth) {
    const tavo::Bytes pdf = fixture::one_page();
    Saving s(pdf);
    const auto other = s.dir / "other name.pdf";
    std::filesystem::create_hard_link(s.file, other);
    const ino_t inode = inode_of(s.file);
    ::chmod(s.file.c_str(), 0640);
    for (int round = 0; round < 2; ++round) {
        auto w = s.save(highlighted(pdf));
        ASSERT_TRUE(w) << w.error();
        const tavo::Bytes saved = read_file(s.file);
        EXPECT_EQ(read_file(other), saved);
        EXPECT_EQ(w->size, saved.size());
        EXPECT_EQ(inode_of(s.file), inode);
        EXPECT_EQ(std::filesystem::hard_link_count(s.file), 2u);
        EXPECT_TRUE(std::equal(pdf.begin(), pdf.end(), saved.begin()));
        std::string report;
        EXPECT_TRUE(fixture::qpdf_clean(other, &report)) << report;
    }
    struct stat st {};
    ::stat(s.file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(s.dir.names(), (std::vector<std::string>{"doc.pdf", "other name.pdf"}));
}

// A write that fails part way (the disk fills) puts back what was there, under both names.
TEST(SavePdf, AFailedWriteOverAFileWithTwoNamesLeavesItAsItWas) {
    const tavo::Bytes pdf = fixture::one_page();
    Saving s(pdf);
    ASSERT_TRUE(s.save(highlighted(pdf)));
    const tavo::Bytes before = read_file(s.file);
    std::filesystem::create_hard_link(s.file, s.dir / "other.pdf");
    int calls = 0;
    save::Io io = save::system_io();
    io.write = [&calls](int fd, const void* data, std::size_t n) -> ssize_t {
        if (++calls == 1) return ::write(fd, data, std::max<std::size_t>(1, n / 2));
        errno = ENOSPC;
        return -1;
    };
    s.over.io = &io;
    auto w = s.save(with_update(pdf, {{5, "<</Filler (" + std::string(5000, 'x') + ")>>"}},
                                startxref_of(pdf)));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "The disk is full.");
    EXPECT_EQ(read_file(s.file), before);
    EXPECT_EQ(read_file(s.dir / "other.pdf"), before);
}

}  // namespace

namespace {

// RFC 4013's examples, and what the handler of revision 6 needs of them; a password SASLprep
// refuses, or one that is not UTF-8, is tried as typed.
TEST(ReadBack, PasswordsArePreparedAsRevisionSixHashesThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"I\xC2\xADX", "IX"},
        {"user", "user"},
        {"USER", "USER"},
        {"\xC2\xAA", "a"},
        {"\xE2\x85\xA8", "IX"},
        {"S\xC2\xAASL\xC2\xADprep", "SaSLprep"},
        {"a\xC2\xA0" "b", "a b"},
        {"\x07", "\x07"},
        {"\xFF\xFE", "\xFF\xFE"},
        {"", ""},
    };
    for (const auto& [typed, prepared] : cases) EXPECT_EQ(save::saslprep(typed), prepared) << typed;
}

}  // namespace
