// The staged and unstaged changes of a repository with the exact patch bytes git printed, and
// the identity that later actions check against.
#pragma once

#include "base/result.h"
#include "git/diff.h"
#include "sys/process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::git::staging {

namespace fs = std::filesystem;

// One changed file.
struct File {
    diff::FileDiff diff;
    std::string patch;
    std::vector<diff::ByteRange> hunk_ranges;
    std::size_t header_len = 0;
    bool submodule = false;
    bool submodule_unchanged = false;

    // Builds a file from its section of git's output; `path` is the NUL-separated record's path,
    // and `from` the old path of a rename or copy.
    static Result<File> parse(std::string_view path, std::string patch, bool submodule,
                              bool submodule_unchanged,
                              std::optional<std::string_view> from = std::nullopt);
    // The SHA-256 of `patch` as 64 lowercase hexadecimal digits.
    std::string review_key() const;
};

// What must not change under an action: the index tree, HEAD and the branch.
struct Identity {
    std::string index_tree;
    std::optional<std::string> head;
    std::optional<std::string> branch;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The staged and unstaged files of a repository and the identity read when loading.
struct Snapshot {
    std::vector<File> unstaged;
    std::vector<File> staged;
    std::string branch_label;
    Identity identity;

    // Reads both lists and checks that the index did not change meanwhile.
    static Result<Snapshot> load(const fs::path& repo);
    // Succeeds when the index tree, HEAD and branch are still those of this snapshot.
    Status check(const fs::path& repo) const;
};

// Splits the output of a "--patch-with-raw -z" diff into files: the NUL-separated raw records,
// then each record's patch section.
Result<std::vector<File>> split_combined(std::string_view out);
// git diff with the fixed options of staging; callers append their own arguments.
sys::Command diff_command(const fs::path& repo);
// Runs a command to completion: its stdout bytes, or git's trimmed stderr as the error.
Result<std::string> output(const sys::Command& command, bool allow_exit_one);
// Runs a command with `input` on stdin: its trimmed stdout, or stdout followed by stderr.
Result<std::string> input(sys::Command command, std::string_view input);
// The staged (index against HEAD) or unstaged (work tree against index) tracked files.
Result<std::vector<File>> tracked(const fs::path& repo, bool staged);
// The identity of the index and branch now.
Result<Identity> identity(const fs::path& repo);

} // namespace kiv::git::staging
