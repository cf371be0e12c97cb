// The GitLab side of the request layer: the project address glab needs, glab's host facts, and
// the transport (REST and GraphQL through `glab api`). Every call blocks its thread.
#pragma once

#include "base/result.h"
#include "requests/records/records.h"
#include "requests/records/tool.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiv::requests::glab {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The address of one GitLab project for glab.
struct Project {
    std::string path;                   // group/subgroup/name
    std::optional<std::string> locator; // "<scheme>://<host>/<path>" for "-R"
    std::optional<std::string> host;    // for "--hostname"

    // "--hostname" and the host, or nothing.
    std::vector<std::string> api() const;
    // "-R" and the locator, or nothing.
    std::vector<std::string> repo() const;
    // The same project re-pointed at `new_path`.
    Project at(std::string_view new_path) const;
    friend bool operator==(const Project&, const Project&) = default;
};

// How long a host fact read from glab is reused.
inline constexpr std::chrono::seconds HOST_CACHE_AGE{60};

std::optional<std::string> git_dir(const fs::path& dir);
std::optional<std::string> default_host(const tool::Tool& glab, const fs::path& dir);
std::optional<std::string> api_protocol(const tool::Tool& glab, const fs::path& dir,
                                        std::string_view host);
std::optional<std::string> subfolder(const tool::Tool& glab, const fs::path& dir,
                                     std::string_view host);
// The host names glab's configuration files list, in order of first appearance.
std::vector<std::string> configured_hosts(const tool::Tool& glab, const fs::path& dir);
// The host names of one config.yml text.
std::vector<std::string> config_hosts(std::string_view text);
// The candidate global config.yml files from the environment, in order.
std::vector<fs::path> config_candidates();
std::optional<std::string> api_host(const tool::Tool& glab, const fs::path& dir,
                                    std::string_view remote_host);
Result<Project> locate(const tool::Tool& glab, const fs::path& dir, Project project,
                       bool over_http);
Result<std::string> repo_name(const tool::Tool& glab, const fs::path& dir);
// The project path as one REST path segment ("/" written "%2F"), refused unless every segment is
// a plain name: no empty segment, none "." or "..", none beginning with '-'.
Result<std::string> project_segment(std::string_view path);
// Forgets every cached host fact (tests).
void clear_host_caches();
// The clock the host caches read; none restores the steady clock (tests move it).
using HostClock = std::function<std::chrono::steady_clock::time_point()>;
void set_host_cache_clock(HostClock clock);

// A GraphQL variable: text or an unsigned number.
struct Variable {
    std::string name;
    std::variant<std::string, std::uint64_t> value;
};

Result<std::string> run(const tool::Tool& glab, const fs::path& dir, std::vector<std::string> args,
                        std::optional<std::string> input = std::nullopt);
// The "data" member of one GraphQL answer (null when absent).
Result<Json> graphql(const tool::Tool& glab, const fs::path& dir, const Project& project,
                     std::string_view query, const std::vector<Variable>& variables);
// Walks a paged connection of one merge request; true when the visitor stopped it.
Result<bool> page_through(const tool::Tool& glab, const fs::path& dir, const Project& project,
                          std::uint64_t number, std::string_view connection,
                          std::string_view fields, const std::function<bool(const Json&)>& visit);
// Reads an answer as JSON once surrounding white space is removed; nesting past
// gh::JSON_DEPTH_LIMIT is refused.
Result<Json> parse(std::string_view output);
// A member that is present and not null.
const Json* member(const Json& value, std::string_view name);
// Whether a member holds the boolean true.
bool flag(const Json& value, std::string_view name);
// data/project of an answer, or "GitLab project {} was not found".
Result<const Json*> project_of(const Json& data, const Project& project);
// data/project/mergeRequest, or the not-found error of the project or the request.
Result<const Json*> request_of(const Json& data, const Project& project, std::uint64_t number);
// "api" followed by the project's host arguments.
std::vector<std::string> api_args(const Project& project);
// A string member, or empty text.
std::string text(const Json& value, std::string_view name);
// A non-negative integer member, or a string of decimal digits.
std::optional<std::uint64_t> number_of(const Json& value, std::string_view name);

} // namespace kiv::requests::glab
