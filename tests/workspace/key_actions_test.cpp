// Every action the window's views name, pressed with its Linux key as a native key event on the
// offscreen Qt platform in a real window (the program key_actions_app does the pressing, one
// table of rows per area); each row of its report must have dispatched its action and run.
#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

// Runs the table `name` and checks its report; at least `least` rows.
void expect_every_row_runs(const std::string& name, std::size_t least) {
    kiv::testing::TempDir scratch;
    const auto report = scratch / "report.json";
    kiv::testing::Command command;
    command.program = KEY_ACTIONS_APP;
    command.args = {report.string(), name};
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
    EXPECT_GE(rows.size(), least);
    for (const auto& row : rows)
        EXPECT_TRUE(row["ran"].get<bool>())
            << row["action"] << " by " << row["keys"] << " in " << row["state"]
            << (row["ready"].get<bool>() ? "" : " (the state was not reached)")
            << "; the keys dispatched " << row["dispatched"]
            << (row.contains("shown") ? "; it shows " + row["shown"].dump() : "");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(KeyActions, EveryListAndTreeActionRunsFromItsLinuxKeyInItsState) {
    expect_every_row_runs("lists", 40);
}

TEST(KeyActions, EveryEditorActionRunsFromItsLinuxKeyInAFocusedEditor) {
    expect_every_row_runs("editor", 90);
}

TEST(KeyActions, EveryPaneAndTabActionRunsFromItsLinuxKey) {
    expect_every_row_runs("panes", 41);
}

TEST(KeyActions, EveryWorkspaceActionRunsFromItsLinuxKey) {
    expect_every_row_runs("workspace", 43);
}

TEST(KeyActions, EveryReviewActionRunsFromItsLinuxKeyInTheReviewOfLocalChanges) {
    expect_every_row_runs("review", 34);
}

TEST(KeyActions, TheRequestListAndThePreviewRunTheirActionsFromTheirLinuxKeys) {
    expect_every_row_runs("documents", 10);
}

TEST(KeyActions, TheApplicationsWindowsRunTheirActionsFromTheirLinuxKeys) {
    expect_every_row_runs("application", 6);
}

} // namespace
