// Native open and save dialogs. The calls block their caller (a worker thread) until the user
// answers; the dialog itself lives on the main loop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace webview {

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // "*.pdf", ...
};

struct OpenOptions {
    std::string title;
    std::optional<std::filesystem::path> folder;
    std::vector<FileFilter> filters;
    bool multiple = false;
};

struct SaveOptions {
    std::string title;
    std::optional<std::filesystem::path> folder;
    std::string name;  // suggested file name
    std::vector<FileFilter> filters;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen files; empty when cancelled.
    virtual std::vector<std::filesystem::path> pick_open(const OpenOptions& options) = 0;
    // The chosen file, or none when cancelled. Overwriting an existing file is confirmed.
    virtual std::optional<std::filesystem::path> pick_save(const SaveOptions& options) = 0;
};

}  // namespace webview
