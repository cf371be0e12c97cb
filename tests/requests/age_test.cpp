#include "requests/records/age.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kiv::requests::panel {
namespace {

// Day numbers of a few UTC dates.
constexpr std::int64_t MAR_4_2024 = 19786;
constexpr std::int64_t MAR_5_2024 = 19787;

TEST(RequestAge, ages_by_whole_utc_days) {
    const struct {
        std::int64_t today;
        const char* expected;
    } cases[] = {
        {MAR_5_2024, "today 14:07"},
        {MAR_5_2024 + 1, "yesterday"},
        {MAR_5_2024 + 6, "6 days ago"},
        {MAR_5_2024 + 7, "1 week ago"},
        {MAR_5_2024 + 14, "2 weeks ago"},
        {MAR_5_2024 + 27, "3 weeks ago"},
        {MAR_5_2024 + 28, "Mar 5"},
        {MAR_5_2024 + 303, "Mar 5, 2024"},
        {MAR_4_2024, "Mar 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_time_on("2024-03-05T14:07:09Z", c.today), c.expected) << c.today;
}

TEST(RequestAge, text_that_is_no_date_stays_or_is_cut_to_its_date_part) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"2024-03", "2024-03"},
        {"2024/03/05", "2024/03/05"},
        {"2024-xx-05T00:00", "2024-xx-05"},
        {"2024-03-05", "today"},
        {"2024-03-05 14:07", "today 14:07"},
        // A character cut by the end of the time part: no time is shown.
        {"2024-03-05T14:0\xC3\xA9", "today"},
        // A multi-byte character across the date's end is left whole.
        {"2024-03-0\xC3\xA9", "2024-03-0\xC3\xA9"},
        // Signs and unchecked ranges read as the calendar formula has them.
        {"+2024-03-05", "5 days ago"},
        {"2024-13-05", "Dec 5"},
        {"2024-00-05", "Jan 5"},
        {"999999-1-1", "Jan 1, 999999"},
        {"2024--3-05", "2024--3-05"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(relative_time_on(input, MAR_5_2024), expected) << input;
}

TEST(RequestAge, days_become_calendar_dates) {
    EXPECT_EQ(days_to_date(0), "1970-01-01");
    EXPECT_EQ(days_to_date(MAR_5_2024), "2024-03-05");
    EXPECT_EQ(days_to_date(11016), "2000-02-29");
}

} // namespace
} // namespace kiv::requests::panel
