// Which forge serves a repository, on which host and under which project path: remote address
// parsing, host classification, ssh alias resolution and the glab host lookup.
#pragma once

#include "requests/records/tool.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::requests::forge {

namespace fs = std::filesystem;

// The forge kind.
class Kind {
public:
    enum Value : std::uint8_t { GitHub, GitLab };
    constexpr Kind(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // GitHub when the host contains "github", else GitLab when it contains "gitlab".
    static std::optional<Kind> from_host(std::string_view host);
    // "github" or "gitlab" (trimmed, any case) force a kind; anything else detects.
    static std::optional<Kind> from_setting(std::string_view value);

private:
    Value value_;
};

// A parsed remote address.
struct Remote {
    std::string host;
    std::string path;
    std::optional<std::string> user;
    bool ssh = false;
    friend bool operator==(const Remote&, const Remote&) = default;
};

// The forge serving one repository, as the request operations need it.
struct Provider {
    std::optional<std::string> project;
    std::optional<std::string> pinned_project;
    // The remote address without any password or token (`git::remote::redacted_url`).
    std::optional<std::string> url;
    std::optional<std::string> host;
    tool::Tool gh;
    tool::Tool glab;
    Kind kind = Kind::GitHub;
    bool kind_settled = false;
};

// A pull or merge request already known to the caller; `remote` is its repository's address.
struct Request {
    std::optional<std::string> remote;
    std::optional<std::string> host;
    std::optional<std::string> project;
    std::uint64_t number = 0;
    bool gitlab = false;
    friend bool operator==(const Request&, const Request&) = default;
};

// Whether a repository's own configuration may run commands (core.sshCommand). Only a repository
// the user trusted may: its configuration is written by whoever wrote the repository.
enum class Trust : std::uint8_t { Untrusted, Trusted };

// The forge tools as configured.
struct Clis {
    tool::Tool gh{std::nullopt, &tool::GH};
    tool::Tool glab{std::nullopt, &tool::GLAB};
    std::optional<Kind> kind;

    // The kind from the configuration or the address alone; runs nothing.
    Kind guess(const std::optional<std::string>& address) const;
    // Detects the forge of `address` for the repository in `dir` (may run ssh -G, git, glab).
    Provider for_remote_in(const std::optional<std::string>& address, const fs::path& dir,
                           Trust trust) const;
    // Detects the forge of the repository holding `dir` from its origin.
    Provider resolve(const fs::path& dir, Trust trust) const;
    // The forge recorded with a known request.
    Provider pinned(const Request& request, const fs::path& dir, Trust trust) const;
};

// Parses a remote address (URL or scp-like form); none for local paths and unusable addresses.
std::optional<Remote> parse_remote(std::string_view address);

// What the pull and merge request providers know about their tools' hosts. They install these
// at start; without them glab knows no host and gh uses its environment or the public host.
struct HostLookups {
    std::function<std::optional<std::string>(const tool::Tool& glab, const fs::path& dir)>
        glab_default_host;
    std::function<std::optional<std::string>(const tool::Tool& glab, const fs::path& dir,
                                             std::string_view host)>
        glab_api_host;
    std::function<std::string()> gh_default_host;
};
void set_host_lookups(HostLookups lookups);

// How long a resolved ssh host name is reused.
inline constexpr std::chrono::seconds SSH_CACHE_AGE{60};
// How long `ssh -G` may take before it is killed.
inline constexpr std::chrono::seconds SSH_TIMEOUT{5};

// Resolves an ssh host alias with `ssh -G`, cached per (user, host, directory) for 60 seconds
// with one lookup in flight per key. Exposed for tests.
std::optional<std::string> ssh_hostname(const std::optional<std::string>& user,
                                        std::string_view host, const fs::path& dir, Trust trust);

} // namespace kiv::requests::forge
