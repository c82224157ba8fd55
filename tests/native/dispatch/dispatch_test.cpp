// The dispatcher with the program's own command table: what a command takes is bounded, and a
// call past a bound is refused in words before its arguments are parsed or its logic runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>

#include "../files/temp_dir.hpp"
#include "command_limits.hpp"
#include "command_table.hpp"
#include "dispatch.hpp"
#include "files/files.hpp"
#include "save/save.hpp"
#include "tavo-signin/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavoombra;
using command::Json;
namespace limits = command::limits;

constexpr std::size_t kHundredMB = 100'000'000;

// Keeps the one answer of a call; any thread.
class Answer final : public webview::Responder {
public:
    void json(std::string compact) override { set("json", std::move(compact)); }
    void bytes(tavo::Bytes) override { set("bytes", ""); }
    void reject(std::string text) override { set("rejected", std::move(text)); }

    // The answer's kind and text; fails the test when none came.
    std::pair<std::string, std::string> wait() {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, std::chrono::seconds(60), [this] { return !kind_.empty(); }))
            ADD_FAILURE() << "no answer within 60 s";
        return {kind_, text_};
    }

private:
    void set(std::string kind, std::string text) {
        std::lock_guard l(m_);
        if (!kind_.empty()) ADD_FAILURE() << "a second answer: " << kind << " " << text;
        kind_ = std::move(kind);
        text_ = std::move(text);
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::string kind_, text_;
};

tavo::Bytes bytes_of(const std::string& s) { return tavo::Bytes(s.begin(), s.end()); }

// The arguments' text with `fill` in place of the one string "\u0001": a body of 100 MB made
// with one copy, where building and printing the JSON value would take seconds.
tavo::Bytes text_with(const Json& args, std::string_view fill) {
    const std::string text = args.dump();
    const std::size_t at = text.find("\\u0001");
    tavo::Bytes out(text.size() - 6 + fill.size());
    std::memcpy(out.data(), text.data(), at);
    std::memcpy(out.data() + at, fill.data(), fill.size());
    std::memcpy(out.data() + at + fill.size(), text.data() + at + 6, text.size() - at - 6);
    return out;
}

// A value of the parameter's type that reads.
Json fitting(command::Type t) {
    using command::Type;
    switch (t) {
        case Type::string: return "x";
        case Type::boolean: return true;
        case Type::u64: return 1;
        case Type::f64: return 1.5;
        case Type::opt: return nullptr;
        case Type::list: return Json::array();
        default: return Json::object();
    }
}

// The parameter's value holding `text`.
Json holding(command::Type t, std::string text) {
    using command::Type;
    if (t == Type::list) return Json::array({std::move(text)});
    if (t == Type::json || t == Type::record) return Json{{"x", std::move(text)}};
    return text;
}

class Dispatch : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        app_ = std::make_unique<App>(Dirs{dir_ / "config", dir_ / "data"},
                                     [](const std::string&, const Json&) {});
        // No watcher: a call that gets as far as reading that state is refused for it.
        app_->manage("files", std::make_shared<files::Files>());
        app_->manage("bases", std::make_shared<save::Bases>());
        dispatcher_ = std::make_unique<dispatch::Dispatcher>(*app_, command_table(), runtime_);
    }

    std::pair<std::string, std::string> call(const std::string& name, tavo::Bytes body,
                                             webview::Headers headers = {}) {
        auto answer = std::make_shared<Answer>();
        webview::Call c;
        c.name = name;
        c.body = std::move(body);
        c.headers = std::move(headers);
        c.responder = answer;
        EXPECT_TRUE((*dispatcher_)(std::move(c))) << name;
        return answer->wait();
    }
    std::pair<std::string, std::string> call(const std::string& name, const Json& args) {
        return call(name, bytes_of(args.dump()));
    }

    const command::Command& row(std::string_view name) {
        for (const auto& c : dispatcher_->table())
            if (c.name == name) return c;
        throw std::logic_error("no row " + std::string(name));
    }

    webview::Runtime runtime_;
    std::unique_ptr<App> app_;
    std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

TEST_F(Dispatch, EveryArgumentOfTheTableHasANamedLimit) {
    for (const auto& c : dispatcher_->table()) {
        for (const auto& p : c.params) {
            if (limits::measured(p.type)) {
                EXPECT_TRUE(limits::named(p.key)) << c.name << " `" << p.key << "`";
            }
        }
        if (auto most = limits::body_limit(c)) {
            EXPECT_LT(*most, kHundredMB) << c.name;
        }
    }
}

