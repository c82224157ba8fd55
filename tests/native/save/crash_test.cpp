// A writer killed at any moment leaves the complete old file or the complete new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "fixtures.hpp"
#include "save.hpp"

namespace {

using fixture::read_file;

constexpr int kKills = 240;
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

    int old_file = 0, new_file = 0, corrupt = 0, finished = 0;
    int current = 1;
    for (int i = 0; i < kKills; ++i) {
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
        // A killed writer may leave its temporary; nothing in the program looks for it.
        for (const auto& name : dir.names()) {
            if (name != "doc.pdf") std::filesystem::remove(dir / name);
        }
    }
    std::printf("crash test: %d kills, %d old, %d new, %d corrupt (%d writers finished first)\n",
                kKills, old_file, new_file, corrupt, finished);
    RecordProperty("kills", kKills);
    RecordProperty("corrupt", corrupt);
    EXPECT_EQ(corrupt, 0);
    EXPECT_EQ(old_file + new_file, kKills);
}

}  // namespace
