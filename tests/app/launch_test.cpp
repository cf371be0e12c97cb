/*
 * Calls the building blocks of a launch directly: sorting the arguments, choosing the request to
 * open, parsing numbers, settings and workloads, and starting a detached copy. Most tests pass
 * literal input and compare the returned value or the error text. The two Background tests work as
 * a pair: the second starts this test binary again, filtered to the first, and hands it a report
 * path in KIV_BACKGROUND_PROBE. The copy writes what it sees of its own process there, and the
 * waiting test compares it. In an ordinary run that variable is unset and the probe skips itself.
 */
#include "app/launch.h"
#include "instrument/benchmark.h"
#include "instrument/workload.h"
#include "sys/environment.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kiv {
namespace {

using Args = std::vector<std::string>;
using Paths = std::vector<std::filesystem::path>;

TEST(CommandLine, positional_paths_are_the_arguments_without_a_double_hyphen) {
    Args args = {
        "-", "-x", "--unknown", "a/b", "--restore-update-session", "s.json", "--from-desktop"};
    // "-x" comes through as a path although `check_options` refuses it: this function only sorts,
    // so the check has to be made separately. "--unknown" is dropped, and "s.json" goes with the
    // option before it.
    EXPECT_EQ(launch::positional_paths(args), (Paths{"-", "-x", "a/b"}));
    // The session file belongs to the option: it is never opened as a document.
    EXPECT_EQ(launch::positional_paths(Args{"a", "--restore-update-session"}), (Paths{"a"}));
    EXPECT_EQ(launch::positional_paths(
                  Args{"--restore-update-session", "/r/.kiv-update-session-x", "--foreground"}),
              Paths{});
    // Only the exact spelling counts; the form with "=1" is a different argument.
    EXPECT_TRUE(launch::from_desktop(args));
    EXPECT_FALSE(launch::from_desktop(Args{"--from-desktop=1"}));
}

// "--" ends the options: what follows is a path even when it looks like one, and the options
// before it are still seen.
TEST(CommandLine, a_double_hyphen_ends_the_options) {
    Args args = {"--foreground", "a", "--", "-x", "--help", "--", "--restore-update-session"};
    // Only the first "--" is a separator. The second is itself returned as a path.
    EXPECT_EQ(launch::positional_paths(args),
              (Paths{"a", "-x", "--help", "--", "--restore-update-session"}));
    EXPECT_TRUE(launch::has_option(args, "--foreground"));
    EXPECT_FALSE(launch::has_option(args, "--help"));
    // The option is the last argument here, which would normally be an error for its missing
    // value. After "--" it is a path, so no session is requested.
    EXPECT_EQ(launch::requested_session_path(args).value(), std::nullopt);
    EXPECT_TRUE(launch::check_options(args));
}

TEST(CommandLine, only_known_options_pass) {
    // `refused` is the first unknown option. An option with a value takes the next argument
    // whatever it looks like: "-f" after --launch-from and "--bogus" after
    // --restore-update-session both pass. "---" is neither the separator nor a path.
    const struct {
        Args args;
        const char* refused; // none: accepted
    } cases[] = {
        {{"-", "a", "--foreground", "--from-desktop", "-h", "-V", "--init-config"}, nullptr},
        {{"--handed", "2", "--after-exit", "1", "--lock-fd", "9", "--launch-from", "-f"}, nullptr},
        {{"--restore-update-session", "--bogus"}, nullptr},
        {{"--corvane-visible-tests", "--", "-y"}, nullptr},
        {{"--bogus"}, "--bogus"},
        {{"a", "-x", "--", "-y"}, "-x"},
        {{"--help=1"}, "--help=1"},
        {{"---"}, "---"},
    };
    for (const auto& c : cases) {
        auto checked = launch::check_options(c.args);
        if (!c.refused) {
            EXPECT_TRUE(checked) << checked.error().alternate();
            continue;
        }
        // Has to stop the test here, because a successful result holds no error to read on the
        // next line.
        ASSERT_FALSE(checked) << c.refused;
        EXPECT_EQ(checked.error().alternate(), std::string("unknown option: ") + c.refused);
    }
}

TEST(CommandLine, update_session_path_follows_the_first_option) {
    EXPECT_EQ(launch::requested_session_path(Args{"a"}).value(), std::nullopt);
    // When the option is repeated, the first value wins and "two" is ignored.
    EXPECT_EQ(launch::requested_session_path(
                  Args{"--restore-update-session", "one", "--restore-update-session", "two"})
                  .value(),
              std::filesystem::path("one"));
    auto missing = launch::requested_session_path(Args{"x", "--restore-update-session"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().alternate(), "Missing update session path");
}

TEST(CommandLine, request_kinds) {
    using R = instance::OpenRequest;
    // The number 7 shows up only in the session request. A session also takes precedence over the
    // desktop flag, and the paths are then left out of the request.
    Paths paths = {"/a"};
    EXPECT_EQ(launch::request_for(paths, false, std::nullopt, 7), (R{R::Paths{paths}}));
    EXPECT_EQ(launch::request_for(paths, true, std::nullopt, 7), (R{R::Documents{paths}}));
    EXPECT_EQ(launch::request_for(paths, true, std::filesystem::path("/s"), 7),
              (R{R::RestoreSession{"/s", 7}}));
}

TEST(Numbers, strict_unsigned_decimals) {
    EXPECT_EQ(sys::parse_unsigned("0").value(), 0u);
    EXPECT_EQ(sys::parse_unsigned("+1000").value(), 1000u);
    // The largest 64-bit value. The last bad entry is one more and must be refused, not wrapped
    // around to 0. One leading plus is accepted, whereas spaces, exponents and hexadecimal are
    // not.
    EXPECT_EQ(sys::parse_unsigned("18446744073709551615").value(), 18446744073709551615ull);
    for (const char* bad :
         {"", "+", "++1", "-1", " 1", "1 ", "1e3", "0x10", "18446744073709551616"})
        EXPECT_FALSE(sys::parse_unsigned(bad)) << bad;
}

TEST(BenchmarkSetting, default_value_or_error_with_the_variable_name) {
    testing::ScopedEnv env;
    env.unset("KIV_TEST_SETTING");
    EXPECT_EQ(instrument::benchmark::setting("KIV_TEST_SETTING", 42).value(), 42u);
    env.set("KIV_TEST_SETTING", "+7");
    EXPECT_EQ(instrument::benchmark::setting("KIV_TEST_SETTING", 42).value(), 7u);
    env.set("KIV_TEST_SETTING", "");
    auto empty = instrument::benchmark::setting("KIV_TEST_SETTING", 42);
    ASSERT_FALSE(empty) << "present but empty is not the default";
    EXPECT_EQ(empty.error().message(), "invalid KIV_TEST_SETTING");
    // A lone 0xff byte is not valid UTF-8; it has to give an error and not the default.
    env.set("KIV_TEST_SETTING", "\xff");
    EXPECT_FALSE(instrument::benchmark::setting("KIV_TEST_SETTING", 42));
}

TEST(Workload, reads_objects_and_arrays) {
    // The two literals join into one document. The key "extra" with its nested values is unknown
    // and must be skipped without an error.
    auto object = instrument::diagnostics::parse_workload(
        R"({"schema_version":1,"id":"w","kind":"load-during-input","fixture":"/f",)"
        R"("secondary":"/s","samples":3,"extra":[1,{"a":1}]})");
    ASSERT_TRUE(object) << object.error().alternate();
    EXPECT_EQ(object->kind, instrument::diagnostics::Kind::LoadDuringInput);
    EXPECT_EQ(object->secondary, std::filesystem::path("/s"));
    EXPECT_EQ(object->samples, 3u);

    // The same fields by position: version, id, kind, fixture, secondary, samples. The result must
    // equal that of the object form.
    auto array =
        instrument::diagnostics::parse_workload(R"([1,"w","load-during-input","/f","/s",3])");
    ASSERT_TRUE(array) << array.error().alternate();
    EXPECT_EQ(*array, *object);

    // Version 0, an empty id and no samples get through the parser, so code that uses the result
    // has to check these values itself.
    auto no_secondary = instrument::diagnostics::parse_workload(
        R"({"schema_version":0,"id":"","kind":"edits","fixture":"f","samples":0})");
    ASSERT_TRUE(no_secondary) << "range checks are the caller's";
    EXPECT_EQ(no_secondary->secondary, std::nullopt);

    for (auto kind :
         {instrument::diagnostics::Kind::EmptyLaunch, instrument::diagnostics::Kind::ParseBurst})
        EXPECT_EQ(instrument::diagnostics::kind_from_name(instrument::diagnostics::kind_name(kind)),
                  kind);
}

TEST(Workload, refuses_malformed_files) {
    // Beyond broken syntax, these cover a missing fixture, a repeated key, a kind in the wrong
    // case, and values of the wrong type. 4294967296 is 2^32, one more than an unsigned 32-bit
    // version can hold. The array stops before its sample count.
    const char* bad[] = {
        "",
        "{",
        R"({"schema_version":1,"id":"w","kind":"edits","samples":3})",
        R"({"schema_version":1,"id":"w","id":"v","kind":"edits","fixture":"f","samples":3})",
        R"({"schema_version":-1,"id":"w","kind":"edits","fixture":"f","samples":3})",
        R"({"schema_version":4294967296,"id":"w","kind":"edits","fixture":"f","samples":3})",
        R"({"schema_version":1,"id":"w","kind":"Edits","fixture":"f","samples":3})",
        R"({"schema_version":1,"id":"w","kind":"edits","fixture":"f","secondary":2,"samples":3})",
        R"({"schema_version":1,"id":"w","kind":"edits","fixture":"f","samples":1.5})",
        R"([1,"w","edits","f",null])",
        R"("workload")",
    };
    for (const char* text : bad)
        EXPECT_FALSE(instrument::diagnostics::parse_workload(text)) << text;
}

// Runs inside the copy that launch::background starts (this test binary again): reports
// how it was started.
TEST(Background, child_probe) {
    const char* probe = std::getenv("KIV_BACKGROUND_PROBE");
    if (!probe)
        GTEST_SKIP() << "only runs as the started copy";
    // Linux ends each argument in this file with a NUL byte, so the check below for "--foreground"
    // plus NUL at the end matches the last argument.
    std::string cmdline = testing::read_text("/proc/self/cmdline");
    struct stat in {
    }, null{}, err{}, log{};
    ::fstat(0, &in);
    ::stat("/dev/null", &null);
    ::fstat(2, &err);
    ::stat((std::string(std::getenv("XDG_STATE_HOME")) + "/kiv/kiv.log").c_str(), &log);
    // Written under another name and renamed when complete. The other test waits for the final
    // name to exist and could otherwise read half a report.
    std::ofstream out(std::string(probe) + ".tmp");
    // A process that leads its own session is detached from the starting terminal. Device numbers
    // identify /dev/null, and inode plus device show that standard error and the log are the same
    // file.
    out << "leader=" << (::getsid(0) == ::getpid()) << "\n"
        << "launcher=" << (std::getenv("KIV_LAUNCHER") != nullptr) << "\n"
        << "foreground=" << cmdline.ends_with(std::string("--foreground") + '\0') << "\n"
        << "null-stdin=" << (in.st_rdev == null.st_rdev) << "\n"
        << "stderr-is-the-log=" << (err.st_ino == log.st_ino && err.st_dev == log.st_dev) << "\n";
    // Closing flushes the buffer, so it must come before the rename.
    out.close();
    std::filesystem::rename(std::string(probe) + ".tmp", probe);
}

TEST(Background, starts_a_detached_copy_with_foreground_appended) {
    testing::TempDir dir;
    auto probe = dir / "probe";
    testing::ScopedEnv env;
    env.set("KIV_BACKGROUND_PROBE", probe.string());
    // Set on purpose: the report must say launcher=0, so the start has to remove it for the copy.
    env.set("KIV_LAUNCHER", "1");
    // The log of the run before is kept beside the new one.
    env.set("XDG_STATE_HOME", (dir / "state").string());
    std::filesystem::create_directories(dir / "state/kiv");
    testing::write_text(dir / "state/kiv/kiv.log", "the run before\n");
    auto started = launch::background({"--gtest_filter=Background.child_probe"});
    ASSERT_TRUE(started) << started.error().alternate();
    // Waits up to 10 seconds, 200 times 50 ms. If no report appears, the comparison below fails.
    for (int i = 0; i < 200 && !std::filesystem::exists(probe); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing::read_text(probe), "leader=1\nlauncher=0\nforeground=1\nnull-stdin=1\n"
                                         "stderr-is-the-log=1\n");
    EXPECT_EQ(testing::read_text(dir / "state/kiv/kiv.log.old"), "the run before\n");
    // Exactly read and write for the owner, with no access for group or others.
    EXPECT_EQ(std::filesystem::status(dir / "state/kiv/kiv.log").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace kiv
