/*
 * Builds the table that ties each desktop command's name to its parameters and logic, and turns a
 * resolved document location into a reveal in the file manager. The lambdas only convert: a status
 * or a packaging fact becomes a JSON value, and a failure is passed on as it is.
 */
#include "desktop/cmds.hpp"

#include "defaults.hpp"
#include "tavo-platform/platform.hpp"

namespace tavoombra::desktop_cmds {

using command::Args;
using command::Outcome;
using command::Runs;

command::Outcome reveal_located(const Located& where, const tavo_platform::reveal::Runner& run) {
    // Located has two layers: the Result is tested first, then the optional inside it, and only
    // then is **where a path that may be read.
    if (!where) return where.failure();
    if (!*where) return tavo::fail("This file has no folder to show.");
    auto shown = tavo_platform::reveal::reveal_with(**where, run);
    if (!shown) return shown.failure();
    return command::null();
}

command::Table commands() {
    return {
        {"reveal_in_folder", Runs::sync, {command::state("files"), command::str("id")},
         reveal_in_folder},
        {"default_app_status",
         Runs::sync,
         {},
         [](Args&) -> Outcome { return command::value(defaults::status().to_json()); }},
        {"make_default_app",
         Runs::sync,
         {},
         [](Args&) -> Outcome {
             auto made = defaults::make_default();
             if (!made) return made.failure();
             return command::value(made->to_json());
         }},
        {"package_managed",
         Runs::sync,
         {},
         [](Args&) -> Outcome { return command::value(tavo_platform::package_managed()); }},
        {"can_update_in_place",
         Runs::sync,
         {},
         [](Args&) -> Outcome { return command::value(tavo_platform::can_update_in_place()); }},
    };
}

}  // namespace tavoombra::desktop_cmds
