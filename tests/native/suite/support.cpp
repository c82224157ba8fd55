/*
 * Gives the tests private folders, a restorable environment, small file helpers and a way to call
 * command rows without the running program. One root folder is made during static initialisation,
 * and HOME and the XDG variables are pointed into it; TempDir then makes its folders below that
 * root, and an exit handler removes whatever is left. The command helpers walk a table by name or
 * by position and report through Result or test failures.
 */
#include "support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace suite_test {

namespace {

// Every test of this program runs with HOME and the XDG folders in a private folder, so
// nothing can reach the real home even when a test forgets to point somewhere else.
const fs::path& isolated_root() {
    // Never destroyed: the clean-up at exit still needs it.
    static const fs::path& root = *new fs::path([] {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
        // path may be built from pattern only afterwards.
        std::string pattern = (fs::temp_directory_path() / "tavo-suite-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        fs::path r(pattern);
        for (auto [name, sub] :
             {std::pair{"HOME", "home"}, std::pair{"XDG_STATE_HOME", "state"},
              std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"}}) {
            fs::create_directories(r / sub);
            ::setenv(name, (r / sub).c_str(), 1);
        }
        // Registered once, inside the static's initialiser. The error code version is used so that
        // a failed removal cannot throw while the program exits.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(isolated_root(), ec);
        });
        return r;
    }());
    return root;
}

// Forces the set-up during static initialisation; otherwise a test that makes no TempDir would run
// with the real HOME.
const bool kIsolated = (isolated_root(), true);

}  // namespace

void make_fifo(const fs::path& place) {
    fs::create_directories(place.parent_path());
    // A failure is recorded against the running test, and the caller goes on. mkfifo also fails
    // when something already stands at the place.
    if (::mkfifo(place.c_str(), 0600) != 0) ADD_FAILURE() << "no FIFO at " << place;
}

// work must not let an exception out: nothing on the new thread catches it, and that would end the
// program.
void finishes(const std::function<void()>& work, const fs::path& fifo, const std::string& what) {
    std::promise<void> done;
    auto ended = done.get_future();
    // Captures by reference, which holds because the join below comes before done and work go out
    // of scope.
    std::thread t([&] {
        work();
        done.set_value();
    });
    if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << what << " waited on the FIFO " << fifo << " for 20 s";
        // The read side must be opened first: a non-blocking open for writing fails with ENXIO
        // while a FIFO has no reader.
        const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Keeps both ends open for up to 5 s so that the stuck open can return; closing them
        // afterwards lets a blocked reader see the end of the data.
        ended.wait_for(std::chrono::seconds(5));
        if (w >= 0) ::close(w);
        if (r >= 0) ::close(r);
    }
    t.join();
}

TempDir::TempDir() {
    std::string pattern = (isolated_root() / "t-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Ignores removal errors, since a destructor must not throw; the exit handler tries the whole root
// again.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// An empty optional records that the variable was not set, so it is unset again instead of being
// left as an empty string.
EnvScope::~EnvScope() {
    for (auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

EnvScope& EnvScope::set(const char* name, std::optional<std::string> value) {
    // Saves the first value only. With X=1 outside, setting 2 and then 3 keeps 1 as the value to
    // restore.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
    return *this;
}

void write_file(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives 0 when stat fails. The mask drops the file type, so a regular 0600 file compares equal to
// 0600.
unsigned mode_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

tavoombra::App app_in(const fs::path& root) {
    return tavoombra::App(tavoombra::Dirs{root / "config", root / "data"}, nullptr);
}

tavo::Result<tavoombra::command::Json> call(const tavoombra::command::Table& table,
                                            std::string_view name, tavoombra::App& app,
                                            tavoombra::command::Json args) {
    using namespace tavoombra::command;
    // The default argument is a null JSON value; parameters are looked up in an object, so null
    // becomes an empty one.
    if (args.is_null()) args = Json::object();
    for (const Command& c : table) {
        if (c.name != name) continue;
        // Checks run before the logic, and the first parameter that fails ends the call, so a
        // rejected call has no effects.
        for (const Param& p : c.params)
            if (auto why = check_param(p, args, app))
                return tavo::fail("invalid args `" + std::string(p.key) + "` for command `" +
                                  std::string(name) + "`: " + *why);
        Args a(app, std::move(args), Request{}, nullptr);
        Outcome out = c.logic(a);
        if (!out) return out.failure();
        // Three kinds of answer: JSON as it is, Null turned into JSON null, and whatever else
        // reported as a failure.
        if (auto* j = std::get_if<Json>(&*out)) return *j;
        if (std::holds_alternative<Null>(*out)) return Json(nullptr);
        return tavo::fail("bytes answered");
    }
    return tavo::fail("command " + std::string(name) + " not found");
}

void expect_rows(const tavoombra::command::Table& table, const std::vector<ExpectedRow>& rows) {
    // Must be ASSERT: the loop uses the table's index on rows as well. It leaves this function
    // only; the calling test goes on.
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, rows[i].name);
        EXPECT_EQ(table[i].runs, rows[i].runs) << rows[i].name;
        ASSERT_EQ(table[i].params.size(), rows[i].params.size()) << rows[i].name;
        for (std::size_t p = 0; p < rows[i].params.size(); ++p) {
            EXPECT_EQ(table[i].params[p].type, rows[i].params[p].first) << rows[i].name;
            EXPECT_EQ(table[i].params[p].key, rows[i].params[p].second) << rows[i].name;
        }
    }
}

}  // namespace suite_test
