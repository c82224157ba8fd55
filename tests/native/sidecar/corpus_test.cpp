// The side files' fuzz corpus, replayed in every build.
#include "../../fuzz/replay.hpp"

extern "C" int sidecar_fuzz_one(const std::uint8_t* data, std::size_t size);

TEST(SidecarCorpus, EveryKeptInputPassesTheTargetsChecks) {
    EXPECT_GT(fuzz::replay("sidecar", sidecar_fuzz_one), 0);
}
