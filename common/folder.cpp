/*
 * Lists a directory in two layers: entry_names holds the stopping rules and knows only a step
 * function, while folder_entries supplies a step over readdir and joins each name to the folder.
 */
#include "tavo/folder.hpp"

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "tavo/os_error.hpp"

namespace tavo {

std::vector<std::string> entry_names(const NextEntry& next) {
    std::vector<std::string> names;
    for (int failures = 0; failures < kMaxFolderErrors;) {
        int error = 0;
        auto name = next(error);
        // No name with error still 0 is the normal end; no name with an error counts as a failed
        // step.
        if (!name && error == 0) break;
        if (!name) {
            ++failures;
            continue;
        }
        // Only failures in a row count, so 15 failures, a name and 15 more do not end the listing.
        failures = 0;
        if (*name != "." && *name != "..") names.push_back(std::move(*name));
    }
    return names;
}

Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle) return fail(os_error(errno));
    auto names = entry_names([&](int& error) -> std::optional<std::string> {
        // readdir returns null both at the end and on failure and leaves errno alone at the end,
        // so a stale value would look like a failure.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        error = entry ? 0 : errno;
        if (!entry) return std::nullopt;
        return std::string(entry->d_name);
    });
    std::vector<std::filesystem::path> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(dir / name);
    return out;
}

}  // namespace tavo
