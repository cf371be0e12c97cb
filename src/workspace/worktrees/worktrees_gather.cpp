/*
 * Builds the worktree rows from git's own listing, then runs more git commands in each entry's
 * directory to fill in the details. It works synchronously and several commands run per worktree,
 * so a long list takes time. A failure before the loop fails the whole call, while a failed detail
 * query only leaves that field at its default and the row stays. Which row is current is settled
 * last, once all rows exist.
 */
#include "workspace/worktrees/worktrees_gather.h"

#include "base/path.h"
#include "base/utf8.h"
#include "git/directories.h"
#include "git/repository.h"
#include "git/run.h"
#include "git/status.h"
#include "git/worktrees.h"
#include "requests/provider.h"
#include "workspace/panes/item.h"

namespace kiv::workspace::worktrees {

namespace fs = std::filesystem;

namespace {

// Falls back to the path as given when it can't be resolved, for example because the directory is
// gone, so callers always have something to compare.
fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// Unlike canonical_or_same, this lets the caller tell a resolved path from one that no longer
// exists.
std::optional<fs::path> canonical_opt(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec)
        return std::nullopt;
    return c;
}

// A path such as "/" or one ending in a slash has an empty last component, so the whole path
// serves as the name then.
std::string name_of(const fs::path& path) {
    fs::path last = path.filename();
    const std::string& n = last.native();
    if (n.empty() || n == "." || n == "..")
        return text::utf8::sanitize(path.native());
    return text::utf8::sanitize(n);
}

// Linked worktrees have git directories of their own but share one common directory, which makes
// it the test for belonging to the same repository.
std::optional<fs::path> common_dir_of(const fs::path& work_tree) {
    auto git_dir = git::repository_git_dir(work_tree);
    if (!git_dir)
        return std::nullopt;
    return canonical_or_same(git::common_git_dir(*git_dir));
}

} // namespace

Result<std::vector<WorktreeInfo>> gather(const fs::path& repo, const fs::path& source,
                                         const requests::forge::Clis& forge, bool trusted) {
    // An empty path would run git in whatever the process's working directory is.
    if (repo.empty())
        return fail("not a git repository");
    auto top = git::toplevel(repo);
    if (!top)
        return fail("not a git repository");
    const fs::path top_level = *top;
    const fs::path source_canonical = canonical_or_same(source);
    // A listing git refused says why; only a listing without entries is "no worktrees found".
    auto listing = git::run_read(top_level, {"worktree", "list", "--porcelain"});
    if (!listing)
        return fail(listing.error());
    std::vector<git::Worktree> listed =
        git::parse_worktrees(*listing, canonical_or_same(top_level));
    if (listed.empty())
        return fail("no worktrees found");
    const std::optional<fs::path> common = common_dir_of(top_level);

    std::vector<WorktreeInfo> rows;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const git::Worktree& entry = listed[i];
        WorktreeInfo info;
        info.path = entry.path;
        info.name = name_of(entry.path);
        info.head = entry.head.substr(0, std::min<std::size_t>(8, entry.head.size()));
        info.branch = entry.branch;
        // Git lists the main worktree first.
        info.main = i == 0;

        // Stays empty, and so skips the request look-up, unless the entry's directory still
        // belongs to the listed repository; another repository may sit at that path by now.
        std::optional<requests::forge::Provider> provider;
        if (trusted && common) {
            auto own = common_dir_of(entry.path);
            if (own && same_path(*own, *common)) {
                // As pull and push: the repository's ssh command is not run for a look-up.
                provider = forge.resolve(entry.path, requests::forge::Trust::Untrusted);
                provider->gh.timeout = REQUEST_TIMEOUT;
                provider->glab.timeout = REQUEST_TIMEOUT;
            }
        }

        info.changed = git::changed_count(entry.path);
        // The left count is upstream's commits, the right one HEAD's: "2 3" means 2 behind and 3
        // ahead. Without an upstream git fails and both stay 0.
        if (auto out = git::run_read(entry.path,
                                     {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"}))
            std::tie(info.behind, info.ahead) = git::parse_ahead_behind(*out);
        // Prints the relative date, a newline and the subject: "2 days ago\nFix crash" gives age
        // "2 days ago" and subject "Fix crash". Signature output, which the user's git config can
        // turn on, would otherwise precede the date.
        if (auto out = git::run_read(entry.path,
                                     {"log", "-1", "--no-show-signature", "--format=%cr%n%s"})) {
            std::string_view text = *out;
            std::size_t nl = text.find('\n');
            info.age = std::string(text.substr(0, nl));
            if (nl != std::string_view::npos) {
                std::string_view rest = text.substr(nl + 1);
                info.subject = std::string(rest.substr(0, rest.find('\n')));
            }
        }
        if (provider && info.branch)
            if (auto found = requests::provider::pr_for_branch(*provider, entry.path, *info.branch);
                found && *found)
                info.request = std::move(**found);

        const bool is_top = same_path(entry.path, top_level);
        info.current = same_path(canonical_or_same(entry.path), source_canonical) ||
                       (is_top && same_path(canonical_or_same(top_level), source_canonical));
        rows.push_back(std::move(info));
    }
    std::size_t current = 0;
    for (const auto& row : rows)
        current += row.current;
    // Two rows can match when a path compared unresolved. The second pass keeps the mark only on
    // rows whose path resolves now, which may leave no row marked.
    if (current > 1)
        for (auto& row : rows) {
            auto c = canonical_opt(row.path);
            row.current = c && same_path(*c, source_canonical);
        }
    return rows;
}

} // namespace kiv::workspace::worktrees
