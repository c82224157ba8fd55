// Where things are written in a PDF's bytes, read by the checker itself rather than by qpdf:
// where a revision ends, and which objects are written alike. Never read outside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <span>

namespace tavoombra::signing::verify {

// Objects written byte for byte alike after their "N G obj", up to where the next object of
// the table begins: each later one mapped to the first. qpdf reads such objects alike, so one
// reading serves them all.
std::map<QPDFObjGen, QPDFObjGen> written_alike(std::span<const std::uint8_t> file,
                                               const std::map<QPDFObjGen, QPDFXRefEntry>& xref);

// Whether two cross-reference entries name the same definition of an object.
bool same_entry(const QPDFXRefEntry& a, const QPDFXRefEntry& b);

// Where the revision whose cross-reference section starts at `xref` ends: just after the
// "startxref", that offset and "%%EOF" (and one end of line) that close it, searched for
// before `limit`. None when no such end lies before `limit`.
std::optional<std::size_t> revision_end(std::span<const std::uint8_t> file, std::uint64_t xref,
                                        std::size_t limit);

// Whether some "/ByteRange [0 a b c]" written in the bytes names a second range that ends past
// their end: read from the bytes alone, for a file qpdf cannot load.
bool written_range_past_end(std::span<const std::uint8_t> file);

}  // namespace tavoombra::signing::verify
