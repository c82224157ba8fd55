// How the save and recent-list commands reach the registry, the watcher, the save identity and
// the signing helpers: the parts their logic takes, built from the running program's states.
#pragma once

#include "recent.hpp"
#include "save/save.hpp"

namespace tavoombra::wiring {

save::Wiring save_wiring();
recent::Documents recent_documents();

// The program's stamp of a save: the saver and producer of this run, the clock now.
save::Stamp program_stamp(const App& app);

// The folder of the application data where writes in place keep what undoes them.
save::UndoLog undo_log(const App& app);

}  // namespace tavoombra::wiring
