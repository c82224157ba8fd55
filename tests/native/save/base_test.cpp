// The save base: one streaming pass for the hash and the signature count, the prefix test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>

#include "fixtures.hpp"
#include "save/save.hpp"
#include "save/detail.hpp"

namespace {

using namespace tavoombra::save;
using fixture::bytes_of;

// A reader that hands out the data in the given piece sizes (then whatever is left).
Reader pieces(const tavo::Bytes& data, std::vector<std::size_t> sizes) {
    // The position and the turn sit behind shared pointers, so copies of the returned Reader go on
    // from one common place instead of each starting over. `data` is held by reference and has to
    // outlive the reader.
    auto at = std::make_shared<std::size_t>(0);
    auto turn = std::make_shared<std::size_t>(0);
    return [&data, sizes, at, turn](std::span<std::uint8_t> buf) -> tavo::Result<std::size_t> {
        std::size_t want = *turn < sizes.size() ? sizes[(*turn)++] : buf.size();
        // The smallest of the three keeps the copy inside both the buffer and what is left of the
        // data. Once the data is used up n is 0, which is how a reader tells that the file has
        // ended.
        std::size_t n = std::min({want, buf.size(), data.size() - *at});
        std::memcpy(buf.data(), data.data() + *at, n);
        *at += n;
        return n;
    };
}

TEST(BaseOf, CountsEachByteRangeOnceWhereverTheReadsSplitIt) {
    // The padding puts the first name across a chunk border: a read of kReadChunk bytes ends after
    // "/Byt", and "eRange" comes with the next one. The split {kReadChunk - 1} moves that cut to
    // just after "/By".
    std::string text(kReadChunk - 4, ' ');
    text += "/ByteRange [0 1 2 3] /ByteRange/ByteRange";
    tavo::Bytes data = bytes_of(text);
    for (std::vector<std::size_t> split : {std::vector<std::size_t>{},  // 1 MiB reads
                                           {1, 2, 3, 5, 7},
                                           {kReadChunk - 1},
                                           {3}}) {
        auto b = base_of(pieces(data, split), 11, 22);
        ASSERT_TRUE(b);
        // The name alone is counted, with or without an array after it, and two names written back
        // to back count as two.
        EXPECT_EQ(b->signatures, 3u);
        EXPECT_EQ(b->base.opened_len, data.size());
        EXPECT_EQ(b->base.current_len, data.size());
        EXPECT_EQ(b->base.opened_sha, detail::sha256(data));
        // A fresh base describes one state twice. The current length and digest start out equal to
        // the opened ones.
        EXPECT_EQ(b->base.current_sha, b->base.opened_sha);
        EXPECT_EQ(b->base.size, 11u);
        EXPECT_EQ(b->base.modified, 22u);
    }
    auto failing = [](std::span<std::uint8_t>) -> tavo::Result<std::size_t> {
        return tavo::fail("permission denied");
    };
    auto b = base_of(failing, 0, 0);
    ASSERT_FALSE(b);
    // The reader's own message is kept, in parentheses after the fixed text.
    EXPECT_EQ(b.error(), "the file cannot be read (permission denied)");
}

TEST(BaseOf, StopsBeforeTheNextReadOnceAsked) {
    // With 0 the stop is asked for beforehand and no read happens. With 1 or 3 it is asked for
    // from inside that read, which still completes, and the next one is not begun. The reader
    // reports no end, so without the stop the pass would go on for good.
    for (std::size_t asked_at : {0, 1, 3}) {
        std::stop_source stop;
        if (asked_at == 0) stop.request_stop();
        std::size_t reads = 0;
        auto counted = [&](std::span<std::uint8_t> buf) -> tavo::Result<std::size_t> {
            if (++reads == asked_at) stop.request_stop();
            return buf.size();
        };
        auto b = base_of(counted, 0, 0, stop.get_token());
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error(), kStopped);
        EXPECT_EQ(reads, asked_at);
    }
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
    // utimensat takes the access time first, then the modification time. Here -86400 seconds is
    // one day before the epoch, which would be a negative count of milliseconds.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.pdf").c_str(), times, 0), 0);
    EXPECT_EQ(read_base(dir / "a.pdf")->base.modified, 0u);

    auto missing = read_base(dir / "none.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the file cannot be read (entity not found)");
    // On Linux a directory can be opened for reading and fails at the read itself, yet the error
    // has the same form as the one for a missing file.
    auto folder = read_base(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "the file cannot be read (is a directory)");
}

