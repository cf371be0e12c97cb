/*
 * Reads the command line, checks the settings of the test and measurement modes, and passes work
 * to other copies of the program. The parsing functions each scan the same argument list on their
 * own and share the rule that "--" ends the options. Their results feed request_for, which builds
 * the request for an instance, and test_modes, which validates environment variables before a mode
 * may run. Problems in those checks come back as error results instead of being printed. The last
 * functions deal with processes: one forwards desktop open events in batches, the other starts a
 * detached copy.
 */
#include "app/launch.h"

#include "config/config.h"
#include "recovery/recovery.h"
#include "sys/environment.h"
#include "sys/files.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/process.h"
#include "update/build_settings.h"
#include "update/session_file.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace kiv::launch {
namespace {

// The text must keep its "{config}" slot: usage_text looks it up without checking the result, and
// replacing at a position that was not found throws.
constexpr std::string_view kUsage =
    "kiv [paths...]\n"
    "\n"
    "  A directory opens as the project and files open as tabs. Without paths the\n"
    "  window starts with no folder. Reuses a running Kiv and returns to the shell.\n"
    "\n"
    "  --foreground                  keep the editor attached to the terminal\n"
    "  --init-config                 write {config}/config.toml with documented defaults\n"
    "  --corvane-visible-tests   show native Corvane cases in an isolated window\n"
    "  --version                     print the version\n";

constexpr std::string_view kEndOfOptions = "--";

bool has(const std::vector<std::string>& args, std::string_view option) {
    return has_option(args, option);
}

// The options of the command line, the hidden ones of the program's own launches included,
// and whether each takes the next argument as its value.
struct KnownOption {
    std::string_view name;
    // Tells check_options to step over the next argument, so that a value beginning with "-" is
    // not refused as an unknown option.
    bool takes_value;
};
// An option missing from this table is refused by check_options, so a new one has to be added here
// as well as where it is read. Names are compared whole: "--after-exit 5" is accepted,
// "--after-exit=5" is not.
constexpr KnownOption kOptions[] = {
    {"-h", false},
    {"--help", false},
    {"-V", false},
    {"--version", false},
    {"--init-config", false},
    {"--foreground", false},
    {"--from-desktop", false},
    {"--corvane-visible-tests", false},
    {"--restore-update-session", true},
    {"--check-release", true},
    {"--after-exit", true},
    {"--handed", true},
    {"--lock-fd", true},
    {"--launch-from", true},
};

// Both directories must be named in the environment, so a test run does not start on the default
// configuration and recovery folders.
Result<VisibleTests> visible_tests(const std::vector<std::filesystem::path>& paths) {
    if (!paths.empty())
        return fail("visible Corvane tests do not accept paths");
    if (!sys::env_present("KIV_CONFIG_DIR"))
        return fail("visible tests require an isolated KIV_CONFIG_DIR");
    if (!sys::env_present("KIV_RECOVERY_DIR"))
        return fail("visible tests require an isolated KIV_RECOVERY_DIR");
    auto result = sys::env_var("KIV_CORVANE_VISIBLE_RESULT");
    if (!result)
        return fail("visible tests require KIV_CORVANE_VISIBLE_RESULT");
    VisibleTests tests;
    tests.result = std::move(*result);
    // The hold is optional and stays 0 when the variable is absent. The limit is inclusive: 1000
    // passes, 1001 is refused.
    if (auto hold = sys::env_text("KIV_CORVANE_VISIBLE_HOLD_MS")) {
        tests.hold_ms = TRY(sys::parse_unsigned(*hold));
        if (tests.hold_ms > 1000)
            return fail("visible test hold must be at most 1000 ms");
    }
    tests.quit = sys::env_present("KIV_CORVANE_VISIBLE_QUIT");
    return tests;
}

Result<instrument::benchmark::Settings>
benchmark_settings(const std::vector<std::filesystem::path>& paths) {
    if (sys::env_present("KIV_AUTOTEST"))
        return fail("benchmark and autotest cannot run together");
    if (!sys::env_present("KIV_CONFIG_DIR"))
        return fail("benchmark requires an isolated KIV_CONFIG_DIR");
    if (!sys::env_present("KIV_RECOVERY_DIR"))
        return fail("benchmark requires an isolated KIV_RECOVERY_DIR");
    instrument::benchmark::Settings settings;
    settings.output = sys::env_var("KIV_BENCHMARK_OUTPUT").value_or("");
    settings.samples = TRY(instrument::benchmark::setting("KIV_BENCHMARK_SAMPLES", 100));
    settings.idle_ms = TRY(instrument::benchmark::setting("KIV_BENCHMARK_IDLE_MS", 5000));
    if (settings.samples < 1 || settings.samples > 1000)
        return fail("benchmark samples must be between 1 and 1000");
    if (settings.idle_ms < 1 || settings.idle_ms > 60000)
        return fail("benchmark idle time must be between 1 and 60000 ms");
    // The size test comes first because front() must not be called on an empty list.
    if (paths.size() != 1 || !sys::is_regular_file(paths.front()))
        return fail("benchmark requires exactly one fixture file");
    return settings;
}

// Diagnostics exclude the benchmark, so a launch with both output variables set is refused:
// test_modes accepts the benchmark settings first, then gets the error from here.
Result<instrument::diagnostics::Config> diagnostics_config() {
    if (sys::env_present("KIV_BENCHMARK_OUTPUT"))
        return fail("diagnostics and release benchmarks cannot run together");
    if (sys::env_present("KIV_AUTOTEST"))
        return fail("diagnostics and autotest cannot run together");
    if (!sys::env_present("KIV_CONFIG_DIR") || !sys::env_present("KIV_RECOVERY_DIR"))
        return fail("diagnostics require isolated config and recovery directories");
    auto workload_path = sys::env_var("KIV_DIAGNOSTICS_WORKLOAD");
    if (!workload_path)
        return fail("missing diagnostics workload");
    std::string text = TRY(sys::read_file(*workload_path, sys::ANY_FILE)).bytes;
    // The context adds the workload's path to a parse error, so the message tells which file was
    // at fault.
    auto workload = TRY(instrument::diagnostics::parse_workload(text).context(*workload_path));
    // Only schema version 1 with a non-empty id is accepted; the sample count is checked after
    // that, with 1 and 1000 both allowed.
    if (workload.schema_version != 1 || workload.id.empty())
        return fail("unsupported diagnostics workload");
    if (workload.samples < 1 || workload.samples > 1000)
        return fail("diagnostics samples must be between 1 and 1000");
    return instrument::diagnostics::Config{sys::env_var("KIV_DIAGNOSTICS_OUTPUT").value_or(""),
                                           std::move(workload)};
}

} // namespace

