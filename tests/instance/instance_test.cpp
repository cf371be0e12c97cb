/*
 * Calls the free functions behind launching Kiv directly and compares their results, error
 * messages and traces on disk: options taken from an argument list, private directories, launches
 * as JSON, launch files and the lock file's reservation time. These tests set up no primary, so
 * each works on plain values or below its own TempDir. Environment and working directory belong to
 * the whole process: tests change the first through ScopedEnv and put the second back by hand.
 * Messages are compared literally, so rewording an error in the library means changing it here as
 * well.
 */
#include "instance/instance.h"
#include "recovery/recovery.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kiv::instance {
namespace {

using Args = std::vector<std::string>;
using testing::ScopedEnv;
using testing::TempDir;

// The argument list is edited in place: a valid option is removed together with its value, while a
// refused one stays where it was. One call takes the first occurrence only, so the second row
// returns 7 and leaves the pair with 8 behind.
TEST(TakeOptions, numbers_are_taken_with_their_option_and_anything_else_stays) {
    struct Case {
        Args args;
        std::optional<std::uint64_t> handed;
        Args left;
    };
    // The last value that fits 64 bits, 18446744073709551615, is taken, and the number one above
    // it stays in the list. A plus sign is accepted only in front of digits; a minus, a leading
    // space or the joined `--handed=3` form is not a match.
    const Case cases[] = {
        {{"a", "--handed", "+5", "b"}, 5, {"a", "b"}},
        {{"--handed", "7", "--handed", "8"}, 7, {"--handed", "8"}},
        {{"--handed", "five"}, std::nullopt, {"--handed", "five"}},
        {{"--handed", "-1"}, std::nullopt, {"--handed", "-1"}},
        {{"--handed", "+"}, std::nullopt, {"--handed", "+"}},
        {{"--handed", " 5"}, std::nullopt, {"--handed", " 5"}},
        {{"--handed", "18446744073709551616"}, std::nullopt, {"--handed", "18446744073709551616"}},
        {{"--handed", "18446744073709551615"}, 18446744073709551615ull, {}},
        {{"x", "--handed"}, std::nullopt, {"x", "--handed"}},
        {{"--handed=3"}, std::nullopt, {"--handed=3"}},
    };
    for (const auto& c : cases) {
        Args args = c.args;
        EXPECT_EQ(take_handed(args), c.handed) << c.args.size();
        EXPECT_EQ(args, c.left);
    }

    // 4294967296 is 2^32, one more than 32 bits hold. The search ends at this first pair, so the
    // valid 12 after it is not used and all four strings remain.
    Args pid = {"--after-exit", "4294967296", "--after-exit", "12"};
    EXPECT_EQ(take_after_exit(pid), std::nullopt) << "u32 overflow";
    EXPECT_EQ(pid.size(), 4u);
    Args ok_pid = {"p", "--after-exit", "+812"};
    EXPECT_EQ(take_after_exit(ok_pid), 812u);
    EXPECT_EQ(ok_pid, Args{"p"});
}

TEST(TakeOptions, lock_fd_accepts_only_open_descriptors_above_stdio) {
    int fd = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 would be refused as standard streams, so the test needs a descriptor from 3
    // up. Clearing its flags next makes it look like one inherited across exec and lets the
    // FD_CLOEXEC check below prove something.
    ASSERT_GE(fd, 3);
    ::fcntl(fd, F_SETFD, 0);
    Args args = {"--lock-fd", std::to_string(fd), "path"};
    kiv::sys::Fd taken = take_lock_fd(args);
    EXPECT_EQ(taken.get(), fd);
    EXPECT_EQ(args, Args{"path"});
    // An inherited descriptor arrives without close-on-exec. Setting the flag again keeps programs
    // started later from holding the lock by accident.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // The taken descriptor owns the lock: letting it go closes it.
    taken.reset();
    // fcntl gives -1 for a number that is not open. Nothing may open a file between the reset and
    // this line, or the number could be in use again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    // `fd` was closed above, so its number now stands for a closed descriptor, as 999 is expected
    // to. The values from -3 to 2 are refused by range alone.
    for (const std::string& value : Args{"-3", "0", "1", "2", std::to_string(fd), "+999"}) {
        Args refused = {"--lock-fd", value};
        EXPECT_FALSE(take_lock_fd(refused)) << value;
        EXPECT_TRUE(refused.empty()) << "a number is taken out even when refused: " << value;
    }
    // Standard streams are left open and untouched.
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
    // Refusing 2 must also leave its flags alone: with close-on-exec set, programs started from
    // here would lose their standard error.
    EXPECT_FALSE(::fcntl(2, F_GETFD) & FD_CLOEXEC);

    // A word is not a number, so unlike the refused numbers above both strings stay in the list.
    Args word = {"--lock-fd", "three"};
    EXPECT_FALSE(take_lock_fd(word));
    EXPECT_EQ(word.size(), 2u);
}

// A missing directory is created with mode 0700. One that exists is only inspected: it passes if
// it is a real directory closed to others, and otherwise gives an error without being changed.
TEST(PrivateDir, creates_private_and_refuses_without_repairing) {
    TempDir temp;
    auto made = temp / "made";
    ASSERT_TRUE(private_dir(made));
    struct stat info {};
    ::stat(made.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(private_dir(made)) << "already existing is fine";

    // mkdir's mode is reduced by the umask, so a separate chmod is needed to get exactly 0750.
    // Access for the group alone is then enough for a refusal.
    auto open = temp / "open";
    ::mkdir(open.c_str(), 0700);
    ::chmod(open.c_str(), 0750);
    auto refused = private_dir(open);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Kiv runtime directory must be private to the current user");
    ::stat(open.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0750u) << "never repaired";

    // The target passed private_dir a moment ago, so this refusal can only come from the path
    // being a link; the link itself is examined, not what it leads to.
    auto link = temp / "link";
    std::filesystem::create_symlink(made, link);
    EXPECT_EQ(private_dir(link).error().message(), "Invalid Kiv runtime directory");
    testing::write_text(temp / "file", "");
    EXPECT_EQ(private_dir(temp / "file").error().message(), "Invalid Kiv runtime directory");
}

TEST(Spelled, equal_paths_spell_the_same_and_missing_ones_are_created) {
    TempDir temp;
    // The temporary directory may itself be reached through a link, so the expected paths are
    // built on its resolved spelling and not on temp.path().
    auto real = spelled(temp.path()).value();
    std::filesystem::create_directories(temp / "a/c");
    std::filesystem::create_symlink(temp / "a/c", temp / "link");

    // `a/b` was not created by this test, yet the result is still `a/c`. Dots, links and relative
    // names all have to end in one spelling, since the runtime directory's name depends on it.
    EXPECT_EQ(spelled(temp / "a/b/../c").value(), real / "a/c");
    EXPECT_EQ(spelled(temp / "./a/./c").value(), real / "a/c");
    EXPECT_EQ(spelled(temp / "link").value(), real / "a/c");

    // The working directory is remembered and put back right after the one check that needs it;
    // later tests in this process would otherwise start elsewhere.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    EXPECT_EQ(spelled("a/c").value(), real / "a/c");
    std::filesystem::current_path(cwd);

    EXPECT_EQ(spelled(temp / "new/deep").value(), real / "new/deep");
    EXPECT_TRUE(std::filesystem::is_directory(temp / "new/deep"));
}

// The runtime directory is a child of the base whose name is 16 lowercase hex digits worked out
// from the config and recovery directories. Equal pairs have to lead to the same name, or two
// starts of Kiv would not find each other.
TEST(RuntimeDir, keyed_by_the_two_directories_below_a_private_base) {
    TempDir home;
    auto base = home / ".kiv-runtime";
    auto first = runtime_dir_for(base, home / "config", home / "recovery");
    ASSERT_TRUE(first) << first.error().alternate();
    EXPECT_EQ(first->parent_path(), base);
    EXPECT_EQ(first->filename().string().size(), 16u);
    EXPECT_EQ(first->filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(home / "config")) << "created to learn its spelling";

    // `x/../config` is respelled as `config` before the name is worked out, so it gives the same
    // directory as the first call.
    EXPECT_EQ(runtime_dir_for(base, home / "x/../config", home / "recovery").value(), *first);
    // Changing either of the two directories alone gives a different name, which keeps instances
    // with different settings or recovery data apart.
    EXPECT_NE(runtime_dir_for(base, home / "other", home / "recovery").value(), *first);
    EXPECT_NE(runtime_dir_for(base, home / "config", home / "other").value(), *first);
}

TEST(RuntimeDir, refuses_a_linked_or_open_base) {
    TempDir home;
    // The link's target gets mode 0700 so that its permissions cannot be the cause of the refusal;
    // only the link is left as a reason.
    std::filesystem::create_directory(home / "elsewhere");
    ::chmod((home / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(home / "elsewhere", home / ".kiv-runtime");
    auto linked = runtime_dir_for(home / ".kiv-runtime", home / "c", home / "r");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), "Invalid Kiv runtime directory");
}

TEST(RuntimeDir, too_long_for_a_socket) {
    TempDir home;
    // The two parts add 1 + 60 + 1 + 40 = 102 characters to the home path, and `/.kiv-runtime`
    // adds 13 more. That is already 115, while a Linux socket address holds 108 bytes. Two parts
    // are used to keep each name within what a file system allows.
    auto deep = home.path() / std::string(60, 'h') / std::string(40, 'h');
    std::filesystem::create_directories(deep);
    auto result = runtime_dir_for(deep / ".kiv-runtime", home / "c", home / "r");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("Runtime path is too long for a socket: " +
                                                     deep.string()));
}

TEST(RuntimeDir, without_home_uses_a_private_temporary_directory_only) {
    TempDir temp;
    ScopedEnv env;
    env.set("TMPDIR", temp.path().string());
    ::chmod(temp.path().c_str(), 0700);
    // An empty optional stands for a home directory that could not be found. The base then becomes
    // `kiv-runtime` below TMPDIR, which is acceptable only while TMPDIR itself is closed to
    // others.
    auto dir = runtime_dir_for(std::nullopt, temp / "c", temp / "r");
    ASSERT_TRUE(dir) << dir.error().alternate();
    EXPECT_EQ(dir->parent_path(), temp / "kiv-runtime");

    ::chmod(temp.path().c_str(), 0777);
    // Only the mode of TMPDIR has changed since the first call, so the refusal rests on the
    // parent: where everyone may write, others could put their own entry in place of the base.
    auto shared = runtime_dir_for(std::nullopt, temp / "c", temp / "r");
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().message(),
              "Could not find the user home directory, and the runtime directory is shared");
    ::chmod(temp.path().c_str(), 0700);
}

