/*
 * Converts between seconds since 1970 and written dates by pure integer arithmetic, without the
 * system's time zone or calendar functions. For writing, the seconds are split into a civil date
 * and a time of day, which one printf pattern per format lays out. For reading, the leading digits
 * are cut into fields, counted up to seconds and shifted to UTC by the zone. Both directions use
 * years that begin in March and eras of 400 years, or 146097 days.
 */
#include "signing/signing.hpp"

#include <cstdio>

#include "utf8.hpp"

namespace tavoombra::signing {

namespace {

constexpr std::int64_t kDay = 86400;

// Rounds down where plain division rounds toward zero: -1 / 86400 must give day -1, not day 0, for
// times before 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a civil date, the values taken as they stand (Hinnant's algorithm
// with March-based years, so an out-of-range month or day counts on).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February belong to the March-based year before, which puts the leap day at the
    // year's end.
    if (m < 3) y -= 1;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = m >= 3 ? m - 3 : m + 9;
    const std::int64_t doy = floor_div(153 * mp + 2, 5) + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 in this count: there era is 4 and doe is 135080, and
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year, month, day, hour, minute, second;
};

// The inverse of days_from_civil for real dates. Flooring keeps the time of day from 0 to 86399
// for negative seconds too: -1 is 23:59:59 on the last day of 1969.
Civil civil(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, kDay);
    const std::int64_t of_day = seconds - days * kDay;
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {y, m, d, of_day / 3600, of_day / 60 % 60, of_day % 60};
}

// The pattern must take exactly six long long values, from year to second.
std::string format(std::int64_t seconds, const char* pattern) {
    const Civil c = civil(seconds);
    char buf[96];
    std::snprintf(buf, sizeof buf, pattern, static_cast<long long>(c.year),
                  static_cast<long long>(c.month), static_cast<long long>(c.day),
                  static_cast<long long>(c.hour), static_cast<long long>(c.minute),
                  static_cast<long long>(c.second));
    return buf;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string pdf_date(std::int64_t seconds) {
    return format(seconds, "D:%04lld%02lld%02lld%02lld%02lld%02lld+00'00'");
}

std::string iso(std::int64_t seconds) {
    return format(seconds, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ");
}

std::optional<std::int64_t> parse_pdf_date(std::string_view text) {
    std::string_view s = utf8::trim(text);
    if (s.starts_with("D:")) s.remove_prefix(2);
    std::size_t run = 0;
    while (run < s.size() && digit(s[run])) ++run;
    if (run < 4) return std::nullopt;
    const auto field = [&](std::size_t at, int width, std::int64_t otherwise) {
        // A field counts only when all its digits are there, else it takes its default: in
        // "D:20240" the lone 0 is ignored and the month is 1.
        if (at + width > run) return otherwise;
        std::int64_t v = 0;
        for (int i = 0; i < width; ++i) v = v * 10 + (s[at + i] - '0');
        return v;
    };
    const std::int64_t year = field(0, 4, 0), month = field(4, 2, 1), day = field(6, 2, 1);
    const std::int64_t hour = field(8, 2, 0), minute = field(10, 2, 0), second = field(12, 2, 0);
    std::int64_t at = days_from_civil(year, month, day) * kDay + hour * 3600 + minute * 60 + second;
    if (run < s.size() && (s[run] == '+' || s[run] == '-')) {
        std::string zone;
        // Keeping only the digits skips the apostrophes, so "+02'00'" gives "0200" and an offset
        // of 7200 seconds.
        for (char c : s.substr(run + 1)) {
            if (digit(c)) zone.push_back(c);
        }
        std::int64_t offset = 0;
        if (zone.size() >= 2) offset += ((zone[0] - '0') * 10 + (zone[1] - '0')) * 3600;
        if (zone.size() >= 4) offset += ((zone[2] - '0') * 10 + (zone[3] - '0')) * 60;
        // Local time east of Greenwich is ahead, so a plus is subtracted: 12:00 at +02'00' is
        // 10:00 UTC.
        at += s[run] == '+' ? -offset : offset;
    }
    return at;
}

}  // namespace tavoombra::signing
