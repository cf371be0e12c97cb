// Project search in the real program, offscreen, driven by a KIV_AUTOTEST script: open the search
// tab, type a query, wait for the results, open the second one, and read the debug dump.
#include "support/process.h"
#include "support/temp_env.h"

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

} // namespace