// With XDG_RUNTIME_DIR set, the base is its `kiv` subdirectory and HOME does not come into it. The
// directory is made private first, as the session's own would be.
TEST(RuntimeDir, prefers_the_session_runtime_directory) {
    TempDir session;
    ::chmod(session.path().c_str(), 0700);
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", session.path().string());
    auto dir = runtime_dir(session / "c", session / "r");
    ASSERT_TRUE(dir) << dir.error().alternate();
    EXPECT_EQ(dir->parent_path(), session / "kiv");
}

// The order is KIV_RECOVERY_DIR, then `kiv/recovery` below XDG_STATE_HOME, then the same below
// `.local/state` in HOME. HOME stays set throughout, so each earlier step is shown to win over it.
TEST(RecoveryDir, variable_then_state_home_then_home) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set("KIV_RECOVERY_DIR", "rel/rec");
    EXPECT_EQ(recovery::dir().value(), "rel/rec") << "used as given";
    // Set but empty is an error and does not fall through to HOME; only an unset variable leads on
    // to the next step.
    env.set("KIV_RECOVERY_DIR", "");
    EXPECT_FALSE(recovery::dir()) << "an empty value would mean the working directory";
    env.unset("KIV_RECOVERY_DIR");
    env.set("XDG_STATE_HOME", "/state");
    EXPECT_EQ(recovery::dir().value(), "/state/kiv/recovery");
    // A relative XDG_STATE_HOME is passed over as if it were unset, although a relative
    // KIV_RECOVERY_DIR is used as it stands.
    env.set("XDG_STATE_HOME", "relative");
    EXPECT_EQ(recovery::dir().value(), "/home/u/.local/state/kiv/recovery");
    env.unset("XDG_STATE_HOME");
    EXPECT_EQ(recovery::dir().value(), "/home/u/.local/state/kiv/recovery");
}

