// The real kiv executable run offscreen in scratch folders with a KIV_AUTOTEST script.
#pragma once

#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kiv::testing {

class Autotest : public ::testing::Test {
protected:
    Autotest() : isolated(isolated_env(scratch.path())) {}

    // Runs kiv in the work folder with the script, and `meanwhile` beside it. Kills it after a
    // minute.
    Outcome run(const std::vector<std::string>& args, const std::string& script,
                const std::function<void()>& meanwhile = {}) {
        Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = args;
        command.env = isolated;
        command.env["KIV_AUTOTEST"] = script;
        command.cwd = scratch / "work";
        command.err = scratch / "stderr";
        return run_bounded(command, std::chrono::seconds(60), meanwhile);
    }

    nlohmann::json dump(const std::filesystem::path& path) {
        auto text = read_text(path);
        EXPECT_FALSE(text.empty()) << "no dump at " << path;
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }

    TempDir scratch;
    Env isolated;
};

} // namespace kiv::testing
