// The project index's value type; the walk that fills it lives beside it.
#include "workspace/project/index.h"

namespace kiv::workspace::project {

ProjectIndex ProjectIndex::empty() {
    return {std::make_shared<const std::vector<std::string>>(), std::chrono::steady_clock::now(),
            false};
}

} // namespace kiv::workspace::project