using Paths = std::vector<std::filesystem::path>;

OpenRequest paths(Paths list) {
    return OpenRequest::from_paths(std::move(list));
}

// Each row is checked both ways: the request must give exactly this text, and the text must parse
// back to an equal request. Changing a key or an escape therefore shows up even if writer and
// reader change together.
TEST(OpenRequestJson, writes_the_one_key_form_with_minimal_escapes) {
    struct Case {
        OpenRequest request;
        std::string json;
    };
    // The last row covers the escaping: quote and backslash, the five short forms, and \x01 and
    // \x1f as four lowercase hex digits. The slash and the é go through unchanged.
    const Case cases[] = {
        {paths({"/p/a", "/p/b"}), R"({"Paths":["/p/a","/p/b"]})"},
        {OpenRequest::from_documents({"/p/c"}), R"({"Documents":["/p/c"]})"},
        {paths({}), R"({"Paths":[]})"},
        {{OpenRequest::RestoreSession{"/p/s", 7}},
         R"({"RestoreSession":{"path":"/p/s","after":7}})"},
        {{OpenRequest::RestoreSession{"/p/s", std::nullopt}},
         R"({"RestoreSession":{"path":"/p/s","after":null}})"},
        {paths({"/q\"b\\s\b\t\n\f\r\x01\x1f/é"}),
         "{\"Paths\":[\"/q\\\"b\\\\s\\b\\t\\n\\f\\r\\u0001\\u001f/é\"]}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json(c.request).value(), c.json);
        EXPECT_EQ(parse_open_request(c.json).value(), c.request) << c.json;
    }
    // The byte \xff cannot occur in UTF-8. Writing fails instead of putting a substitute in its
    // place, because the altered path would name another file.
    auto invalid = to_json(paths({"/bad\xff"}));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "path contains invalid UTF-8 characters");
}

