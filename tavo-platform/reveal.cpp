/*
 * Builds the commands that can show a file and tries them in order until the runner reports
 * success. reveal passes the real runner, run_plan, to reveal_with, which takes any other as well
 * and checks the path before a plan is built.
 */
#include "tavo-platform/reveal.hpp"

#include <sys/stat.h>

#include "tavo-platform/child.hpp"

namespace tavo_platform::reveal {

namespace fs = std::filesystem;

namespace {

bool kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_' || c == '~';
}

}  // namespace

std::string file_uri(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned, so byte 0xE9 gives the indexes 14 and 9 and becomes %E9; a negative char would
    // index outside kHex.
    for (unsigned char c : path.native()) {
        if (kept(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::vector<Plan> plans(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty()) parent = "/";
    // file_uri writes an apostrophe as %27, so no file name can end the quoted string in the array
    // argument.
    return {
        Plan{"gdbus",
             {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
              "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
              "['" + file_uri(path) + "']", ""},
             true},
        Plan{"xdg-open", {parent.native()}, true},
    };
}

tavo::Status reveal_with(const fs::path& path, const Runner& run) {
    if (!path.is_absolute()) return tavo::fail("The file's location is not known.");
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone fails here too.
    if (stat(path.c_str(), &st) != 0) return tavo::fail("The file is no longer there.");
    std::string last;
    for (const Plan& plan : plans(path)) {
        if (run(plan)) return {};
        last = plan.program;
    }
    return tavo::fail("The folder could not be opened (" + last + " did not run).");
}

tavo::Status reveal(const fs::path& path) { return reveal_with(path, run_plan); }

bool run_plan(const Plan& plan) {
    if (!plan.wait) return child::start(plan.program, plan.args).ok();
    auto finished = child::run(plan.program, plan.args);
    return finished && finished->success;
}

}  // namespace tavo_platform::reveal
