/*
 * Turns the references of a document into a table of their live state. The entry point, resolve,
 * removes duplicates, splits references into commits and requests, and caps each list. Commits go
 * through one batched existence query, and only those found are examined one by one against HEAD
 * and a base branch. Requests share one provider, resolved when the first of them is reached, and
 * are asked through the caller's lookup. A failed query gives a default TaskStatus, which is
 * Missing, and the run goes on.
 */
#include "markdown/tasks.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "git/command.h"
#include "git/object_id.h"
#include "git/run.h"

#include <algorithm>
#include <unordered_set>

namespace kiv::markdown::tasks {

namespace {

bool succeeds(const fs::path& dir, const std::vector<std::string>& args) {
    return git::run_read(dir, args).has_value();
}

// The web address's project path of the provider's repository, as TaskRef::names compares it.
std::optional<std::string> web_project(const requests::forge::Provider& provider) {
    // An empty project path counts as none.
    if (provider.project && !provider.project->empty())
        return provider.project;
    return std::nullopt;
}

} // namespace

std::optional<std::string> base_reference(const fs::path& dir) {
    std::string branch;
    if (auto out = git::run_read(dir, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"})) {
        std::string_view b = trim(*out);
        // The short name comes with its remote, so "origin/main" becomes "main"; the candidates
        // below add the prefix back where it is wanted.
        while (b.starts_with("origin/"))
            b.remove_prefix(7);
        branch = std::string(b);
    }
    if (branch.empty())
        branch = "main";
    // In order of preference: the remote's default branch before the local one of the same name,
    // then common names. With "main" as the branch some names repeat, which only costs another
    // query.
    const std::string candidates[] = {"origin/" + branch, branch, "origin/main",
                                      "origin/master",    "main", "master"};
    for (const std::string& c : candidates) {
        // A name from the repository that looks like an option is never passed on.
        if (c.starts_with('-'))
            continue;
        // The suffix makes the check fail for a name that does not lead to a commit. The name is
        // returned without it.
        if (succeeds(dir, {"rev-parse", "--verify", "-q", "--end-of-options", c + "^{commit}"}))
            return c;
    }
    return std::nullopt;
}

std::vector<bool> commits_exist(const fs::path& dir, const std::vector<std::string>& hexes) {
    std::vector<bool> exists(hexes.size(), false);
    std::string input;
    // Maps each line of git's answer back to its place in hexes, since texts that are not object
    // ids are not asked about and stay false.
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < hexes.size(); ++i)
        if (git::is_abbreviated_object_id(hexes[i])) {
            input += hexes[i] + "^{commit}\n";
            asked.push_back(i);
        }
    if (asked.empty())
        return exists;
    sys::Command cmd = git::command::read_command(dir);
    cmd.args_from(std::vector<std::string>{"cat-file", "--batch-check"});
    auto out = git::command::output_with_timeout(std::move(cmd), input);
    if (!out || !out->status.success())
        return exists;
    std::vector<std::string_view> lines = split_lines(out->stdout_bytes, LineEnds::drop_cr_lf);
    for (std::size_t k = 0; k < asked.size() && k < lines.size(); ++k) {
        std::string_view line = lines[k];
        // A commit is answered with its id, its type and its size, so " commit " stands between
        // blanks; an unknown name is answered with "missing" instead.
        exists[asked[k]] = line.find(" commit ") != std::string_view::npos;
    }
    return exists;
}

TaskStatus commit_status(const fs::path& dir, const std::string& commit,
                         const std::optional<std::string>& base) {
    if (!git::is_abbreviated_object_id(commit))
        return {};
    // The unit separator 0x1f divides the three fields, so blanks and punctuation in the subject
    // do not split it. Signature output is turned off because a user's configuration could
    // otherwise put it ahead of the first field.
    auto out = git::run_read(dir, {"log", "-1", "--no-show-signature", "--format=%h%x1f%s%x1f%cr",
                                   "--end-of-options", commit + "^{commit}"});
    if (!out)
        return {};
    std::string_view text = trim_end(*out);
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t sep = text.find('\x1f', start);
        fields.push_back(text.substr(start, sep == std::string_view::npos ? sep : sep - start));
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    if (fields.size() < 3)
        return {};
    TaskStatus::Commit status;
    status.short_hash = std::string(fields[0]);
    status.subject = std::string(fields[1]);
    status.age = std::string(fields[2]);
    // The answer lies in whether the command succeeds, so an error also reads as not contained.
    status.in_head =
        succeeds(dir, {"merge-base", "--is-ancestor", "--end-of-options", commit, "HEAD"});
    // Without a base no command is run and the flag stays false.
    status.on_remote =
        base && succeeds(dir, {"merge-base", "--is-ancestor", "--end-of-options", commit, *base});
    return {status};
}

TaskStatus request_status(const fs::path& dir, std::uint64_t number,
                          const requests::forge::Provider& provider, bool merge,
                          const BriefLookup& lookup) {
    bool gitlab = provider.kind == requests::forge::Kind::GitLab;
    // Merge requests belong to GitLab and pull requests to the other kinds; a mismatch is settled
    // before any lookup is made.
    if (merge != gitlab)
        return {};
    auto brief = lookup(provider, dir, number, merge);
    if (!brief)
        return {};
    TaskStatus::Request status;
    status.title = brief->title;
    status.review_decision = brief->review_decision;
    status.draft = brief->draft;
    // Any state text other than these two reads as open.
    status.state = brief->state == "MERGED"   ? PrState::Merged
                   : brief->state == "CLOSED" ? PrState::Closed
                                              : PrState::Open;
    return {status};
}

StatusTable resolve(const RunInput& input, const BriefLookup& lookup,
                    const WebRepoLookup& web_repo) {
    StatusTable table;
    // Distinct references in document order, capped per kind.
    std::vector<TaskRef> commits, requests;
    std::unordered_set<TaskRef, render::TaskRefHash> seen;
    for (const TaskRef& r : input.refs) {
        if (!seen.insert(r).second)
            continue;
        std::vector<TaskRef>& list = r.is_request() ? requests : commits;
        // References past the cap are dropped here and so get no table entry, unlike failed ones,
        // which get Missing.
        if (list.size() < (r.is_request() ? MAX_REQUESTS : MAX_COMMITS))
            list.push_back(r);
    }
    if (!commits.empty()) {
        std::optional<std::string> base = base_reference(input.repo);
        std::vector<std::string> hexes;
        for (const TaskRef& c : commits)
            hexes.push_back(c.text);
        std::vector<bool> exists = commits_exist(input.repo, hexes);
        // A text that names no commit gets Missing at once, which saves the separate git commands
        // of commit_status.
        for (std::size_t i = 0; i < commits.size(); ++i)
            table[commits[i]] =
                exists[i] ? commit_status(input.repo, commits[i].text, base) : TaskStatus{};
    }
    // Filled at the first request, so a document that mentions only commits never resolves a
    // provider.
    std::optional<requests::forge::Provider> provider;
    // The outer optional tells whether the path was asked for, the inner one whether there is one;
    // an answer of none is therefore kept and not asked for again.
    std::optional<std::optional<std::string>> web_path;
    for (const TaskRef& r : requests) {
        if (!provider)
            provider = input.clis.resolve(input.repo, input.trust);
        bool merge = r.kind == TaskRef::Kind::Mr || r.kind == TaskRef::Kind::MrAt;
        if (r.kind == TaskRef::Kind::PrAt || r.kind == TaskRef::Kind::MrAt) {
            if (!web_path)
                web_path = web_repo ? web_repo(*provider, input.repo) : web_project(*provider);
            // A reference to another repository is skipped without an entry, before its number
            // could be looked up in this one.
            if (!r.names(provider->host, *web_path))
                continue;
        }
        table[r] = request_status(input.repo, r.number, *provider, merge, lookup);
    }
    return table;
}

} // namespace kiv::markdown::tasks
