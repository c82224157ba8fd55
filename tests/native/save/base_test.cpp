// The save base: one streaming pass for the hash and the signature count, the prefix test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "fixtures.hpp"
#include "save.hpp"
#include "save_detail.hpp"

namespace {

using namespace tavoombra::save;
using fixture::bytes_of;

// A reader that hands out the data in the given piece sizes (then whatever is left).
Reader pieces(const tavo::Bytes& data, std::vector<std::size_t> sizes) {
    auto at = std::make_shared<std::size_t>(0);
    auto turn = std::make_shared<std::size_t>(0);
    return [&data, sizes, at, turn](std::span<std::uint8_t> buf) -> tavo::Result<std::size_t> {
        std::size_t want = *turn < sizes.size() ? sizes[(*turn)++] : buf.size();
        std::size_t n = std::min({want, buf.size(), data.size() - *at});
        std::memcpy(buf.data(), data.data() + *at, n);
        *at += n;
        return n;
    };
}

TEST(BaseOf, CountsEachByteRangeOnceWhereverTheReadsSplitIt) {
    std::string text(kReadChunk - 4, ' ');
    text += "/ByteRange [0 1 2 3] /ByteRange/ByteRange";
    tavo::Bytes data = bytes_of(text);
    for (std::vector<std::size_t> split : {std::vector<std::size_t>{},  // 1 MiB reads
                                           {1, 2, 3, 5, 7},
                                           {kReadChunk - 1},
                                           {3}}) {
        auto b = base_of(pieces(data, split), 11, 22);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->signatures, 3u);
        EXPECT_EQ(b->base.opened_len, data.size());
        EXPECT_EQ(b->base.current_len, data.size());
        EXPECT_EQ(b->base.opened_sha, detail::sha256(data));
        EXPECT_EQ(b->base.current_sha, b->base.opened_sha);
        EXPECT_EQ(b->base.size, 11u);
        EXPECT_EQ(b->base.modified, 22u);
    }
    auto failing = [](std::span<std::uint8_t>) -> tavo::Result<std::size_t> {
        return tavo::fail("permission denied");
    };
    auto b = base_of(failing, 0, 0);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "the file cannot be read (permission denied)");
}

TEST(ReadBase, ReadsTheFileOnce) {
    fixture::TempDir dir;
    tavo::Bytes pdf = fixture::one_page();
    fixture::write_file(dir / "a.pdf", pdf);
    auto b = read_base(dir / "a.pdf");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->base.opened_sha, detail::sha256(pdf));
    EXPECT_EQ(b->base.size, pdf.size());
    EXPECT_EQ(b->signatures, 0u);
    struct stat st {};
    ::stat((dir / "a.pdf").c_str(), &st);
    EXPECT_EQ(b->base.modified, detail::millis(st.st_mtim));

    // A clock before 1970 gives 0.
    struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.pdf").c_str(), times, 0), 0);
    EXPECT_EQ(read_base(dir / "a.pdf")->base.modified, 0u);

    auto missing = read_base(dir / "none.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the file cannot be read (entity not found)");
    auto folder = read_base(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "the file cannot be read (is a directory)");
}

TEST(KeepsOriginal, OnlyThePrefixCounts) {
    tavo::Bytes opened = bytes_of("%PDF-1.7 original");
    Base base;
    base.opened_sha = detail::sha256(opened);
    base.opened_len = opened.size();
    struct Case {
        std::string bytes;
        bool kept;
    } cases[] = {
        {"%PDF-1.7 original", true},
        {"%PDF-1.7 original\nupdate", true},
        {"%PDF-1.7 origina", false},
        {"%PDF-1.7 Original\nupdate", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keeps_original(bytes_of(c.bytes), base), c.kept) << c.bytes;
        tavo::Bytes b = bytes_of(c.bytes);
        EXPECT_EQ(detail::whole_if_kept({b}, base).has_value(), c.kept) << c.bytes;
    }
    tavo::Bytes longer = bytes_of("%PDF-1.7 original\nupdate");
    EXPECT_EQ(detail::whole_if_kept({longer}, base), detail::sha256(longer));
    // The prefix may end in any piece, and the digest covers every piece.
    std::span<const std::uint8_t> all(longer);
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{3}, opened.size(), opened.size() + 2, longer.size()}) {
        EXPECT_EQ(detail::whole_if_kept({all.first(cut), all.subspan(cut)}, base),
                  detail::sha256(longer))
            << cut;
        EXPECT_EQ(detail::whole_if_kept({all.first(cut), {}, all.subspan(cut)}, base),
                  detail::sha256(longer))
            << cut;
    }
    tavo::Bytes shorter = bytes_of("%PDF-1.7 orig");
    tavo::Bytes rest = bytes_of("inal\nupdate");
    EXPECT_EQ(detail::whole_if_kept({shorter, rest}, base), detail::sha256(longer));
    tavo::Bytes wrong = bytes_of("INAL\nupdate");
    EXPECT_FALSE(detail::whole_if_kept({shorter, wrong}, base));
}

TEST(Outside, AsksTheWatcherWithTheCurrentState) {
    Base base;
    base.size = 5;
    base.modified = 6;
    base.current_sha[0] = 7;
    base.opened_sha[0] = 9;
    Probe seen;
    std::filesystem::path asked;
    Compare compare = [&](const std::filesystem::path& p, const Probe& probe) {
        asked = p;
        seen = probe;
        return Outside::removed;
    };
    EXPECT_EQ(outside("/x/doc.pdf", base, compare), Outside::removed);
    EXPECT_EQ(asked, "/x/doc.pdf");
    EXPECT_EQ(seen.size, 5u);
    EXPECT_EQ(seen.modified, 6u);
    EXPECT_EQ(seen.sha256, base.current_sha);
    EXPECT_EQ(nlohmann::ordered_json(Outside::changed).dump(), "\"changed\"");
}

}  // namespace
