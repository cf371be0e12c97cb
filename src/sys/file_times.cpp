/*
 * Changes only the modification time of an open file, through one futimens call.
 */
#include "sys/file_times.h"

#include <sys/stat.h>

namespace kiv::sys {
namespace {

Status set_times(int fd, const timespec& modified) {
    // futimens takes the access time first, and UTIME_OMIT leaves it untouched.
    timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (::futimens(fd, times) != 0)
        return fail(Error::os());
    return ok();
}

} // namespace

Status set_modified_time(int fd, const timespec& time) {
    return set_times(fd, time);
}

Status set_modified_now(int fd) {
    return set_times(fd, {0, UTIME_NOW});
}

} // namespace kiv::sys
