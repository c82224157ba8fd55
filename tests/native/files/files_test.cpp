/*
 * Exercises the library's reading of documents, from raw byte ranges up to the list of documents
 * opened at launch. Tests on disk build files through TempDir, wrap their paths as Source values
 * and compare contents, names or refusal texts word for word, so a reworded message fails here.
 * Later groups build on earlier ones: describe turns a Source into a record, Files hands out ids
 * for such records, and launch filters program arguments before granting them. Permission bits,
 * the working directory and the launched flag are state that outlives one call, so the order of
 * steps around them matters.
 */
#include "files/files.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <set>

#include "../kinds/zip_writer.hpp"
#include "files/paths.hpp"
#include "pdf_writer.hpp"
#include "save/save.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavoombra::files;
using Json = nlohmann::ordered_json;

// Copies by iterator range, so zero bytes inside the data survive; a C-string conversion would
// stop at the first one.
std::string str(const tavo::Bytes& b) { return std::string(b.begin(), b.end()); }

Source path_source(const fs::path& p) { return Source(Source::Path{p}); }

// make numbers objects by position: the catalog becomes object 1 and kPages object 2, which is
// what /Pages 2 0 R points at. Swapping the two breaks both references.
const std::string kPdf = pdftest::make({"<< /Type /Catalog /Pages 2 0 R >>", pdftest::kPages});
// The smallest /Perms chain the certification check accepts: /DocMDP, then a /Reference array,
// then /TransformParams with the integer /P 1. It carries no actual signature, so tests supply the
// signature count separately.
const std::string kCertifiedPdf =
    pdftest::with_perms("<< /DocMDP << /Reference [ << /TransformParams << /P 1 >> >> ] >> >>");

class Reads : public TempDir {};

TEST_F(Reads, RangesCapsAndEnds) {
    const auto small = write("small.bin", std::string("0123456789"));
    struct Case {
        std::uint64_t start, length;
        std::string bytes;
    };
    // Ten bytes are on disk. Start 8 with length 100 gives the two that remain, while a start at
    // or past the end gives an empty success, not an error. The UINT64_MAX pair would wrap if
    // start and length were simply added.
    const Case cases[] = {
        {0, 4, "0123"},
        {8, 100, "89"},
        {10, 1, ""},
        {11, 1, ""},
        {UINT64_MAX, UINT64_MAX, ""},
        {3, 0, ""},
        {0, UINT64_MAX, "0123456789"},
    };
    for (const auto& c : cases) {
        auto r = read_range(path_source(small), c.start, c.length);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(str(*r), c.bytes) << c.start << "+" << c.length;
    }
    // A sparse file larger than the cap answers exactly the cap.
    const auto big = dir_ / "big.bin";
    { std::ofstream(big) << ""; }
    // Growing the empty file leaves a hole that reads as zeros, so a size above the cap costs
    // almost no disk space.
    fs::resize_file(big, kMaxReadRange + 1000);
    auto capped = read_range(path_source(big), 0, 100ull << 20);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->size(), kMaxReadRange);
    // Capacity equal to size means the buffer was sized once for the bytes returned, neither for
    // the 100 MiB requested nor by repeated growth.
    EXPECT_EQ(capped->capacity(), kMaxReadRange);
    // Starting at the cap leaves the 1000 bytes added by the resize, so a caller can walk a large
    // file in successive ranges.
    EXPECT_EQ(read_range(path_source(big), kMaxReadRange, 100ull << 20)->size(), 1000u);
}

TEST_F(Reads, Failures) {
    // The system's reason is given in parentheses. read_range and read_all say "the file cannot be
    // read", whereas source_size says "it cannot be read", so the two forms are not
    // interchangeable.
    EXPECT_EQ(read_range(path_source(dir_ / "missing"), 0, 1).error(),
              "the file cannot be read (entity not found)");
    EXPECT_EQ(read_range(path_source(dir_), 0, 1).error(),
              "the file cannot be read (is a directory)");
    // A content address has no file behind it to open, so the three readers answer the fixed
    // kNoContent text instead of a system error.
    const Source address = Source::from_path("content://provider/doc");
    EXPECT_EQ(read_range(address, 0, 1).error(), kNoContent);
    EXPECT_EQ(address.read_all().error(), kNoContent);
    EXPECT_EQ(source_size(address).error(), kNoContent);
    EXPECT_EQ(source_size(path_source(dir_ / "missing")).error(),
              "it cannot be read (entity not found)");
    EXPECT_EQ(path_source(dir_ / "missing").read_all().error(),
              "the file cannot be read (entity not found)");
    EXPECT_EQ(path_source(dir_).read_all().error(), "the file cannot be read (is a directory)");
}

