// Temporary repositories driven by the real git, isolated from the machine's configuration.
#pragma once

#include "sys/files.h"
#include "sys/process.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace kiv::test {

namespace fs = std::filesystem;

// A temporary directory holding one or more repositories; removed at the end of the test.
class Scratch {
public:
    Scratch();
    const fs::path& path() const { return dir_.path(); }

private:
    sys::TempDir dir_;
};

// Runs git in `dir` and returns its stdout; fails the test when git fails.
std::string git(const fs::path& dir, std::vector<std::string> args);
// Runs git in `dir`, returning the whole output without judging the status.
sys::Output git_output(const fs::path& dir, std::vector<std::string> args);
// `git init` in `dir` (created) with a test identity; extra init arguments may be given.
fs::path init_repo(const fs::path& dir, std::vector<std::string> init_args = {});
// Writes `text` to `path` (parents created).
void write_file(const fs::path& path, std::string_view text);
// Reads a whole file.
std::string read_file(const fs::path& path);
// Writes an executable shell script.
void write_script(const fs::path& path, std::string_view body);
// git add -A and commit with `message`.
void commit_all(const fs::path& repo, const std::string& message);

// Sets an environment variable for the scope of one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace kiv::test
