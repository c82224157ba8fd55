// RFC 3339 times as the suite's journals write them: UTC, whole seconds, a trailing "Z".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo_recent::rfc3339 {

// An absolute instant. A leap second (":60") keeps the seconds of ":59" and carries its
// extra second in nanos, so it sorts after ":59" and before the next minute.
struct Instant {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0 .. 1'999'999'999
    auto operator<=>(const Instant&) const = default;
};

// "YYYY-MM-DDTHH:MM:SSZ" for whole seconds since the epoch, proleptic Gregorian calendar
// (the year padded to four characters; negative and five-digit years as they come).
std::string utc_text(std::int64_t seconds);

// The instant of an RFC 3339 date-time: "T", "t" or a blank between date and time, an
// optional fraction, and "Z", "z" or a "+hh:mm"/"-hh:mm" offset. None for anything else,
// fields out of range included.
std::optional<Instant> parse(std::string_view text);

// The system clock in whole seconds since the epoch (rounded down).
std::int64_t now_seconds();

}  // namespace tavo_recent::rfc3339
