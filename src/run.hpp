// Start-up: the process entry's one call.
#pragma once

namespace tavoombra {

// Builds the application, its managed states, hooks and dispatcher, and runs the event loop.
// Returns the process's exit status (101 when the context or the loop fails).
int run(int argc, char** argv);

}  // namespace tavoombra
