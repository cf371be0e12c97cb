/*
 * Runs the real git program for the tests and keeps it apart from the machine's own setup. Before
 * the first test, an environment object points git at empty configuration files and a private HOME
 * through variables that child processes inherit. The git helpers go through git_output, which
 * runs one command in a given directory, and git() adds a check of its exit status. Failures are
 * reported with EXPECT, so they mark the test as failed but the helper still returns.
 */
#include "support/git_repo.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace kiv::test {

namespace {

// Every test process gets empty global and system git configurations and a private HOME, so
// nothing on the machine changes what git does.
class GitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto dir = sys::TempDir::create("kiv-git-test-home-");
        ASSERT_TRUE(dir.has_value());
        home_ = std::make_unique<sys::TempDir>(std::move(*dir));
        fs::path global = home_->path() / "global.gitconfig";
        fs::path system = home_->path() / "system.gitconfig";
        write_file(global, "");
        write_file(system, "");
        ::setenv("GIT_CONFIG_GLOBAL", global.c_str(), 1);
        ::setenv("GIT_CONFIG_SYSTEM", system.c_str(), 1);
        ::setenv("HOME", home_->path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        // Git sets some of these for its hooks. Tests started from a hook would inherit GIT_DIR,
        // and their commands would then work on the outer repository instead of the scratch one.
        for (const char* name :
             {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_SSH", "GIT_SSH_COMMAND",
              "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GH_HOST", "GH_REPO"})
            ::unsetenv(name);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<sys::TempDir> home_;
};

// The call runs during static initialization, before the tests start. Googletest owns the object
// from then on and deletes it.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new GitEnvironment);

} // namespace

Scratch::Scratch() : dir_(std::move(*sys::TempDir::create("kiv-git-test-"))) {}

sys::Output git_output(const fs::path& dir, std::vector<std::string> args) {
    sys::Command cmd("git");
    cmd.cwd = dir;
    cmd.args = std::move(args);
    // Only a command that could not be run counts as a failure here, and it gives an empty Output.
    // A non-zero exit is left to the caller.
    auto out = sys::run(cmd);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
    return out ? *out : sys::Output{};
}

std::string git(const fs::path& dir, std::vector<std::string> args) {
    // Joined before the arguments are moved away, because the failure message needs them.
    std::string joined;
    for (const auto& a : args)
        joined += " " + a;
    sys::Output out = git_output(dir, std::move(args));
    EXPECT_TRUE(out.status.success()) << "git" << joined << ": " << out.stderr_bytes;
    return out.stdout_bytes;
}

fs::path init_repo(const fs::path& dir, std::vector<std::string> init_args) {
    fs::create_directories(dir);
    std::vector<std::string> args = {"init", "-q", "-b", "main"};
    args.insert(args.end(), init_args.begin(), init_args.end());
    git(dir, args);
    git(dir, {"config", "user.name", "Test User"});
    git(dir, {"config", "user.email", "test@example.invalid"});
    git(dir, {"config", "commit.gpgsign", "false"});
    // Resolves links, so the path can be compared with others even where the temporary directory
    // is reached through one.
    return fs::canonical(dir);
}

void write_file(const fs::path& path, std::string_view text) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_script(const fs::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\n" + std::string(body));
    ::chmod(path.c_str(), 0755);
}

void commit_all(const fs::path& repo, const std::string& message) {
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", message});
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied at once, since setenv may invalidate the pointer. old_ stays empty if the variable
    // was unset, which tells the destructor to unset it again.
    if (const char* old = std::getenv(name))
        old_ = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace kiv::test
