// Native file dialogs that start in the folder the user last chose in this run, else Documents,
// else home. Callers add title, filters and the file name to the options, show the dialog, and
// hand its answer to remember_folder (on the dialog's thread is fine).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "tavo/guarded.hpp"
#include "webview/dialogs.hpp"

namespace tavo_platform::file_dialog {

// The folder of the last choice in this run; in memory only, never stored.
inline tavo::Guarded<std::optional<std::filesystem::path>> LAST_FOLDER;

// The first of the three that is an existing folder (links followed), or none.
std::optional<std::filesystem::path> start_folder(
    const std::optional<std::filesystem::path>& remembered,
    const std::optional<std::filesystem::path>& documents,
    const std::optional<std::filesystem::path>& home);

// The user's home: HOME when it is an absolute path, else the password database's entry.
std::optional<std::filesystem::path> home_folder();

// The user's Documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs in XDG_CONFIG_HOME (else
// HOME/.config), else HOME/Documents. Whether it exists is not checked here.
std::optional<std::filesystem::path> documents_folder();

// The toolkit's dialogs read user-dirs.dirs of the configuration folder once, as the first one
// is built, with a read that waits on a FIFO (and reads a device or a huge file to its end).
// Run while the process has one thread, this has that read done now when the file is a regular
// file of at most 64 KiB (or is not there); any other file is not read at all, and the dialogs
// then know no Documents folder and start at home: false, with a warning on standard error.
bool settle_user_dirs();

// The start folder of the next dialog (a poisoned LAST_FOLDER counts as empty).
std::optional<std::filesystem::path> dialog_folder();

// Dialog options with the start folder set.
webview::OpenOptions open_options();
webview::SaveOptions save_options();

// Remembers the folder of the first chosen file; nothing for a cancelled dialog.
void remember_folder(const std::vector<std::filesystem::path>& chosen);
void remember_folder(const std::optional<std::filesystem::path>& chosen);
// Remembers the parent of path; nothing when it has none.
void remember_folder_of(const std::filesystem::path& path);

}  // namespace tavo_platform::file_dialog
