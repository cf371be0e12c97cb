/*
 * Exercises the helpers a launch relies on: taking internal options out of an argument list,
 * creating and checking private directories, and working out the runtime and recovery directories.
 * The option takers edit the vector they are given, so the cases check both the returned value and
 * the words left behind. The directory cases use real files below a TempDir, since modes and
 * symbolic links decide the outcome. Runtime directory names depend on how paths are spelled,
 * which is why spelling is tested before the naming built on it.
 */
#include "instance.h"
#include "recovery.h"

#include "temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::instance {
namespace {

using Args = std::vector<std::string>;
using testing::ScopedEnv;
using testing::TempDir;

TEST(TakeOptions, numbers_are_taken_with_their_option_and_anything_else_stays) {
    struct Case {
        Args args;
        std::optional<std::uint64_t> handed;
        Args left;
    };
    // A value is digits with an optional plus sign, and it must fit in 64 bits: 2^64 - 1 is taken,
    // 2^64 stays in the list. Only the first pair is consumed, so 7 then 8 returns 7 and leaves
    // the second pair.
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
        // The taker removes words in place, so it gets a copy and must run before the leftovers
        // are compared.
        Args args = c.args;
        EXPECT_EQ(take_handed(args), c.handed) << c.args.size();
        EXPECT_EQ(args, c.left);
    }

    // 4294967296 is 2^32, one more than 32 bits hold. The valid 12 after it is not tried instead,
    // and all four words stay.
    Args pid = {"--after-exit", "4294967296", "--after-exit", "12"};
    EXPECT_EQ(take_after_exit(pid), std::nullopt) << "u32 overflow";
    EXPECT_EQ(pid.size(), 4u);
    Args ok_pid = {"p", "--after-exit", "+812"};
    EXPECT_EQ(take_after_exit(ok_pid), 812u);
    EXPECT_EQ(ok_pid, Args{"p"});
}

TEST(TakeOptions, lock_fd_accepts_only_open_descriptors_above_stdio) {
    int fd = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are refused by the taker, so the success case needs a higher one.
    ASSERT_GE(fd, 3);
    ::fcntl(fd, F_SETFD, 0);
    Args args = {"--lock-fd", std::to_string(fd), "path"};
    EXPECT_EQ(take_lock_fd(args), fd);
    EXPECT_EQ(args, Args{"path"});
    // The flag was cleared above, so finding it set shows that taking the descriptor also keeps it
    // from leaking into programs executed later.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);

    // The number in fd was closed just before, so it now stands for a descriptor that is not open;
    // opening anything in between could reuse it.
    for (const std::string& value : Args{"-3", "0", "1", "2", std::to_string(fd), "+999"}) {
        Args refused = {"--lock-fd", value};
        EXPECT_EQ(take_lock_fd(refused), -1) << value;
        EXPECT_TRUE(refused.empty()) << "a number is taken out even when refused: " << value;
    }
    // Standard streams are left open and untouched.
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
    EXPECT_FALSE(::fcntl(2, F_GETFD) & FD_CLOEXEC);

    // Unlike a refused number, a word that is no number leaves both arguments in place.
    Args word = {"--lock-fd", "three"};
    EXPECT_EQ(take_lock_fd(word), -1);
    EXPECT_EQ(word.size(), 2u);
}

