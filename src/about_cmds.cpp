/*
 * Builds a table with one synchronous command whose handler ignores its arguments and makes the
 * record's JSON anew on each call.
 */
#include "about_cmds.hpp"

#include "tavo-about/about.hpp"

namespace tavoombra::about_cmds {

command::Table commands() {
    using namespace command;
    return {
        {"about_info",
         Runs::sync,
         {app()},
         [](Args&) {
             return value(tavo_about::to_json(
                 tavo_about::about("Ombra", kVersion, tavo_about::webkit_version())));
         }},
    };
}

}  // namespace tavoombra::about_cmds
