// The appender's PDF syntax writer, shared by its object model and its update writer.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "append/append.hpp"

namespace tavoombra::append::syntax {

// Appends PDF syntax to `out`; the spans of marked values are recorded in `marks` (when set)
// as offsets `base` bytes further on, where `out` will stand in the written file.
struct Writer {
    std::string& out;
    std::size_t base;
    std::map<std::string, Span, std::less<>>* marks;

    void object(const Object& o);
    void name(std::string_view n);
    void string(const String& s);
    // A dictionary; a stream's gets `/Length *length` in place of any Length it held.
    void dict(const Dict& d, const std::size_t* length);
};

}  // namespace tavoombra::append::syntax
