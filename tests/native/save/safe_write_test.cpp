// The atomic writer: every failure named by its sentence, nothing left behind, bits kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>

#include "fixtures.hpp"
#include "save/save.hpp"

namespace {

using namespace tavoombra::save;
using fixture::bytes_of;
using fixture::read_file;
using fixture::TempDir;
using fixture::write_file;

// Runs the file writer in real temporary folders and checks what is on disk afterwards: content,
// permission bits, links and the names left behind. The writer reaches the system through an Io
// table of calls; some tests copy the real table and replace single entries, so one step fails or
// falls short while the others do real work. Success returns the size and modification time,
// failure a sentence.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

enum class Step { open, write, fsync, rename };

// The real calls, with one step made to fail with an error number.
Io failing(Step step, int error) {
    Io io = system_io();
    // The writer sees what a real call would give, -1 with errno set. The number is captured by
    // value because the lambdas live on in the returned table.
    auto fail = [error] {
        errno = error;
        return -1;
    };
    switch (step) {
        case Step::open:
            io.open = [fail](int, const char*, int, mode_t) { return fail(); };
            break;
        case Step::write:
            io.write = [fail](int, const void*, std::size_t) -> ssize_t { return fail(); };
            break;
        case Step::fsync:
            io.fsync = [fail](int) { return fail(); };
            break;
        case Step::rename:
            io.rename = [fail](int, const char*, const char*) { return fail(); };
            break;
    }
    return io;
}

TEST(SafeWrite, ErrorNumbersGiveTheirSentencesAndLeaveNothingBehind) {
    struct Case {
        int error;
        std::string sentence;
    } cases[] = {
        {ENOENT, "The folder is no longer there."},
        {EACCES, "Ombra is not allowed to write there."},
        {EPERM, "Ombra is not allowed to write there."},
        {EROFS, "That disk is read-only."},
        {ENOSPC, "The disk is full."},
        {EIO, "The disk reported an error while the file was written."},
        {EDQUOT, "Your share of that disk is used up."},
        {ELOOP, "The file's place goes through a loop of symbolic links."},
        {ENAMETOOLONG, "The file's name or place is too long for that disk."},
        {EISDIR, "A folder of that name is in the way."},
        {ENOTDIR, "Part of the file's place is not a folder."},
        {EFBIG, "The file is too large for that disk."},
        {EBUSY, "The file is in use and cannot be replaced."},
        {ETXTBSY, "The file is in use and cannot be replaced."},
        {EXDEV, "The file could not be written (Invalid cross-device link (os error 18))."},
    };
    // Pairs that the system would hardly produce are run too, so the sentence has to follow from
    // the number alone and not from the call: 4 steps by 15 numbers make 60 runs.
    for (Step step : {Step::open, Step::write, Step::fsync, Step::rename}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(step)) + " " + c.sentence);
            TempDir dir;
            write_file(dir / "doc.pdf", bytes_of("old"));
            auto w = safe_write(dir / "doc.pdf", bytes_of("new bytes"), failing(step, c.error));
            ASSERT_FALSE(w);
            EXPECT_EQ(w.error(), c.sentence);
            // Once the open has succeeded a temporary exists, so the writer must remove it itself,
            // even when only the final rename fails.
            EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.pdf"});
            EXPECT_EQ(read_file(dir / "doc.pdf"), bytes_of("old"));
        }
    }
}

TEST(SafeWrite, WritesCutShortOrInterruptedAreRepeatedAndAStalledOneFails) {
    TempDir dir;
    Io io = system_io();
    int calls = 0;
    io.write = [&calls](int fd, const void* data, std::size_t n) -> ssize_t {
        // Odd calls are interrupted and even ones take at most 3 bytes, so 16 bytes need six
        // writes (five of 3, one of 1), each after an interruption: 12 calls.
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, std::min<std::size_t>(n, 3));
    };
    tavo::Bytes data = bytes_of("0123456789abcdef");
    auto w = safe_write(dir / "doc.pdf", data, io);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(read_file(dir / "doc.pdf"), data);
    EXPECT_EQ(w->size, data.size());
    EXPECT_GT(calls, 10);

    // A write that takes zero bytes makes no progress, so it must end as an error; repeating it
    // would never finish.
    io.write = [](int, const void*, std::size_t) -> ssize_t { return 0; };
    auto stalled = safe_write(dir / "doc.pdf", bytes_of("other"), io);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "The file could not be written (failed to write whole buffer).");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.pdf"});
    EXPECT_EQ(read_file(dir / "doc.pdf"), data);
}

TEST(SafeWrite, KeepsPermissionBitsAndNewFilesFollowTheUmask) {
    TempDir dir;
    // With 0444 the old file cannot be opened for writing by an ordinary user, yet a rename over
    // it works, since that needs write permission on the folder and not on the file.
    for (mode_t bits : {0600, 0640, 0755, 0444}) {
        auto p = dir / "kept.pdf";
        write_file(p, bytes_of("old"));
        ASSERT_EQ(::chmod(p.c_str(), bits), 0);
        ASSERT_TRUE(safe_write(p, bytes_of("new")));
        EXPECT_EQ(mode_of(p), bits);
    }
    mode_t mask = ::umask(022);
    ASSERT_TRUE(safe_write(dir / "fresh.pdf", bytes_of("x")));
    ::umask(mask);
    EXPECT_EQ(mode_of(dir / "fresh.pdf"), 0644);
}

