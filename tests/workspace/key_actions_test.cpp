// Every action of the pickers, the file tree, the trace view and the worktree view, pressed with
// its Linux key as a native key event on the offscreen Qt platform in a real window (the
// program key_actions_app does the pressing); each row of its report must have run.
#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

TEST(KeyActions, EveryListAndTreeActionRunsFromItsLinuxKeyInItsState) {
    kiv::testing::TempDir scratch;
    const auto report = scratch / "report.json";
    kiv::testing::Command command;
    command.program = KEY_ACTIONS_APP;
    command.args = {report.string()};
    command.env = kiv::testing::isolated_env(scratch.path());
    command.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    command.env["GIT_CONFIG_SYSTEM"] = "/dev/null";
    command.cwd = scratch / "work";
    command.err = scratch / "stderr";
    auto outcome = kiv::testing::run_bounded(command, std::chrono::seconds(240), {});
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    const std::string text = kiv::testing::read_text(report);
    ASSERT_FALSE(text.empty()) << "no report; status " << outcome.status << "\n" << outcome.err;
    const auto rows = nlohmann::json::parse(text)["rows"];
    EXPECT_GE(rows.size(), 39u);
    for (const auto& row : rows)
        EXPECT_TRUE(row["ran"].get<bool>())
            << row["action"] << " by " << row["keys"] << " in " << row["state"]
            << (row["ready"].get<bool>() ? "" : " (the state was not reached)")
            << "; the keys dispatched " << row["dispatched"];
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

} // namespace
