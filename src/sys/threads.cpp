/*
 * Gives the calling thread its name; pthread's result is ignored.
 */
#include "sys/threads.h"

#include <pthread.h>

namespace kiv::sys {

void name_this_thread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

} // namespace kiv::sys
