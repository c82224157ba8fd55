#include "tavo/os_error.hpp"

#include <system_error>

namespace tavo {

// The system category gives strerror's words without strerror's shared buffer.
std::string system_text(int error) { return std::system_category().message(error); }

std::string os_error(int error) {
    return system_text(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tavo
