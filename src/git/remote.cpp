/*
 * Strips credentials from remote addresses and collects, through a series of git commands, what a
 * push or pull needs to know. Loading stops at the first fact that is missing, except for the
 * upstream settings, which may be absent.
 */
#include "git/remote.h"

#include "base/strings.h"
#include "git/command.h"
#include "git/run.h"

namespace kiv::git::remote {

namespace {

bool is_ssh_scheme(std::string_view scheme) {
    std::string lower = ascii_lower(scheme);
    return lower == "ssh" || lower == "git+ssh" || lower == "ssh+git";
}

} // namespace

std::string redacted_url(std::string_view address) {
    std::string_view text = trim(address);
    std::size_t sep = text.find("://");
    if (sep == std::string_view::npos)
        return std::string(text);
    std::string_view scheme = text.substr(0, sep), rest = text.substr(sep + 3);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // The last "@" ends the user info, so a password holding an "@" is removed whole. The search
    // stays before the first slash, which leaves an "@" in the path alone.
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(text);
    std::string kept;
    if (is_ssh_scheme(scheme)) {
        std::string_view user = authority.substr(0, at);
        user = user.substr(0, user.find(':'));
        if (!user.empty())
            kept = std::string(user) + "@";
    }
    std::string out(scheme);
    out += "://";
    out += kept;
    out += authority.substr(at + 1);
    if (slash != std::string_view::npos)
        out += rest.substr(slash);
    return out;
}

Result<Request> Request::load(const std::filesystem::path& repo) {
    Request request;
    // Fails on a detached HEAD but succeeds on a branch without commits, which is why the commit
    // is checked separately below.
    auto branch = git::run(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    if (!branch)
        return fail("Check out a branch before pushing or pulling");
    request.branch = std::string(trim(*branch));
    auto head = git::run(repo, {"rev-parse", "--verify", "HEAD"});
    if (!head)
        return fail("Create a commit before pushing or pulling");
    request.head = std::string(trim(*head));
    std::string remotes = TRY(git::run(repo, {"remote"}));
    for (std::string_view line : split_lines(remotes, LineEnds::drop_cr_lf))
        request.remotes.emplace_back(line);
    if (request.remotes.empty())
        return fail("No remotes configured for this repository");
    // git exits with an error for an unset key, so a failed run and an empty value both count as
    // not configured.
    auto config = [&](const std::string& key) -> std::optional<std::string> {
        auto out = git::run(repo, {"config", "--get", key});
        if (!out)
            return std::nullopt;
        std::string value(trim(*out));
        if (value.empty())
            return std::nullopt;
        return value;
    };
    request.remote = config("branch." + request.branch + ".remote");
    request.merge = config("branch." + request.branch + ".merge");
    return request;
}

} // namespace kiv::git::remote
