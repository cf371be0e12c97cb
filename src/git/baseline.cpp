/*
 * Keeps a commit of the working tree under a ref and compares later states with it. Marking and
 * diffing both go through worktree_tree, which builds a tree object through a temporary index, so
 * the user's staged changes stay as they are. The baseline itself is held in the repository; the
 * one state kept in this process is the counter in the temporary file names.
 */
#include "git/baseline.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "git/diff.h"
#include "git/run.h"
#include "sys/process.h"

#include <atomic>

namespace kiv::git {

std::optional<std::string> baseline(const fs::path& repo) {
    auto out = run(repo, {"rev-parse", "--verify", "-q", std::string(BASELINE_REF)});
    if (!out)
        return std::nullopt;
    std::string_view id = trim(*out);
    if (id.empty())
        return std::nullopt;
    return std::string(id);
}

std::optional<std::string> baseline_age(const fs::path& repo) {
    // Without --no-show-signature, a log.showSignature setting could mix signature text into the
    // date.
    auto out =
        run(repo, {"log", "-1", "--no-show-signature", "--format=%cr", std::string(BASELINE_REF)});
    if (!out)
        return std::nullopt;
    return std::string(trim(*out));
}

Result<std::string> worktree_tree(const fs::path& repo) {
    std::string git_dir_text = TRY(run(repo, {"rev-parse", "--git-dir"}));
    // git may answer with a relative path such as ".git" or, in a linked worktree, an absolute
    // one; joining with an absolute path yields that path alone, so both forms work.
    fs::path git_dir = repo / fs::path(std::string(trim(git_dir_text)));
    // The process id keeps runs of different editors apart, the counter two snapshots of one.
    static std::atomic<std::uint64_t> counter{0};
    fs::path temp_index = git_dir / ("kiv-index-" + std::to_string(sys::own_pid()) + "-" +
                                     std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    if (fs::is_regular_file(git_dir / "index", ec)) {
        fs::copy_file(git_dir / "index", temp_index, fs::copy_options::overwrite_existing, ec);
        // The copy keeps the index's time: git takes a file changed in the second before it as
        // possibly changed, and a copy made later would have it trust a same-sized edit unseen.
        std::error_code stamp_ec;
        if (auto stamp = fs::last_write_time(git_dir / "index", stamp_ec); !ec && !stamp_ec)
            fs::last_write_time(temp_index, stamp, stamp_ec);
        if (ec) {
            fs::remove(temp_index, ec);
            return fail(Error::os(ec.value()));
        }
    }
    std::pair<std::string, std::string> env{"GIT_INDEX_FILE",
                                            text::utf8::sanitize(temp_index.string())};
    // -A also records deletions, so a file gone from the working tree is absent from the snapshot.
    // Both commands need the same env: add fills the temporary index and write-tree reads it.
    Result<std::string> tree = run_env(repo, {"add", "-A", "--", "."}, env);
    if (tree)
        tree = run_env(repo, {"write-tree"}, env);
    // The removal comes before the result is looked at, so it is also tried after a failed add or
    // write-tree.
    fs::remove(temp_index, ec);
    if (!tree)
        return fail(tree.error());
    return std::string(trim(*tree));
}

Result<std::string> diff_since_baseline(const fs::path& repo, unsigned context) {
    std::optional<std::string> base = baseline(repo);
    if (!base)
        return fail("no review baseline");
    std::string tree = TRY(worktree_tree(repo));
    return diff::run(repo, *base, tree, context);
}

Result<std::string> mark_baseline(const fs::path& repo) {
    std::string tree = TRY(worktree_tree(repo));
    std::optional<std::string> parent;
    // A repository without commits has no HEAD to resolve; the baseline then becomes a commit
    // without a parent.
    if (auto head = run(repo, {"rev-parse", "--verify", "-q", "HEAD"}))
        parent = std::string(trim(*head));
    std::vector<std::string> args = {"-c",          "user.name=kiv",
                                     "-c",          "user.email=" + std::string(BASELINE_EMAIL),
                                     "commit-tree", tree,
                                     "-m",          std::string(BASELINE_MESSAGE)};
    if (parent && !parent->empty()) {
        args.push_back("-p");
        args.push_back(*parent);
    }
    std::string commit(trim(TRY(run(repo, args))));
    TRY(run(repo, {"update-ref", std::string(BASELINE_REF), commit}));
    return commit;
}

Status clear_baseline(const fs::path& repo) {
    TRY(run(repo, {"update-ref", "-d", std::string(BASELINE_REF)}));
    return ok();
}

} // namespace kiv::git
