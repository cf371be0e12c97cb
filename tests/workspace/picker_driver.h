// What the picker tests inspect that no program code reads.
#pragma once

#include "workspace/pickers/picker.h"

#include <cstdint>

namespace kiv::workspace {

class PickerDriver {
public:
    // The number of filters started, the first one's included.
    static std::uint64_t generation(const Picker& p) { return p.generation_; }
};

} // namespace kiv::workspace
