// The operating system's random source, the library's only outside resource.
#pragma once

#include <cstdint>
#include <span>

namespace tavo_vault::random {

// Fills out completely, or answers false when the source fails.
bool fill(std::span<std::uint8_t> out);

}  // namespace tavo_vault::random
