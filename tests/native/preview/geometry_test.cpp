// The layout of the first page before the page has drawn: the page's report kept in a state file
// (read whole, missing, damaged), and the chrome chosen from it or from the page's own table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "preview/geometry.hpp"

namespace fs = std::filesystem;
using namespace tavoombra::preview;
using nlohmann::json;

namespace {

Report sample() {
    Report r;
    r.width = 1360;
    r.height = 860;
    r.scale = 100;
    r.theme = "light";
    r.chrome.top = {{38, {243, 243, 243}}, {60.5, {250, 250, 250}}};
    r.chrome.bottom = {{24, {240, 240, 240}}};
    r.chrome.left = {{300, {243, 243, 243}}, {4, {200, 200, 200}}};
    r.chrome.doc = {232, 232, 232};
    r.chrome.inset_right = 12;
    return r;
}

class PreviewState : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ombra_geometry_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The "data" folder is not made by SetUp, so write_state has to make it itself when nothing
    // has been stored yet.
    fs::path file() const { return dir_ / "data" / kStateFile; }
    // Goes round write_state, so that text it would not produce can be put in the file.
    void put(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    fs::path dir_;
};

TEST_F(PreviewState, AReportKeptIsReadBackAsItWas) {
    ASSERT_TRUE(write_state(file(), sample()));
    auto read = read_state(file());
    EXPECT_EQ(read.what, Read::ok);
    ASSERT_TRUE(read.report);
    EXPECT_EQ(*read.report, sample());
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PreviewState, NoFileIsMissingAndTheTableLaysTheWindowOut) {
    auto read = read_state(file());
    EXPECT_EQ(read.what, Read::missing);
    // The damaged cases below pass the same empty conditions and window size, so what the read
    // reports is what decides between the table and no chrome.
    auto chrome = chrome_for(read, {}, 1360, 860);
    ASSERT_TRUE(chrome);
    EXPECT_EQ(*chrome, table_chrome());
}

TEST_F(PreviewState, ADamagedFileMeansNoCover) {
    // Every variant starts from a fresh copy of the good report and spoils one thing, so a refusal
    // can be traced to that one change.
    const std::string good = to_json(sample()).dump();
    json wrong_type = to_json(sample());
    wrong_type["chrome"]["top"][0]["size"] = "38";
    json bad_colour = to_json(sample());
    bad_colour["chrome"]["doc"] = json::array({232, 232});
    json out_of_range = to_json(sample());
    out_of_range["chrome"]["left"][0]["colour"] = json::array({0, 0, 256});
    json negative = to_json(sample());
    negative["chrome"]["insetTop"] = -1;
    json no_view = to_json(sample());
    no_view.erase("view");
    json huge_view = to_json(sample());
    huge_view["view"]["width"] = 1e9;
    json endless = to_json(sample());
    endless["chrome"]["top"] = json::array();
    // Each band is well formed and together they take 100 of the 860 units of height, which leaves
    // their number as the thing to refuse.
    for (int i = 0; i < 100; ++i) endless["chrome"]["top"].push_back({{"size", 1}, {"colour", {0, 0, 0}}});
    // The case padded with blanks is still valid JSON, since leading white space is allowed, so it
    // has to be refused for its length. The last one gives its length because a zero byte inside
    // would otherwise end the string.
    const std::string cases[] = {
        "",
        "{",
        good.substr(0, good.size() / 2),
        "[]",
        "null",
        "{\"view\": {\"width\": 1360, \"height\": 860}}",
        wrong_type.dump(),
        bad_colour.dump(),
        out_of_range.dump(),
        negative.dump(),
        no_view.dump(),
        huge_view.dump(),
        endless.dump(),
        std::string(70 * 1024, ' ') + good,
        std::string("\xff\xfe\x00\x01", 4),
    };
    for (const auto& text : cases) {
        // Cut to 80 characters because one case is over 70 KB long.
        SCOPED_TRACE(text.substr(0, 80));
        put(text);
        auto read = read_state(file());
        EXPECT_EQ(read.what, Read::damaged);
        EXPECT_FALSE(read.report);
        EXPECT_FALSE(chrome_for(read, {}, 1360, 860));
    }
    // A folder where the file should be is no state either.
    fs::remove(file());
    // The file has to be removed first, since a folder cannot be made where a file of that name
    // stands.
    fs::create_directories(file());
    EXPECT_EQ(read_state(file()).what, Read::damaged);
}

TEST_F(PreviewState, AWriteThatCannotHappenLeavesTheOldReport) {
    ASSERT_TRUE(write_state(file(), sample()));
    // Without write permission no entry can be made or renamed in the folder, though an existing
    // file could still be overwritten in place. Expecting a failure therefore asks for a write
    // that does not touch the old file directly.
    fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    Report other = sample();
    other.width = 900;
    const bool written = write_state(file(), other);
    // Given back before the skip and the checks, as either may leave the test and TearDown must
    // still be able to empty the folder.
    fs::permissions(file().parent_path(), fs::perms::owner_all);
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anyway";
    EXPECT_FALSE(written);
    EXPECT_EQ(*read_state(file()).report, sample());
}

TEST(PreviewChrome, TheReportIsUsedUnderTheSettingsItWasMadeFor) {
    StateRead kept{Read::ok, sample()};
    const Conditions light{100, "light", true};
    // [conditions, view width, height, what is laid out: 'r' the report, 't' the table, '-' nothing]
    struct Case { Conditions now; int width, height; char what; const char* why; };
    const Case cases[] = {
        {light, 1360, 860, 'r', "the size it was made for"},
        {{100, "", true}, 1360, 860, 'r', "no stored theme is the light one"},
        {light, 1600, 1000, 'r', "a wider window: the bands keep their sizes"},
        {light, 800, 600, '-', "a narrow window lays the chrome out otherwise"},
        {{125, "light", true}, 1360, 860, '-', "the interface at 125 %"},
        {{100, "dark", true}, 1360, 860, '-', "the dark theme"},
        {{100, "system", true}, 1360, 860, '-', "the system's theme"},
        {{100, "light", false}, 1360, 860, '-', "a zoom that is not the automatic one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto chrome = chrome_for(kept, c.now, c.width, c.height);
        if (c.what == '-') {
            EXPECT_FALSE(chrome);
            continue;
        }
        ASSERT_TRUE(chrome);
        EXPECT_EQ(*chrome, c.what == 'r' ? sample().chrome : table_chrome());
    }
    // A narrow report holds for its own size only.
    Report narrow = sample();
    // The report 1360 wide gave nothing at 800 above. This one is itself 800 wide, so 800 matches,
    // while 801 is refused: the freedom to grow, as from 1360 to 1600, is not given to narrow
    // reports.
    narrow.width = 800;
    StateRead small{Read::ok, narrow};
    EXPECT_TRUE(chrome_for(small, light, 800, 860));
    EXPECT_FALSE(chrome_for(small, light, 801, 860));
    EXPECT_FALSE(chrome_for(small, light, 1360, 860));
    // One made in the dark theme or at another size of the interface gives way to the table.
    Report dark = sample();
    dark.theme = "dark";
    // Compare the dark theme in the cases above: there the present conditions were the unusual
    // ones and nothing was laid out. Here they are plain and the report is the odd one, so the
    // table can stand in.
    EXPECT_EQ(*chrome_for(StateRead{Read::ok, dark}, light, 1360, 860), table_chrome());
    Report large = sample();
    large.scale = 125;
    EXPECT_EQ(*chrome_for(StateRead{Read::ok, large}, light, 1360, 860), table_chrome());
}

TEST(PreviewChrome, PageOneIsPlacedAsTheViewPlacesItAtTheAutomaticZoom) {
    const Chrome c = sample().chrome;
    // A letter page: the width fits, at most 125 %.
    Placed p = place(c, 1600, 860, 612, 792);
    // Left bands 300 + 4, top bands 38 + 60.5. The 12 of the right inset narrows the area the page
    // is centred in: 1600 - 304 - 12 = 1284.
    const double doc_x = 304, doc_y = 98.5, doc_w = 1600 - 304, client_w = doc_w - 12;
    const Rect fit = auto_size(612, 792, client_w, 860 - 98.5 - 24);
    EXPECT_NEAR(fit.width, 1020, 1);  // 612 pt at 125 % of 96/72, floored
    EXPECT_DOUBLE_EQ(p.page.width, fit.width);
    EXPECT_NEAR(p.page.height, 1320, 1);
    // About 304 + (1284 - 1020) / 2 = 436.
    EXPECT_DOUBLE_EQ(p.page.x, doc_x + (client_w - p.page.width) / 2);
    EXPECT_DOUBLE_EQ(p.page.y, doc_y);
    // Narrower: the width minus the view's padding, floored.
    p = place(c, 900, 860, 612, 792);
    // 544 units, well under the 1020 of the 125 % limit, so here the width decides.
    EXPECT_NEAR(p.page.width, 900 - 304 - 12 - 40, 1);
    // A landscape page is shown whole.
    p = place(c, 1360, 500, 792, 612);
    // At most 372.5. Fitting the width alone would make the page about 776 high, so the height has
    // to be the bound here.
    EXPECT_LE(p.page.height, 500 - 98.5 - 24 - 5 + 1e-9);
    // The bands tile the window: top, bottom, left, then the document area.
    p = place(c, 1360, 860, 612, 792);
    // Two top, one bottom, two left and the document area. Asserted, as the checks below index
    // into the list.
    ASSERT_EQ(p.bands.size(), 6u);
    double area = 0;
    for (const auto& b : p.bands) area += b.place.width * b.place.height;
    EXPECT_DOUBLE_EQ(area, 1360.0 * 860.0);
    // Index 4 is the second left band, after top 0 and 1, bottom 2 and left 3, so it starts where
    // the 300 wide one ends.
    EXPECT_EQ(p.bands[4].place.x, 300);
    EXPECT_EQ(p.bands[4].colour, (Colour{200, 200, 200}));
}

}  // namespace
