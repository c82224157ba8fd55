// The system's words for an errno value, as failures and logs quote them.
#pragma once

#include <string>

namespace tavo {

// "No such file or directory".
std::string system_text(int error);

// The words with the number: "No such file or directory (os error 2)".
std::string os_error(int error);

// The short lower-case words for an error's kind, as reads quote it: "entity not found".
std::string error_kind(int errnum);

}  // namespace tavo
