// Helpers shared by the parts of the save module.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "save/save.hpp"
#include "tavo/os_error.hpp"

namespace tavoombra::save::detail {

Sha256 sha256(std::span<const std::uint8_t> bytes);
// The digest of the pieces' bytes from their `skip`-th on.
Sha256 sha256_from(const Pieces& pieces, std::uint64_t skip);

// In one pass: the digest of all the bytes when their first opened_len bytes are the file as
// opened, else none.
std::optional<Sha256> whole_if_kept(const Pieces& pieces, const Base& base);

// Milliseconds since the epoch; 0 before it.
std::uint64_t millis(const struct timespec& t);

using tavo::os_error;

}  // namespace tavoombra::save::detail
