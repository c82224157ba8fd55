// The ZIP branch of identification (zip.cpp), for kinds.cpp.
#pragma once

#include "kinds/kinds.hpp"

namespace tavoombra::kinds {

// The kind of a document whose head begins with a local file header.
tavo::Result<Kind> zip_kind(const Reader& reader, std::span<const std::uint8_t> head);

}  // namespace tavoombra::kinds
