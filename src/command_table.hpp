// The one command table of the application: every command the page may call.
#pragma once

#include "command.hpp"

namespace tavoombra {

command::Table command_table();

// The four commands whose answer on this platform is a constant.
command::Table platform_commands();

// titlebar_appearance and titlebar_install.
command::Table titlebar_commands();

}  // namespace tavoombra
