/*
 * Turns the text of a timestamp into a short age label by reducing its date to a day number and
 * subtracting that from today's. The clock is read in one place and the result handed on as a
 * plain number, so the labelling itself depends on nothing but its arguments. Text that fails a
 * check falls back to the input or its first ten bytes, not to an error. The two calendar
 * conversions are inverses that count years from March, and hold no state.
 */
#include "requests/records/age.h"

#include "base/strings.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

namespace kiv::requests::panel {

namespace {

// True for a UTF-8 byte inside a multi-byte character. The label code tests it before cutting at a
// fixed byte offset, so a cut never splits a character.
bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// A date field: digits with an optional "+", small enough for the day arithmetic.
std::optional<std::int64_t> read_field(std::string_view text) {
    const std::optional<std::uint64_t> value = read_decimal(text);
    // A larger value would turn negative in the cast below.
    if (!value || *value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return std::int64_t(*value);
}

// Division rounding down, where C++ rounds toward zero: -1 / 400 is 0, but the 400-year era of
// year -1 is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The days-from-civil computation with every step checked: absurd years give none rather than
// an overflowed number.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month,
                                            std::int64_t day) {
    std::int64_t y = year;
    // January and February count as the end of the previous year, which puts the leap day last.
    if (month < 3 && __builtin_sub_overflow(year, 1, &y))
        return std::nullopt;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - 400 * era; // 0..399, cannot overflow
    // March is 0 and February 11. The remainder keeps odd months in range: 13 gives 10, January.
    std::int64_t mp = ((month % 12) + 12 + 9) % 12;
    std::int64_t doy = 0;
    // The fraction gives the days before the month, counted from 1 March: April (1) gives 155 / 5
    // = 31.
    if (__builtin_add_overflow((153 * mp + 2) / 5, day, &doy) ||
        __builtin_sub_overflow(doy, 1, &doy))
        return std::nullopt;
    std::int64_t doe = 0;
    if (__builtin_add_overflow(365 * yoe + yoe / 4 - yoe / 100, doy, &doe))
        return std::nullopt;
    std::int64_t number = 0;
    // A 400-year era has 146097 days. The last shift makes 1970-01-01 zero: 4 * 146097 + 135080 -
    // 719468 = 0.
    if (__builtin_mul_overflow(era, std::int64_t{146097}, &number) ||
        __builtin_add_overflow(number, doe, &number) ||
        __builtin_sub_overflow(number, std::int64_t{719468}, &number))
        return std::nullopt;
    return number;
}

struct Civil {
    std::int64_t year, month, day;
};

Civil civil_from_days(std::int64_t days) {
    // Days near the ends of the range are clamped; no real clock gets there.
    const std::int64_t z = days > INT64_MAX - 719468 ? INT64_MAX : days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - 146097 * era;
    // Takes the leap days out before dividing by 365. The last term matters on the era's final
    // day: 146096 gives 145999 / 365 = 399, not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + 400 * era + (month <= 2 ? 1 : 0), month, day};
}

constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::int64_t today_day_number() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return seconds < 0 ? 0 : seconds / 86400;
}

std::string days_to_date(std::int64_t days) {
    const Civil date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string relative_time(std::string_view updated_at) {
    return relative_time_on(updated_at, today_day_number());
}

std::string relative_time_on(std::string_view text, std::int64_t today) {
    if (text.empty())
        return {};
    // Too short for a date, or byte 10 lies inside a character, so the text goes back whole.
    if (text.size() < 10 || (text.size() > 10 && continuation(text[10])))
        return std::string(text);
    const std::string_view date = text.substr(0, 10);
    std::optional<std::string_view> time;
    // "2024-03-05T14:07:09Z" yields "14:07"; a shorter text simply has no time.
    if (text.size() >= 16 && !continuation(text[11]) &&
        (text.size() == 16 || !continuation(text[16])))
        time = text.substr(11, 5);

    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; pieces.size() < 3;) {
        const std::size_t dash = date.find('-', start);
        pieces.push_back(date.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    if (pieces.size() < 3)
        return std::string(date);
    const std::optional<std::int64_t> year = read_field(pieces[0]);
    const std::optional<std::int64_t> month = read_field(pieces[1]);
    const std::optional<std::int64_t> day = read_field(pieces[2]);
    if (!year || !month || !day)
        return std::string(date);
    const std::optional<std::int64_t> number = days_from_civil(*year, *month, *day);
    std::int64_t age = 0;
    // An uncomputable day number or age shows the bare date.
    if (!number || __builtin_sub_overflow(today, *number, &age))
        return std::string(date);

    if (age == 0)
        return time ? fmt::format("today {}", *time) : std::string("today");
    if (age == 1)
        return "yesterday";
    if (age >= 2 && age <= 6)
        return fmt::format("{} days ago", age);
    if (age >= 7 && age <= 13)
        return "1 week ago";
    // Gives 2 for 14 to 20 days and 3 for 21 to 27. Older dates, and future ones with a negative
    // age, go on to the month forms.
    if (age >= 14 && age <= 27)
        return fmt::format("{} weeks ago", age / 7);
    // The day arithmetic accepts months outside 1 to 12, so the index is clamped: 0 shows "Jan"
    // and 13 shows "Dec".
    const std::string_view name = MONTHS[*month < 1 ? 0 : *month > 12 ? 11 : *month - 1];
    if (civil_from_days(today).year == *year)
        return fmt::format("{} {}", name, *day);
    return fmt::format("{} {}, {}", name, *day, *year);
}

} // namespace kiv::requests::panel
