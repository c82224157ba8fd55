// Desktop helper programs (gdbus, xdg-open, xdg-mime): started from an argument vector, never
// through a shell, looked up in PATH, with standard input and error connected to nothing and
// the environment of this process less what the program set for itself (so a browser or file
// manager does not start under X11, or without OpenGL, by inheritance).
#pragma once

#include <string>
#include <vector>

#include "tavo/result.hpp"

namespace tavo_platform::child {

// At most this much of a child's output is kept; the rest is read and dropped.
inline constexpr std::size_t kMaxOutput = 1024 * 1024;

struct Finished {
    bool success = false;  // exited with status 0
    int status = -1;       // the exit status, -1 when ended by a signal
    std::string out;       // standard output, when captured
};

// Runs the program and waits for it. Fails with the system's error text when it cannot be
// started (for example "No such file or directory"); a non-zero exit is a Finished, not a
// failure. Standard output is captured when asked, else connected to nothing.
tavo::Result<Finished> run(const std::string& program, const std::vector<std::string>& args,
                           bool capture_output = false);

// Starts the program without waiting; it is reaped in the background. Fails like run.
tavo::Status start(const std::string& program, const std::vector<std::string>& args);

// The environment a child gets: entries of env ("NAME=value") less those named in drop.
std::vector<std::string> environment(char** env, const std::vector<std::string>& drop);
// This process's environment less what the program set for itself (own_environment): what every
// child gets, a restarted Ombra too.
std::vector<std::string> environment();

}  // namespace tavo_platform::child
