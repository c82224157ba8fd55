// A writer killed at any moment leaves the complete old file or the complete new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <random>

#include "fixtures.hpp"
#include "save/save.hpp"

namespace {

using fixture::read_file;

tavo::Bytes bytes_of_text(std::string_view s) { return fixture::bytes_of(s); }

constexpr int kKills = 1000;
// A slow machine stops early; the kills made by then still have to show both outcomes.
constexpr auto kBudget = std::chrono::seconds(60);
constexpr std::size_t kSize = 3 * 1024 * 1024;

tavo::Bytes pattern(std::size_t size, std::uint8_t seed) {
    tavo::Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 12));
    return b;
}

TEST(Crash, KilledWritersLeaveTheOldOrTheNewFile) {
    fixture::TempDir dir;
    const auto target = dir / "doc.pdf";
    tavo::Bytes versions[2] = {pattern(kSize, 1), pattern(kSize + 4096, 2)};
    fixture::write_file(target, versions[0]);

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(tavoombra::save::safe_write(target, versions[1]));
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
    std::mt19937 random(20260307);
    // Kills land anywhere from before the first write to after the rename.
    std::uniform_int_distribution<long> delay(0, took + took / 3 + 1);

    int old_file = 0, new_file = 0, corrupt = 0, finished = 0, interrupted = 0, ran = 0;
    int current = 1;
    const auto end = std::chrono::steady_clock::now() + kBudget;
    for (; ran < kKills && std::chrono::steady_clock::now() < end; ++ran) {
        const tavo::Bytes& next = versions[1 - current];
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto w = tavoombra::save::safe_write(target, next);
            _exit(w ? 0 : 1);
        }
        usleep(static_cast<useconds_t>(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) ++finished;
        tavo::Bytes now = read_file(target);
        if (now == versions[current]) {
            ++old_file;
        } else if (now == next) {
            ++new_file;
            current = 1 - current;
        } else {
            ++corrupt;
        }
        // A writer killed between creating its temporary and the rename leaves the temporary
        // (the next save over a document there removes it; safe_write itself does not).
        bool left = false;
        for (const auto& name : dir.names()) {
            if (name == "doc.pdf") continue;
            left = true;
            std::filesystem::remove(dir / name);
        }
        if (left) ++interrupted;
    }
    std::printf(
        "crash test: %d of %d kills ran, %d old, %d new, %d corrupt (%d during a write, %d writers "
        "finished first)\n",
        ran, kKills, old_file, new_file, corrupt, interrupted, finished);
    RecordProperty("kills", ran);
    RecordProperty("corrupt", corrupt);
    EXPECT_EQ(corrupt, 0);
    EXPECT_EQ(old_file + new_file, ran);
    // Kills that all land before the write or after the rename would test nothing.
    EXPECT_GT(old_file, 0) << "no kill left the old file";
    EXPECT_GT(new_file, 0) << "no kill left the new file";
    EXPECT_GT(interrupted, 0) << "no kill landed while the new file was being written";
}

// A file with two names is written in place. Killed after each piece of the write (and once
// after the flush, before what undoes it is removed), the next look cuts the file back to its
// bytes before the save and says so, or, where the write had finished, keeps it and says nothing;
// both names see the same bytes all along.
TEST(Crash, AWriteInPlaceKilledAtEachPieceIsCutBackToTheOldFile) {
    constexpr std::size_t kPiece = 1024 * 1024;
    const tavo::Bytes old = pattern(3 * kPiece, 1);
    // The new file keeps the old one's first piece and differs from there, longer than the old.
    tavo::Bytes fresh = pattern(6 * kPiece, 2);
    std::copy(old.begin(), old.begin() + kPiece, fresh.begin());
    const std::size_t pieces = (fresh.size() - kPiece) / kPiece;
    for (std::size_t kill_after = 0; kill_after <= pieces; ++kill_after) {
        const bool after_flush = kill_after == pieces;
        SCOPED_TRACE(after_flush ? std::string("after the flush")
                                 : "after " + std::to_string(kill_after) + " pieces");
        fixture::TempDir dir;
        const auto target = dir / "doc.pdf";
        fixture::write_file(target, old);
        std::filesystem::create_hard_link(target, dir / "other-name.pdf");
        const tavoombra::save::UndoLog undo{dir / "undo"};
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tavoombra::save::Io io = tavoombra::save::system_io();
            std::size_t writes = 0;
            io.write = [&](int fd, const void* data, std::size_t n) -> ssize_t {
                if (!after_flush && writes++ == kill_after) ::kill(::getpid(), SIGKILL);
                return ::write(fd, data, std::min(n, kPiece));
            };
            io.fsync = [&](int fd) {
                int r = ::fsync(fd);
                if (after_flush) ::kill(::getpid(), SIGKILL);
                return r;
            };
            auto w = tavoombra::save::write_in_place(target, tavoombra::save::Pieces{fresh}, io,
                                                     nullptr, undo);
            _exit(w ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        auto undone = undo.undo_torn(target);
        ASSERT_TRUE(undone) << undone.error();
        if (after_flush) {
            EXPECT_FALSE(*undone);
            EXPECT_EQ(read_file(target), fresh);
        } else {
            ASSERT_TRUE(*undone);
            EXPECT_EQ(**undone, tavoombra::save::undone_sentence(target));
            EXPECT_EQ(read_file(target), old);
        }
        EXPECT_EQ(read_file(dir / "other-name.pdf"), read_file(target));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "undo")) << "what undoes the write goes with it";
        // Asked again, there is nothing more to undo.
        auto again = undo.undo_torn(target);
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
    }
}

