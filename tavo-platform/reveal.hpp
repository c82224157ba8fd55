// Shows a file selected in the desktop's file manager: the FileManager1 ShowItems call through
// gdbus, else the file's folder through xdg-open.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tavo/result.hpp"

namespace tavo_platform::reveal {

// One way to show a file.
struct Plan {
    std::string program;
    std::vector<std::string> args;
    bool wait = true;  // true: success is exit status 0; false: success is that it started
};

// Runs one plan; true when it succeeded.
using Runner = std::function<bool(const Plan&)>;

// "file://" and the path's bytes, keeping ASCII letters, digits and "-._~/" and writing every
// other byte as %XX (upper-case hex). Raw bytes are encoded as they are, so a name that is not
// UTF-8 still names its file.
std::string file_uri(const std::filesystem::path& path);

// The ways to show path, in order: gdbus ShowItems (waited for), then xdg-open on the parent
// folder (waited for; "/" when there is no parent).
std::vector<Plan> plans(const std::filesystem::path& path);

// Runs plans until one succeeds. Fails with "The file's location is not known." (a relative
// path), "The file is no longer there." (its metadata cannot be read), or "The folder could not
// be opened (xdg-open did not run)." naming the last program tried.
tavo::Status reveal_with(const std::filesystem::path& path, const Runner& run);
tavo::Status reveal(const std::filesystem::path& path);

// The real runner: starts the program (argument vector, no shell) with its standard streams
// connected to nothing.
bool run_plan(const Plan& plan);

}  // namespace tavo_platform::reveal
