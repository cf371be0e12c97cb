// Names of the program's threads, as debuggers and process lists show them.
#pragma once

namespace kiv::sys {

// Names the calling thread; a name past 15 bytes is refused and the old one stays.
void name_this_thread(const char* name);

} // namespace kiv::sys
