// Loggers of the syntax layer, by module-path target ("kiv::syntax::cache").
#pragma once

#include "sys/log.h"

namespace kiv::syntax {

using kiv::sys::logger;

} // namespace kiv::syntax
