/*
 * Runs glab to find out which host and project path a repository belongs to, to send GraphQL
 * queries and to read their answers. The host lookups go through glab's configuration and keep
 * results in process-wide caches, keyed by program, git directory and, for two of them, the host
 * asked about. A lookup whose glab run failed is not stored, so the next call tries again.
 * page_through() builds on graphql() and walks a connection page by page, handing each node to a
 * callback. The small JSON readers treat a missing or wrongly typed member as nothing, which
 * leaves the choice of error to their callers.
 */
#include "requests/glab.h"

#include "base/hex.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "git/command.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/process.h"

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

namespace kiv::requests::glab {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex clock_mutex; // guards host_clock
HostClock host_clock;

// The replacement clock runs with clock_mutex held, and with a cache's mutex too when find() or
// store() asks for the time. It must therefore not call back into set_host_cache_clock() or
// clear_host_caches(). The lock order is cache first, clock second.
Clock::time_point host_now() {
    std::lock_guard lock(clock_mutex);
    return host_clock ? host_clock() : Clock::now();
}

// One process-wide cache of host facts; the mutex is never held while glab or git runs.
template <class Key> class HostCache {
public:
    // The two levels differ: an outer none means nothing usable is stored and glab must be asked,
    // while an inner none is a remembered answer that the setting does not exist.
    std::optional<std::optional<std::string>> find(const Key& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end())
            return std::nullopt;
        // An entry exactly HOST_CACHE_AGE old is already expired; it stays in the map until
        // store() overwrites it. A time before the stored one, possible after the clock was
        // replaced, counts as fresh.
        Clock::time_point now = host_now();
        if (now < it->second.first || now - it->second.first < HOST_CACHE_AGE)
            return it->second.second;
        return std::nullopt;
    }
    void store(const Key& key, std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        entries_[key] = {host_now(), std::move(value)};
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_; // guards entries_
    std::map<Key, std::pair<Clock::time_point, std::optional<std::string>>> entries_;
};

using Key2 = std::tuple<std::string, std::string>;
using Key3 = std::tuple<std::string, std::string, std::string>;
// Built on first use, so the caches do not depend on the order in which globals are initialised.
HostCache<Key2>& default_host_known() {
    static HostCache<Key2> cache;
    return cache;
}
HostCache<Key3>& subfolder_known() {
    static HostCache<Key3> cache;
    return cache;
}
HostCache<Key3>& api_host_known() {
    static HostCache<Key3> cache;
    return cache;
}

void debug(const std::string& message) {
    sys::logger("kiv::requests::glab")->debug("{}", message);
}

std::string program_of(const tool::Tool& glab) {
    return glab.path.value_or(std::string());
}

// A host handed to "--host" or "--hostname" must not read as an option.
bool usable_host(std::string_view host) {
    return !host.empty() && !host.starts_with('-');
}

} // namespace

Result<Json> parse(std::string_view output) {
    return parse_json_nested_at_most(trim(output), gh::JSON_DEPTH_LIMIT);
}

