// The branch listing of the branch and worktree picker: local and remote branches, newest
// commit first.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::git {

// One line of the branch listing.
struct Branch {
    std::string name;                    // short ref name: main, origin/main
    std::optional<std::string> upstream; // short upstream name
    std::optional<std::string> detail;   // "{relative date} · {subject}"
    bool remote = false;                 // under origin/ or upstream/
    bool head = false;                   // the checked-out branch
    friend bool operator==(const Branch&, const Branch&) = default;
};

// The git arguments of the listing: fixed, so nothing from a ref name can become an option.
std::vector<std::string> branch_listing_args();

// The branches of a listing's output, in git's order; remote HEAD aliases left out.
std::vector<Branch> parse_branches(std::string_view output);

// Runs the listing in `repo` (blocking: call it off the UI thread).
Result<std::vector<Branch>> list_branches(const std::filesystem::path& repo);

} // namespace kiv::git
