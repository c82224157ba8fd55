// Helpers of the suite-state tests: private folders, scoped environment, files, and calls
// through a command table the way the dispatcher makes them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.hpp"
#include "command.hpp"
#include "tavo/result.hpp"

namespace suite_test {

namespace fs = std::filesystem;

// A fresh folder below the test's temporary root, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

// Sets (or, with none, unsets) environment variables and puts the old values back.
class EnvScope {
public:
    EnvScope() = default;
    ~EnvScope();
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    EnvScope& set(const char* name, std::optional<std::string> value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

void write_file(const fs::path& file, std::string_view bytes);
std::string read_file(const fs::path& file);
unsigned mode_of(const fs::path& file);  // permission bits

// Makes a FIFO (with no reader or writer) at the place.
void make_fifo(const fs::path& place);

// Runs work on a thread of its own; when it has not finished after 20 s, fails naming what,
// then opens the FIFO from both sides so that a thread stuck on it can end.
void finishes(const std::function<void()>& work, const fs::path& fifo, const std::string& what);

// An application whose config and data folders lie below root.
tavoombra::App app_in(const fs::path& root);

// Serves one call as the dispatcher does: reads the row's parameters in order (the first
// that cannot be obtained rejects the call), runs the logic and answers JSON (null for
// nothing) or the rejection text.
tavo::Result<tavoombra::command::Json> call(const tavoombra::command::Table& table,
                                            std::string_view name, tavoombra::App& app,
                                            tavoombra::command::Json args = {});

// One command row as the page calls it: name, how it runs, its parameters in order.
struct ExpectedRow {
    std::string_view name;
    tavoombra::command::Runs runs;
    std::vector<std::pair<tavoombra::command::Type, std::string_view>> params;
};
void expect_rows(const tavoombra::command::Table& table, const std::vector<ExpectedRow>& rows);

}  // namespace suite_test