// JSON null counts as absent, which suits GraphQL, where an object that was not found comes back
// as null. The pointer leads into `value` and is good only while that value lives unchanged.
const Json* member(const Json& value, std::string_view name) {
    if (!value.is_object())
        return nullptr;
    auto it = value.find(name);
    if (it == value.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool flag(const Json& value, std::string_view name) {
    const Json* found = member(value, name);
    return found && found->is_boolean() && found->get<bool>();
}

std::vector<std::string> api_args(const Project& project) {
    std::vector<std::string> args{"api"};
    // api() returns its vector by value and the loop keeps it alive, so the strings can be moved
    // out of it.
    for (std::string& arg : project.api())
        args.push_back(std::move(arg));
    return args;
}

// data/project, or the not-found error.
Result<const Json*> project_of(const Json& data, const Project& project) {
    const Json* found = member(data, "project");
    if (!found)
        return fail("GitLab project " + project.path + " was not found");
    return found;
}

// Looks for the project first, so the message names the outermost thing that is absent. The
// pointer leads into `data`, which the caller has to keep.
Result<const Json*> request_of(const Json& data, const Project& project, std::uint64_t number) {
    const Json* found = TRY(project_of(data, project));
    const Json* request = member(*found, "mergeRequest");
    if (!request)
        return fail("Merge request !" + std::to_string(number) + " was not found");
    return request;
}

std::vector<std::string> Project::api() const {
    if (!host)
        return {};
    return {"--hostname", *host};
}

std::vector<std::string> Project::repo() const {
    if (!locator)
        return {};
    return {"-R", *locator};
}

// Swaps the path at the end of the locator and keeps what stands before it: with the path
// "sub/team/app", the locator "git.local/sub/team/app" moved to "team/app" becomes
// "git.local/team/app". The API host stays the same.
Project Project::at(std::string_view new_path) const {
    Project out;
    out.path = std::string(new_path);
    if (locator) {
        std::string moved = *locator;
        if (moved.ends_with(path))
            moved.erase(moved.size() - path.size());
        out.locator = moved + std::string(new_path);
    }
    out.host = host;
    return out;
}

// Gives the absolute path, so calls from different folders of one worktree share their cache
// entries. A run that timed out, failed or was cut short gives none, since a truncated path would
// name another place.
std::optional<std::string> git_dir(const fs::path& dir) {
    sys::Command cmd = git::command::command(dir);
    cmd.args_from(std::vector<std::string>{"rev-parse", "--absolute-git-dir"});
    sys::RunOptions options = sys::capped_read();
    options.timeout = git::command::READ_TIMEOUT;
    Result<sys::Output> out = sys::run(cmd, options);
    if (!out || out->timed_out || out->stdout_truncated || !out->status.success())
        return std::nullopt;
    return std::string(trim(text::utf8::sanitize(out->stdout_bytes)));
}

std::optional<std::string> default_host(const tool::Tool& glab, const fs::path& dir) {
    // The git directory is part of the key because a repository can have a glab configuration of
    // its own. Outside a repository it is the empty string, so such calls share one entry.
    Key2 key{program_of(glab), git_dir(dir).value_or(std::string())};
    if (auto known = default_host_known().find(key))
        return *known;
    Result<std::string> out = glab.run(dir, {"config", "get", "host"});
    if (!out) {
        debug("Could not read glab's host: " + out.error().alternate());
        return std::nullopt;
    }
    std::string host = ascii_lower(trim(*out));
    std::optional<std::string> result =
        host.empty() ? std::nullopt : std::optional<std::string>(host);
    // An empty setting is stored as none and not asked for again until it expires; a failed run
    // has returned above without being stored.
    default_host_known().store(key, result);
    return result;
}

// Asks glab on every call, as no cache stands behind it. Values other than http and https, the
// empty one included, count as unset.
std::optional<std::string> api_protocol(const tool::Tool& glab, const fs::path& dir,
                                        std::string_view host) {
    if (!usable_host(host))
        return std::nullopt;
    Result<std::string> out =
        glab.run(dir, {"config", "get", "api_protocol", "--host", std::string(host)});
    if (!out)
        return std::nullopt;
    std::string value = ascii_lower(trim(*out));
    if (value == "http" || value == "https")
        return value;
    return std::nullopt;
}

std::optional<std::string> subfolder(const tool::Tool& glab, const fs::path& dir,
                                     std::string_view host) {
    if (!usable_host(host))
        return std::nullopt;
    Key3 key{program_of(glab), git_dir(dir).value_or(std::string()), std::string(host)};
    if (auto known = subfolder_known().find(key))
        return *known;
    Result<std::string> out =
        glab.run(dir, {"config", "get", "subfolder", "--host", std::string(host)});
    if (!out) {
        debug("Could not read glab's subfolder for " + std::string(host) + ": " +
              out.error().alternate());
        return std::nullopt;
    }
    std::string_view value = trim(*out);
    // Slashes at both ends go because locate() adds its own: "/sub/" becomes "sub", and a lone "/"
    // becomes none.
    while (value.starts_with('/'))
        value.remove_prefix(1);
    while (value.ends_with('/'))
        value.remove_suffix(1);
    std::optional<std::string> result =
        value.empty() ? std::nullopt : std::optional<std::string>(value);
    subfolder_known().store(key, result);
    return result;
}

// Reads just enough YAML to list the names directly under the top-level "hosts:" line. With
// "git.local:" indented by 4, "token: x" by 8 and "editor: vi" by 0, the first sets the level, the
// second is skipped as deeper, and the third ends the block, leaving "git.local".
std::vector<std::string> config_hosts(std::string_view text) {
    std::vector<std::string> hosts;
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == text.npos ? text.npos : lf - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == text.npos)
            break;
        start = lf + 1;
    }
    std::size_t i = 0;
    while (i < lines.size() && trim_end(lines[i]) != "hosts:")
        ++i;
    std::optional<std::size_t> indentation;
    // Steps past the "hosts:" line. Without such a line the index is already at the end, so the
    // loop does not run and the list is empty.
    for (++i; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::string_view rest = text::utf8::trim_start(line);
        std::size_t indent = line.size() - rest.size();
        // Tested before the indentation, since a blank line or a comment at the left margin would
        // otherwise end the block early.
        if (rest.empty() || rest.front() == '#')
            continue;
        if (indent == 0)
            break;
        if (!indentation)
            indentation = indent;
        if (indent != *indentation || !rest.ends_with(':'))
            continue;
        // Takes off the last colon only, so a quoted "git.local:8443" keeps its port once the
        // quotes are gone too.
        std::string_view name = rest.substr(0, rest.size() - 1);
        while (!name.empty() && (name.front() == '"' || name.front() == '\''))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == '"' || name.back() == '\''))
            name.remove_suffix(1);
        hosts.push_back(ascii_lower(name));
    }
    return hosts;
}

