// The desktop-service commands: revealing a document's file, the default PDF application, and
// the two packaging facts the page's updater asks. All run on the user-interface thread and
// wait there for the programs they start.
#pragma once

#include <filesystem>
#include <optional>

#include "command.hpp"
#include "tavo-platform/reveal.hpp"
#include "tavo/result.hpp"

namespace tavoombra::desktop_cmds {

// reveal_in_folder, default_app_status, make_default_app, package_managed, can_update_in_place.
command::Table commands();

// reveal_in_folder: the document's file shown in the file manager.
command::Outcome reveal_in_folder(command::Args& a);

// Where a granted document lives, as the registry answers for an id: its error, a path, or
// none for a content address.
using Located = tavo::Result<std::optional<std::filesystem::path>>;

// The logic of reveal_in_folder once the registry has resolved the id: the registry's error as
// it is; "This file has no folder to show." for a content address; else the reveal.
command::Outcome reveal_located(const Located& where, const tavo_platform::reveal::Runner& run =
                                                          tavo_platform::reveal::run_plan);

}  // namespace tavoombra::desktop_cmds