TEST(PrivateDir, creates_private_and_refuses_without_repairing) {
    TempDir temp;
    auto made = temp / "made";
    ASSERT_TRUE(private_dir(made));
    struct stat info {};
    ::stat(made.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(private_dir(made)) << "already existing is fine";

    auto open = temp / "open";
    ::mkdir(open.c_str(), 0700);
    ::chmod(open.c_str(), 0750);
    auto refused = private_dir(open);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Kiv runtime directory must be private to the current user");
    ::stat(open.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0750u) << "never repaired";

    auto link = temp / "link";
    // The link leads to a directory that passed above, so the refusal is down to the link itself.
    std::filesystem::create_symlink(made, link);
    EXPECT_EQ(private_dir(link).error().message(), "Invalid Kiv runtime directory");
    testing::write_text(temp / "file", "");
    EXPECT_EQ(private_dir(temp / "file").error().message(), "Invalid Kiv runtime directory");
}

TEST(Spelled, equal_paths_spell_the_same_and_missing_ones_are_created) {
    TempDir temp;
    // The temporary path may itself run through a link, so expected values start from its resolved
    // spelling.
    auto real = spelled(temp.path()).value();
    std::filesystem::create_directories(temp / "a/c");
    std::filesystem::create_symlink(temp / "a/c", temp / "link");

    // The folder a/b does not exist, yet the parent step after it must still resolve.
    EXPECT_EQ(spelled(temp / "a/b/../c").value(), real / "a/c");
    EXPECT_EQ(spelled(temp / "./a/./c").value(), real / "a/c");
    EXPECT_EQ(spelled(temp / "link").value(), real / "a/c");

    // The working directory belongs to the whole process, so it is put back before the remaining
    // checks.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    EXPECT_EQ(spelled("a/c").value(), real / "a/c");
    std::filesystem::current_path(cwd);

    EXPECT_EQ(spelled(temp / "new/deep").value(), real / "new/deep");
    EXPECT_TRUE(std::filesystem::is_directory(temp / "new/deep"));
}

TEST(RuntimeDir, keyed_by_the_two_directories_below_a_private_base) {
    TempDir home;
    auto base = home / ".kiv-runtime";
    auto first = runtime_dir_for(base, home / "config", home / "recovery");
    ASSERT_TRUE(first) << first.error().alternate();
    EXPECT_EQ(first->parent_path(), base);
    EXPECT_EQ(first->filename().string().size(), 16u);
    EXPECT_EQ(first->filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(home / "config")) << "created to learn its spelling";

    EXPECT_EQ(runtime_dir_for(base, home / "x/../config", home / "recovery").value(), *first);
    // Changing either directory alone must change the name, or two setups would share one runtime
    // directory.
    EXPECT_NE(runtime_dir_for(base, home / "other", home / "recovery").value(), *first);
    EXPECT_NE(runtime_dir_for(base, home / "config", home / "other").value(), *first);
}

TEST(RuntimeDir, refuses_a_linked_or_open_base) {
    TempDir home;
    // The link's target is made private, so its mode cannot be what causes the refusal.
    std::filesystem::create_directory(home / "elsewhere");
    ::chmod((home / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(home / "elsewhere", home / ".kiv-runtime");
    auto linked = runtime_dir_for(home / ".kiv-runtime", home / "c", home / "r");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), "Invalid Kiv runtime directory");
}

TEST(RuntimeDir, too_long_for_a_socket) {
    TempDir home;
    // The two names add 102 characters with their separators and the base adds 13 more, which
    // already exceeds the 108 bytes Linux allows for a socket path.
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
    // No base stands for an unknown home, which makes the temporary directory the fallback.
    auto dir = runtime_dir_for(std::nullopt, temp / "c", temp / "r");
    ASSERT_TRUE(dir) << dir.error().alternate();
    EXPECT_EQ(dir->parent_path(), temp / "kiv-runtime");

    ::chmod(temp.path().c_str(), 0777);
    // The kiv-runtime directory from the first call still exists, but a parent open to everyone is
    // enough to refuse it.
    auto shared = runtime_dir_for(std::nullopt, temp / "c", temp / "r");
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().message(),
              "Could not find the user home directory, and the runtime directory is shared");
    ::chmod(temp.path().c_str(), 0700);
}

TEST(RuntimeDir, prefers_the_session_runtime_directory) {
    TempDir session;
    ::chmod(session.path().c_str(), 0700);
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", session.path().string());
    auto dir = runtime_dir(session / "c", session / "r");
    ASSERT_TRUE(dir) << dir.error().alternate();
    EXPECT_EQ(dir->parent_path(), session / "kiv");
}

TEST(RecoveryDir, variable_then_state_home_then_home) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set("KIV_RECOVERY_DIR", "rel/rec");
    EXPECT_EQ(recovery::dir().value(), "rel/rec") << "used as given";
    // Set but empty is an error; it does not fall through to the state directory as an unset
    // variable does.
    env.set("KIV_RECOVERY_DIR", "");
    EXPECT_FALSE(recovery::dir()) << "an empty value would mean the working directory";
    env.unset("KIV_RECOVERY_DIR");
    env.set("XDG_STATE_HOME", "/state");
    EXPECT_EQ(recovery::dir().value(), "/state/kiv/recovery");
    // A relative state directory is ignored, giving the same result as leaving it unset.
    env.set("XDG_STATE_HOME", "relative");
    EXPECT_EQ(recovery::dir().value(), "/home/u/.local/state/kiv/recovery");
    env.unset("XDG_STATE_HOME");
    EXPECT_EQ(recovery::dir().value(), "/home/u/.local/state/kiv/recovery");
}

} // namespace
} // namespace kiv::instance
