// A writer killed at any moment leaves the complete old file or the complete new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "fixtures.hpp"
#include "save/save.hpp"

namespace {

using fixture::read_file;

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

}  // namespace