// A document's file swapped for a pipe or a link to a device: every read answers at once that it
// cannot be read, none waits for a writer or reads a device without end.
TEST_F(Reads, APipeOrADeviceIsNotRead) {
    const auto pipe = dir_ / "pipe.pdf";
    // No process opens the writing end. A plain blocking open for reading would therefore hang the
    // test, so the file type has to be settled without waiting.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const auto zero = dir_ / "zero.pdf";
    // The link has an ordinary .pdf name, so the refusal must come from the type of the link's
    // target, not from the name or from the link itself.
    fs::create_symlink("/dev/zero", zero);
    const std::string refused = "the file cannot be read (not a regular file)";
    for (const auto& p : {pipe, zero}) {
        SCOPED_TRACE(p.filename().string());
        EXPECT_EQ(path_source(p).read_all().error(), refused);
        EXPECT_EQ(read_range(path_source(p), 0, 1).error(), refused);
        EXPECT_EQ(looks_like_pdf(path_source(p)).error(), "it cannot be read (not a regular file)");
        // The save path reads its base document separately, and it has to refuse with the same
        // text as read_all and read_range.
        EXPECT_EQ(tavoombra::save::read_base(p).error(), refused);
    }
}

TEST_F(Reads, WholeFiles) {
    // Three MiB of filler followed by a distinct tail: a reader that stops after one block or
    // drops the last partial one loses "end" and fails the comparison.
    std::string big(3 << 20, 'x');
    big += "end";
    EXPECT_EQ(str(*path_source(write("a.bin", big)).read_all()), big);
    EXPECT_EQ(str(*path_source(write("e.bin", std::string())).read_all()), "");
    EXPECT_EQ(*source_size(path_source(write("s.bin", std::string("abc")))), 3u);
}

TEST_F(Reads, PdfMarker) {
    struct Case {
        std::string head;
        const char* refusal;  // null when accepted
    };
    // The marker is the five bytes "%PDF-", dash included, so "%PDF" alone is refused. It may
    // follow other bytes, as in "junk %PDF-". An empty file gets its own reason.
    const Case cases[] = {
        {"%PDF-1.7", nullptr},        {"junk %PDF-", nullptr}, {"%PDF", "it is not a PDF"},
        {"hello", "it is not a PDF"}, {"", "it is empty"},
    };
    for (const auto& c : cases) {
        const auto s = looks_like_pdf(path_source(write("x", c.head)));
        EXPECT_EQ(s ? std::string() : s.error(), c.refusal ? c.refusal : "") << c.head;
    }
    // The 1024 spaces put the marker at offset 1024, just past the part that is searched, so a
    // late marker does not count.
    EXPECT_FALSE(looks_like_pdf(path_source(write("late", std::string(1024, ' ') + "%PDF-"))));
    EXPECT_EQ(looks_like_pdf(path_source(dir_ / "none")).error(),
              "it cannot be read (entity not found)");
    EXPECT_EQ(looks_like_pdf(Source::from_path("content://a/b")).error(), "it cannot be read");
}

TEST(Names, DisplayNames) {
    // The name is the last ordinary component: trailing slashes and a final "." are skipped, so
    // "a/b/." gives "b". A path ending in ".." has no such component and is shown whole. A byte
    // that is not UTF-8, such as FF, becomes U+FFFD, keeping the name valid text.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/a/b/c.pdf", "c.pdf"},
        {"c.pdf", "c.pdf"},
        {"a/b/", "b"},
        {"a/b/.", "b"},
        {"/a/..", "/a/.."},
        {"..", ".."},
        {".", "."},
        {"", ""},
        {"/home/x/Ünïcödé 書.pdf", "Ünïcödé 書.pdf"},
        {"/x/\xFF.pdf", "\xEF\xBF\xBD.pdf"},
        {"/\xFF/..", "/\xEF\xBF\xBD/.."},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(display_name(path), name) << path;
}

