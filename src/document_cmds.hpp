// The document commands that tie the registry to the save bases, the file watcher and the
// recent-files journal: open_document, close_pdf, file_check, file_keep.
#pragma once

#include "command.hpp"

namespace tavoombra::document_cmds {

command::Table commands();

}  // namespace tavoombra::document_cmds
