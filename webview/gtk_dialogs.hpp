// Native file dialogs on the main loop (GtkFileChooserNative, so portals work too).
#pragma once

#include <gtk/gtk.h>

#include "webview/dialogs.hpp"

namespace webview {

class GtkDialogs final : public Dialogs {
public:
    void set_parent(GtkWindow* parent) { parent_ = parent; }
    std::vector<std::filesystem::path> pick_open(const OpenOptions& options) override;
    std::optional<std::filesystem::path> pick_save(const SaveOptions& options) override;

private:
    GtkWindow* parent_ = nullptr;
};

}  // namespace webview
