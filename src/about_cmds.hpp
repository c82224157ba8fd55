// The page's command of the about record.
#pragma once

#include "command.hpp"

namespace tavoombra::about_cmds {

// about_info (synchronous): the About record of "Ombra" at the package version, with the
// WebKitGTK version this process runs with. Never fails.
command::Table commands();

}  // namespace tavoombra::about_cmds
