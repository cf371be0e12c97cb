/*
 * Decides which forge, host and project a repository belongs to. A remote address is split into
 * host and path, an ssh host is resolved to its real name, and then the configured kind, the
 * host's text and the installed glab hook settle the kind. Without a usable address the tools'
 * default hosts stand in. Two process-wide objects, each behind its own mutex, hold the hooks and
 * the resolved ssh names, and neither mutex is held while an outside program or hook runs. Hooks
 * have to be installed before a detection starts for that detection to use them.
 */
#include "requests/records/forge.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "git/command.h"
#include "git/repository.h"
#include "git/run.h"
#include "git/remote.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace kiv::requests::forge {

namespace {

// Empty text is not a number, so a host ending in a bare colon keeps it.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ssh_scheme(std::string_view scheme) {
    std::string lower = ascii_lower(scheme);
    return lower == "ssh" || lower == "git+ssh" || lower == "ssh+git";
}

// Splits at the last "@", so one inside a password does no harm, and drops the password:
// "me:pw@host" gives "me". An empty name counts as none.
std::optional<std::string> user_of(std::string_view part) {
    std::size_t at = part.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view user = part.substr(0, at);
    user = user.substr(0, user.find(':'));
    if (user.empty())
        return std::nullopt;
    return std::string(user);
}

std::string gh_host_from_environment() {
    if (auto host = sys::env_var("GH_HOST")) {
        std::string value = ascii_lower(trim(*host));
        if (!value.empty())
            return value;
    }
    if (auto repo = sys::env_var("GH_REPO")) {
        std::string_view text = *repo;
        if (std::size_t scheme = text.find("://"); scheme != std::string_view::npos)
            text = text.substr(scheme + 3);
        // Three parts, as in host/owner/repo, name a host. Plain owner/repo has two and falls
        // through to the public host.
        std::size_t parts = static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')) + 1;
        if (parts >= 3)
            return ascii_lower(text.substr(0, text.find('/')));
    }
    return "github.com";
}

struct LookupRegistry {
    std::mutex mutex; // guards `lookups`
    HostLookups lookups;
};

LookupRegistry& registry() {
    static LookupRegistry r;
    return r;
}

// Returns a copy, so the hooks can be called after the lock is released and a concurrent
// replacement does not disturb a running detection.
HostLookups current_lookups() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.lookups;
}

// Process-wide resolved ssh host names; a key with a lookup running is in `in_flight`, and
// other callers for it wait for that lookup instead of starting ssh again.
struct SshCache {
    std::mutex mutex; // guards `known` and `in_flight`; never held while ssh runs
    // Shared by all keys and notified after each lookup, so a waiter must recheck its own key on
    // waking.
    std::condition_variable settled;
    // When each lookup finished and what it gave; an empty name is a remembered failure. Entries
    // are overwritten, never erased.
    std::map<std::string,
             std::pair<std::chrono::steady_clock::time_point, std::optional<std::string>>>
        known;
    std::set<std::string> in_flight;
};

SshCache& KNOWN() {
    static SshCache cache;
    return cache;
}

