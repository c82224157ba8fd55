/*
 * Checks how the name written into saved documents is chosen and when it is left out. Candidates
 * are tried in order: the cached account name, the full name in the passwd file, then the login
 * name, each cleaned before use, with an empty result passing on to the next. The first tests
 * cover the sources one by one, the later ones the choice between them, the stored switch and the
 * commands on top. A fake system supplies the environment variables and passwd text, so the
 * account running the tests does not affect those results.
 */
#include "tavo-signin/saver.hpp"

#include <gtest/gtest.h>

#include <map>

#include "signin_cmds.hpp"
#include "support.hpp"
#include "tavo-recent/prefs.hpp"
#include "tavo-signin/identity.hpp"
#include "tavo-signin/settings.hpp"

namespace {

using namespace suite_test;
namespace saver = tavo_signin::saver;
namespace identity = tavo_signin::identity;
namespace settings = tavo_signin::settings;
using nlohmann::json;
using std::nullopt;
using Opt = std::optional<std::string>;

// A System over a fixed environment and a passwd file of the given text.
struct FakeSystem {
    TempDir dir;
    std::map<std::string, std::string> vars;
    // The returned System refers back to this object, which must outlive it, and it looks
    // variables up at call time. Passing no text leaves an earlier passwd file in place, so a test
    // that needs it absent must remove it.
    saver::System get(std::optional<std::string> passwd) {
        saver::System s;
        s.env = [this](const char* name) -> Opt {
            auto it = vars.find(name);
            if (it == vars.end()) return nullopt;
            return it->second;
        };
        s.passwd = dir / "passwd";
        if (passwd) write_file(s.passwd, *passwd);
        return s;
    }
};

// Runs of blanks and control characters become one space, and the ends are trimmed. The cut to 255
// characters comes after the joining and is followed by another trim: 254 letters, a space and "y"
// are cut to end on the space, which is then removed. Input with nothing left gives no name rather
// than an empty one.
TEST(CleanName, WordsJoinedAndCut) {
    const std::string w300(300, 'w');
    const std::string a127(127, 'a');
    // 127 + 1 + 127 makes exactly 255, so both long words survive and the " c" is cut away.
    const std::string long_two = a127 + " " + std::string(127, 'b') + " c";
    struct Case {
        std::string in;
        Opt out;
    } cases[] = {
        {"Ann Smith", "Ann Smith"},
        {" \t Ann\n\n  Smith \r\n", "Ann Smith"},
        {"Ann\x01Smith", "Ann Smith"},
        {"Ann\xc2\x85Smith\xc2\xa0Jr", "Ann Smith Jr"},    // NEL and no-break space
        {"Ann\xe3\x80\x80Smith", "Ann Smith"},             // ideographic space
        {"Ann\xc2\x9fSmith\x7f", "Ann Smith"},             // C1 control and DEL
        {"\xc3\x89lo\xc3\xafse", "\xc3\x89lo\xc3\xafse"},  // letters outside ASCII stay
        {w300, std::string(255, 'w')},
        {long_two, a127 + " " + std::string(127, 'b')},
        {std::string(254, 'x') + " y", std::string(254, 'x')},  // the cut ends on the blank
        {" \t\n\x01\x1f", nullopt},
        {"", nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(saver::clean_name(c.in), c.out) << "[" << c.in << "]";
    const std::string accented = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\xc3\xa9";
        return s;
    }();
    // Each of these letters takes two bytes, so 255 kept characters are 510 bytes. A cut by bytes
    // could also split a letter.
    EXPECT_EQ(saver::clean_name(accented)->size(), 255u * 2);  // characters, not bytes
}

// USER is asked before LOGNAME, and LOGNAME before USERNAME. A variable that is set but blank ends
// the search without a name; one that is not UTF-8 is treated as unset.
TEST(LoginName, FirstSetVariableDecides) {
    struct Case {
        std::map<std::string, std::string> vars;
        Opt out;
    } cases[] = {
        {{{"USER", "ann"}, {"LOGNAME", "bob"}}, "ann"},
        {{{"LOGNAME", " bob "}, {"USERNAME", "carl"}}, "bob"},
        {{{"USERNAME", "carl"}}, "carl"},
        {{{"USER", ""}, {"LOGNAME", "bob"}}, nullopt},  // set but empty still decides
        {{{"USER", "  "}, {"LOGNAME", "bob"}}, nullopt},
        {{{"USER", "\xff"}, {"LOGNAME", "bob"}}, "bob"},  // not UTF-8: the next one
        {{}, nullopt},
    };
    for (auto& c : cases) {
        FakeSystem f;
        f.vars = c.vars;
        EXPECT_EQ(saver::login_name(f.get(nullopt)), c.out);
    }
}

// The name is the fifth field up to its first comma. The login must match the whole first field,
// case included. A line with too few fields is passed over, but a matching line with an empty name
// ends the search, so the later "Later" entry is not used.
TEST(FullNameInPasswd, FirstMatchingLineDecides) {
    struct Case {
        const char* passwd;
        Opt out;
    } cases[] = {
        {"root:x:0:0:root:/root:/bin/sh\nann:x:1000:1000:Ann Smith,Room 4,555:/home/ann:/bin/sh\n",
         "Ann Smith"},
        {"ann:x:1000:1000:  Ann Smith  :/home/ann:/bin/sh", "Ann Smith"},
        {"ann:x:1000:1000:Ann Smith\r\n", "Ann Smith"},
        {"ann:x:1000:1000:Ann:", "Ann"},
        {"ann:x:1000:1000::/home/ann:/bin/sh\nann:x:1:1:Later:/:/\n", nullopt},
        {"ann:x:1000:1000:,Room:/home/ann:/bin/sh", nullopt},
        {"ann:x:1000:1000\nann:x:1:1:Five Fields", "Five Fields"},  // four fields skipped
        {"#ann:x:1:1:Commented:/:/\nann:x:1:1:Real:/:/", "Real"},
        {"anne:x:1:1:Anne:/:/\nAnn:x:1:1:Capital:/:/", nullopt},
        {"", nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saver::full_name_in_passwd(c.passwd, "ann"), c.out) << c.passwd;
}

// Blank values and values of the wrong type are skipped in favour of the next source. A username
// is cut at the at sign, so "@example.com" leaves nothing and gives no name.
TEST(CachedAccountName, AccountNameThenStateNameThenUsername) {
    struct Case {
        const char* settings;
        Opt out;
    } cases[] = {
        {R"({"accountName":" Ann ","accountState":{"name":"State"}})", "Ann"},
        {R"({"accountName":"  ","accountState":{"name":" Bea "}})", "Bea"},
        {R"({"accountName":"","accountState":{"name":" ","username":" cat@example.com"}})", "cat"},
        {R"({"accountState":{"username":"@example.com"}})", nullopt},
        {R"({"accountState":{"username":" dan "}})", "dan"},
        {R"({"accountState":"Eve"})", nullopt},
        {R"({"accountName":5,"accountState":{"name":7,"username":"fay@x"}})", "fay"},
        {R"({"accountCache":{"name":"Old"}})", nullopt},
        {R"({})", nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings::cached_account_name_in(json::parse(c.settings).get<settings::Map>()),
                  c.out)
            << c.settings;
}

TEST(SaverName, AccountThenFullNameThenLogin) {
    FakeSystem f;
    f.vars = {{"USER", "ann"}};
    const std::string passwd = "ann:x:1000:1000:Ann  Smith,,,:/home/ann:/bin/sh\n";
    struct Case {
        bool on;
        Opt account;
        std::optional<std::string> passwd;
        Opt out;
    } cases[] = {
        {true, " Account\tName ", passwd, "Account Name"},
        {true, " \t\n", passwd, "Ann Smith"},
        {true, nullopt, passwd, "Ann Smith"},
        {true, nullopt, "ann:x:1000:1000::/home/ann:/bin/sh\n", "ann"},
        {true, nullopt, std::string("ann:x:1:1:\xff:/:/\n"), "ann"},  // not UTF-8: unreadable
        {true, nullopt, nullopt, "ann"},                              // no passwd file
        {false, "Account", passwd, nullopt},
    };
    for (auto& c : cases) {
        // The fake does not delete the file when it gets no text, so without this the "no passwd
        // file" case would read the text of the case before it.
        fs::remove(f.dir / "passwd");
        EXPECT_EQ(saver::saver_name(c.on, c.account, f.get(c.passwd)), c.out);
    }
    // The full name is found by login name. With no variable set there is no line to look for,
    // even though the file has one.
    FakeSystem none;
    EXPECT_EQ(saver::saver_name(true, nullopt, none.get(passwd)), nullopt);
}

class SaveIdentityTest : public ::testing::Test {
protected:
    TempDir dir;
    EnvScope env;
    tavoombra::App app = app_in(dir.path());
    FakeSystem os;
    void SetUp() override {
        // Sends the stored switch to the temporary directory, away from the real preferences of
        // the user running the tests.
        env.set("XDG_STATE_HOME", (dir / "state").string());
        os.vars = {{"USER", "ann"}};
    }
};

// The switch starts on with nothing stored. At first the passwd name is used; once an account name
// is stored it takes over, with its inner blanks joined.
TEST_F(SaveIdentityTest, SwitchOffDropsTheSaverButNotThePreview) {
    const auto system = os.get("ann:x:1:1:Ann Smith:/:/\n");
    auto on = identity::for_save(app, "Ombra", "0.8.0", system);
    EXPECT_EQ(on.producer, "TavoStudio Ombra 0.8.0");
    EXPECT_EQ(on.saver, "Ann Smith");

    ASSERT_TRUE(settings::set(app, "accountState", json{{"name", "  Ann   Account "}}));
    EXPECT_EQ(identity::for_save(app, "Ombra", "0.8.0", system).saver, "Ann Account");

    ASSERT_TRUE(identity::name_in_documents_set(false));
    EXPECT_FALSE(identity::name_in_documents_get());
    auto off = identity::for_save(app, "Ombra", "0.8.0", system);
    EXPECT_EQ(off.producer, "TavoStudio Ombra 0.8.0");
    EXPECT_EQ(off.saver, nullopt);
    // The preview shows the name that would be written, so it ignores the switch.
    EXPECT_EQ(identity::name_in_documents_preview(app, system), "Ann Account");
}

TEST_F(SaveIdentityTest, CommandsForwardTheSwitch) {
    auto table = tavoombra::signin_cmds::commands();
    EXPECT_EQ(*call(table, "name_in_documents_get", app), true);
    ASSERT_TRUE(call(table, "name_in_documents_set", app, {{"on", false}}));
    EXPECT_EQ(*call(table, "name_in_documents_get", app), false);
    // Text in place of a boolean and a missing argument are both refused.
    EXPECT_FALSE(call(table, "name_in_documents_set", app, {{"on", "no"}}));
    EXPECT_FALSE(call(table, "name_in_documents_set", app));

    ASSERT_TRUE(settings::set(app, "accountName", "Bea"));
    // The stored account name comes first, so this result does not depend on the machine's own
    // user data.
    EXPECT_EQ(*call(table, "name_in_documents_preview", app), "Bea");

    // With neither variable there is no preferences directory. Reading then falls back to the
    // default, true, although false was stored before, while writing reports the error.
    env.set("XDG_STATE_HOME", nullopt).set("HOME", nullopt);
    EXPECT_EQ(*call(table, "name_in_documents_get", app), true);
    EXPECT_EQ(call(table, "name_in_documents_set", app, {{"on", true}}).error(),
              tavo_recent::kNoPrefsDir);
}

}  // namespace