// Counts down once the last copy of the making that holds it is let go: when its job is over.
class EndMark {
public:
    // Copying is deleted because a second destructor would count the same latch down again, below
    // zero. A making that may be copied therefore holds its mark through a shared_ptr.
    explicit EndMark(std::latch& over) : over_(over) {}
    ~EndMark() { over_.count_down(); }
    EndMark(const EndMark&) = delete;
    EndMark& operator=(const EndMark&) = delete;

private:
    std::latch& over_;
};

// A read told apart by its length.
BaseRead read_of(std::uint64_t len) {
    BaseRead r;
    r.base.opened_len = r.base.current_len = len;
    return r;
}

// A making held at a gate: it answers read_of(len) once let through, whatever its stop says.
// `kept` counts what followed keeping its base. Outlives the Bases it is made in.
struct Held {
    // The making takes its own share of the gate, so it can wait there without reaching back into
    // this struct.
    std::shared_ptr<std::latch> gate = std::make_shared<std::latch>(1);
    std::latch over{1};
    std::atomic<int> kept{0};

    // Good for one making per Held: both latches start at 1, and a second round would take them
    // below zero. The stop token is left unnamed, so a stop cannot shorten the wait at the gate.
    void make(Bases& bases, const std::string& id, std::uint64_t len) {
        bases.make(
            id,
            [gate = gate, len, mark = std::make_shared<EndMark>(over)](std::stop_token) {
                gate->wait();
                return tavo::Result<BaseRead>(read_of(len));
            },
            [this] { ++kept; });
    }
    // Lets the making through and waits for its job to be over.
    void finish() {
        // The gate has to open first, since waiting on `over` before that would block forever.
        gate->count_down();
        over.wait();
    }
};

// A file without end: every read fills the buffer. The latch opens at the first read.
Reader endless(std::latch& reading) {
    // The flag is shared between copies of the reader, so the latch is counted down once in total
    // and not once per copy or per read.
    auto first = std::make_shared<std::once_flag>();
    return [&reading, first](std::span<std::uint8_t> buf) -> tavo::Result<std::size_t> {
        std::call_once(*first, [&] { reading.count_down(); });
        return buf.size();
    };
}

// Empty both when lock() gives no map and when the map has no such id. It waits for a making in
// progress, so asking about an id whose making is still held at its gate would hang.
std::optional<std::uint64_t> kept_len(Bases& bases, const std::string& id) {
    auto map = bases.lock();
    if (!map || (*map)->count(id) == 0) return std::nullopt;
    return (*map)->at(id).opened_len;
}

TEST(Bases, ForgettingDoesNotWaitAndTheForgottenBaseNeverLands) {
    Held held;
    {
        Bases bases;
        held.make(bases, "a", 1);
        bases.forget("a");  // returns while the making is still held
        // The gate is still shut at this point, so had made() waited for the forgotten making, the
        // test would stop here.
        EXPECT_EQ(bases.made("a").error(), kNoMaking);
        EXPECT_EQ(kept_len(bases, "a"), std::nullopt) << "lock() does not wait for it";
        held.finish();
        EXPECT_EQ(kept_len(bases, "a"), std::nullopt);
    }
    // Checked once the Bases are gone. Their destructor waits for the makings, so nothing can
    // raise the count afterwards.
    EXPECT_EQ(held.kept, 0) << "nothing follows a forgotten making";
}

TEST(Bases, ALaterMakingOfTheSameIdIsNotOverwrittenByTheEarlierEndingLate) {
    Held first;
    std::atomic<int> second_kept{0};
    Bases bases;
    first.make(bases, "a", 1);
    // Whether it asks before or after the replacement, the later making answers.
    auto early = std::async(std::launch::async, [&] { return bases.made("a"); });
    // Making "a" again replaces the first making, which is still at its gate. The calls below
    // answer with length 2 without waiting for it.
    bases.make(
        "a", [](std::stop_token) { return tavo::Result<BaseRead>(read_of(2)); },
        [&] { ++second_kept; });
    ASSERT_TRUE(bases.made("a"));
    EXPECT_EQ(bases.made("a")->base.opened_len, 2u);
    EXPECT_EQ(kept_len(bases, "a"), 2u);
    // The first making now ends with length 1. The kept length stays 2, and the first follow-up
    // does not run.
    first.finish();
    EXPECT_EQ(kept_len(bases, "a"), 2u);
    auto answered = early.get();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->base.opened_len, 2u);
    EXPECT_EQ(first.kept, 0);
    EXPECT_EQ(second_kept, 1);
}