TEST(SafeWrite, ALinkStaysALinkAndItsTargetIsReplaced) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    write_file(dir / "real" / "doc.pdf", bytes_of("old"));
    ::chmod((dir / "real" / "doc.pdf").c_str(), 0640);
    // This target is relative to the link's own folder, and the second link leads to the first. A
    // rename onto a link would replace the link itself, so the whole chain has to be followed to
    // the real file first.
    std::filesystem::create_symlink("real/doc.pdf", dir / "link.pdf");
    std::filesystem::create_symlink(dir / "link.pdf", dir / "link2.pdf");
    auto w = safe_write(dir / "link2.pdf", bytes_of("new!"));
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->size, 4u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pdf"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2.pdf"));
    EXPECT_EQ(read_file(dir / "real" / "doc.pdf"), bytes_of("new!"));
    EXPECT_EQ(mode_of(dir / "real" / "doc.pdf"), 0640);
    EXPECT_EQ(std::vector<std::string>(dir.names()),
              (std::vector<std::string>{"link.pdf", "link2.pdf", "real"}));
}

TEST(SafeWrite, EdgesOfNamesAndSizes) {
    TempDir dir;
    auto empty = safe_write(dir / "empty.pdf", tavo::Bytes{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size, 0u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "empty.pdf").c_str(), &st), 0);
    // The time is in whole milliseconds with the rest cut off: 2 s and 345678901 ns give 2345.
    EXPECT_EQ(empty->modified,
              static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);

    // A name at the file-system limit still gets a temporary beside it.
    std::string longest(255 - 4, 'n');
    longest += ".pdf";
    ASSERT_TRUE(safe_write(dir / longest, bytes_of("long")));
    EXPECT_EQ(read_file(dir / longest), bytes_of("long"));

    std::string bad =
        "r\xFF"
        "port.pdf";
    ASSERT_TRUE(safe_write(dir / bad, bytes_of("bad name")));
    EXPECT_EQ(read_file(dir / bad), bytes_of("bad name"));

    for (const char* none : {"", "/"}) {
        auto w = safe_write(none, bytes_of("x"));
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), "the file has no folder");
    }
    auto gone = safe_write(dir / "missing" / "doc.pdf", bytes_of("x"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "The folder is no longer there.");
}

// A file whose whole path is as long as the system allows (4,095 bytes) opens, so it can be
// saved over, with short or long names in its folder.
TEST(SafeWrite, APathAsLongAsTheSystemAllowsIsWritten) {
    TempDir dir;
    for (std::size_t name_length : {5u, 60u, 255u}) {
        SCOPED_TRACE(name_length);
        std::filesystem::path folder = dir / std::to_string(name_length);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        // Folders of at most 200 bytes until the name fits exactly into 4,095 bytes.
        const std::size_t want = PATH_MAX - 1 - 1 - name_length;
        // PATH_MAX counts the closing zero byte, and one more byte goes to the slash before the
        // name: with 4096, a 5-byte name needs a folder path of 4089 bytes.
        while (folder.native().size() < want) {
            const std::size_t left = want - folder.native().size();  // "/" + a name each
            // Each level costs its name and a slash. With 202 bytes left, a 200-byte name would
            // leave 1, too little for another level; 199 leaves 2, which the last round fills with
            // a one-letter name.
            const std::size_t k = left <= 201 ? left - 1 : (left == 202 ? 199 : 200);
            ASSERT_GE(k, 1u);
            folder /= std::string(k, 'd');
            ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0) << folder.native().size();
        }
        const std::filesystem::path file = folder / std::string(name_length, 'f');
        ASSERT_EQ(file.native().size(), static_cast<std::size_t>(PATH_MAX - 1));
        write_file(file, bytes_of("old"));
        // The temporary for a short name is longer than the name itself, so its full path would
        // pass the limit; a name relative to the folder still fits.
        auto w = safe_write(file, bytes_of("new bytes"));
        ASSERT_TRUE(w) << w.error();
        EXPECT_EQ(read_file(file), bytes_of("new bytes"));
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{std::string(name_length, 'f')});
    }
}

TEST(SafeWrite, TemporaryNames) {
    const std::string id(32, 'a');
    EXPECT_EQ(temporary_name("report.pdf", id), ".report.pdf." + id + ".ombra-part");
    EXPECT_EQ(temporary_name("r\xFF"
                             "p.pdf",
                             id),
              ".r\xEF\xBF\xBDp.pdf." + id + ".ombra-part");
    // The two dots around the name, the 32-character id and the 11-byte ending take 45 of the 255
    // bytes, so these 251 letters are cut to 210.
    std::string longest(251, 'x');
    EXPECT_EQ(temporary_name(longest, id).size(), 255u);
    // Shortened on a character boundary: é is two bytes.
    std::string accents;
    for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";
    std::string t = temporary_name(accents, id);
    EXPECT_LE(t.size(), 255u);
    EXPECT_TRUE(t.ends_with("\xC3\xA9." + id + ".ombra-part"));
}

TEST(SafeWrite, ABareNameIsWrittenInTheCurrentFolder) {
    TempDir dir;
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // A bare name has an empty parent path, which must mean the current folder here and not the
    // missing folder that an empty path is refused for.
    auto w = safe_write("bare.pdf", bytes_of("here"));
    // The current folder belongs to the whole process, so it is put back before the first
    // assertion, which would leave the test on failure.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(read_file(dir / "bare.pdf"), bytes_of("here"));
}

}  // namespace
