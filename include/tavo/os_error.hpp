// The system's words for an errno value, as failures and logs quote them.
#pragma once

#include <string>

namespace tavo {

// "No such file or directory".
std::string system_text(int error);

// The words with the number: "No such file or directory (os error 2)".
std::string os_error(int error);

}  // namespace tavo
