/*
 * Installs SIG_IGN for SIGXFSZ through sigaction, with no flags and an empty mask.
 */
#include "sys/file_size_signal.h"

#include <csignal>

namespace kiv::sys {

void ignore_file_size_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace kiv::sys