TEST(OpenRequestJson, reader_refuses_what_is_not_a_launch) {
    EXPECT_EQ(parse_open_request(R"({"RestoreSession":{"path":"/s","x":1}})").value(),
              (OpenRequest{OpenRequest::RestoreSession{"/s", std::nullopt}}))
        << "missing after is null, unknown keys ignored";
    // A repeated key or a second variant is refused as a whole; neither the first nor the last one
    // wins.
    for (const char* bad : {
             R"({"Files":["/a"]})",                             // unknown variant
             R"("Paths")",                                      // a bare variant name
             R"({"RestoreSession":{"after":1}})",               // path required
             R"({"RestoreSession":{"path":"/a","path":"/b"}})", // key twice
             R"({"Paths":["/a"],"Documents":[]})",              // two variants
             R"({"Paths":["/a"]} x)",                           // trailing text
             R"({"Paths":[1]})",
         })
        EXPECT_FALSE(parse_open_request(bad)) << bad;
    // An empty list is valid for this parser. It is handed_launch that turns one down, with "The
    // launch file holds no launch".
    EXPECT_EQ(parse_open_requests("[]").value().size(), 0u);
    EXPECT_EQ(
        parse_open_requests(R"([{"Paths":["/a"]},{"RestoreSession":{"path":"/s","after":812}}])")
            .value()
            .size(),
        2u);
}

TEST(OpenRequestJson, debug_form) {
    EXPECT_EQ(paths({"/a", "/b"}).debug(), R"(Paths(["/a", "/b"]))");
    EXPECT_EQ((OpenRequest{OpenRequest::RestoreSession{"/s", 7}}).debug(),
              R"(RestoreSession { path: "/s", after: Some(7) })");
}

