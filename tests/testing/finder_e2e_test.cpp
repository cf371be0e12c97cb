// The file finder and the branch picker in the real kiv executable offscreen, driven by a
// KIV_AUTOTEST script: the debug dump shows the tab a confirmed file opened, and git shows the
// branch a picker row created.
#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

testing::Outcome run_kiv(const TempDir& scratch, const std::vector<std::string>& args,
                         const std::string& script) {
    testing::Command command;
    command.program = KIV_BINARY_DIR "/kiv";
    command.args = args;
    command.env = testing::isolated_env(scratch.path());
    command.env["KIV_AUTOTEST"] = script;
    command.cwd = scratch / "work";
    command.err = scratch / "stderr";
    return testing::run_bounded(command, std::chrono::seconds(60), {});
}

TEST(FinderEndToEnd, a_typed_query_confirmed_in_the_finder_opens_that_file_in_a_tab) {
    TempDir scratch;
    fs::create_directories(scratch / "work");
    auto project = scratch / "work" / "proj";
    for (const char* file : {"src/parser.rs", "src/lexer.rs", "README.md", "build.log"}) {
        fs::create_directories((project / file).parent_path());
        write_text(project / file, "contents\n");
    }
    write_text(project / ".gitignore", "*.log\n");
    auto out = scratch / "dump.json";
    auto outcome = run_kiv(scratch, {"proj"},
                           "activate; wait:300; keys:cmd-p; wait:100; type:lexer; wait:100; "
                           "keys:enter; wait:300; dump:" +
                               out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = nlohmann::json::parse(read_text(out));
    EXPECT_EQ(d["modal_query"], nullptr) << d.dump();
    EXPECT_EQ(d["items"], nlohmann::json::array({"lexer.rs"})) << d.dump();
    EXPECT_EQ(d["active"], "lexer.rs");
    EXPECT_EQ(d["editor"]["text"], "contents\n");
}

TEST(FinderEndToEnd, ctrl_enter_in_the_finder_opens_the_file_in_a_split) {
    TempDir scratch;
    auto project = scratch / "work" / "proj";
    for (const char* file : {"src/parser.rs", "src/lexer.rs"}) {
        fs::create_directories((project / file).parent_path());
        write_text(project / file, "contents\n");
    }
    auto out = scratch / "dump.json";
    auto outcome = run_kiv(scratch, {"proj"},
                           "activate; wait:300; keys:cmd-p; until:modal_query; type:lexer; "
                           "wait:100; keys:cmd-enter; until:active=lexer.rs; dump:" +
                               out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = nlohmann::json::parse(read_text(out));
    EXPECT_EQ(d["modal_query"], nullptr) << d.dump();
    EXPECT_EQ(d["panes"], 2) << d.dump();
    EXPECT_EQ(d["items"], nlohmann::json::array({"lexer.rs"})) << d.dump();
}

// Pressed 100 ms after launch, before the window has read its repository (every git call of
// this run is slowed down, so the first read cannot land earlier on any machine): the picker
// waits for the read instead of calling the repository no repository.
TEST(FinderEndToEnd, the_branch_picker_creates_a_branch_from_the_query) {
    TempDir scratch;
    auto project = scratch / "work" / "repo";
    fs::create_directories(project);
    write_text(project / "notes.txt", "one\n");
    auto git = [&](const std::string& args) {
        std::string line = "cd '" + project.string() +
                           "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_SYSTEM=/dev/null git " +
                           args + " >/dev/null 2>&1";
        return std::system(line.c_str());
    };
    ASSERT_EQ(git("init -q -b main"), 0);
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("-c user.name=T -c user.email=t@example.invalid commit -q -m first"), 0);
    auto bin = scratch / "bin";
    fs::create_directories(bin);
    write_text(bin / "git", "#!/bin/sh\nsleep 0.3\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    auto out = scratch / "dump.json";
    testing::Command command;
    command.program = KIV_BINARY_DIR "/kiv";
    command.args = {"repo"};
    command.env = testing::isolated_env(scratch.path());
    command.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    // The dump is taken while the outcome's toast is up: the branch line follows a later
    // refresh, which on a loaded machine can come after the toast has gone.
    command.env["KIV_AUTOTEST"] = "wait:100; keys:cmd-shift-b; until:modal_query; type:picked; "
                                  "keys:enter; until:toasts=[\"Created branch picked\"]; dump:" +
                                  out.string() + "; quit";
    command.cwd = scratch / "work";
    command.err = scratch / "stderr";
    auto outcome = testing::run_bounded(command, std::chrono::seconds(90), {});
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = nlohmann::json::parse(read_text(out));
    EXPECT_EQ(read_text(project / ".git" / "HEAD"), "ref: refs/heads/picked\n") << d.dump();
    EXPECT_EQ(d["toasts"], nlohmann::json::array({"Created branch picked"})) << d.dump();
}

} // namespace
} // namespace kiv