std::vector<fs::path> config_candidates() {
    std::vector<fs::path> dirs;
    // This variable names the configuration directory itself, so nothing is appended, unlike the
    // entries of XDG_CONFIG_DIRS below.
    if (std::optional<std::string> own = sys::env_var("GLAB_CONFIG_DIR"))
        dirs.emplace_back(*own);
    if (std::optional<fs::path> home = sys::home_dir()) {
        dirs.push_back(*home / ".config/glab-cli");
        dirs.push_back(*home / "Library/Application Support/glab-cli");
    }
    std::optional<std::string> xdg = sys::env_var("XDG_CONFIG_DIRS");
    // The /etc/xdg default applies only when the variable is unset; one that is set replaces it
    // even if none of its entries is absolute.
    if (!xdg) {
        dirs.emplace_back("/etc/xdg/glab-cli");
    } else {
        // An empty or relative entry would name a file below the repository: never read one.
        std::string_view rest = *xdg;
        for (std::size_t start = 0; start <= rest.size();) {
            std::size_t colon = rest.find(':', start);
            std::string_view piece =
                rest.substr(start, colon == rest.npos ? rest.npos : colon - start);
            if (piece.starts_with('/'))
                dirs.push_back(fs::path(std::string(piece)) / "glab-cli");
            if (colon == rest.npos)
                break;
            start = colon + 1;
        }
    }
    std::vector<fs::path> files;
    for (const fs::path& d : dirs)
        files.push_back(d / "config.yml");
    return files;
}

// The order of the files becomes the order of the hosts, and api_host() takes the first match: the
// repository's own file leads, then the path glab reports, then the usual places. Hosts named in
// several files keep their first position.
std::vector<std::string> configured_hosts(const tool::Tool& glab, const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code error;
    if (std::optional<std::string> git = git_dir(dir)) {
        fs::path local = fs::path(*git) / "glab-cli/config.yml";
        if (fs::is_regular_file(local, error))
            files.push_back(local);
    }
    std::vector<fs::path> candidates;
    if (Result<std::string> out = glab.run(dir, {"config", "path"}); out) {
        std::string_view path = trim(*out);
        if (path.starts_with('/'))
            candidates.emplace_back(std::string(path));
    }
    for (fs::path& file : config_candidates())
        candidates.push_back(std::move(file));
    std::vector<fs::path> kept;
    for (const fs::path& candidate : candidates) {
        // The error_code overload keeps a candidate that cannot be examined from throwing; it is
        // passed over like one that does not exist.
        if (!fs::is_regular_file(candidate, error))
            continue;
        // Compares the paths as written. One file under two spellings is read twice, which adds
        // nothing, because its hosts are already in the list.
        if (std::find(kept.begin(), kept.end(), candidate) == kept.end())
            kept.push_back(candidate);
    }
    files.insert(files.end(), kept.begin(), kept.end());
    std::vector<std::string> hosts;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            continue;
        std::stringstream content;
        content << in.rdbuf();
        std::string text = content.str();
        if (!text::utf8::is_valid(text))
            continue;
        for (std::string& host : config_hosts(text))
            if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
                hosts.push_back(std::move(host));
    }
    return hosts;
}

