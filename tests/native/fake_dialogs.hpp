// The file dialogs as a person answers them, keeping what each was shown: the one stand-in the
// command tests hand to the App in place of the desktop's dialogs.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "webview/dialogs.hpp"

class FakeDialogs : public webview::Dialogs {
public:
    std::vector<std::filesystem::path> open_answer;     // empty: the Open dialog was cancelled
    std::optional<std::filesystem::path> save_answer;  // none: the Save dialog was cancelled
    std::optional<webview::OpenOptions> opened;        // what the last Open dialog showed
    std::optional<webview::SaveOptions> saved;         // what the last Save dialog showed
    int opens = 0;
    int saves = 0;

    std::vector<std::filesystem::path> pick_open(const webview::OpenOptions& o) override {
        opened = o;
        ++opens;
        return open_answer;
    }
    std::optional<std::filesystem::path> pick_save(const webview::SaveOptions& o) override {
        saved = o;
        ++saves;
        return save_answer;
    }
};
