// Replays a fuzz target's committed corpus (its seeds and the crash reproducers kept beside
// them) through the target's own entry, in a normal test build: every input must pass the
// target's checks there too. The target's source is compiled into the test with its entry
// renamed (LLVMFuzzerTestOneInput=<name>), so the checks are the fuzzer's own.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz {

using Entry = int (*)(const std::uint8_t*, std::size_t);

// The number of inputs replayed from tests/fuzz/corpus/<name>.
inline int replay(const std::string& name, Entry one) {
    const auto folder = std::filesystem::path(TAVO_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
        ++count;
    }
    return count;
}

}  // namespace fuzz