// Picks the ssh program in this order: GIT_SSH_COMMAND, core.sshCommand for a trusted repository,
// GIT_SSH, then plain ssh. Any failure, timeout or cut-off output gives none.
std::optional<std::string> run_ssh_lookup(const std::optional<std::string>& user,
                                          std::string_view host, const fs::path& dir, Trust trust) {
    std::optional<std::string> command_line;
    if (auto env = sys::env_var("GIT_SSH_COMMAND")) {
        std::string value(trim(text::utf8::sanitize(*env)));
        if (!value.empty())
            command_line = value;
    }
    // core.sshCommand is run through the shell: only a trusted repository may choose it.
    if (!command_line && trust == Trust::Trusted) {
        if (auto out = git::run(dir, {"config", "--get", "core.sshCommand"})) {
            std::string value(trim(*out));
            if (!value.empty())
                command_line = value;
        }
    }
    sys::Command cmd("ssh");
    if (command_line) {
        cmd = git::command::command(dir);
        // An alias starting with "!" makes git run the text through its shell with the later
        // arguments appended, so a command with its own options or quoting works.
        cmd.arg("-c").arg("alias.kiv-ssh=!" + *command_line).arg("kiv-ssh");
    } else {
        // GIT_SSH names a program, not a shell command, so it is started directly; an empty value
        // counts as unset.
        auto program = sys::env_var("GIT_SSH");
        cmd = sys::Command(program && !program->empty() ? *program : "ssh");
        cmd.cwd = dir;
    }
    // With -G ssh prints the settings it would use for the host and exits without connecting.
    cmd.arg("-G");
    if (user)
        cmd.arg("-l").arg(*user);
    cmd.arg(std::string(host));
    // A program that asks for input gets end of file instead of waiting on the user's terminal.
    cmd.stdin_mode = sys::Stdio::Null;
    sys::RunOptions options = sys::capped_read();
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(SSH_TIMEOUT);
    auto out = sys::run(cmd, options);
    if (!out || out->timed_out || out->stdout_truncated || !out->status.success())
        return std::nullopt;
    for (std::string_view line : split_lines(out->stdout_bytes, LineEnds::drop_cr_lf)) {
        // The trailing space makes this match the whole keyword; 9 is the length of the prefix.
        if (line.starts_with("hostname ")) {
            std::string name = ascii_lower(trim(line.substr(9)));
            if (name.empty())
                return std::nullopt;
            return name;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Kind> Kind::from_host(std::string_view host) {
    std::string lower = ascii_lower(host);
    if (lower.find("github") != std::string::npos)
        return Kind(GitHub);
    if (lower.find("gitlab") != std::string::npos)
        return Kind(GitLab);
    return std::nullopt;
}

std::optional<Kind> Kind::from_setting(std::string_view value) {
    std::string lower = ascii_lower(trim(value));
    if (lower == "github")
        return Kind(GitHub);
    if (lower == "gitlab")
        return Kind(GitLab);
    return std::nullopt;
}

std::optional<Remote> parse_remote(std::string_view address) {
    std::string_view text = trim(address);
    Remote remote;
    std::string_view host_part, path;
    if (std::size_t sep = text.find("://"); sep != std::string_view::npos) {
        std::string_view scheme = text.substr(0, sep), rest = text.substr(sep + 3);
        remote.ssh = is_ssh_scheme(scheme);
        std::string lower = ascii_lower(scheme);
        bool web = lower == "http" || lower == "https";
        std::size_t slash = rest.find('/');
        // Without a slash after the host there is no project path.
        if (slash == std::string_view::npos)
            return std::nullopt;
        std::string_view authority = rest.substr(0, slash);
        path = rest.substr(slash + 1);
        std::size_t at = authority.rfind('@');
        host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);
        if (!web) {
            std::size_t colon = host_part.rfind(':');
            if (colon != std::string_view::npos && all_digits(host_part.substr(colon + 1)))
                host_part = host_part.substr(0, colon);
        }
        remote.user = user_of(authority);
    } else {
        std::string_view whole_host;
        std::size_t bracket = text.find('[');
        std::size_t colon = text.find(':');
        // A bracket before the first colon holds an IPv6 address, whose own colons must not split
        // host from path. "git@[::1]:a/b" splits after "]:".
        if (bracket != std::string_view::npos &&
            (colon == std::string_view::npos || colon > bracket)) {
            std::size_t close = text.find(']', bracket);
            if (close == std::string_view::npos || close + 1 >= text.size() ||
                text[close + 1] != ':')
                return std::nullopt;
            whole_host = text.substr(0, close + 1);
            path = text.substr(close + 2);
        } else {
            if (colon == std::string_view::npos)
                return std::nullopt;
            whole_host = text.substr(0, colon);
            path = text.substr(colon + 1);
        }
        // A slash before the separating colon means a local path, such as "./a:b".
        if (whole_host.find('/') != std::string_view::npos ||
            whole_host.find('\\') != std::string_view::npos)
            return std::nullopt;
        std::size_t at = whole_host.rfind('@');
        host_part = at == std::string_view::npos ? whole_host : whole_host.substr(at + 1);
        // Makes "host:/a/b" and "host:a/b" the same project.
        while (path.starts_with('/'))
            path.remove_prefix(1);
        remote.ssh = true;
        remote.user = user_of(whole_host);
    }
    // Slashes are stripped both before and after the ending, so "a/b.git/" and "a/b/.git" both
    // give "a/b".
    while (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.size() > 3 && path.ends_with(".git"))
        path.remove_suffix(4);
    while (path.ends_with('/'))
        path.remove_suffix(1);
    if (host_part.empty())
        return std::nullopt;
    if (path.find('/') == std::string_view::npos || path.starts_with('/'))
        return std::nullopt;
    remote.host = ascii_lower(host_part);
    remote.path = std::string(path);
    return remote;
}

// Replaces the whole set at once; a hook left empty in the new set is gone.
void set_host_lookups(HostLookups lookups) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.lookups = std::move(lookups);
}

std::optional<std::string> ssh_hostname(const std::optional<std::string>& user,
                                        std::string_view host, const fs::path& dir, Trust trust) {
    // ssh would read a leading "-" as an option instead of a host or user name.
    if (host.empty() || host.starts_with('-') || (user && user->starts_with('-')))
        return std::nullopt;
    // An untrusted lookup ignores the repository's ssh command, so it is kept apart.
    std::string key = user.value_or("") + "@" + std::string(host) + " in " + dir.string() +
                      (trust == Trust::Trusted ? "" : " (untrusted)");
    auto& cache = KNOWN();
    {
        std::unique_lock lock(cache.mutex);
        while (true) {
            auto it = cache.known.find(key);
            auto now = std::chrono::steady_clock::now();
            // Fresh failures are returned too, so an unreachable or unknown alias does not start
            // ssh on every call.
            if (it != cache.known.end() &&
                (it->second.first > now || now - it->second.first < SSH_CACHE_AGE))
                return it->second.second;
            if (!cache.in_flight.contains(key))
                break;
            // Waiting releases the mutex. After waking, the loop starts over, because the
            // notification may concern another key.
            cache.settled.wait(lock);
        }
        // Marked under the same lock as the check above, so one caller per key goes on to run ssh.
        cache.in_flight.insert(key);
    }
    std::optional<std::string> resolved;
    // An exception must not escape here: the key would stay in flight and its waiters would never
    // return.
    try {
        resolved = run_ssh_lookup(user, host, dir, trust);
    } catch (...) {
        resolved.reset();
    }
    {
        std::lock_guard lock(cache.mutex);
        // The result is stored and the key released under one lock, so a woken waiter finds the
        // entry. The age counts from the end of the lookup, not its start.
        cache.known[key] = {std::chrono::steady_clock::now(), resolved};
        cache.in_flight.erase(key);
    }
    cache.settled.notify_all();
    return resolved;
}

// The configured kind wins; otherwise GitHub is assumed unless the address itself names a GitLab
// host. An ssh alias is not resolved, so the full detection may answer differently.
Kind Clis::guess(const std::optional<std::string>& address) const {
    if (kind)
        return *kind;
    if (address)
        if (auto remote = parse_remote(*address))
            if (Kind::from_host(remote->host) == Kind(Kind::GitLab))
                return Kind::GitLab;
    return Kind::GitHub;
}

Provider Clis::for_remote_in(const std::optional<std::string>& address, const fs::path& dir,
                             Trust trust) const {
    HostLookups lookups = current_lookups();
    std::optional<Remote> remote;
    if (address)
        remote = parse_remote(*address);
    bool known_to_glab = false;
    if (remote && remote->ssh) {
        // Kept because the host is overwritten below, while glab may know the repository under
        // either name.
        const std::string alias = remote->host;
        if (auto name = ssh_hostname(remote->user, alias, dir, trust)) {
            std::string resolved = *name;
            // ssh prints an IPv6 address bare; brackets give it the form that address parsing
            // yields, so "::1" becomes "[::1]".
            if (resolved.find(':') != std::string::npos && !resolved.starts_with('['))
                resolved = "[" + resolved + "]";
            remote->host = resolved;
        }
        // The public SSH-over-HTTPS-port endpoints stand for their forges' main hosts.
        if (remote->host == "altssh.gitlab.com")
            remote->host = "gitlab.com";
        else if (remote->host == "ssh.github.com")
            remote->host = "github.com";
        bool github =
            kind == Kind(Kind::GitHub) || Kind::from_host(remote->host) == Kind(Kind::GitHub);
        // The glab hook is skipped once GitHub is configured or evident from the host. Otherwise
        // the alias is asked about first, then the resolved name if it differs.
        if (!github && lookups.glab_api_host) {
            std::optional<std::string> api = lookups.glab_api_host(glab, dir, alias);
            if (!api && !ascii_iequals(remote->host, alias))
                api = lookups.glab_api_host(glab, dir, remote->host);
            if (api) {
                remote->host = *api;
                known_to_glab = true;
            }
        }
    }
    Provider provider;
    provider.gh = gh;
    provider.glab = glab;
    if (remote) {
        // A configured kind overrides what the host suggests, and the kind is settled either way.
        if (auto by_host = Kind::from_host(remote->host)) {
            provider.kind = kind.value_or(*by_host);
            provider.kind_settled = true;
        } else if (known_to_glab) {
            provider.kind = kind.value_or(Kind::GitLab);
            provider.kind_settled = true;
        } else {
            // Nothing identified the host, so GitHub is an assumption, marked unsettled unless it
            // was configured.
            provider.kind = kind.value_or(Kind::GitHub);
            provider.kind_settled = kind.has_value();
        }
        provider.host = remote->host;
        provider.project = remote->path;
    } else {
        // No usable address: the project stays empty and the host is the default of the configured
        // or assumed tool.
        provider.kind = kind.value_or(Kind::GitHub);
        provider.kind_settled = kind.has_value();
        if (provider.kind == Kind::GitLab)
            provider.host =
                lookups.glab_default_host ? lookups.glab_default_host(glab, dir) : std::nullopt;
        else
            provider.host =
                lookups.gh_default_host ? lookups.gh_default_host() : gh_host_from_environment();
    }
    if (address)
        provider.url = git::remote::redacted_url(*address);
    return provider;
}

// Outside a repository, or without an origin, the address stays empty and detection still returns
// a provider built on default hosts.
Provider Clis::resolve(const fs::path& dir, Trust trust) const {
    std::optional<std::string> address;
    if (auto top = git::toplevel(dir))
        if (auto out = git::run(*top, {"remote", "get-url", "origin"}))
            address = std::move(*out);
    return for_remote_in(address, dir, trust);
}

Provider Clis::pinned(const Request& request, const fs::path& dir, Trust trust) const {
    Kind request_kind = request.gitlab ? Kind::GitLab : Kind::GitHub;
    // Without a recorded host the full detection supplies one, but the recorded kind then replaces
    // the detected kind.
    if (!request.host) {
        Provider provider = for_remote_in(request.remote, dir, trust);
        provider.kind = request_kind;
        provider.kind_settled = true;
        provider.pinned_project = request.project;
        // The recorded project fills a gap for GitHub alone; for GitLab it is left in the pinned
        // field.
        if (!request.gitlab && !provider.project)
            provider.project = request.project;
        return provider;
    }
    Provider provider;
    provider.host = request.host;
    // With a recorded host the address supplies just the project path and display URL. Its own
    // host is ignored, and no alias or glab lookup takes place.
    std::optional<Remote> remote = request.remote ? parse_remote(*request.remote) : std::nullopt;
    if (remote)
        provider.project = remote->path;
    else if (!request.gitlab)
        provider.project = request.project;
    provider.pinned_project = request.project;
    if (request.remote)
        provider.url = git::remote::redacted_url(*request.remote);
    provider.kind = request_kind;
    provider.kind_settled = true;
    provider.gh = gh;
    provider.glab = glab;
    return provider;
}

} // namespace kiv::requests::forge
