// Setting a file's modification time, which the single-instance lock uses as a reservation.
#pragma once

#include "base/result.h"

#include <ctime>

namespace kiv::sys {

// Sets the modification time of the descriptor's file to `time`; the access time is left as it is.
Status set_modified_time(int fd, const timespec& time);

// Sets the modification time of the descriptor's file to now; the access time is left as it is.
Status set_modified_now(int fd);

} // namespace kiv::sys
