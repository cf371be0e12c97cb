// How long ago a request was last updated, as a request row shows it: "yesterday", "3 days ago",
// "Mar 5". Dates are taken in UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::requests::panel {

// The age of a request from its updatedAt text (an ISO 8601 UTC timestamp), by the system
// clock. Text that does not read as a date is shown as it is or cut to its date part.
std::string relative_time(std::string_view updated_at);
// The same on the UTC day `today` (days since 1970-01-01).
std::string relative_time_on(std::string_view updated_at, std::int64_t today);
// The calendar date of a count of days since 1970-01-01, as YYYY-MM-DD.
std::string days_to_date(std::int64_t days);
// Whole days since 1970-01-01 of the system clock in UTC; 0 before 1970.
std::int64_t today_day_number();

} // namespace kiv::requests::panel