// At start every torn file is put back at once, and the window is told when the file is opened.
TEST(Crash, TornFilesArePutBackAtStartAndSaidWhenOpened) {
    fixture::TempDir dir;
    const tavo::Bytes old = pattern(64 * 1024, 1), fresh = pattern(256 * 1024, 2);
    const tavoombra::save::UndoLog undo{dir / "undo"};
    std::vector<std::filesystem::path> files;
    for (const char* name : {"a.pdf", "b.pdf"}) {
        files.push_back(dir / name);
        fixture::write_file(files.back(), old);
        std::filesystem::create_hard_link(files.back(), dir / (std::string(name) + ".link"));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tavoombra::save::Io io = tavoombra::save::system_io();
            io.write = [](int fd, const void* data, std::size_t n) -> ssize_t {
                ssize_t wrote = ::write(fd, data, std::min<std::size_t>(n, 4096));
                ::kill(::getpid(), SIGKILL);
                return wrote;
            };
            (void)tavoombra::save::write_in_place(files.back(), tavoombra::save::Pieces{fresh}, io,
                                                  nullptr, undo);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_NE(read_file(files.back()), old) << "the write tore the file";
    }
    const auto said = undo.undo_every_torn();
    ASSERT_EQ(said.size(), 2u);
    for (const auto& f : files) {
        EXPECT_EQ(read_file(f), old);
        auto opened = undo.undo_torn(f);
        ASSERT_TRUE(opened && *opened);
        EXPECT_EQ(**opened, tavoombra::save::undone_sentence(f));
        auto later = undo.undo_torn(f);
        ASSERT_TRUE(later);
        EXPECT_FALSE(*later) << "said once";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "undo"));
}

// A write in place that ends, or fails and is put back, leaves nothing to undo; one that cannot
// note how to undo itself writes nothing.
TEST(Crash, AWriteInPlaceLeavesNoRecordAndWritesNothingWithoutOne) {
    fixture::TempDir dir;
    const auto target = dir / "doc.pdf";
    const tavo::Bytes old = pattern(4096, 1), fresh = pattern(8192, 2);
    fixture::write_file(target, old);
    std::filesystem::create_hard_link(target, dir / "other-name.pdf");
    const tavoombra::save::UndoLog undo{dir / "undo"};
    ASSERT_TRUE(tavoombra::save::write_in_place(target, tavoombra::save::Pieces{fresh},
                                                tavoombra::save::system_io(), nullptr, undo));
    EXPECT_EQ(read_file(target), fresh);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "undo"));

    tavoombra::save::Io failing = tavoombra::save::system_io();
    failing.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_FALSE(tavoombra::save::write_in_place(target, tavoombra::save::Pieces{old}, failing,
                                                 nullptr, undo));
    EXPECT_EQ(read_file(target), fresh);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "undo"));

    fixture::write_file(dir / "not-a-folder", bytes_of_text("x"));
    const tavoombra::save::UndoLog nowhere{dir / "not-a-folder" / "undo"};
    auto w = tavoombra::save::write_in_place(target, tavoombra::save::Pieces{old},
                                             tavoombra::save::system_io(), nullptr, nowhere);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().starts_with("Ombra could not note how to undo the write")) << w.error();
    EXPECT_EQ(read_file(target), fresh);
}

}  // namespace
