/*
 * Returns the spdlog logger registered under a name, first cloning the default logger if there is
 * none; the lock stops two threads creating it twice.
 */
#include "syntax/log.h"

#include <mutex>

namespace kiv::syntax {

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    static std::mutex creating;
    std::lock_guard lock(creating);
    if (auto existing = spdlog::get(target))
        return existing;
    auto made = spdlog::default_logger()->clone(target);
    spdlog::initialize_logger(made);
    return made;
}

} // namespace kiv::syntax
