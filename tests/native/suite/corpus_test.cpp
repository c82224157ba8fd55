// The fuzz corpora of the settings file and the suite journal, replayed in every build.
#include "../../fuzz/replay.hpp"

extern "C" int settings_fuzz_one(const std::uint8_t* data, std::size_t size);
extern "C" int journal_fuzz_one(const std::uint8_t* data, std::size_t size);

TEST(StateCorpus, EveryKeptInputPassesTheTargetsChecks) {
    EXPECT_GT(fuzz::replay("settings", settings_fuzz_one), 0);
    EXPECT_GT(fuzz::replay("journal", journal_fuzz_one), 0);
}
