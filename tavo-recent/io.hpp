// File steps of the suite's state files (journal, preferences, settings). Errors are the
// system's own texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/result.hpp"

namespace tavo_recent::io {

// What a state file's place holds when it is not a regular file (a FIFO, a device, a socket).
inline constexpr const char* kNotRegular = "it is not a regular file";

// Reads take only regular files and never block in open (a FIFO in a state file's place gives
// kNotRegular at once); a folder gives the system's EISDIR text.

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_whole(const std::filesystem::path& file);

// The whole file, or the system's error text; *missing tells a file that does not exist
// apart from one that cannot be read.
tavo::Result<std::string> read_file(const std::filesystem::path& file, bool* missing = nullptr);

// Writes every byte to the descriptor, retrying interrupted and partial writes; a write that
// takes nothing fails with "failed to write whole buffer".
tavo::Status write_all(int fd, std::string_view bytes);

// Creates the folder with its missing parents (mode 0777 less the umask).
tavo::Status make_folder(const std::filesystem::path& folder);

// Opens the file for appending (created with mode 0666 less the umask) and writes the bytes
// with a single write call, so that lines appended by other processes never interleave. Only a
// regular file is appended to (kNotRegular otherwise), and the open never blocks.
tavo::Status append(const std::filesystem::path& file, std::string_view bytes);

// Writes the bytes to temp (created or truncated), flushes them to the disk and renames temp
// over target; temp is removed when the rename fails. Rewrites in this process are taken one
// at a time because the temporary names are per process.
tavo::Status write_then_rename(const std::filesystem::path& temp,
                               const std::filesystem::path& target, std::string_view bytes);

}  // namespace tavo_recent::io
