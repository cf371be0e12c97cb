// Who this process is: its user, its own id, the host it runs on.
#pragma once

#include "base/result.h"

#include <string>
#include <sys/types.h>

namespace kiv::sys {

// The effective user id: whose files and sockets this process may trust.
uid_t effective_uid();

// This process's id.
pid_t own_pid();

// The host name, up to its terminating NUL.
Result<std::string> host_name();

} // namespace kiv::sys
