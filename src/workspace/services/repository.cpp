/*
 * Locates the work tree around a folder, reads its git facts and forge, and condenses them for the
 * status bar; it also marks and clears the review baseline. Control goes from start_repository_job
 * to read_repository on a background thread, and the RefreshResult it returns is what git_summary
 * takes. The background jobs own their inputs, so nothing here is shared between threads and no
 * lock is needed.
 */
#include "workspace/services/repository.h"

#include "base/utf8.h"
#include "git/command.h"
#include "sys/process.h"
#include "workspace/services/normalize.h"
#include "workspace/services/trust.h"

#include <gui/task.h>

#include <fstream>

namespace kiv::workspace {

namespace fs = std::filesystem;

namespace {

// A ".git" directory with a HEAD, or a ".git" file pointing at one ("gitdir: ...").
bool holds_git_dir(const fs::path& dir) {
    std::error_code ec;
    const fs::path dot = dir / ".git";
    auto status = fs::status(dot, ec);
    if (ec)
        return false;
    if (fs::is_directory(status))
        return fs::exists(dot / "HEAD", ec);
    if (!fs::is_regular_file(status))
        return false;
    std::ifstream in(dot, std::ios::binary);
    std::string head(7, '\0');
    // A file that cannot be opened or holds fewer than 7 bytes leaves the stream failed, so the
    // test below says no. Only the prefix is compared; the folder it names is not looked up.
    in.read(head.data(), 7);
    return in && head == "gitdir:";
}

} // namespace

std::optional<fs::path> find_work_tree(const fs::path& dir) {
    fs::path p = normalize(dir);
    for (;;) {
        if (holds_git_dir(p))
            return p;
        fs::path parent = p.parent_path();
        // The parent of "/" is "/" itself, and a single relative name has an empty parent. Without
        // both tests the climb would never end.
        if (parent.empty() || parent == p)
            return std::nullopt;
        p = std::move(parent);
    }
}

RefreshResult read_repository(const RefreshInputs& in) {
    RefreshResult out;
    if (!in.project_root)
        return out;
    // Only the hardened reads run here, trusted or not: they switch off every program the
    // repository's configuration can name.
    if (!find_work_tree(*in.project_root))
        return out;
    auto info = git::repo_info(*in.project_root);
    if (!info)
        return out;
    // Set only once git has answered, so every earlier return leaves it false and git_summary then
    // gives an empty summary.
    out.facts_read = true;
    // Automatic work never runs the repository's own ssh command: the untrusted lookup
    // leaves core.sshCommand alone even for a trusted repository.
    if (covers(in.scope, info->root))
        out.forge =
            in.forge
                .for_remote_in(info->origin, *in.project_root, requests::forge::Trust::Untrusted)
                .kind;
    else
        out.forge = in.forge.guess(info->origin);
    // Moved last because the forge lookup above still reads the root and origin from info.
    out.repo = std::move(*info);
    return out;
}

gui::BackgroundTask<RefreshResult> start_repository_job(gui::App& app, RefreshInputs in) {
    return app.background([in = std::move(in)] { return read_repository(in); });
}

status_bar::GitSummary git_summary(const RefreshResult& result) {
    status_bar::GitSummary s;
    if (!result.repo || !result.facts_read)
        return s;
    const git::RepoInfo& info = *result.repo;
    // Without a branch the head stands in, in parentheses: a head of "1a2b3c4" shows as
    // "(1a2b3c4)".
    s.branch = info.branch ? *info.branch : "(" + info.head + ")";
    // A lone work tree needs no name to tell it apart, so the field stays unset below two.
    if (info.worktrees.size() >= 2)
        for (const git::Worktree& w : info.worktrees)
            if (w.is_current) {
                // A path ending in a slash has an empty file name; that and the dot names are left
                // out.
                fs::path name = w.path.filename();
                if (!name.empty() && name != "." && name != "..")
                    s.worktree = text::utf8::sanitize(name.string());
                break;
            }
    s.ahead = info.ahead;
    s.behind = info.behind;
    s.changed = info.changes.size();
    s.status_available = info.status_known;
    s.forge = result.forge;
    return s;
}

gui::BackgroundTask<Result<std::string>> start_mark_baseline(gui::App& app, fs::path repo) {
    return app.background([repo = std::move(repo)] { return git::mark_baseline(repo); });
}

Status clear_baseline_with_deadline(const fs::path& repo, std::chrono::milliseconds timeout) {
    const std::vector<std::string> args = {"update-ref", "-d", std::string(git::BASELINE_REF)};
    return git::command::run_with_deadline(git::command::command(repo), args, timeout);
}

gui::BackgroundTask<Status> start_clear_baseline(gui::App& app, fs::path repo) {
    return app.background([repo = std::move(repo)] { return clear_baseline_with_deadline(repo); });
}

std::string baseline_marked_message(std::string_view commit) {
    // An id shorter than 7 characters is shown whole, since substr stops at its end.
    return "Review baseline marked at " + std::string(commit.substr(0, 7));
}

} // namespace kiv::workspace
