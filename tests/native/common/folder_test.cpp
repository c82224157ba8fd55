// Folder listings that go on past an entry the system cannot read.
#include "tavo/folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// A listing told step by step: a name, "!" for a failed step; the end after the last.
tavo::NextEntry told(std::vector<std::string> steps) {
    // The lambda is not mutable, so its position has to live behind a pointer; a copy of the
    // callable then goes on from the same step instead of starting again.
    auto at = std::make_shared<std::size_t>(0);
    return [steps = std::move(steps), at](int& error) -> std::optional<std::string> {
        if (*at >= steps.size()) return std::nullopt;
        const std::string& step = steps[(*at)++];
        // A failed step and the end both return nullopt. The end leaves error untouched, so
        // setting it here is what tells the two apart.
        if (step == "!") {
            error = EIO;
            return std::nullopt;
        }
        return step;
    };
}

TEST(Folder, AFailedStepIsSkippedAndTheListingGoesOn) {
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        std::vector<std::string> names;
    };
    // The rows also pin that "." and ".." are dropped and that names keep the order in which they
    // were told.
    const std::vector<Case> cases = {
        {"no failure", {".", "a.json", "..", "b.json"}, {"a.json", "b.json"}},
        {"one failure between", {"a.json", "!", "b.json", "c.json"}, {"a.json", "b.json", "c.json"}},
        {"failures first and last", {"!", "!", "a.json", "!"}, {"a.json"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tavo::entry_names(told(c.steps)), c.names);
    }
}

TEST(Folder, AListingThatOnlyFailsEnds) {
    // This reader never reports an end, so the listing stops only by giving up; the count pins the
    // limit exactly.
    int calls = 0;
    auto names = tavo::entry_names([&](int& error) -> std::optional<std::string> {
        ++calls;
        error = EIO;
        return std::nullopt;
    });
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(calls, tavo::kMaxFolderErrors);
}

TEST(Folder, ARealFolder) {
    const fs::path dir = fs::temp_directory_path() / ("tavo-folder-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    // The temporary stream closes at the end of this statement, so the file is there before the
    // folder is listed.
    std::ofstream(dir / "a.json") << "{}";
    auto entries = tavo::folder_entries(dir);
    ASSERT_TRUE(entries) << entries.error();
    // The system lists a folder in no set order, so the entries are sorted before comparing.
    std::sort(entries->begin(), entries->end());
    EXPECT_EQ(*entries, (std::vector<fs::path>{dir / "a.json", dir / "sub"}));
    EXPECT_EQ(tavo::folder_entries(dir / "gone").error(), "No such file or directory (os error 2)");
    fs::remove_all(dir);
}

}  // namespace