TEST(Bases, LockAndMadeWaitForAMakingInProgress) {
    Held held;
    Bases bases;
    held.make(bases, "a", 3);
    // Both threads have got as far as asking before the gate opens. They may not be inside the
    // call yet, and the answers have to be the same either way.
    std::latch asking(2);
    auto locked = std::async(std::launch::async, [&] {
        asking.count_down();
        // The length is taken before the count, so a count of 1 shows that the follow-up had run
        // by the time the kept base could be seen.
        auto len = kept_len(bases, "a");
        return std::pair{len, held.kept.load()};
    });
    auto made = std::async(std::launch::async, [&] {
        asking.count_down();
        return bases.made("a");
    });
    asking.wait();
    held.finish();
    EXPECT_EQ(locked.get(), std::pair(std::optional<std::uint64_t>(3), 1))
        << "the base is kept and what follows has run";
    auto answered = made.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->base.opened_len, 3u);
    // An id without a making is answered at once instead of being waited for.
    EXPECT_EQ(bases.made("b").error(), kNoMaking);
}

TEST(Bases, AForgottenReadingStopsAndItsFailureReachesNobody) {
    std::latch over(1), reading(1);
    // Bases gives no access to a forgotten result, so the making also writes it here. It starts as
    // a success, which makes the later failure proof that the making wrote it, and it is read only
    // after `over` has opened.
    auto answer = std::make_shared<tavo::Result<BaseRead>>(read_of(0));
    Bases bases;
    bases.make("a", [file = endless(reading), answer,
                     mark = std::make_shared<EndMark>(over)](std::stop_token stop) {
        *answer = base_of(file, 0, 0, std::move(stop));
        return *answer;
    });
    // Makes sure the stop arrives in the middle of the reading and not ahead of the first read.
    reading.wait();
    bases.forget("a");
    over.wait();  // an endless file, read no further
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), kStopped);
    EXPECT_EQ(bases.made("a").error(), kNoMaking);
    EXPECT_EQ(kept_len(bases, "a"), std::nullopt);
    // The next open of the id answers its own making.
    bases.make("a", [](std::stop_token) { return tavo::Result<BaseRead>(read_of(4)); });
    // Forgetting ends one making and does not bar the id.
    ASSERT_TRUE(bases.made("a"));
    EXPECT_EQ(kept_len(bases, "a"), 4u);
}

TEST(Bases, DestroyingStopsTheMakingsAndWaitsForThem) {
    std::latch over(1), reading(1);
    {
        Bases bases;
        bases.make("a", [file = endless(reading), mark = std::make_shared<EndMark>(over)](
                            std::stop_token stop) { return base_of(file, 0, 0, std::move(stop)); });
        // Without this wait the Bases could be destroyed before the file is touched, and the stop
        // would not be tried during a reading.
        reading.wait();
    }
    EXPECT_TRUE(over.try_wait()) << "the making is over once the Bases are gone";
}

TEST(KeepsOriginal, OnlyThePrefixCounts) {
    tavo::Bytes opened = bytes_of("%PDF-1.7 original");
    Base base;
    base.opened_sha = detail::sha256(opened);
    base.opened_len = opened.size();
    // The opened bytes are 17 long. Sixteen bytes are too few to hold them, a capital O changes
    // the digest of the first 17, and whatever follows byte 17 has no say.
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
        // whole_if_kept gives the same verdict as keeps_original, but as the digest of the whole
        // content, or nothing when the prefix is not kept.
        EXPECT_EQ(detail::whole_if_kept({b}, base).has_value(), c.kept) << c.bytes;
    }
    tavo::Bytes longer = bytes_of("%PDF-1.7 original\nupdate");
    EXPECT_EQ(detail::whole_if_kept({longer}, base), detail::sha256(longer));
    // The prefix may end in any piece, and the digest covers every piece.
    std::span<const std::uint8_t> all(longer);
    // The cuts fall at 0, 3, 17, 19 and 24: an empty first piece, inside the prefix, exactly at
    // its end, past it, and an empty last piece.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{3}, opened.size(), opened.size() + 2, longer.size()}) {
        EXPECT_EQ(detail::whole_if_kept({all.first(cut), all.subspan(cut)}, base),
                  detail::sha256(longer))
            << cut;
        // An empty piece in the middle must not end the prefix or alter the digest.
        EXPECT_EQ(detail::whole_if_kept({all.first(cut), {}, all.subspan(cut)}, base),
                  detail::sha256(longer))
            << cut;
    }
    // 13 bytes of the prefix lie in the first piece and the other 4 in the second, so neither
    // piece can be judged alone.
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
    // The two digests differ in their first byte, so the check on the probe shows which one was
    // handed over.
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