// A 100 MB argument: refused from the body's size, in words that name the command and what it
// takes, before the arguments are parsed (most states are not managed here, so a call that got
// as far as reading its arguments would be refused for that instead). The table's every call is
// bounded well below 100 MB (above); these are calls on the main thread, the workers and the
// blocking pool, the ones a page sends largest among them.
TEST_F(Dispatch, AHundredMegabyteArgumentIsRefusedInWordsBeforeParsing) {
    const std::string big(kHundredMB, 'a');
    const std::pair<const char*, const char*> cases[] = {
        {"read_range", "id"},          {"write_recovery", "draft"},
        {"set_setting", "key"},        {"set_setting", "value"},
        {"get_setting", "key"},        {"book_annotations_write", "json"},
        {"locate_recent_pdf", "key"},  {"sync_unlock_old", "passphrase"},
        {"sign_prepare", "prepare"},   {"sync_run", "appearances"},
    };
    for (auto [name, key] : cases) {
        const command::Command& c = row(name);
        Json args = Json::object();
        for (const auto& q : c.params)
            if (q.type != command::Type::state && q.type != command::Type::app &&
                q.type != command::Type::window)
                args[std::string(q.key)] = q.key == key ? holding(q.type, "\x01") : fitting(q.type);
        auto [kind, text] = call(name, text_with(args, big));
        EXPECT_EQ(kind, "rejected") << name << " `" << key << "`";
        EXPECT_EQ(text.rfind("The call to " + std::string(name) +
                                 " holds 95.4 MiB of arguments; it takes at most ",
                             0),
                  0u)
            << name << " `" << key << "`: " << text;
        EXPECT_NE(text.find(" for the " + std::string(limits::of(key).noun)), std::string::npos)
            << text;
    }
}

TEST_F(Dispatch, TheRefusalListsWhatTheCommandTakes) {
    const tavo::Bytes blank(kHundredMB, ' ');
    EXPECT_EQ(call("set_setting", blank).second,
              "The call to set_setting holds 95.4 MiB of arguments; it takes at most 1 KiB for "
              "the key and 1 MiB for the setting's value.");
    EXPECT_EQ(call("list_recoveries", blank).second,
              "The call to list_recoveries holds 95.4 MiB of arguments; it takes none.");
}

// Within what the call may hold, but one argument past its own limit: refused once parsed,
// naming that argument; at its limit exactly, the argument reaches the logic.
TEST_F(Dispatch, OneArgumentPastItsOwnLimitIsRefusedNamingIt) {
    struct Case {
        const char* command;
        Json args;
        std::string said;  // empty: passes the bound and reaches the logic
    };
    const auto text = [](std::size_t n) { return std::string(n, 'k'); };
    Json deep = Json::array();
    for (int i = 0; i < 2000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        outer.push_back(text(600));
        deep = std::move(outer);
    }
    const Case cases[] = {
        {"set_setting", {{"key", text(limits::kMaxKey + 1)}, {"value", 1}},
         "The key given to set_setting is larger than 1 KiB, the most it may be."},
        {"set_setting", {{"key", text(limits::kMaxKey)}, {"value", 1}}, ""},
        {"set_setting", {{"key", "ui.ombra.x"}, {"value", deep}},
         "The setting's value given to set_setting is larger than 1 MiB, the most it may be."},
        {"set_setting", {{"key", "ui.ombra.x"}, {"value", text(limits::kMaxSettingValue - 2)}}, ""},
        {"read_range", {{"id", text(5000)}, {"start", 0}, {"length", 1}},
         "The id given to read_range is larger than 1 KiB, the most it may be."},
        {"write_recovery", {{"id", "d1"}, {"draft", text(limits::kMaxDraft + 1)}},
         "The recovery draft given to write_recovery is larger than 32 MiB, the most it may be."},
        {"discard_recovery", {{"id", nullptr}, {"key", text(limits::kMaxKey + 100)}},
         "The key given to discard_recovery is larger than 1 KiB, the most it may be."},
        {"open_in_browser", {{"url", "https://example.org/" + text(limits::kMaxAddress)}},
         "The web address given to open_in_browser is larger than 64 KiB, the most it may be."},
    };
    for (const auto& c : cases) {
        auto [kind, got] = call(c.command, c.args);
        if (c.said.empty()) {
            EXPECT_EQ(got.find("given to"), std::string::npos) << c.command << ": " << got;
        } else {
            EXPECT_EQ(kind, "rejected") << c.command;
            EXPECT_EQ(got, c.said) << c.command;
        }
    }
}

TEST_F(Dispatch, AHeaderOfARawBodyCallIsBoundedAndTheDocumentIsNot) {
    auto [kind, text] = call("save_pdf", bytes_of("%PDF-1.7"),
                             {{"ombra-id", std::string(kHundredMB, 'i')}});
    EXPECT_EQ(text, "The ombra-id header given to save_pdf is 95.4 MiB; a header may be at most 64 KiB.");
    // A document of any size reaches the command, which here has no documents to save it over.
    std::tie(kind, text) = call("save_pdf", tavo::Bytes(kHundredMB, 'p'), {{"ombra-id", "d1"}});
    EXPECT_EQ(kind, "rejected");
    EXPECT_NE(text.find("state not managed"), std::string::npos) << text;
}

