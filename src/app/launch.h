// The command line of the kiv executable, the checks of the test and measurement modes,
// and the detached restart of the program.
#pragma once

#include "app/open_paths.h"
#include "base/result.h"
#include "instance/instance.h"
#include "instrument/benchmark.h"
#include "instrument/workload.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::launch {

// The text of "--help", byte for byte, naming the configuration folder this launch uses.
std::string usage_text();

// The line of "--version", newline included.
std::string_view version_line();

// Whether `option` is given before the "--" that ends the options.
bool has_option(const std::vector<std::string>& args, std::string_view option);

// Refuses an option this program does not know ("-x", "--helpp"), naming it; "--" ends the
// options, and a lone "-" is a path.
Status check_options(const std::vector<std::string>& args);

// Every argument before "--" that is not an option, and every one after it, in order, taken as
// a path; the value of "--restore-update-session" is the option's own.
std::vector<std::filesystem::path> positional_paths(const std::vector<std::string>& args);

// Whether "--from-desktop" was given.
bool from_desktop(const std::vector<std::string>& args);

// The value after the first "--restore-update-session": none without the option, an error
// when the option is the last argument.
Result<std::optional<std::filesystem::path>>
requested_session_path(const std::vector<std::string>& args);

// Whether this launch runs a test or measurement mode, which never joins the running instance.
bool test_mode(const std::vector<std::string>& args);

// This launch's request: the restored session when one is named, else the paths as
// desktop documents or as shell paths.
instance::OpenRequest request_for(const std::vector<std::filesystem::path>& paths, bool desktop,
                                  const std::optional<std::filesystem::path>& session,
                                  std::optional<std::uint32_t> after);

// The visible Corvane tests: where to write the result, how long to hold, whether to quit.
struct VisibleTests {
    std::filesystem::path result;
    std::uint64_t hold_ms = 0;
    bool quit = false;
};

// The test and measurement modes this launch runs, each present or absent.
struct TestModes {
    std::optional<VisibleTests> visible_tests;
    std::optional<instrument::benchmark::Settings> benchmark;
    std::optional<instrument::diagnostics::Config> diagnostics;
};

// Checks the environment of the test and measurement modes; an error's message is the one
// line to print before exiting with status 1.
Result<TestModes> test_modes(const std::vector<std::string>& args,
                             const std::vector<std::filesystem::path>& paths);

// The runtime directory of this user's instance, from the configuration and recovery
// directories.
Result<std::filesystem::path> resolve_runtime_dir();

// A desktop launch that found an instance running: hands the desktop's open events to it
// in batches of documents (or to a newly started instance once it has gone), and returns
// once no event has come for a while.
void relay_open_urls(open_paths::UrlReceiver urls);

// The log of a copy started in the background: $XDG_STATE_HOME/kiv/kiv.log, else
// ~/.local/state/kiv/kiv.log; none without a home folder.
std::optional<std::filesystem::path> background_log_path();

// Starts a copy of this program detached from the terminal (its own session, standard input on
// the null device, output and error on a new background_log_path, the previous run's log kept)
// with the same arguments plus "--foreground"; does not wait.
Status background(const std::vector<std::string>& args);

} // namespace kiv::launch
