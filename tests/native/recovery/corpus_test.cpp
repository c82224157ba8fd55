// The recovery target's fuzz corpus, replayed in every build.
#include "../../fuzz/replay.hpp"

extern "C" int recovery_fuzz_one(const std::uint8_t* data, std::size_t size);

TEST(RecoveryCorpus, EveryKeptInputPassesTheTargetsChecks) {
    EXPECT_GT(fuzz::replay("recovery", recovery_fuzz_one), 0);
}