TEST(OpenRequest, absolute_keeps_absolute_paths_byte_for_byte) {
    TempDir temp;
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    auto here = std::filesystem::current_path().string();
    // A path starting with a slash is kept as it is, even `//./`. A relative one is joined to the
    // working directory and loses its `.` parts and doubled slashes: `a/./b//c/` becomes `a/b/c/`
    // below it, trailing slash included. `..` stays, because removing it as text would be wrong
    // after a link.
    auto made = paths({"/x//./y/", "a/./b//c/", "../up", "./"}).absolute().value();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(made, paths({"/x//./y/", here + "/a/b/c/", here + "/../up", here + "/"}));
    // One empty path fails the whole request, even with a usable path beside it.
    auto empty = paths({"/a", ""}).absolute();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "cannot make an empty path absolute");
}

TEST(OpenRequest, batches_send_directories_first_and_stay_below_a_frame) {
    TempDir temp;
    std::filesystem::create_directories(temp / "d1");
    std::filesystem::create_directories(temp / "d2");
    auto file = temp / "f";
    // `f` is not created, so it counts as something other than a directory and moves behind both.
    // Within the directories the given order is kept.
    auto split = paths({file, temp / "d1", temp / "d2"}).batches().value();
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split.front(), paths({temp / "d1", temp / "d2", file}));
    // A request without paths still gives one batch, since starting Kiv with nothing to open is a
    // launch too.
    EXPECT_EQ(paths({}).batches().value(), std::vector<OpenRequest>{paths({})});

    // The encoded size of a path counts its quotes.
    std::string longest = "/" + std::string(1048319 - 3, 'a');
    // `longest` has 1 + 1048316 characters, and its two quotes make 1048319 encoded bytes, which
    // still fits. One more character is an error, because a path cannot be split over batches.
    // With `/b` added, a second batch is needed.
    EXPECT_EQ(paths({longest}).batches().value().size(), 1u);
    auto too_long = paths({longest + "a"}).batches();
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "Path is too long to open");
    auto two = paths({longest, "/b"}).batches().value();
    EXPECT_EQ(two, (std::vector<OpenRequest>{paths({longest}), paths({"/b"})}));

    // A frame made of a full batch is within the limit.
    Request request{Token{255}, two.front(), false, true, 18446744073709551615ull, true};
    // Token{255} sets only the first byte, so fill is needed to give all 32 three digits. Together
    // with the 20-digit time this makes the part around the paths long, which is when a full batch
    // comes closest to the limit.
    request.token.fill(255);
    EXPECT_LE(to_json(request).value().size(), kMaxFrame);
    std::string half(524000, 'h');
    // Each path takes 524002 characters and two quotes. Two of them with a comma come to 1048009
    // bytes and share a batch; the third has to go into a second one.
    auto packed = paths({"/1" + half, "/2" + half, "/3" + half}).batches().value();
    EXPECT_EQ(packed.size(), 2u);
    for (const auto& batch : packed) {
        request.open = batch;
        EXPECT_LE(to_json(request).value().size(), kMaxFrame);
    }
}

TEST(RequestJson, defaults_and_round_trip) {
    Request request;
    request.token.fill(9);
    request.open = paths({"/a"});
    request.within_ms = 2000;
    auto body = to_json(request).value();
    EXPECT_TRUE(body.starts_with(R"({"token":[9,9,)")) << body;
    EXPECT_TRUE(body.ends_with(
        R"(],"open":{"Paths":["/a"]},"last":true,"next":false,"within_ms":2000,"handed":false})"));
    EXPECT_EQ(parse_request(body).value(), request);

    std::string token = "[";
    for (int i = 0; i < 32; ++i)
        token += (i ? ",1" : "1");
    token += "]";
    // The keys come in another order than the writer's, with an unknown one among them, and the
    // request is still read. Only the token and the launch have to be present.
    auto bare =
        parse_request(R"({"open":{"Paths":[]},"token":)" + token + R"(,"extra":0})").value();
    EXPECT_TRUE(bare.last) << "a frame without `last` is the last";
    EXPECT_FALSE(bare.next);
    EXPECT_FALSE(bare.handed);
    EXPECT_EQ(bare.within_ms, std::nullopt);
    // The token must have its full 32 numbers; a short one is an error and is not filled up with
    // zeros.
    EXPECT_FALSE(parse_request(R"({"open":{"Paths":[]},"token":[1,2]})"));
    EXPECT_FALSE(parse_request(R"({"open":{"Paths":[]},"token":)" + token +
                               R"(,"last":true,"last":false})"));
}

