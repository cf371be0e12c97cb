// What the loading tests inspect inside a placeholder and no program code needs: its target, its
// count of reads and the cancel flag it shares with the running read.
#pragma once

#include "workspace/services/loading.h"

namespace kiv::test {

class LoadingFileDriver {
public:
    using Placeholder = workspace::LoadingFile;

    static const workspace::OpenTarget& target(const Placeholder& l) { return l.target_; }
    static std::uint64_t reads(const Placeholder& l) { return l.reads_; }
    static const std::shared_ptr<std::atomic<bool>>& cancelled(const Placeholder& l) {
        return l.cancelled_;
    }
};

} // namespace kiv::test
