// Times as PDF files and this program's records write them, and back. Times are whole seconds
// since 1970-01-01T00:00:00 UTC (negative before it); the calendar is the proleptic Gregorian
// one, exact for every value. Pure and thread-safe; nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavoombra::signing {

// "D:YYYYMMDDHHmmSS+00'00'" in UTC.
std::string pdf_date(std::int64_t seconds);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string iso(std::int64_t seconds);

// A PDF date ("D:" optional, a four-digit year, then optionally month, day, hour, minute,
// second and a time zone; white space around it ignored). Fields are not range-checked: they
// count on from the year as they stand (month 13 is January of the next year). None when the
// text does not begin with four digits.
std::optional<std::int64_t> parse_pdf_date(std::string_view text);

}  // namespace tavoombra::signing
