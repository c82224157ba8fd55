/*
 * Checks how the product names itself and where its build facts come from. The first tests call
 * the C++ side directly: the cleaned producer string, then the about_info answer and the form of
 * its values. The BuildFacts tests run facts.cmake through a shell on temporary folders, with or
 * without a git repository, and pick single constants out of the header it writes. One header path
 * serves a whole test, so a later run sees what an earlier one left.
 */
#include "tavo-about/about.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "about_cmds.hpp"
#include "support.hpp"

namespace {

using namespace suite_test;

// Letters, digits, dots, hyphens and plus signs survive; inner spaces, other signs and non-ASCII
// bytes go. A leading "Tavo" is dropped when a capital follows directly, so "TavoOmbra" gives
// "Ombra" while "Tavolo" stays. That test comes before inner spaces are removed: "Tavo Ombra" ends
// as "TavoOmbra". A name with nothing left drops the version too.
TEST(Producer, NameAndVersionAreFiltered) {
    struct Case {
        const char* name;
        const char* version;
        const char* producer;
    } cases[] = {
        {"Ombra", "0.8.0", "TavoStudio Ombra 0.8.0"},
        {"  TavoOmbra \t", "1.2.3-beta+7", "TavoStudio Ombra 1.2.3-beta+7"},
        {"Om bra!", "beta 2 (test)", "TavoStudio Ombra beta2test"},
        {"Ombra", "", "TavoStudio Ombra"},
        {"Ombra", " \t", "TavoStudio Ombra"},
        {"", "0.8.0", "TavoStudio"},
        {"?!. ", "0.8.0", "TavoStudio"},
        {"\xc3\x93mbra", "0.8.0", "TavoStudio mbra 0.8.0"},
        {"Tavo", "1", "TavoStudio Tavo 1"},
        {"Tavolo", "1", "TavoStudio Tavolo 1"},
        {"Tavo Ombra", "1", "TavoStudio TavoOmbra 1"},
        {"\xc2\xa0TavoOmbra", "1", "TavoStudio Ombra 1"},  // a no-break space is white space
        {"Ombra", "0.8.0\xc3\xa9_~", "TavoStudio Ombra 0.8.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavo_about::producer(c.name, c.version), c.producer) << c.name;
}

TEST(About, RecordKeysAndBuildFacts) {
    TempDir d;
    auto app = app_in(d.path());
    auto answer = call(tavoombra::about_cmds::commands(), "about_info", app);
    ASSERT_TRUE(answer) << answer.error();
    const auto& j = *answer;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The whole list is compared, so an extra key fails as well. It is not alphabetical, which
    // means the answer has to keep insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "suiteVersion", "release", "build",
                                              "commit", "commitDate", "modified", "gitState",
                                              "built", "target", "profile", "webkitgtk"}));
    EXPECT_EQ(j["app"], "Ombra");
    EXPECT_EQ(j["version"], "0.8.0");
    EXPECT_EQ(j["suiteVersion"], "0.8.0");
    EXPECT_TRUE(j["modified"].is_boolean());
    for (const char* k : {"release", "build", "commit", "commitDate", "gitState", "built", "target",
                          "profile", "webkitgtk"})
        EXPECT_TRUE(j[k].is_string()) << k;
    EXPECT_TRUE(
        std::regex_match(j["webkitgtk"].get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_EQ(j["webkitgtk"], tavo_about::webkit_version());
    EXPECT_TRUE(std::regex_match(j["built"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_TRUE(j["profile"] == "release" || j["profile"] == "debug");
    EXPECT_TRUE(
        std::regex_match(j["target"].get<std::string>(), std::regex(R"([^-]+-[^-]+-linux-.+)")));
    // A build made outside a checkout carries "git failed" and a reason here. The commit checks
    // are then skipped, so this test passes for such builds too.
    const std::string state = j["gitState"];
    if (state.rfind("git failed", 0) != 0) {
        EXPECT_TRUE(state == "clean" || state == "modified") << state;
        EXPECT_EQ(j["modified"], state == "modified");
        EXPECT_TRUE(std::regex_match(j["commit"].get<std::string>(), std::regex("[0-9a-f]{10}")));
    }
}

// The facts script, run as the build runs it, on folders of our own.
class BuildFacts : public ::testing::Test {
protected:
    TempDir dir;
    // Uses dir in its initializer, so it must stay declared after it.
    fs::path header = dir / "facts.hpp";

    // Returns the header's text after the run, whether this run wrote it or left it alone. A null
    // epoch sets no SOURCE_DATE_EPOCH; an empty release still passes the variable, with no value.
    // The release goes into the shell line unquoted, so it must be a plain word.
    std::string gather(const fs::path& source, const char* release, const char* epoch) {
        const std::string command =
            std::string("cd '") + source.string() + "' && " +
            (epoch ? std::string("SOURCE_DATE_EPOCH=") + epoch + " " : "") +
            "'" TAVO_CMAKE_COMMAND "' -DTAVO_FACTS_SOURCE='" + source.string() +
            "' -DTAVO_FACTS_OUTPUT='" + header.string() +
            "' -DTAVO_FACTS_VERSION=0.8.0 -DTAVO_FACTS_RELEASE=" + release +
            " -DTAVO_FACTS_TARGET=x86_64-unknown-linux-gnu -P '" TAVO_SOURCE_DIR
            "/tavo-about/facts.cmake' > '" +
            (dir / "log").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "log");
        return read_file(header);
    }
    // Strings are looked for as raw literals with the tavo delimiter, booleans as bare words. The
    // " = " after the name keeps kCommit from matching kCommitDate. "<absent>" tells a missing
    // constant from one that is there but empty.
    static std::string fact(const std::string& text, const std::string& name) {
        std::smatch m;
        if (std::regex_search(text, m, std::regex(name + R"( = R"tavo\((.*)\)tavo";)")))
            return m[1];
        if (std::regex_search(text, m, std::regex(name + R"( = (true|false);)"))) return m[1];
        return "<absent>";
    }
    // User and system git settings are shut out, and identity and dates are fixed, so the commits
    // do not depend on the machine. A failed ASSERT leaves this helper but not the calling test.
    void git(const fs::path& repo, const std::string& args) {
        const std::string command =
            "cd '" + repo.string() +
            "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 "
            "GIT_COMMITTER_DATE='2026-11-16T12:30:05-06:00' "
            "GIT_AUTHOR_DATE='2026-11-16T12:30:05-06:00' git -c user.name=T "
            "-c user.email=t@example.com " +
            args + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << args;
    }
};

TEST_F(BuildFacts, OutsideAGitCheckoutTheBuildStillHasFacts) {
    fs::create_directories(dir / "src");
    const std::string text = gather(dir / "src", "19", "1700000000");
    // The build time is SOURCE_DATE_EPOCH in UTC: 1700000000 is 19675 days and 80000 seconds,
    // which is 22:13:20 on that day.
    EXPECT_EQ(fact(text, "kBuilt"), "2023-11-14T22:13:20Z");
    EXPECT_EQ(fact(text, "kRelease"), "0.8.0-r19");
    EXPECT_EQ(fact(text, "kSuiteVersion"), "0.8.0");
    EXPECT_EQ(fact(text, "kGitState").rfind("git failed", 0), 0u) << text;
    EXPECT_EQ(fact(text, "kCommit"), "");
    EXPECT_EQ(fact(text, "kBuild"), "");
    EXPECT_EQ(fact(text, "kModified"), "false");
    EXPECT_EQ(fact(text, "kTarget"), "x86_64-unknown-linux-gnu");
}

TEST_F(BuildFacts, ACheckoutGivesCommitDateCountAndState) {
    const fs::path repo = dir / "repo";
    fs::create_directories(repo);
    git(repo, "init -q");
    write_file(repo / "a.txt", "one\n");
    git(repo, "add a.txt");
    git(repo, "commit -q -m one");
    write_file(repo / "a.txt", "two\n");
    git(repo, "commit -q -am two");

    std::string text = gather(repo, "", "1794854782");
    EXPECT_EQ(fact(text, "kGitState"), "clean");
    EXPECT_EQ(fact(text, "kModified"), "false");
    // The build number is the count of commits, two so far.
    EXPECT_EQ(fact(text, "kBuild"), "2");
    EXPECT_EQ(fact(text, "kRelease"), "");
    // The commit date keeps the committer's own offset, unlike the build time, which is turned
    // into UTC.
    EXPECT_EQ(fact(text, "kCommitDate"), "2026-11-16T12:30:05-06:00");
    EXPECT_EQ(fact(text, "kBuilt"), "2026-11-16T18:46:22Z");
    EXPECT_TRUE(std::regex_match(fact(text, "kCommit"), std::regex("[0-9a-f]{10}"))) << text;

    write_file(repo / "a.txt", "three\n");
    write_file(repo / "untracked.txt", "x\n");
    text = gather(repo, "", nullptr);
    EXPECT_EQ(fact(text, "kGitState"), "modified");
    EXPECT_EQ(fact(text, "kModified"), "true");

    // Gathered again at the next build: unchanged facts leave the header alone, build time too.
    const auto written = fs::last_write_time(header);
    // The new epoch would change kBuilt if the header were written again, so equal text shows the
    // old one was kept.
    EXPECT_EQ(gather(repo, "", "1700000000"), text);
    EXPECT_EQ(fs::last_write_time(header), written);
    // An edit after a clean build is seen by the next build, with that build's time.
    git(repo, "commit -q -am three");
    EXPECT_EQ(fact(gather(repo, "", "1700000000"), "kGitState"), "clean");
    write_file(repo / "a.txt", "four\n");
    text = gather(repo, "", "1794854782");
    EXPECT_EQ(fact(text, "kGitState"), "modified");
    EXPECT_EQ(fact(text, "kBuild"), "3");
    EXPECT_EQ(fact(text, "kBuilt"), "2026-11-16T18:46:22Z");

    // A folder inside the checkout is not the checkout.
    fs::create_directories(repo / "inner");
    // Git itself would find the outer repository from here, and its commit would be reported for a
    // folder that is not its top.
    text = gather(repo / "inner", "", nullptr);
    EXPECT_EQ(fact(text, "kGitState"),
              "git failed: the source folder is not the top of a git checkout");
}

}  // namespace