TEST(Endpoint, published_privately_and_read_back) {
    TempDir temp;
    auto dir = temp / "run";
    ASSERT_TRUE(private_dir(dir));
    Endpoint endpoint;
    endpoint.token.fill(200);
    endpoint.pid = 4242;
    ASSERT_TRUE(publish(dir, endpoint));
    auto text = testing::read_text(dir / "instance.json");
    EXPECT_TRUE(text.starts_with(R"({"address":"Socket","token":[200,)"));
    EXPECT_TRUE(text.ends_with(R"(200],"pid":4242,"ready":false})"));
    struct stat info {};
    ::stat((dir / "instance.json").c_str(), &info);
    // The file holds the token that requests have to carry, so nobody but the owner may read it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_endpoint(dir).value(), endpoint);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
        << "no temporary file is left";

    // substr takes a length, so the distance between the brackets needs one more to include the
    // closing one.
    std::string token = text.substr(text.find('['), text.find(']') - text.find('[') + 1);
    // The address may be the bare name or an object with that name as its key. A missing pid reads
    // as 0 and a missing `ready` as false, but a missing token or another kind of address is
    // refused.
    auto bare = parse_endpoint(R"({"address":{"Socket":null},"token":)" + token + "}").value();
    EXPECT_EQ(bare.pid, 0u);
    EXPECT_FALSE(bare.ready);
    EXPECT_FALSE(parse_endpoint(R"({"address":"Socket","pid":1})"));
    EXPECT_FALSE(parse_endpoint(R"({"address":"Pipe","token":)" + token + "}"));

    testing::write_text(dir / "instance.json", "{");
    auto unreadable = read_endpoint(dir);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "the lock holder published no endpoint Kiv can read");
    ::chmod(dir.c_str(), 0755);
    EXPECT_FALSE(read_endpoint(dir)) << "an open runtime directory is not used";
}

TEST(HandedLaunch, reads_and_deletes_only_launch_files_of_the_runtime_directory) {
    TempDir temp;
    auto dir = temp / "run";
    ASSERT_TRUE(private_dir(dir));
    auto file = dir / "launch-abc123.json";
    testing::write_text(file, R"([{"Paths":["/a"]},{"Documents":["/b"]}])");
    // The result has two layers: the outer one carries an error, the inner one is empty when the
    // option was not given at all. Both have to be checked before the launches are used.
    auto read = handed_launch({"x", "--launch-from", file.string()}, dir);
    ASSERT_TRUE(read) << read.error().alternate();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(read->value().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(file)) << "deleted once read";
    EXPECT_EQ(handed_launch({"x"}, dir).value(), std::nullopt);

    // The file name is right but the directory is not the runtime directory, whether reached
    // directly or through a link, so both spellings are refused.
    std::filesystem::create_directories(temp / "other");
    testing::write_text(temp / "other/launch-abc123.json", R"([{"Paths":[]}])");
    std::filesystem::create_directory_symlink(temp / "other", temp / "alias");
    std::string many = "[";
    for (int i = 0; i < 129; ++i)
        many += std::string(i ? "," : "") + R"({"Paths":[]})";
    many += "]";
    testing::write_text(dir / "launch-many.json", many);
    testing::write_text(dir / "launch-none.json", "[]");
    testing::write_text(dir / "launch-bad.json", "{}");
    testing::write_text(dir / "launch-x.txt", "[]");
    struct Case {
        Args args;
        std::string message;
    };
    // Place and name are judged before the content: `launch-x.txt` holds the same text as
    // `launch-none.json` but is reported as no launch file. An empty list and text that is not a
    // list share one message. 129 launches are one more than a run of sequences() holds.
    const Case cases[] = {
        {{"--launch-from"}, "Missing launch file"},
        {{"--launch-from", (dir / "launch-x.txt").string()}, "Not a launch file of Kiv's"},
        {{"--launch-from", (temp / "other/launch-abc123.json").string()},
         "Not a launch file of Kiv's"},
        {{"--launch-from", (temp / "alias/launch-abc123.json").string()},
         "Not a launch file of Kiv's"},
        {{"--launch-from", (dir / "launch-none.json").string()}, "The launch file holds no launch"},
        {{"--launch-from", (dir / "launch-bad.json").string()}, "The launch file holds no launch"},
        {{"--launch-from", (dir / "launch-many.json").string()},
         "The launch file holds too many launches"},
        {{"--launch-from", (dir / "launch-gone.json").string()},
         "Could not read the launch " + (dir / "launch-gone.json").string()},
    };
    for (const auto& c : cases) {
        auto refused = handed_launch(c.args, dir);
        ASSERT_FALSE(refused) << c.message;
        EXPECT_EQ(refused.error().message(), c.message);
    }
    // `file` was deleted by the successful read above, yet the message is about the missing
    // runtime directory, so that is checked first.
    EXPECT_EQ(handed_launch({"--launch-from", file.string()}, std::nullopt).error().message(),
              "No runtime directory to read the launch file from");
}

