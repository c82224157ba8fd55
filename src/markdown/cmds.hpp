// The Markdown commands of the command table.
#pragma once

#include "command.hpp"

namespace tavoombra::markdown_cmds {

command::Table commands();

}  // namespace tavoombra::markdown_cmds
