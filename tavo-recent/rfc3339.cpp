/*
 * Turns Unix seconds into UTC text and RFC 3339 text back into an instant. Both directions go
 * through a day count from 1970-01-01, with the time of day handled apart. The parser moves one
 * index through the text, each step continuing where the last stopped, and gives none at the first
 * mismatch.
 */
#include "tavo-recent/rfc3339.hpp"

#include <chrono>
#include <cstdio>

namespace tavo_recent::rfc3339 {

namespace {

constexpr std::int64_t kDay = 86400;

// Rounds down where plain division rounds towards zero. Second -1 thus falls on day -1 with 86399
// seconds left, giving 1969-12-31T23:59:59Z instead of a negative time of day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Howard Hinnant's days-from-civil and civil-from-days, with 400-year eras.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n ASCII digits at t[at]; advances at.
bool digits(std::string_view t, std::size_t& at, std::size_t n, unsigned& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = t[at + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    at += n;
    return true;
}

bool expect(std::string_view t, std::size_t& at, char c) {
    if (at >= t.size() || t[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

std::string utc_text(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, kDay);
    const std::int64_t rest = seconds - days * kDay;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[48];
    // %04 is a least width, so a year above 9999 takes more digits and a negative one a sign;
    // parse refuses both.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m,
                  d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                  static_cast<unsigned>(rest % 60));
    return buf;
}

std::optional<Instant> parse(std::string_view t) {
    std::size_t at = 0;
    unsigned year, month, day, hour, minute, second;
    if (!digits(t, at, 4, year) || !expect(t, at, '-') || !digits(t, at, 2, month) ||
        !expect(t, at, '-') || !digits(t, at, 2, day))
        return std::nullopt;
    if (at >= t.size() || (t[at] != 'T' && t[at] != 't' && t[at] != ' ')) return std::nullopt;
    ++at;
    if (!digits(t, at, 2, hour) || !expect(t, at, ':') || !digits(t, at, 2, minute) ||
        !expect(t, at, ':') || !digits(t, at, 2, second))
        return std::nullopt;
    // The month is checked before days_in_month uses it as an array index.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    std::uint32_t nanos = 0;
    if (at < t.size() && t[at] == '.') {
        ++at;
        const std::size_t first = at;
        // Each digit weighs a tenth of the one before: ".25" gives 200,000,000 + 50,000,000. After
        // nine digits scale is 0, so further ones are accepted but add nothing.
        std::uint32_t scale = 100'000'000;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            nanos += static_cast<std::uint32_t>(t[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        const bool minus = t[at++] == '-';
        unsigned oh, om;
        if (!digits(t, at, 2, oh) || !expect(t, at, ':') || !digits(t, at, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offset = (minus ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (at != t.size()) return std::nullopt;
    // A leap second keeps the count of second 59 and carries the extra second in nanos, so it does
    // not share the next minute's count. nanos can therefore reach 1,999,999,999.
    if (second == 60) {
        second = 59;
        nanos += 1'000'000'000;
    }
    const std::int64_t local =
        days_from_civil(year, month, day) * kDay + hour * 3600 + minute * 60 + second;
    // The offset is what local time is ahead of UTC, so it is subtracted: 12:00:00+02:00 is
    // 10:00:00Z.
    return Instant{local - offset, nanos};
}

std::int64_t now_seconds() {
    using namespace std::chrono;
    return floor<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tavo_recent::rfc3339