TEST(Sequences, runs_of_at_most_128) {
    std::vector<OpenRequest> launches(300, paths({}));
    // 300 launches split as 128 + 128 + 44. No launches give no runs, not a single empty one.
    auto runs = sequences(launches);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].size(), 128u);
    EXPECT_EQ(runs[1].size(), 128u);
    EXPECT_EQ(runs[2].size(), 44u);
    EXPECT_TRUE(sequences({}).empty());
}

// These are the command-line forms a successor is started with. A session's pid follows
// `--after-exit`, which take_after_exit reads back, and the option is left out when there is no
// pid.
TEST(OwnArguments, of_each_kind_of_launch) {
    EXPECT_EQ(own_arguments(paths({"/a", "/b"})), (Args{"/a", "/b"}));
    EXPECT_EQ(own_arguments(OpenRequest::from_documents({"/c"})), (Args{"--from-desktop", "/c"}));
    EXPECT_EQ(own_arguments({OpenRequest::RestoreSession{"/s", 812}}),
              (Args{"--restore-update-session", "/s", "--after-exit", "812"}));
    EXPECT_EQ(own_arguments({OpenRequest::RestoreSession{"/s", std::nullopt}}),
              (Args{"--restore-update-session", "/s"}));
}

// The reservation is the modification time of `instance.lock`, set into the future. It is made
// only on a lock file that exists, and the returned time is what its maker later needs to clear
// it.
TEST(Reservation, cleared_only_by_the_time_that_set_it) {
    TempDir temp;
    auto dir = temp / "run";
    ASSERT_TRUE(private_dir(dir));
    EXPECT_EQ(refresh_hand_off(dir), std::nullopt) << "no lock file";
    testing::write_text(dir / "instance.lock", "");
    auto first = refresh_hand_off(dir);
    ASSERT_TRUE(first);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    EXPECT_GE(first->tv_sec, now.tv_sec + 21);
    // A later reservation is not cleared with the time of an earlier one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pause above makes this time differ from the first. With equal times the clear below
    // would match, and the test could not tell the two reservations apart.
    auto second = refresh_hand_off(dir);
    clear_hand_off(dir, first);
    struct stat info {};
    ::stat((dir / "instance.lock").c_str(), &info);
    // Nanoseconds are compared as well, since two reservations 20 ms apart usually fall within the
    // same second.
    EXPECT_EQ(info.st_mtim.tv_sec, second->tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, second->tv_nsec);
    clear_hand_off(dir, second);
    ::stat((dir / "instance.lock").c_str(), &info);
    // Clearing with the matching time brings the modification time back from at least 21 seconds
    // ahead to about the present; the extra second allows for the clock moving on.
    EXPECT_LE(info.st_mtim.tv_sec, now.tv_sec + 1);
}

} // namespace
} // namespace kiv::instance