std::string usage_text() {
    // The folder --init-config writes to.
    std::string folder = Config::dir_as_written();
    std::string usage(kUsage);
    constexpr std::string_view slot = "{config}";
    usage.replace(usage.find(slot), slot.size(), folder);
    return usage;
}

std::string_view version_line() {
    // Static because the function returns a view: the string is built on the first call and has to
    // outlive every caller's use of it.
    static const std::string line = "Kiv " + std::string(build::VERSION) + "\n";
    return line;
}

bool has_option(const std::vector<std::string>& args, std::string_view option) {
    // Without a "--" the search covers the whole list. With one, {"--", "--version"} does not
    // count as giving "--version", because that argument is a path.
    auto end = std::find(args.begin(), args.end(), kEndOfOptions);
    return std::find(args.begin(), end, option) != end;
}

Status check_options(const std::vector<std::string>& args) {
    for (auto arg = args.begin(); arg != args.end() && *arg != kEndOfOptions; ++arg) {
        if (!arg->starts_with("-") || *arg == "-")
            continue;
        auto known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const KnownOption& o) { return o.name == *arg; });
        if (known == std::end(kOptions))
            return fail("unknown option: " + *arg);
        // Given "--lock-fd -1", the "-1" is skipped here and never looked up. An option at the
        // very end has no value to skip, and the test keeps the iterator from running past the
        // end; the missing value is not reported here.
        if (known->takes_value && arg + 1 != args.end())
            ++arg;
    }
    return ok();
}

