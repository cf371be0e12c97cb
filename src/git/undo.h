// Changes to the working tree or the index made by patch, and the state that proves the diff on
// screen still applies.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::git::undo {

namespace fs = std::filesystem;

// HEAD and the current branch as they were when a diff was computed.
struct Checkout {
    std::optional<std::string> head;
    std::optional<std::string> branch;

    // Reads HEAD and the branch now; with the repository's git directory, from its files where
    // they are plain (head_files.h), else from git.
    static Checkout capture(const fs::path& repo,
                            const std::optional<fs::path>& git_dir = std::nullopt);
    // Succeeds when HEAD and the branch are unchanged since the capture.
    Status check(const fs::path& repo, const std::optional<fs::path>& git_dir = std::nullopt) const;
    friend bool operator==(const Checkout&, const Checkout&) = default;
};

// The inverse of the last change.
struct Undo {
    std::string patch;
    std::string message;
    Checkout checkout;
    bool reverse = false;
    bool cached = false;
};

// Applies `patch` with git apply (to the index when `cached`, reversed when `reverse`).
Status apply(const fs::path& repo, std::string_view patch, bool reverse, bool cached);

} // namespace kiv::git::undo
