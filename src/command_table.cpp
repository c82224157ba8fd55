#include "command_table.hpp"

#include "about_cmds.hpp"
#include "desktop/cmds.hpp"
#include "document_cmds.hpp"
#include "files/files.hpp"
#include "markdown/cmds.hpp"
#include "preview/picture_cmds.hpp"
#include "preview/preview.hpp"
#include "recent.hpp"
#include "recovery.hpp"
#include "save/save.hpp"
#include "sidecar.hpp"
#include "signing/cmds.hpp"
#include "signin_cmds.hpp"
#include "sync/cmds.hpp"
#include "tavo-platform/caption.hpp"
#include "webview/application.hpp"
#include "wiring.hpp"

namespace tavoombra {

using namespace command;

// The page's caption: the desktop's look, and the native window made ready for it.
Table titlebar_commands() {
    return {
        {"titlebar_appearance", Runs::sync, {},
         [](Args&) { return value(tavo_platform::caption::appearance().to_json()); }},
        {"titlebar_install", Runs::sync, {window()}, [](Args& a) -> Outcome {
             void* native = a.window() ? a.window()->native() : nullptr;
             if (!native) return tavo::fail("the window of this page cannot be reached");
             tavo_platform::caption::install_controls(static_cast<GtkWindow*>(native));
             return null();
         }},
    };
}

Table platform_commands() {
    return {
        // The page draws its own caption here unless the stored title-bar setting asks otherwise.
        {"titlebar_default", Runs::sync, {}, [](Args&) { return value(true); }},
        {"titlebar_max_hovered", Runs::sync, {}, [](Args&) { return value(false); }},
        // Another platform's caption hook: the values are read (so wrong types are refused)
        // and nothing is done with them.
        {"titlebar_set_max_button", Runs::sync,
         {window(), f64("x"), f64("y"), f64("width"), f64("height")}, [](Args&) { return null(); }},
        {"phone_insets", Runs::sync, {}, [](Args&) { return null(); }},
    };
}

Table command_table() {
    Table table;
    auto add = [&](Table part) {
        for (auto& c : part) table.push_back(std::move(c));
    };
    add(platform_commands());
    add(titlebar_commands());
    add(files::commands());
    add(document_cmds::commands());
    add(preview::commands());
    add(picture_cmds::commands());
    add(markdown_cmds::commands());
    add(save::commands(wiring::save_wiring()));
    add(recovery::commands());
    add(sidecar::commands());
    add(recent::commands(wiring::recent_documents()));
    add(sign_cmds::commands());
    add(sign_cmds::signing_commands());
    add(desktop_cmds::commands());
    add(signin_cmds::commands());
    add(signin_cmds::account_commands());
    add(sync_cmds::commands());
    add(about_cmds::commands());
    return table;
}

}  // namespace tavoombra