std::vector<std::filesystem::path> positional_paths(const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> paths;
    for (auto arg = args.begin(); arg != args.end(); ++arg) {
        if (*arg == kEndOfOptions) {
            // Everything after the "--" is taken as it stands, so "-- --version" yields a path
            // named "--version".
            paths.insert(paths.end(), arg + 1, args.end());
            break;
        }
        // A session file is the program's own state, never a document to open beside it.
        if (*arg == updater::session::RESTORE_OPTION) {
            if (arg + 1 != args.end())
                ++arg;
            continue;
        }
        if (!arg->starts_with("--"))
            paths.emplace_back(*arg);
    }
    return paths;
}

bool from_desktop(const std::vector<std::string>& args) {
    return has(args, "--from-desktop");
}

Result<std::optional<std::filesystem::path>>
requested_session_path(const std::vector<std::string>& args) {
    auto end = std::find(args.begin(), args.end(), kEndOfOptions);
    auto found = std::find(args.begin(), end, updater::session::RESTORE_OPTION);
    // The absence of the option is a success holding no path, which callers must tell apart from
    // the error below.
    if (found == end)
        return std::optional<std::filesystem::path>();
    if (found + 1 == args.end())
        return fail("Missing update session path");
    return std::optional<std::filesystem::path>(*(found + 1));
}

// Has to agree with the triggers in test_modes, so a new mode needs an entry in both. KIV_AUTOTEST
// counts here although TestModes has no member for it.
bool test_mode(const std::vector<std::string>& args) {
    return has(args, "--corvane-visible-tests") || sys::env_present("KIV_AUTOTEST") ||
           sys::env_present("KIV_BENCHMARK_OUTPUT") || sys::env_present("KIV_DIAGNOSTICS_OUTPUT");
}

// The session takes precedence: when one is given, the paths and the desktop flag are ignored. The
// value of after is used only in that case and is dropped for the other two kinds of request.
instance::OpenRequest request_for(const std::vector<std::filesystem::path>& paths, bool desktop,
                                  const std::optional<std::filesystem::path>& session,
                                  std::optional<std::uint32_t> after) {
    if (session)
        return {instance::OpenRequest::RestoreSession{*session, after}};
    if (desktop)
        return {instance::OpenRequest::Documents{paths}};
    return {instance::OpenRequest::Paths{paths}};
}

// Visible tests return early, so the benchmark and diagnostics variables are not even looked at
// beside them. The fixture check at the end uses the first path, which relies on
// benchmark_settings having insisted on exactly one.
Result<TestModes> test_modes(const std::vector<std::string>& args,
                             const std::vector<std::filesystem::path>& paths) {
    TestModes modes;
    if (has(args, "--corvane-visible-tests")) {
        modes.visible_tests = TRY(visible_tests(paths));
        return modes;
    }
    if (sys::env_present("KIV_BENCHMARK_OUTPUT"))
        modes.benchmark = TRY(benchmark_settings(paths));
    if (sys::env_present("KIV_DIAGNOSTICS_OUTPUT"))
        modes.diagnostics = TRY(diagnostics_config());
    // The fixture's content last, once the settings themselves are known to be sound.
    if (modes.benchmark)
        TRY(instrument::benchmark::check_fixture(paths.front()));
    return modes;
}

Result<std::filesystem::path> resolve_runtime_dir() {
    auto config_dir = TRY(Config::dir());
    auto recovery_dir = TRY(recovery::dir());
    return instance::runtime_dir(config_dir, recovery_dir);
}

