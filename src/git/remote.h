// The context of a pull or push of the current branch, with the usual reasons it is impossible
// as messages for the user.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::git::remote {

// Which branch is checked out, its commit, the remotes and the configured upstream.
struct Request {
    std::string branch;
    std::vector<std::string> remotes;
    std::string head;
    std::optional<std::string> remote;
    std::optional<std::string> merge;

    // Gathers the facts for `repo`, or a message saying why pull and push cannot run.
    static Result<Request> load(const std::filesystem::path& repo);
};

// A remote address with its credentials removed, for storing and showing: no user info in http(s)
// and other URLs (a user name there is often a token), no password in ssh URLs; scp-like
// addresses cannot carry a password and are kept.
std::string redacted_url(std::string_view address);

} // namespace kiv::git::remote
