#include "git/repo_facts.h"

#include "git/config_files.h"
#include "git/directories.h"
#include "git/filters.h"
#include "git/internal.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FACTS_LIMIT = 32;
constexpr std::chrono::seconds FACTS_AGE{300};
// A ref store bigger than this is not walked on every refresh: its facts are read from git.
constexpr std::size_t WALK_LIMIT = 5000;

struct Kept {
    RepoInfo info;
    std::vector<WatchedFile> watched;
    std::vector<std::optional<std::string>> environment;
    std::chrono::steady_clock::time_point stored_at;
};

struct KeptFacts {
    std::mutex mutex; // guards `by_dir`; never held while git runs
    std::map<fs::path, Kept> by_dir;
};

KeptFacts& KEPT() {
    static KeptFacts kept;
    return kept;
}

// Every directory and file below `root` (a ref store, the worktrees' folders), each directory
// stamped too, so that an added or removed entry shows; false past WALK_LIMIT entries.
bool add_tree(const fs::path& root, std::set<fs::path>& paths) {
    std::error_code ec;
    paths.insert(root);
    if (!fs::is_directory(root, ec))
        return true;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A linked worktree's index and logs are not read for the facts.
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        if (name == "index" || name == "logs") {
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        paths.insert(path);
        if (paths.size() > WALK_LIMIT)
            return false;
    }
    return !ec;
}

// The files the facts of `dir` are read from; none when only git can say which.
std::optional<std::set<fs::path>> fact_inputs(const fs::path& dir) {
    if (environment_chooses_repository())
        return std::nullopt;
    std::set<fs::path> paths;
    // The top level is the nearest folder with a ".git" entry.
    std::optional<fs::path> root;
    for (fs::path p = canonical_or(dir);; p = p.parent_path()) {
        paths.insert(p / ".git");
        std::error_code ec;
        if (fs::exists(fs::symlink_status(p / ".git", ec))) {
            root = p;
            break;
        }
        if (p.parent_path() == p || p.empty())
            break;
    }
    if (!root)
        return std::nullopt;
    std::optional<fs::path> git_dir = repository_git_dir(*root);
    if (!git_dir)
        return std::nullopt;
    fs::path common = common_git_dir(*git_dir);
    std::set<fs::path> config = configuration_inputs(*root, *git_dir, common);
    paths.insert(config.begin(), config.end());
    // The configuration's includes, from git's own listing.
    Result<std::set<fs::path>> loaded = loaded_git_config_files(*root);
    if (!loaded)
        return std::nullopt;
    paths.insert(loaded->begin(), loaded->end());
    for (const char* name : {"packed-refs", "commondir", "shallow"})
        paths.insert(common / name);
    paths.insert(*git_dir / "commondir");
    for (const char* tree : {"refs/heads", "refs/remotes", "reftable", "worktrees"})
        if (!add_tree(common / tree, paths))
            return std::nullopt;
    return paths;
}

// Whether the files are as stamped and no file joined the walked trees.
bool holds(const Kept& kept) {
    return stamps_hold(kept.watched) && kept.environment == configuration_environment_now();
}

} // namespace

std::optional<RepoInfo> kept_facts(const fs::path& dir) {
    KeptFacts& kept = KEPT();
    std::lock_guard lock(kept.mutex);
    auto it = kept.by_dir.find(dir);
    if (it == kept.by_dir.end())
        return std::nullopt;
    if (std::chrono::steady_clock::now() - it->second.stored_at >= FACTS_AGE ||
        !holds(it->second)) {
        kept.by_dir.erase(it);
        return std::nullopt;
    }
    return it->second.info;
}

Result<RepoInfo> read_and_keep_facts(const fs::path& dir,
                                     const std::function<Result<RepoInfo>()>& read) {
    std::optional<std::set<fs::path>> inputs = fact_inputs(dir);
    std::optional<std::vector<WatchedFile>> before;
    if (inputs)
        before = stamped(*inputs);
    std::vector<std::optional<std::string>> environment = configuration_environment_now();
    Result<RepoInfo> info = read();
    if (!info || !before)
        return info;
    Kept entry{*info, std::move(*before), std::move(environment), std::chrono::steady_clock::now()};
    KeptFacts& kept = KEPT();
    std::lock_guard lock(kept.mutex);
    if (!kept.by_dir.contains(dir) && kept.by_dir.size() >= FACTS_LIMIT)
        kept.by_dir.erase(kept.by_dir.begin());
    kept.by_dir.insert_or_assign(dir, std::move(entry));
    return info;
}

void drop_kept_facts() {
    KeptFacts& kept = KEPT();
    std::lock_guard lock(kept.mutex);
    kept.by_dir.clear();
}

std::size_t kept_facts_count() {
    KeptFacts& kept = KEPT();
    std::lock_guard lock(kept.mutex);
    return kept.by_dir.size();
}

} // namespace kiv::git
