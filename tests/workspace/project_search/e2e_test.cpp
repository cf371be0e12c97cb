// Project search in the real program, offscreen, driven by a KIV_AUTOTEST script: open the search
// tab, type a query, wait for the results, open the second one, and read the debug dump.
#include "support/process.h"
#include "support/temp_env.h"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using kiv::testing::read_text;
using kiv::testing::TempDir;
using kiv::testing::write_text;

TEST(ProjectSearchEndToEnd, ATypedQueryFindsAndOpensAMatchWithItSelected) {
    TempDir scratch;
    auto project = scratch.path() / "work" / "proj";
    fs::create_directories(project / "src");
    write_text(project / "README.md", "Nothing here.\n");
    write_text(project / "notes.txt", "first needle\n");
    write_text(project / "src" / "main.c", "int x;\n  int needle = 1;\n");
    auto out = scratch.path() / "dump.json";
    auto searching = scratch.path() / "searching.json";

    kiv::testing::Command command;
    command.program = KIV_BINARY_DIR "/kiv";
    command.args = {"proj"};
    command.env = kiv::testing::isolated_env(scratch.path());
    // The index is built in the background after the window opens; the results arrive 60 ms
    // after the last keystroke. The second result (src/main.c) is chosen and opened.
    command.env["KIV_AUTOTEST"] =
        "activate; wait:1000; keys:cmd-shift-f; type:needle; wait:1000; "
        "dump:" +
        searching.string() + "; keys:down; keys:enter; wait:1000; dump:" + out.string() + "; quit";
    command.cwd = scratch.path() / "work";
    command.err = scratch.path() / "stderr";
    auto outcome = kiv::testing::run_bounded(command, std::chrono::seconds(60));
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    auto before = nlohmann::json::parse(read_text(searching));
    EXPECT_EQ(before["active"], "Search") << before.dump();
    EXPECT_EQ(before["items"], nlohmann::json::array({"Search"})) << before.dump();

    auto after = nlohmann::json::parse(read_text(out));
    EXPECT_EQ(after["items"], nlohmann::json::array({"Search", "main.c"})) << after.dump();
    EXPECT_EQ(after["active"], "main.c") << after.dump();
    EXPECT_EQ(after["toasts"], nlohmann::json::array()) << after.dump();
    ASSERT_TRUE(after["editor"].is_object()) << after.dump();
    EXPECT_EQ(after["editor"]["selections"],
              nlohmann::json::parse(R"([{"anchor": 13, "head": 19}])"))
        << after.dump();
    EXPECT_EQ(after["editor"]["focused"], true) << after.dump();
}

// A regex that tries every start of a 1 MB dotted line ran for minutes in one find, and quitting
// waited for it. The search is cancelled by the next edit of the query, a new one is left running,
// and the quit still ends the program at once.
TEST(ProjectSearchEndToEnd, ARunawayRegexIsCancelledByTheNextEditAndQuitDoesNotWaitForIt) {
    TempDir scratch;
    auto project = scratch.path() / "work" / "proj";
    fs::create_directories(project);
    write_text(project / "b.txt", "see src/a.rs:3\n");
    std::string line;
    while (line.size() < 1'000'000)
        line += "a.";
    write_text(project / "long.txt", line + "\n");
    auto searching = scratch.path() / "searching.json";
    auto edited = scratch.path() / "edited.json";
    const std::string regex = R"((?:~|\.{0,2}/)?[\w@+.\-]*(?:/[\w@+.\-]+)*\.[A-Za-z0-9_]+:(\d+))";

    kiv::testing::Command command;
    command.program = KIV_BINARY_DIR "/kiv";
    command.args = {"proj"};
    command.env = kiv::testing::isolated_env(scratch.path());
    command.env["KIV_AUTOTEST"] =
        "activate; wait:1000; keys:ctrl-shift-f; click:.*; type:" + regex +
        "; wait:600; dump:" + searching.string() +
        "; keys:backspace; wait:600; dump:" + edited.string() + "; type:); wait:300; quit";
    command.cwd = scratch.path() / "work";
    command.err = scratch.path() / "stderr";
    const auto started = std::chrono::steady_clock::now();
    auto outcome = kiv::testing::run_bounded(command, std::chrono::seconds(60));
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The script itself takes about six seconds; a search left to the file's time limit, or
    // waited for, would add its two seconds and more.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    auto before = nlohmann::json::parse(read_text(searching));
    EXPECT_EQ(before["view"]["query"], regex) << before.dump();
    EXPECT_EQ(before["view"]["status"], "Searching\u2026") << before.dump();
    // The shortened query does not compile; the runaway search no longer holds the view.
    auto after = nlohmann::json::parse(read_text(edited));
    EXPECT_EQ(after["view"]["query"], regex.substr(0, regex.size() - 1)) << after.dump();
    EXPECT_TRUE(after["view"]["status"].get<std::string>().starts_with("Invalid regex: "))
        << after.dump();
}

} // namespace
