// A private folder of one fuzz run, made at the first call under the system's temporary folder
// and removed at the run's end, for targets whose code under test reads and writes files.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::filesystem::path& scratch(const char* name) {
    // Never destroyed: the clean-up at exit still reads it.
    static const std::filesystem::path& dir = *[name] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch(""), ignored);
        });
        return new std::filesystem::path(pattern);
    }();
    return dir;
}

}  // namespace fuzz