// Maps the host of an SSH remote to the host that serves the API, by looking for a configured host
// whose ssh_host is the remote's: with ssh_host "ssh.git.local" set for "git.local", the first
// gives the second. It costs one glab run per candidate until a match, which is why the answer is
// cached.
std::optional<std::string> api_host(const tool::Tool& glab, const fs::path& dir,
                                    std::string_view remote_host) {
    Key3 key{program_of(glab), git_dir(dir).value_or(std::string()), ascii_lower(remote_host)};
    if (auto known = api_host_known().find(key))
        return *known;
    std::vector<std::string> candidates = configured_hosts(glab, dir);
    // Turns false when a glab run fails. Neither a match nor a miss is then stored, because a
    // later call that can read every setting might answer differently.
    bool complete = true;
    if (Result<std::string> out = glab.run(dir, {"config", "get", "host"}); out) {
        std::string host = ascii_lower(trim(*out));
        // The default host goes last and only if it is not listed yet, so the hosts from the files
        // are tried before it.
        if (!host.empty() &&
            std::find(candidates.begin(), candidates.end(), host) == candidates.end())
            candidates.push_back(host);
    } else {
        debug("Could not read glab's default host: " + out.error().alternate());
        complete = false;
    }
    std::optional<std::string> found;
    for (const std::string& candidate : candidates) {
        // A candidate equal to the remote's host would only map to itself, so it is skipped
        // without a run.
        if (ascii_iequals(candidate, remote_host) || !usable_host(candidate))
            continue;
        Result<std::string> out = glab.run(dir, {"config", "get", "ssh_host", "--host", candidate});
        if (!out) {
            debug("Could not read glab's ssh_host for " + candidate + ": " +
                  out.error().alternate());
            complete = false;
            continue;
        }
        if (ascii_iequals(trim(*out), remote_host)) {
            found = candidate;
            break;
        }
    }
    if (complete)
        api_host_known().store(key, found);
    return found;
}

// Takes the subfolder of a GitLab that is not served from the root of its host out of a path read
// from an HTTP remote: with the subfolder "sub", "sub/team/app" becomes "team/app". In all other
// cases the project comes back unchanged.
Result<Project> locate(const tool::Tool& glab, const fs::path& dir, Project project,
                       bool over_http) {
    // Subfolder, group and project need at least two slashes, so a shorter path is settled without
    // asking glab.
    if (!over_http || std::count(project.path.begin(), project.path.end(), '/') < 2 ||
        !project.host)
        return project;
    std::optional<std::string> sub = subfolder(glab, dir, *project.host);
    if (!sub)
        return project;
    // The slash at the end makes the match cover whole segments: "sub" must not match
    // "subway/team/app".
    std::string prefix = *sub + "/";
    if (project.path.starts_with(prefix) && project.path.size() > sub->size()) {
        std::string_view rest = std::string_view(project.path).substr(prefix.size());
        // What remains must still have a group and a project. With the subfolder "a/b", the path
        // "a/b/app" would leave just "app", so it is kept whole.
        if (rest.find('/') != std::string_view::npos)
            return project.at(rest);
    }
    return project;
}

Result<std::string> repo_name(const tool::Tool& glab, const fs::path& dir) {
    std::string output = TRY(glab.run(dir, {"repo", "view", "-F", "json"}));
    Json value = TRY(parse(output).context("GitLab returned no project"));
    std::string path = text(value, "path_with_namespace");
    if (path.empty())
        return fail("GitLab did not name the project");
    return path;
}

// Makes one URL segment of the whole path, as GitLab's REST interface expects: "team/app" becomes
// "team%2Fapp". Segments are encoded separately, so the separators are written here. The inclusive
// loop bound lets "team/" reach its empty last segment and fail.
Result<std::string> project_segment(std::string_view path) {
    if (path.empty())
        return fail("Could not tell the request's project");
    std::string out;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        std::string_view segment =
            path.substr(start, slash == path.npos ? path.npos : slash - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.starts_with('-'))
            return fail("Not a GitLab project path: " + std::string(path));
        if (!out.empty())
            out += "%2F";
        out += percent_encode(segment);
        if (slash == path.npos)
            break;
        start = slash + 1;
    }
    return out;
}

// Sets the clock of all three caches; an empty function brings the steady clock back. Entries
// already stored keep the times they were given.
void set_host_cache_clock(HostClock clock) {
    std::lock_guard lock(clock_mutex);
    host_clock = std::move(clock);
}

// The caches are emptied one after another, each under its own mutex, so another thread can store
// into the first before the last is cleared.
void clear_host_caches() {
    default_host_known().clear();
    subfolder_known().clear();
    api_host_known().clear();
}

Result<std::string> run(const tool::Tool& glab, const fs::path& dir, std::vector<std::string> args,
                        std::optional<std::string> input) {
    return glab.run(dir, args, input);
}

