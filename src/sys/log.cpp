#include "sys/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>

namespace kiv::sys {
namespace {

std::once_flag installed;
std::mutex creating;

} // namespace

void install_logger() {
    std::call_once(installed, [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        auto root = std::make_shared<spdlog::logger>("kiv", sink);
        spdlog::set_default_logger(root);
        spdlog::set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %v");
        spdlog::set_level(spdlog::level::warn);
        // Levels for loggers made later come from the same variable.
        spdlog::cfg::load_env_levels();
    });
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    std::lock_guard lock(creating);
    if (auto existing = spdlog::get(target))
        return existing;
    auto made = spdlog::default_logger()->clone(target);
    // Takes the pattern and the level that SPDLOG_LEVEL gave this target, if any.
    spdlog::initialize_logger(made);
    return made;
}

} // namespace kiv::sys