// A call as the channel hands it over, its body unread: the dispatcher has it read only when
// it is no longer than the command takes.
TEST_F(Dispatch, AChannelCallsBodyIsReadOnlyAsFarAsItsCommandTakes) {
    struct Case {
        const char* command;
        std::optional<std::string> body;  // none: longer than the reader was allowed
        std::size_t most;                 // what the reader is allowed
        std::string said;                 // the answer's start
    };
    const std::size_t most = *limits::body_limit(row("read_range"));
    const Case cases[] = {
        {"read_range", std::nullopt, most,
         "The call to read_range holds more than " + limits::size_words(most) + " of arguments;"},
        {"set_setting", R"({"key":"ui.ombra.read","value":[1,2]})",
         *limits::body_limit(row("set_setting")), "null"},
        {"save_pdf", "%PDF-1.7", SIZE_MAX, "invalid args `watch`"},
    };
    for (const auto& c : cases) {
        auto answer = std::make_shared<Answer>();
        std::optional<std::size_t> asked;
        webview::Call call;
        call.name = c.command;
        call.read_body = [&](std::size_t m) -> std::optional<tavo::Bytes> {
            asked = m;
            if (!c.body) return std::nullopt;
            return bytes_of(*c.body);
        };
        call.responder = answer;
        ASSERT_TRUE((*dispatcher_)(std::move(call)));
        auto [kind, text] = answer->wait();
        EXPECT_EQ(text.rfind(c.said, 0), 0u) << c.command << ": " << text;
        EXPECT_EQ(asked, c.most) << c.command;
    }
    EXPECT_EQ(call("get_setting", Json{{"key", "ui.ombra.read"}}).second, "[1,2]");
}

TEST(Limits, SizesInWords) {
    const std::pair<std::size_t, const char*> table[] = {
        {0, "0 bytes"},          {1, "1 byte"},          {1023, "1023 bytes"},
        {1024, "1 KiB"},         {1536, "1.5 KiB"},      {64 << 10, "64 KiB"},
        {1 << 20, "1 MiB"},      {kHundredMB, "95.4 MiB"},
    };
    for (auto [n, words] : table) EXPECT_EQ(limits::size_words(n), words) << n;
}

TEST(Limits, TextSizeIsTheCompactTextAndStopsPastItsCap) {
    const Json values[] = {
        Json(nullptr), Json(false), Json(true), Json(0), Json(-12), Json(18446744073709551615u),
        Json(1.5), Json("text"), Json::array(), Json::object(),
        Json::parse(R"({"a":[1,2,{"b":null}],"c":"d","e":{}})"),
    };
    for (const auto& v : values) EXPECT_EQ(limits::text_size(v, 1 << 20), v.dump().size()) << v.dump();
    // A value nested far deeper than a recursive walk could follow.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const Json nested = Json::parse(deep);
    EXPECT_EQ(limits::text_size(nested, 4 << 20), deep.size());
    EXPECT_EQ(limits::text_size(nested, 1000), 1001u);
}

// A settings file grown past its limit before the limit existed is neither parsed nor changed:
// the page's reads and writes are refused in words and the file is kept as it is.
TEST_F(Dispatch, ASettingsFileAlreadyPastItsLimitIsRefusedAndKept) {
    fs::create_directories(dir_ / "config");
    const fs::path file = dir_ / "config" / "settings.json";
    const std::string stored =
        Json{{"uiTheme", "dark"}, {"ui.ombra.big", std::string(tavo_signin::settings::kMaxFile, 'v')}}.dump();
    std::ofstream(file, std::ios::binary) << stored;
    const std::string refusal = tavo_signin::settings::too_large(file);
    EXPECT_NE(refusal.find("larger than 8 MiB"), std::string::npos) << refusal;

    EXPECT_EQ(call("get_setting", Json{{"key", "uiTheme"}}), std::pair(std::string("rejected"), refusal));
    EXPECT_EQ(call("set_setting", Json{{"key", "uiTheme"}, {"value", "light"}}),
              std::pair(std::string("rejected"), refusal));
    EXPECT_TRUE(tavo_signin::settings::read_at(file).empty());
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored);
}

// Values each within their limit that together would make the file too large to read back.
TEST_F(Dispatch, SettingsThatWouldGrowPastTheFileLimitAreNotStored) {
    const std::string value(limits::kMaxSettingValue - 2, 'v');
    int stored = 0;
    std::string last;
    for (int i = 0; i < 12; ++i) {
        auto [kind, text] = call("set_setting", Json{{"key", "ui.ombra.k" + std::to_string(i)}, {"value", value}});
        if (kind == "json") ++stored;
        else last = text;
    }
    EXPECT_EQ(stored, 7);
    EXPECT_EQ(last, "The settings would be larger than 8 MiB, so the change was not stored.");
    EXPECT_EQ(call("get_setting", Json{{"key", "ui.ombra.k0"}}).first, "json");
}

}  // namespace