void relay_open_urls(open_paths::UrlReceiver urls) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    // The first event gets 2 s to arrive; after that, each wait lasts 300 ms. With events at 0.5 s
    // and 0.6 s, both join one batch, which is sent at about 0.9 s once nothing more has come.
    Clock::duration wait = 2s;
    std::vector<std::filesystem::path> batch;
    while (true) {
        std::optional<std::vector<std::string>> event;
        auto woke = urls.recv_for(wait, event);
        wait = 300ms;
        if (woke == open_paths::UrlChannel::Wait::Item) {
            auto paths = open_paths::paths_from_urls(*event);
            batch.insert(batch.end(), paths.begin(), paths.end());
            continue;
        }
        // A wait that brought no event and left nothing collected ends the relay. After a batch
        // has been handled, one more quiet 300 ms leads here.
        if (batch.empty())
            return;
        auto request = instance::OpenRequest::from_documents(batch);
        // Resolves the runtime directory anew on every attempt, so a failure to resolve it is
        // retried like a failure to connect.
        auto connect = [&]() -> Result<instance::Connection> {
            auto dir = TRY(resolve_runtime_dir());
            return instance::connect_with(dir, request, false, {}, 0, false, {});
        };
        auto outcome = connect();
        auto deadline = Clock::now() + 180s;
        // Only errors are retried, every 100 ms, for up to 180 s counted from the end of the first
        // attempt. A successful result of any kind leaves the loop at once, including one that did
        // not forward the request.
        while (!outcome && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            outcome = connect();
        }
        if (!outcome || outcome->kind != instance::Connection::Kind::Forwarded) {
            // A primary cannot come of a probe; whatever it holds is dropped here.
            bool taken = false;
            // If the directory cannot be resolved, taken stays false and the message below is
            // printed.
            if (auto dir = resolve_runtime_dir())
                taken = instance::start_with(*dir, request);
            if (!taken) {
                // The wording follows the last connection attempt: a result means an answer came
                // back but the request was not forwarded, otherwise the error's own text is shown.
                std::string line = outcome ? "Kiv is no longer running; open the document again"
                                           : "Could not open Kiv: " + outcome.error().alternate();
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
        // Cleared whatever the outcome, so documents that could not be handed over are reported
        // once and not sent again with the next batch.
        batch.clear();
    }
}

std::optional<std::filesystem::path> background_log_path() {
    if (auto state = sys::xdg_dir("XDG_STATE_HOME"))
        return *state / "kiv" / "kiv.log";
    if (auto home = sys::home_dir())
        return *home / ".local" / "state" / "kiv" / "kiv.log";
    return std::nullopt;
}

Status background(const std::vector<std::string>& args) {
    auto executable = sys::executable_path();
    if (!executable)
        return fail(Error("the path of the running program: " + executable.error().message()));

    // The option goes before a "--", after which it would be a path.
    std::vector<std::string> child_args = args;
    // When there is no "--", the search returns the end and the option is appended. {"a.txt",
    // "--", "-b"} becomes {"a.txt", "--foreground", "--", "-b"}.
    child_args.insert(std::find(child_args.begin(), child_args.end(), kEndOfOptions),
                      "--foreground");
    // The copy is a session of its own: it leaves the terminal and survives it.
    constexpr std::string_view unset[] = {"KIV_LAUNCHER"};
    // Without a terminal, what the copy reports goes to its log; a log that cannot be opened
    // costs only the messages.
    sys::Fd log;
    // The opened log is moved into the outer variable so that its descriptor is still held when
    // spawn_detached receives the number. If there is no path or the opening fails, -1 is passed
    // instead.
    if (auto path = background_log_path())
        if (auto opened = sys::open_run_log(*path))
            log = std::move(*opened);
    // A failed start is returned to the caller, while success says only that the copy was started,
    // since nothing here waits for it.
    TRY(sys::spawn_detached(*executable, child_args, -1, unset, log ? log.get() : -1));
    return ok();
}

} // namespace kiv::launch