Result<Json> graphql(const tool::Tool& glab, const fs::path& dir, const Project& project,
                     std::string_view query, const std::vector<Variable>& variables) {
    std::vector<std::string> args = api_args(project);
    args.insert(args.end(), {"graphql", "-f", "query=" + std::string(query)});
    for (const Variable& variable : variables) {
        // -f sends the value as text and -F lets glab turn it into a JSON number. The kind has to
        // match the declared GraphQL type: an iid declared as String! must go through -f even
        // though it consists of digits.
        if (const std::string* value = std::get_if<std::string>(&variable.value)) {
            args.emplace_back("-f");
            args.push_back(variable.name + "=" + *value);
        } else {
            args.emplace_back("-F");
            args.push_back(variable.name + "=" +
                           std::to_string(std::get<std::uint64_t>(variable.value)));
        }
    }
    std::string output = TRY(glab.run(dir, args));
    Json answer = TRY(parse(output).context("GitLab returned no JSON"));
    if (answer.is_object()) {
        auto errors = answer.find("errors");
        // GraphQL reports errors inside an answer that otherwise succeeded, so they are looked for
        // before the data. One error fails the call even if partial data came along, and the first
        // message stands for them all.
        if (errors != answer.end() && errors->is_array() && !errors->empty()) {
            const Json& first = errors->front();
            std::string message = "request failed";
            if (first.is_object()) {
                auto m = first.find("message");
                if (m != first.end() && m->is_string())
                    message = m->get<std::string>();
            }
            return fail("GitLab: " + message);
        }
        // Moved out, never copied: a copy walks the whole value.
        auto data = answer.find("data");
        if (data != answer.end()) {
            Json out = std::move(*data);
            return out;
        }
    }
    // An answer without data gives JSON null, in which member() finds nothing, so request_of()
    // turns it into its not-found error.
    return Json(nullptr);
}

namespace {} // namespace

// Answers true as soon as `visit` does, without reading further, and false once the last page has
// been seen. Being unable to reach the end is an error, so false means that every node was
// offered.
Result<bool> page_through(const tool::Tool& glab, const fs::path& dir, const Project& project,
                          std::uint64_t number, std::string_view connection,
                          std::string_view fields, const std::function<bool(const Json&)>& visit) {
    // `connection` and `fields` become part of the query text and must be GraphQL written by the
    // program; the path, number and cursor travel as variables. Braces opened here are closed in
    // the last piece.
    const std::string query =
        "query($path: ID!, $iid: String!, $after: String) { project(fullPath: $path) { "
        "mergeRequest(iid: $iid) { " +
        std::string(connection) +
        "(first: 100, after: $after) { pageInfo { hasNextPage endCursor } nodes { " +
        std::string(fields) + " } } } } }";
    std::optional<std::string> after;
    // Fifty pages of 100 nodes put the limit at 5000 nodes, so a server that keeps promising
    // another page cannot hold the loop forever.
    for (int page = 1; page <= 50; ++page) {
        std::vector<Variable> variables{{"path", project.path}, {"iid", std::to_string(number)}};
        // The first page goes without the variable, and the connection then starts at its
        // beginning.
        if (after)
            variables.push_back({"after", *after});
        // The pointers below lead into this value, so it has to live for the whole round; the
        // cursor is copied out before the round ends.
        Json data = TRY(graphql(glab, dir, project, query, variables));
        const Json* request = TRY(request_of(data, project, number));
        const Json* list = member(*request, connection);
        if (!list)
            return fail("GitLab did not answer about " + std::string(connection));
        if (const Json* nodes = member(*list, "nodes"); nodes && nodes->is_array())
            for (const Json& node : *nodes)
                if (visit(node))
                    return true;
        const Json* info = member(*list, "pageInfo");
        const Json* next = info ? member(*info, "hasNextPage") : nullptr;
        // Missing page information is read as the last page.
        if (!next || !next->is_boolean() || !next->get<bool>())
            return false;
        const Json* cursor = member(*info, "endCursor");
        // Without a cursor the next query would fetch the same page again, and ending here would
        // hide the remaining nodes, so it is an error.
        if (!cursor || !cursor->is_string())
            return fail("GitLab gave a page of " + std::string(connection) +
                        " with no way to the next");
        // Reached only when a further page exists after the fiftieth; the error below then
        // replaces a false that would claim all was read.
        if (page == 50)
            break;
        after = cursor->get<std::string>();
    }
    return fail("Too many pages of " + std::string(connection) + " to read through");
}

// An absent member, a null and a wrong type all give the empty string, so a caller that needs the
// value tests for empty, as repo_name() does.
std::string text(const Json& value, std::string_view name) {
    if (!value.is_object())
        return {};
    auto it = value.find(name);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// GitLab writes some numbers as strings, so 42 and "42" both give 42. Negative numbers, fractions
// and null give none.
std::optional<std::uint64_t> number_of(const Json& value, std::string_view name) {
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(name);
    if (it == value.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        std::int64_t n = it->get<std::int64_t>();
        return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    if (it->is_string())
        return read_decimal(it->get<std::string>());
    return std::nullopt;
}

} // namespace kiv::requests::glab