TEST(Names, SourcesByComponents) {
    struct Case {
        Source a, b;
        bool equal;
    };
    // Doubled slashes, an inner "." and a trailing slash do not count, but ".." is never folded
    // away: if /a is a link, /a/../b may differ from /b. A leading "./" does count. Content
    // addresses compare as exact text, and a path never equals an address, even with identical
    // characters.
    const Case cases[] = {
        {path_source("/a//b/./c.pdf"), path_source("/a/b/c.pdf"), true},
        {path_source("/a/b/"), path_source("/a/b"), true},
        {path_source("a/b"), path_source("a//b/"), true},
        {path_source("/a/../b"), path_source("/b"), false},
        {path_source("/a/b/.."), path_source("/a"), false},
        {path_source("a"), path_source("/a"), false},
        {path_source("./a"), path_source("a"), false},
        {path_source("content://x/y"), Source(Source::Content{"content://x/y"}), false},
        {Source(Source::Content{"content://x/y"}), Source(Source::Content{"content://x/y"}), true},
        {Source(Source::Content{"content://x/y"}), Source(Source::Content{"content://x/y/"}),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << str(c.a.stored()) << " vs " << str(c.b.stored());
}

TEST(Names, PathRuleAndSourceFacts) {
    const std::pair<const char*, bool> cases[] = {
        {"content://", true},     {"content://x/y", true},   {"content:/", false},
        {"Content://x/y", false}, {"content://\xFF", false}, {"/content://x", false},
    };
    for (const auto& [path, address] : cases) {
        const Source s = Source::from_path(path);
        EXPECT_EQ(s.address() != nullptr, address) << path;
        // stored gives back the original bytes for both kinds, including the one that is not
        // UTF-8; only the displayed name is altered.
        EXPECT_EQ(str(s.stored()), path);
        EXPECT_EQ(s.name(), address ? kContentName : display_name(path));
    }
}

TEST(Ids, FreshIds) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = fresh_id();
        ASSERT_TRUE(id) << id.error();
        // Sixteen bytes written as two hex digits each make 32 characters.
        ASSERT_EQ(id->size(), 32u);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // A filler that returns false makes the whole id fail, rather than falling back on the clock
    // alone.
    EXPECT_EQ(fresh_id([](std::span<std::uint8_t>) { return false; }).error(), kNoRandom);
    // Zero random bytes would leave the clock alone: still made, but only from the filler.
    EXPECT_TRUE(fresh_id([](std::span<std::uint8_t> out) {
        std::fill(out.begin(), out.end(), 0);
        return true;
    }));
}

TEST(Ids, Mixing) {
    std::array<std::uint8_t, 16> zero{};
    // The number is combined by XOR with its lowest byte first: 0x0102 puts 02 in byte 0 and 01 in
    // byte 1. Likewise 0xAB shifted by 120 bits lands in byte 15, and FF with 0F gives F0.
    EXPECT_EQ(mix_id(zero, 0x0102), "02010000000000000000000000000000");
    unsigned __int128 high = static_cast<unsigned __int128>(0xAB) << 120;
    EXPECT_EQ(mix_id(zero, high), "000000000000000000000000000000ab");
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    EXPECT_EQ(mix_id(ones, 0x0F), "f0ffffffffffffffffffffffffffffff");
    // Bytes below 0x10 keep their leading zero, so 0x0A is "0a"; without it the length of an id
    // would vary.
    EXPECT_EQ(tavoombra::hex(std::array<std::uint8_t, 3>{0x00, 0x0A, 0xFF}), "000aff");
}

TEST(Errors, KindsAndSystemText) {
    EXPECT_EQ(error_kind(ENOENT), "entity not found");
    EXPECT_EQ(error_kind(EACCES), "permission denied");
    // Zero is not a system error; here it stands for a read that ended early.
    EXPECT_EQ(error_kind(0), "unexpected end of file");
    EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
}

class Describe : public TempDir {};

// The fixture documents of every kind, as open_document describes them.
TEST_F(Describe, OpenedRecordsOfEveryKind) {
    const struct {
        const char* name;
        std::string bytes;
        const char* kind;
    } docs[] = {
        {"doc.pdf", kPdf, "pdf"},
        {"book.epub",
         str(ziptest::make(
             {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", "<c/>"}})),
         "epub"},
        {"book.fb2", "<?xml version=\"1.0\"?>\n<FictionBook/>", "fb2"},
        {"comic.cbz", str(ziptest::make({{"1.jpg", "x"}, {"ComicInfo.xml", ""}})), "cbz"},
        {"doc.xps", str(ziptest::make({{"FixedDocumentSequence.fdseq", ""}})), "xps"},
        {"notes.md", "# Notes\n", "markdown"},
    };
    for (const auto& d : docs) {
        const auto path = write(d.name, d.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        auto o = describe("id-1", path_source(path));
        ASSERT_TRUE(o) << o.error();
        // ordered_json keeps insertion order and the comparison is on dumped text, so the order of
        // the keys is checked along with the values. Moving a field in to_json fails here.
        const Json expected = {
            {"id", "id-1"},
            {"name", d.name},
            {"size", d.bytes.size()},
            {"modified", std::uint64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000},
            {"read_only", nullptr},
            {"signatures", 0},
            {"certified", false},
            {"location", ""},
            {"kind", d.kind},
            {"key", ""},
        };
        EXPECT_EQ(to_json(*o).dump(), expected.dump()) << d.name;
    }
}

TEST_F(Describe, ReadOnlyNotes) {
    const auto locked = write("locked.pdf", kPdf);
    ::chmod(locked.c_str(), 0444);
    EXPECT_EQ(*describe("a", path_source(locked))->read_only, "The file is read-only.");

    const auto in_locked = write("shut/doc.pdf", kPdf);
    const auto free = write("open/doc.pdf", kPdf);
    // The link has to be made before the folder loses its write bits, since mode 0555 stops an
    // ordinary user from adding entries.
    fs::create_symlink(free, dir_ / "shut" / "to-open.pdf");
    ::chmod((dir_ / "shut").c_str(), 0555);
    EXPECT_EQ(*describe("b", path_source(in_locked))->read_only,
              "The folder it is in is read-only.");

    // A bare name is judged by the working directory.
    const auto cwd = fs::current_path();
    // The working directory belongs to the whole process. It is put back before the ASSERT, so a
    // failed assertion cannot leave later tests running in the locked folder.
    fs::current_path(dir_ / "shut");
    const auto bare = describe("c", path_source("doc.pdf"));
    fs::current_path(cwd);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(*bare->read_only, "The folder it is in is read-only.");
    EXPECT_EQ(bare->name, "doc.pdf");

    // A link is judged where the write happens: in its target's folder.
    fs::create_symlink(in_locked, dir_ / "to-shut.pdf");
    EXPECT_EQ(*describe("d", path_source(dir_ / "to-shut.pdf"))->read_only,
              "The folder it is in is read-only.");
    // The reverse case: the link sits in the locked folder but its target lies in the writable
    // one, so nothing stops a save and no note is given.
    EXPECT_EQ(describe("e", path_source(dir_ / "shut" / "to-open.pdf"))->read_only, std::nullopt);
}

TEST_F(Describe, Refusals) {
    // The refusal begins with the display name and leaves out the system detail that read_range
    // puts in parentheses.
    EXPECT_EQ(describe("a", path_source(dir_ / "gone.pdf")).error(),
              "gone.pdf cannot be opened: it cannot be read");
    EXPECT_EQ(describe("a", Source::from_path("content://x/y")).error(),
              "Document.pdf cannot be opened: it cannot be read");
    EXPECT_EQ(describe("a", path_source(write("t.txt", std::string("plain")))).error(),
              "t.txt cannot be opened: it is not a PDF or a book Ombra reads");
}

TEST_F(Describe, Signatures) {
    const auto plain = path_source(write("plain.pdf", kPdf));
    const auto cert = path_source(write("cert.pdf", kCertifiedPdf));
    // The head is enough for describe to take it as a PDF, but there is no structure to parse.
    // Certification must then come out false instead of throwing.
    const auto broken =
        path_source(write("broken.pdf", std::string("%PDF-1.7 /ByteRange garbage")));
    EXPECT_FALSE(certified(plain));
    EXPECT_TRUE(certified(cert));
    EXPECT_FALSE(certified(broken));
    EXPECT_FALSE(certified(path_source(dir_ / "none.pdf")));

    struct Case {
        const Source& source;
        std::uint64_t count;
        bool certified;
    };
    // Certified needs both a certifying document and a nonzero signature count: cert with 2 is
    // certified, cert with 0 is not. The count is stored as given, even for the broken file.
    const Case cases[] = {{cert, 2, true}, {cert, 0, false}, {plain, 1, false}, {broken, 1, false}};
    for (const auto& c : cases) {
        Opened o = *describe("id", c.source);
        add_signatures(o, c.source, c.count);
        EXPECT_EQ(o.signatures, c.count);
        EXPECT_EQ(o.certified, c.certified) << c.source.name() << " " << c.count;
    }
}

class Registry : public TempDir {};

// at throws when the index is out of range, so a missing refusal fails the test instead of reading
// past the vector.
std::string refusal(const tavoombra::Choice& c, std::size_t i) {
    return c.refused.at(i).name + ": " + c.refused.at(i).reason;
}

// Runs fn as an unprivileged user when this process is root, so permission bits bite.
template <class Fn>
std::string unprivileged(Fn fn) {
    // Without root the permission bits already apply, so fn runs in this process and no child is
    // needed.
    if (::geteuid() != 0) return fn();
    int pipefd[2];
    EXPECT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        // The group ids go first: once the user id is dropped, the process no longer has the right
        // to change its groups.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        // Only this string reaches the parent. A gtest failure recorded inside fn stays in the
        // child, so checks belong on the returned text. Leaving through _exit skips destructors,
        // which keeps the child from running the fixture's cleanup.
        const std::string out = fn();
        if (::write(pipefd[1], out.data(), out.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[4096];
    // Reading ends when the last writing end is closed, which is why the parent closes its own
    // copy first. The pipe is drained before waitpid, because a child blocked on a full pipe would
    // never exit.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed change of user exits with 2 and a failed write with 3, so both show up here rather
    // than as an empty result.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

TEST_F(Registry, GrantAllInOrder) {
    const auto pdf = write("a.pdf", kPdf);
    const auto text = write("b.txt", std::string("just text"));
    const auto hidden = write("c.pdf", kPdf);
    ::chmod(hidden.c_str(), 0);
    const auto book = write("d.fb2", std::string("<FictionBook/>"));
    // Files lives inside the lambda because, under root, it exists only in the child; the choice
    // comes back as JSON text.
    const auto out = unprivileged([&] {
        Files files;
        // Good and bad paths are interleaved, showing that one refusal does not stop the rest and
        // that each list keeps the order given.
        const auto choice = files.grant_all(std::vector<fs::path>{pdf, dir_, text, hidden, book});
        return to_json(choice).dump();
    });
    const Json choice = Json::parse(out);
    ASSERT_EQ(choice["opened"].size(), 2u);
    EXPECT_EQ(choice["opened"][0]["name"], "a.pdf");
    EXPECT_EQ(choice["opened"][1]["name"], "d.fb2");
    EXPECT_NE(choice["opened"][0]["id"], choice["opened"][1]["id"]);
    const Json refused = Json::array({
        {{"name", display_name(dir_)}, {"reason", "it cannot be read"}},
        {{"name", "b.txt"}, {"reason", "it is not a PDF or a book Ombra reads"}},
        {{"name", "c.pdf"}, {"reason", "it cannot be read"}},
    });
    EXPECT_EQ(choice["refused"].dump(), refused.dump());
}

TEST_F(Registry, GrantSourceRelease) {
    Files files;
    const auto pdf = write("a.pdf", kPdf);
    auto first = files.grant(pdf);
    // Granting one path twice makes two independent ids, so releasing the first must leave the
    // second usable.
    auto second = files.grant(pdf);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->name, "a.pdf");
    EXPECT_TRUE(*files.source(first->id) == path_source(pdf));
    files.release(first->id);
    EXPECT_EQ(files.source(first->id).error(), kNotChosen);
    EXPECT_TRUE(files.source(second->id));
    // Releasing an unknown id is accepted and changes nothing.
    files.release("never granted");
    EXPECT_EQ(files.source("").error(), kNotChosen);
    // A content address is granted by grant (the kind test is grant_all's), never by grant_all.
    EXPECT_TRUE(files.grant(fs::path("content://a/b")));
    EXPECT_EQ(refusal(files.grant_all(fs::path("content://a/b")), 0),
              "Document.pdf: it cannot be read");
}

TEST_F(Registry, LaunchPaths) {
    const auto pdf = write("a.pdf", kPdf);
    const auto empty = write("empty.pdf", std::string());
    fs::create_symlink(pdf, dir_ / "link.pdf");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.pdf");
    // The first entry stands where the program name goes and is skipped, so a.pdf is found only
    // through its second mention at the end. The folder, the missing file and the dangling link
    // drop out; the empty file stays, since its contents are not examined yet.
    const std::vector<std::string> args = {pdf.string(),
                                           dir_.string(),
                                           (dir_ / "missing.pdf").string(),
                                           empty.string(),
                                           (dir_ / "link.pdf").string(),
                                           (dir_ / "dangling.pdf").string(),
                                           pdf.string()};
    const auto paths = launch_paths(args);
    const std::vector<fs::path> expected = {empty, dir_ / "link.pdf", pdf};
    EXPECT_EQ(paths, expected);

    // What cannot be opened is answered in words, in the order named, as a drop is.
    Files files;
    // The caller owns this flag and passes the same one to both launches. The first sets it, so
    // the second call answers with empty lists.
    std::atomic<bool> launched{false};
    const auto first = launch(files, launched, args);
    EXPECT_EQ(first.opened.size(), 2u);
    // launch reports what launch_paths silently drops, plus the empty file, which passes the path
    // filter but fails when opened.
    ASSERT_EQ(first.refused.size(), 4u);
    const std::string folder = dir_.filename().string();
    const std::vector<std::string> refused = {
        folder + ": it cannot be read", "missing.pdf: it cannot be read", "empty.pdf: it is empty",
        "dangling.pdf: it cannot be read"};
    for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refusal(first, i), refused[i]);
    EXPECT_EQ(to_json(launch(files, launched, args)).dump(), R"({"opened":[],"refused":[]})");
}

TEST_F(Registry, LaunchArgumentsThatAreNoFileAreRefusedInWords) {
    const auto pdf = write("a.pdf", kPdf);
    const auto socket_path = dir_ / "listening.sock";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::mkfifo((dir_ / "pipe.pdf").c_str(), 0600), 0);
    // A name of 4,096 bytes: more than the system takes for a path.
    const std::string long_name = (dir_ / std::string(4096 - dir_.string().size() - 1, 'n')).string();
    ASSERT_EQ(long_name.size(), 4096u);
    struct Case {
        std::string arg, refused;  // refused: none when it opens or is the program's own option
    };
    // Arguments that begin with a dash and name no file are passed over without a word; the other
    // unusable ones are each refused by name.
    const std::vector<Case> cases = {
        {"--automation", ""},
        {pdf.string(), ""},
        {"/dev/zero", "zero: it cannot be read"},
        {socket_path.string(), "listening.sock: it cannot be read"},
        {(dir_ / "pipe.pdf").string(), "pipe.pdf: it cannot be read"},
        {long_name, std::string(4096 - dir_.string().size() - 1, 'n') + ": it cannot be read"},
        {"-missing.pdf", ""},
    };
    std::vector<std::string> args = {"ombra"};
    for (const auto& c : cases) args.push_back(c.arg);
    Files files;
    std::atomic<bool> launched{false};
    const auto choice = launch(files, launched, args);
    ::close(sock);
    ASSERT_EQ(choice.opened.size(), 1u);
    EXPECT_EQ(choice.opened[0].name, "a.pdf");
    std::vector<std::string> said;
    for (std::size_t i = 0; i < choice.refused.size(); ++i) said.push_back(refusal(choice, i));
    std::vector<std::string> want;
    for (const auto& c : cases)
        if (!c.refused.empty()) want.push_back(c.refused);
    EXPECT_EQ(said, want);
}

TEST_F(Registry, LaunchOpensAsManyAsOneWindowHoldsAndCountsTheRest) {
    // The missing file comes before the good ones, so counting it against the bound would leave
    // one document fewer opened.
    std::vector<std::string> args = {"ombra", (dir_ / "missing.pdf").string()};
    for (std::size_t i = 0; i < kMaxLaunched + 7; ++i)
        args.push_back(write("m" + std::to_string(i) + ".pdf", kPdf).string());
    Files files;
    std::atomic<bool> launched{false};
    const auto choice = launch(files, launched, args);
    EXPECT_EQ(choice.opened.size(), kMaxLaunched);
    EXPECT_EQ(choice.opened.back().name, "m" + std::to_string(kMaxLaunched - 1) + ".pdf");
    EXPECT_EQ(choice.refused.size(), 1u) << "a refused file does not count against the window";
    EXPECT_EQ(choice.unopened, 7u);
    EXPECT_EQ(to_json(choice)["unopened"], 7);
    // The key is left out when the count is zero, so its presence alone says that files were left
    // over.
    EXPECT_FALSE(to_json(tavoombra::Choice{}).contains("unopened"));
    // The ones past the bound were never granted.
    for (const auto& path : files.paths()) EXPECT_NE(path.filename(), "m100.pdf");
}

TEST_F(Registry, LaunchPathsAreAbsoluteAgainstTheWorkingFolder) {
    const auto pdf = write("report.pdf", kPdf);
    fs::create_directories(dir_ / "sub");
    fs::create_symlink(dir_ / "sub", dir_ / "via");
    fs::create_symlink(pdf, dir_ / "sub" / "link.pdf");
    const auto before = fs::current_path();
    fs::current_path(dir_ / "sub");
    // Relative arguments resolve against the folder current at the call, so this must run before
    // the directory is restored. The "./" goes but ".." stays, links are not followed, and
    // link.pdf named twice is kept twice.
    const auto paths = launch_paths({"ombra", "../report.pdf", "./link.pdf", "link.pdf",
                                     (dir_ / "via" / "link.pdf").string(), "missing.pdf"});
    fs::current_path(before);
    const std::vector<fs::path> expected = {dir_ / "sub" / ".." / "report.pdf",
                                            dir_ / "sub" / "link.pdf", dir_ / "sub" / "link.pdf",
                                            dir_ / "via" / "link.pdf"};
    EXPECT_EQ(paths, expected);
}

TEST(Arguments, OfThisProcess) {
    const auto args = process_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("files_test"), std::string::npos);
}

TEST(DialogAnswers, Sources) {
    using tavoombra::DialogAnswer;
    using tavoombra::Url;
    struct Case {
        DialogAnswer answer;
        std::optional<Source> source;
    };
    // The scheme and the host localhost match in any letter case, while another host or a missing
    // path gives no source. Query and fragment are cut and percent pairs decoded: 50%25%zz.pdf
    // becomes 50%%zz.pdf, since %zz is not hex and stays. A decoded zero byte is refused because
    // it would cut a path short.
    const Case cases[] = {
        {fs::path("content://as/path"), path_source("content://as/path")},
        {fs::path("rel/x.pdf"), path_source("rel/x.pdf")},
        {Url{"content://com.provider/doc/1"},
         Source(Source::Content{"content://com.provider/doc/1"})},
        {Url{"CONTENT://x"}, Source(Source::Content{"CONTENT://x"})},
        {Url{"file:///tmp/a%20b%C3%A9.pdf"}, path_source("/tmp/a bé.pdf")},
        {Url{"file://localhost/x.pdf"}, path_source("/x.pdf")},
        {Url{"file://LocalHost/x.pdf"}, path_source("/x.pdf")},
        {Url{"file:/x.pdf"}, path_source("/x.pdf")},
        {Url{"file:///a.pdf?query#frag"}, path_source("/a.pdf")},
        {Url{"file:///50%25%zz.pdf"}, path_source("/50%%zz.pdf")},
        {Url{"sftp:///srv/a.pdf"}, path_source("/srv/a.pdf")},
        {Url{"file://server/x.pdf"}, std::nullopt},
        {Url{"file://localhost"}, std::nullopt},
        {Url{"mailto:someone"}, std::nullopt},
        {Url{"file:///a%00b.pdf"}, std::nullopt},
        {Url{"no scheme here"}, std::nullopt},
        {Url{"1file:///x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = tavoombra::source_of(c.answer);
        // Has to be an ASSERT: if only one side held a value, the comparison below would
        // dereference an empty optional.
        ASSERT_EQ(got.has_value(), c.source.has_value());
        if (got) {
            EXPECT_TRUE(*got == *c.source) << str(got->stored());
            EXPECT_EQ(got->address() != nullptr, c.source->address() != nullptr);
        }
    }
}

TEST(PathParts, Parents) {
    using tavoombra::files::paths::parent;
    // No parent and an empty parent are different answers: the root has none, while a bare name
    // has the empty path, meaning the working directory. Doubled and trailing slashes disappear
    // from the result.
    EXPECT_EQ(parent("/"), std::nullopt);
    EXPECT_EQ(parent(""), std::nullopt);
    EXPECT_EQ(*parent("a.pdf"), "");
    EXPECT_EQ(*parent("/a.pdf"), "/");
    EXPECT_EQ(*parent("./a.pdf"), ".");
    EXPECT_EQ(*parent("/x//y/a.pdf/"), "/x/y");
}

}  // namespace
