// Fake desktop helper programs (gdbus, xdg-open, xdg-mime) in a folder put first on PATH. Each
// records its arguments, one a line, and the GDK_BACKEND it was given, then runs its body.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

class FakePrograms {
public:
    // PATH becomes the fake folder alone, so real programs of the same names are not found.
    explicit FakePrograms(ScopedEnv& env) { env.set("PATH", (dir_ / "bin").string()); }

    // body: shell text run after recording, e.g. "exit 1" or "echo evince.desktop".
    void add(const std::string& name, const std::string& body) {
        std::filesystem::create_directories(dir_ / "bin");
        auto script = dir_ / "bin" / name;
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$@\" >> '" << record(name).string() << "'\n"
                              << "printf '%s' \"${GDK_BACKEND-<unset>}\" > '"
                              << (dir_ / (name + ".env")).string() << "'\n"
                              << body << "\n";
        chmod(script.c_str(), 0755);
    }

    // The recorded argument lines of every call, in order.
    std::vector<std::string> args(const std::string& name) const {
        std::vector<std::string> lines;
        std::ifstream in(record(name));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string backend_seen(const std::string& name) const {
        std::ifstream in(dir_ / (name + ".env"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    std::filesystem::path record(const std::string& name) const { return dir_ / (name + ".args"); }
    TempDir dir_;
};
