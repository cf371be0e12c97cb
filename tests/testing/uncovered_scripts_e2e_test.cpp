// Opens files in scripts that the installed fonts may not cover, and random bytes, in the real
// kiv executable offscreen: each tab is drawn and the program lives on to dump and quit.
#include "support/process.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

struct Case {
    const char* name;
    const char* file;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }
};

class UncoveredScripts : public ::testing::TestWithParam<Case> {};

TEST_P(UncoveredScripts, the_tab_is_drawn_and_kiv_survives_it) {
    TempDir scratch;
    testing::Env env = testing::isolated_env(scratch.path());
    auto project = scratch / "work" / "proj";
    fs::copy(KIV_FIXTURES_DIR "/uncovered-scripts", project, fs::copy_options::recursive);
    auto out = scratch / "dump.json";

    testing::Command command;
    command.program = KIV_BINARY_DIR "/kiv";
    command.args = {"proj", "proj/" + std::string(GetParam().file)};
    command.env = env;
    // Later frames redraw the tab after the first: typing and a resize both repaint it.
    command.env["KIV_AUTOTEST"] =
        "activate; wait:300; keys:end; resize:700x500; wait:200; dump:" + out.string() + "; quit";
    command.cwd = scratch / "work";
    command.err = scratch / "stderr";
    pid_t child = testing::spawn(command);
    auto status = testing::wait_for(child, std::chrono::seconds(60));
    if (!status)
        testing::kill_and_reap(child);
    ASSERT_TRUE(status) << "kiv did not finish";
    EXPECT_EQ(*status, 0) << read_text(command.err);

    auto text = read_text(out);
    ASSERT_FALSE(text.empty()) << "no dump: " << read_text(command.err);
    auto dump = nlohmann::json::parse(text);
    EXPECT_EQ(dump["items"], nlohmann::json::array({GetParam().file})) << dump.dump();
}

INSTANTIATE_TEST_SUITE_P(Files, UncoveredScripts,
                         ::testing::Values(Case{"syriac", "syriac.txt"},
                                           Case{"thaana", "thaana.txt"}, Case{"khmer", "khmer.txt"},
                                           Case{"malayalam", "malayalam.txt"},
                                           Case{"random_bytes", "random.bin"},
                                           Case{"khmer_file_name", "\xe1\x9e\x80\xe1\x9e\xb6.txt"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kiv
