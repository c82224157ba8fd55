// File steps of the suite's state files (journal, preferences, settings). Errors are the
// system's own texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Creates the file new (failing when the name is taken, with *exists set) with mode 0600 and
// writes the bytes, flushed; a file this call created and could not fill is removed again.
tavo::Status write_new_private(const std::filesystem::path& file, std::string_view bytes,
                               bool* exists);

// A state file that held nothing readable, kept beside under another name before it was
// replaced.
struct SetAside {
    enum class Holds { settings, recent_files };
    Holds holds;
    std::filesystem::path file;
    std::filesystem::path kept;
    bool operator==(const SetAside&) const = default;
};

// Keeps the bytes beside the file as "<file>.bad-<unix seconds>" (".1", ".2", ... appended
// while a name is taken, at most 100 names), a new private file; answers its name, or the
// system's error text.
tavo::Result<std::filesystem::path> keep_beside(const std::filesystem::path& file,
                                                std::string_view bytes);

// The files set aside in this process, so that the person is told: note adds one, take
// answers those noted since the last take, oldest first.
void note_set_aside(SetAside aside);
std::vector<SetAside> take_set_aside();

}  // namespace tavo_recent::io
