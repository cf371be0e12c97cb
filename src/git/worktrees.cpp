/*
 * Lists a repository's worktrees by parsing git's porcelain output, and adds new ones. worktrees
 * hands the text and the canonical query directory to parse_worktrees, which builds an entry from
 * each "worktree" line and the lines after it. add_worktree checks its branch and directory before
 * git runs.
 */
#include "git/worktrees.h"

#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "git/internal.h"
#include "git/run.h"

namespace kiv::git {

std::vector<Worktree> worktrees(const fs::path& repo) {
    auto out = run_read(repo, {"worktree", "list", "--porcelain"});
    if (!out)
        return {};
    return parse_worktrees(*out, canonical_or(repo));
}

std::vector<Worktree> parse_worktrees(std::string_view output, const fs::path& query) {
    std::vector<Worktree> list;
    std::optional<Worktree> current;
    for (std::string_view line : split_lines(output, LineEnds::drop_cr_lf)) {
        if (line.size() > 8 && line.starts_with("worktree ")) {
            if (current)
                list.push_back(std::move(*current));
            current.emplace();
            current->path = canonical_or(fs::path(line.substr(9)));
            current->is_current = same_normal_path(current->path, query);
            // The previous entry was pushed above, so the list is empty just for the first one,
            // which git prints for the main worktree.
            current->is_main = list.empty();
        } else if (current && line.starts_with("HEAD ")) {
            current->head = std::string(line.substr(5));
        } else if (current && line.starts_with("branch ")) {
            std::string_view branch = line.substr(7);
            // "refs/heads/topic" becomes "topic"; the prefix is 11 characters long.
            while (branch.starts_with("refs/heads/"))
                branch.remove_prefix(11);
            current->branch = std::string(branch);
        }
    }
    if (current)
        list.push_back(std::move(*current));
    return list;
}

Status add_worktree(const fs::path& repo, const std::string& branch, const fs::path& dir) {
    TRY(check_branch_name(branch));
    std::string target = text::utf8::sanitize(dir.string());
    // git would read a leading dash as an option.
    if (target.empty() || target.front() == '-')
        return fail("\"" + target + "\" is not a valid worktree directory");
    // An existing branch is checked out as it is; otherwise -b creates it.
    if (run(repo, {"rev-parse", "--verify", "-q", "refs/heads/" + branch}))
        TRY(run(repo, {"worktree", "add", target, branch}));
    else
        TRY(run(repo, {"worktree", "add", "-b", branch, target}));
    return ok();
}

} // namespace kiv::git
