#include "git/mod.h"

#include "base/path.h"
#include "base/utf8.h"
#include "git/command.h"
#include "git/diff.h"
#include "git/index_file.h"
#include "git/remote.h"
#include "sys/files.h"
#include "sys/process.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

namespace kiv::git {

namespace {

fs::path canonical_or(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return buffer.str();
}

std::string trimmed_stderr(const sys::Output& out) {
    return std::string(trim(text::utf8::sanitize(out.stderr_bytes)));
}

Result<sys::Output> read(const fs::path& work_tree, std::vector<std::string> args,
                         std::optional<std::string> input = std::nullopt) {
    sys::Command cmd = command::read_command(work_tree);
    cmd.args_from(args);
    return command::output_with_timeout(std::move(cmd), std::move(input));
}

// Whether one path lies at or below the other, by whole components.
bool nested(const fs::path& a, const fs::path& b) {
    auto ai = a.begin(), bi = b.begin();
    for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
        if (ai->empty() || bi->empty())
            break;
        if (*ai != *bi)
            return false;
    }
    return true;
}

// Branch names that begin with "-" would be read by git as options.
Status check_branch_name(const std::string& name) {
    if (name.empty() || name.front() == '-')
        return fail("\"" + name + "\" is not a valid branch name");
    return ok();
}

} // namespace

// --- running git ---------------------------------------------------------------------------

Result<std::string> run_env(const fs::path& repo, const std::vector<std::string>& args,
                            const std::optional<std::pair<std::string, std::string>>& env) {
    sys::Command cmd = command::command(repo);
    cmd.args_from(args);
    if (env)
        cmd.set_env(env->first, env->second);
    sys::RunOptions options = sys::capped_read();
    auto out = sys::run(cmd, options);
    if (!out)
        return fail("failed to run git: " + out.error().message());
    if (out->stdout_truncated)
        return fail("git " + (args.empty() ? std::string() : args.front()) +
                    " stopped: it wrote more than " + std::string(sys::READ_OUTPUT_LIMIT_TEXT));
    if (!out->status.success())
        return fail(command::failure(args, out->stderr_bytes));
    return text::utf8::sanitize(out->stdout_bytes);
}

Result<std::string> run(const fs::path& repo, const std::vector<std::string>& args) {
    return run_env(repo, args, std::nullopt);
}

Result<std::string> run_read(const fs::path& repo, const std::vector<std::string>& args) {
    sys::Output out = TRY(read(repo, args));
    if (!out.status.success())
        return fail(command::failure(args, out.stderr_bytes));
    return text::utf8::sanitize(out.stdout_bytes);
}

// --- isolated status -----------------------------------------------------------------------

namespace {

Result<bool> has_filtered_files_keeping(const fs::path& work_tree,
                                        std::optional<command::ConfigListing>* latest);

const std::vector<std::string> STATUS_ARGS = {"status", "--porcelain", "-z",
                                              "--untracked-files=all", "--ignore-submodules=dirty"};

// A status started before git lists the configuration, prepared from a guess at it.
struct EarlyStatus {
    command::StatusCommand prepared;
    // Declared last, so that the run is waited for before its private directory goes.
    std::future<Result<sys::Output>> output;
};

std::optional<EarlyStatus> start_early_status(const fs::path& work_tree);

} // namespace

Result<std::optional<std::string>> run_status(const fs::path& work_tree) {
    // The status runs beside the configuration listing and the filter check when the
    // configuration can be read here; its answer is used only when what git lists prepares the
    // very same run.
    std::optional<EarlyStatus> early = start_early_status(work_tree);
    std::optional<command::ConfigListing> listing;
    if (TRY(has_filtered_files_keeping(work_tree, &listing)))
        return std::optional<std::string>();
    std::optional<fs::path> git_dir = repository_git_dir(work_tree);
    if (!git_dir)
        return fail("could not locate the Git directory");
    fs::path common = common_git_dir(*git_dir);
    command::StatusCommand prepared =
        TRY(command::status_command(work_tree, *git_dir, common, listing ? &*listing : nullptr));
    if (TRY(has_filtered_files(work_tree)))
        return std::optional<std::string>();
    std::optional<Result<sys::Output>> early_output;
    if (early && command::same_status(early->prepared, prepared))
        early_output = early->output.get();
    prepared.command.args_from(STATUS_ARGS);
    sys::Output out = TRY(early_output ? std::move(*early_output)
                                       : command::output_with_timeout(std::move(prepared.command)));
    if (!out.status.success())
        return fail(command::failure(STATUS_ARGS, out.stderr_bytes));
    return std::optional<std::string>(std::move(out.stdout_bytes));
}

Result<std::vector<StatusEntry>> parse_status(std::string_view bytes) {
    std::vector<std::string_view> pieces = split_fields(bytes, '\0', EmptyFields::drop);
    std::vector<StatusEntry> entries;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (piece.size() < 4 || piece[2] != ' ')
            return fail("unexpected git status output");
        char x = piece[0], y = piece[1];
        char code = (x == '?' || y == ' ') ? x : y;
        entries.push_back({code, std::string(piece.substr(3))});
        if (x == 'R' || x == 'C' || y == 'R' || y == 'C') {
            if (i + 1 >= pieces.size())
                return fail("missing Git rename source path");
            ++i;
        }
    }
    return entries;
}

std::optional<std::size_t> changed_count(const fs::path& work_tree) {
    auto raw = run_status(work_tree);
    if (!raw || !*raw)
        return std::nullopt;
    auto entries = parse_status(**raw);
    if (!entries)
        return std::nullopt;
    return entries->size();
}

// --- git directories and filter detection ---------------------------------------------------

std::optional<fs::path> repository_git_dir(const fs::path& work_tree) {
    fs::path dot_git = work_tree / ".git";
    std::error_code ec;
    fs::path candidate;
    if (fs::is_directory(dot_git, ec)) {
        candidate = dot_git;
    } else {
        std::optional<std::string> text = read_text(dot_git);
        if (!text || !text->starts_with("gitdir:"))
            return std::nullopt;
        std::string_view rest = trim(std::string_view(*text).substr(7));
        candidate = rest.starts_with('/') ? fs::path(rest) : work_tree / rest;
    }
    return canonical_or(candidate);
}

fs::path common_git_dir(const fs::path& git_dir) {
    std::optional<std::string> text = read_text(git_dir / "commondir");
    if (!text)
        return git_dir;
    std::string_view rest = trim(*text);
    fs::path joined = rest.starts_with('/') ? fs::path(rest) : git_dir / rest;
    return canonical_or(joined);
}

std::optional<MetadataStamp> metadata_stamp(const fs::path& path) {
    Result<sys::FileStatus> info = sys::file_status(path);
    if (!info)
        return std::nullopt;
    MetadataStamp stamp;
    stamp.length = info->size;
    stamp.device = static_cast<std::int64_t>(info->device);
    stamp.inode = info->inode;
    if (info->modified.tv_nsec >= 0 && info->modified.tv_nsec < 1000000000)
        stamp.modified_ns = info->modified.tv_sec * 1000000000 + info->modified.tv_nsec;
    return stamp;
}

std::optional<fs::path> config_origin_path(const fs::path& work_tree, std::string_view origin) {
    if (!origin.starts_with("file:"))
        return std::nullopt;
    std::string_view rest = origin.substr(5);
    fs::path path = rest.starts_with('/') ? fs::path(rest) : work_tree / rest;
    return canonical_or(path);
}

namespace {

// Whether git's include listing ("^(include\.path|includeif\..*\.path)$") holds `key`.
bool is_include_key(std::string_view key) {
    return key == "include.path" || (key.size() >= std::string_view("includeif..path").size() &&
                                     key.starts_with("includeif.") && key.ends_with(".path"));
}

// The file an include value names, as git's include listing would give it.
fs::path include_target(const fs::path& work_tree, std::string_view origin,
                        std::string_view value) {
    if (value.starts_with('/'))
        return canonical_or(fs::path(value));
    std::optional<fs::path> file = config_origin_path(work_tree, origin);
    if (file && file->has_parent_path())
        return canonical_or(file->parent_path() / value);
    return canonical_or(work_tree / value);
}

// The included files from git's own include listing.
Status add_listed_includes(const fs::path& work_tree, std::set<fs::path>& files) {
    sys::Output includes =
        TRY(read(work_tree, {"config", "--show-origin", "--null", "--path", "--get-regexp",
                             "^(include\\.path|includeif\\..*\\.path)$"}));
    if (includes.status.signal != 0 || (includes.status.code != 0 && includes.status.code != 1))
        return fail("could not inspect Git config includes: " + trimmed_stderr(includes));
    std::vector<std::string_view> pieces =
        split_fields(includes.stdout_bytes, '\0', EmptyFields::drop);
    if (pieces.size() % 2 != 0)
        return fail("unexpected Git config include output");
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        std::string_view entry = pieces[i + 1];
        std::size_t lf = entry.find('\n');
        if (lf == std::string_view::npos)
            continue;
        files.insert(include_target(work_tree, pieces[i], entry.substr(lf + 1)));
    }
    return ok();
}

// The configuration files of a listing: every file origin, and every include target. The
// listing holds the include entries in the order and with the origins of git's include listing;
// only a value git would interpolate ("~/...") needs that listing itself.
Result<std::set<fs::path>> config_files_of(const fs::path& work_tree,
                                           const command::ConfigListing& listing) {
    std::set<fs::path> files;
    bool interpolated = false;
    for (const command::ConfigEntry& entry : listing.entries) {
        if (auto file = config_origin_path(work_tree, entry.origin))
            files.insert(*file);
        if (entry.value && is_include_key(entry.key) &&
            command::needs_path_interpolation(*entry.value))
            interpolated = true;
    }
    if (interpolated) {
        TRY(add_listed_includes(work_tree, files));
        return files;
    }
    for (const command::ConfigEntry& entry : listing.entries)
        if (entry.value && is_include_key(entry.key))
            files.insert(include_target(work_tree, entry.origin, *entry.value));
    return files;
}

} // namespace

Result<std::set<fs::path>> loaded_git_config_files(const fs::path& work_tree) {
    command::ConfigListing listing = TRY(command::read_config_listing(work_tree));
    return config_files_of(work_tree, listing);
}

namespace {

// The attribute files outside the work tree's own ".gitattributes" files that git consults.
struct AttributeSources {
    std::vector<fs::path> files;
};

enum class Mention { None, Filter, Unknown };

// Whether an attribute file could set a filter: every line that does names "filter" (also a
// macro that sets it), so a file without that word cannot. A file that is missing says nothing;
// one that cannot be read could say anything.
Mention filter_mention(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory))
        return Mention::None;
    if (ec || !fs::is_regular_file(status))
        return Mention::Unknown;
    std::optional<std::string> text = read_text(path);
    if (!text)
        return Mention::Unknown;
    return ascii_lower(*text).find("filter") == std::string::npos ? Mention::None : Mention::Filter;
}

// Whether no attribute git reads for the tracked paths can set a filter, so that asking git
// about every path must answer no. A tracked ".gitattributes" that is not a plain file in the
// work tree is read by git from the index, which only git can do.
bool no_filter_possible(const fs::path& work_tree, const std::set<fs::path>& attribute_files,
                        const std::vector<std::string_view>& tracked_attribute_files,
                        const AttributeSources& sources) {
    for (std::string_view tracked : tracked_attribute_files) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(work_tree / tracked, ec)) || ec)
            return false;
    }
    for (const fs::path& path : attribute_files)
        if (filter_mention(path) != Mention::None)
            return false;
    for (const fs::path& path : sources.files)
        if (filter_mention(path) != Mention::None)
            return false;
    return true;
}

bool is_attribute_file(std::string_view path) {
    constexpr std::string_view name = ".gitattributes";
    return path == name || (path.ends_with(name) && path[path.size() - name.size() - 1] == '/');
}

// The tracked paths as "ls-files -z" prints them, from git.
Result<std::string> tracked_by_git(Result<sys::Output> listed) {
    if (!listed)
        return fail(listed.error());
    if (!listed->status.success())
        return fail("git ls-files: " + trimmed_stderr(*listed));
    return std::move(listed->stdout_bytes);
}

// The scan over `tracked`, the "ls-files -z" listing of the work tree.
Result<std::pair<bool, std::vector<WatchedFile>>>
scan_filtered_files_with(const fs::path& work_tree, const AttributeSources* sources,
                         const std::string& tracked) {
    std::set<std::string> dirs = {""};
    std::vector<std::string_view> tracked_attribute_files;
    for (std::string_view path : split_fields(tracked, '\0', EmptyFields::drop)) {
        if (is_attribute_file(path))
            tracked_attribute_files.push_back(path);
        // Every ancestor directory of a tracked path, from its own directory up.
        std::size_t slash = path.rfind('/');
        while (slash != std::string_view::npos) {
            std::string_view dir = path.substr(0, slash);
            if (!dirs.emplace(dir).second)
                break; // its ancestors were added with it
            slash = dir.rfind('/');
        }
    }
    std::set<fs::path> attribute_files;
    for (const std::string& dir : dirs)
        attribute_files.insert(dir.empty() ? work_tree / ".gitattributes"
                                           : work_tree / dir / ".gitattributes");
    std::vector<WatchedFile> watched;
    watched.reserve(attribute_files.size());
    for (const fs::path& path : attribute_files)
        watched.push_back({path, metadata_stamp(path)});
    if (tracked.empty())
        return std::pair{false, std::move(watched)};
    // check-attr over every tracked path costs more than the status itself; when no attribute
    // file can set a filter its answer is known.
    if (sources &&
        no_filter_possible(work_tree, attribute_files, tracked_attribute_files, *sources))
        return std::pair{false, std::move(watched)};

    sys::Output attrs = TRY(read(work_tree, {"check-attr", "-z", "--stdin", "filter"}, tracked));
    if (!attrs.status.success())
        return fail("git check-attr: " + trimmed_stderr(attrs));
    std::vector<std::string_view> pieces =
        split_fields(attrs.stdout_bytes, '\0', EmptyFields::drop);
    if (pieces.size() % 3 != 0)
        return fail("unexpected git check-attr output");
    bool uses = false;
    for (std::size_t i = 2; i < pieces.size(); i += 3)
        if (pieces[i] != "unspecified" && pieces[i] != "unset")
            uses = true;
    return std::pair{uses, std::move(watched)};
}

} // namespace

Result<std::pair<bool, std::vector<WatchedFile>>> scan_filtered_files(const fs::path& work_tree) {
    std::string tracked = TRY(tracked_by_git(read(work_tree, {"ls-files", "-z"})));
    return scan_filtered_files_with(work_tree, nullptr, tracked);
}

namespace {

struct FilterUseCache {
    fs::path index_path;
    std::optional<MetadataStamp> index_stamp;
    std::vector<WatchedFile> watched;
    std::chrono::steady_clock::time_point stored_at;
    bool uses_filters = false;
};

constexpr std::size_t FILTER_CACHE_LIMIT = 32;
constexpr std::chrono::seconds FILTER_CACHE_AGE{300};

// Process-wide answers of `has_filtered_files`, keyed by canonical work tree.
struct FilterCacheMap {
    std::mutex mutex; // guards `entries`; never held while git runs
    std::map<fs::path, FilterUseCache> entries;
};

FilterCacheMap& FILTER_USE_CACHE() {
    static FilterCacheMap cache;
    return cache;
}

bool stamps_hold(const FilterUseCache& entry) {
    if (metadata_stamp(entry.index_path) != entry.index_stamp)
        return false;
    return std::all_of(entry.watched.begin(), entry.watched.end(),
                       [](const WatchedFile& w) { return metadata_stamp(w.path) == w.stamp; });
}

// The "core.attributesFile" entry of the watched set: git's own "--path --get" answer, taken
// from the listing unless git would interpolate the value. None when the read would fail or
// give nothing.
std::optional<fs::path> configured_attributes_file(const fs::path& work_tree,
                                                   const command::ConfigListing& listing) {
    std::string value;
    const command::ConfigEntry* entry = listing.last("core.attributesfile");
    if (!entry || !entry->value)
        return std::nullopt; // unset, or a bare key, which git's read refuses
    if (command::needs_path_interpolation(*entry->value)) {
        auto attributes = read(work_tree, {"config", "--path", "--get", "core.attributesFile"});
        if (!attributes || !attributes->status.success())
            return std::nullopt;
        value = std::string(trim(attributes->stdout_bytes));
    } else {
        value = std::string(trim(*entry->value));
    }
    if (value.empty())
        return std::nullopt;
    return value.starts_with('/') ? fs::path(value) : work_tree / value;
}

// The folder of the system files of the git on PATH: "etc" under its prefix, which for a git in
// /usr/bin is "/etc".
std::optional<fs::path> system_folder_of_git_on_path() {
    static const std::optional<fs::path> found = []() -> std::optional<fs::path> {
        std::optional<std::string> path = sys::env_var("PATH");
        if (!path)
            return std::nullopt;
        std::string_view rest = *path;
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            std::string_view dir = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (dir.empty())
                continue;
            std::error_code ec;
            fs::path git = fs::canonical(fs::path(dir) / "git", ec);
            if (ec)
                continue;
            fs::path prefix = git.parent_path().parent_path();
            return prefix == "/usr" ? fs::path("/etc") : prefix / "etc";
        }
        return std::nullopt;
    }();
    return found;
}

// Every attribute file besides the work tree's ".gitattributes" files that git could read for
// this repository; more than git reads is harmless, as each can only make the scan ask git.
// None when attributes could come from somewhere no file shows.
std::optional<AttributeSources> attribute_sources(const fs::path& git_dir, const fs::path& common,
                                                  const command::ConfigListing& listing,
                                                  const std::optional<fs::path>& configured) {
    if (sys::env_var("GIT_ATTR_SOURCE") || listing.has("attr.tree"))
        return std::nullopt;
    // A configured file this process could not name might be any file.
    if (const command::ConfigEntry* entry = listing.last("core.attributesfile");
        entry && !configured && (!entry->value || !trim(*entry->value).empty()))
        return std::nullopt;
    AttributeSources sources;
    sources.files = {git_dir / "info" / "attributes", common / "info" / "attributes",
                     "/etc/gitattributes"};
    if (auto system = system_folder_of_git_on_path())
        sources.files.push_back(*system / "gitattributes");
    if (configured)
        sources.files.push_back(*configured);
    if (auto home = sys::env_var("HOME"))
        sources.files.push_back(fs::path(*home) / ".config" / "git" / "attributes");
    if (auto xdg = sys::env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty())
        sources.files.push_back(fs::path(*xdg) / "git" / "attributes");
    return sources;
}

// The files whose change can change the answer whatever the configuration says: the places git
// reads configuration and attributes from by default, and HEAD, which conditional includes
// may depend on.
std::set<fs::path> standard_inputs(const fs::path& work_tree, const fs::path& git_dir,
                                   const fs::path& common) {
    std::set<fs::path> paths;
    paths.insert(work_tree / ".gitattributes");
    for (const char* name : {"HEAD", "config", "config.worktree", "info/attributes"})
        paths.insert(git_dir / name);
    for (const char* name : {"config", "config.worktree", "info/attributes"})
        paths.insert(common / name);
    if (auto home = sys::env_var("HOME"))
        for (const char* name :
             {".gitconfig", ".gitattributes", ".config/git/config", ".config/git/attributes"})
            paths.insert(fs::path(*home) / name);
    if (auto xdg = sys::env_var("XDG_CONFIG_HOME"))
        for (const char* name : {"git/config", "git/attributes"})
            paths.insert(fs::path(*xdg) / name);
    if (auto global = sys::env_var("GIT_CONFIG_GLOBAL"))
        paths.insert(*global);
    if (auto system = sys::env_var("GIT_CONFIG_SYSTEM"))
        paths.insert(*system);
    paths.insert("/etc/gitconfig");
    paths.insert("/etc/gitattributes");
    if (auto system = system_folder_of_git_on_path())
        paths.insert(*system / "gitconfig");
    return paths;
}

std::vector<WatchedFile> stamped(const std::set<fs::path>& paths) {
    std::vector<WatchedFile> watched;
    watched.reserve(paths.size());
    for (const fs::path& path : paths)
        watched.push_back({path, metadata_stamp(path)});
    return watched;
}

std::vector<WatchedFile> watched_set(const fs::path& work_tree, const fs::path& git_dir,
                                     const fs::path& common, const std::set<fs::path>& configs,
                                     const std::optional<fs::path>& configured_attributes) {
    std::set<fs::path> paths = standard_inputs(work_tree, git_dir, common);
    paths.insert(configs.begin(), configs.end());
    if (configured_attributes)
        paths.insert(*configured_attributes);
    return stamped(paths);
}

// Whether the environment names the repository, work tree or index, which only git resolves.
bool environment_chooses_repository() {
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"})
        if (sys::env_var(name))
            return true;
    return false;
}

// Whether the index file lists what "ls-files" would: git found this very repository (its
// configuration is among the loaded files), which is not bare, has no other work tree and
// stores SHA-1 names.
bool index_lists_for_git(const fs::path& common, const command::ConfigListing& listing,
                         const std::set<fs::path>& configs) {
    if (listing.has("extensions.objectformat") || listing.has("core.worktree"))
        return false;
    if (!configs.contains(canonical_or(common / "config")))
        return false;
    const command::ConfigEntry* bare = listing.last("core.bare");
    return !bare || (bare->value && ascii_lower(trim(*bare->value)) == "false");
}

// Whether the files stamped before the listing ran are still as they were, and still the same
// files: then the listing saw what they hold now.
bool still_as_stamped(const std::vector<WatchedFile>& before,
                      const std::vector<fs::path>& canonical_before) {
    for (std::size_t i = 0; i < before.size(); ++i)
        if (metadata_stamp(before[i].path) != before[i].stamp ||
            canonical_or(before[i].path) != canonical_before[i])
            return false;
    return true;
}

// `has_filtered_files`; a computed answer leaves in `latest` the configuration listing it read
// last, which the status preparation that follows can use instead of reading its own.
Result<bool> has_filtered_files_keeping(const fs::path& work_tree,
                                        std::optional<command::ConfigListing>* latest) {
    const fs::path key = canonical_or(work_tree);
    auto& cache = FILTER_USE_CACHE();
    {
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end() &&
            std::chrono::steady_clock::now() - it->second.stored_at < FILTER_CACHE_AGE &&
            stamps_hold(it->second))
            return it->second.uses_filters;
    }
    std::optional<fs::path> git_dir = repository_git_dir(work_tree);
    if (!git_dir)
        return TRY(scan_filtered_files(work_tree)).first;
    const fs::path index_path = *git_dir / "index";
    const fs::path common = common_git_dir(*git_dir);
    const bool ask_git = environment_chooses_repository();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<MetadataStamp> index_stamp = metadata_stamp(index_path);
        // Stamped before the listing runs, so that a change while it runs shows afterwards.
        std::vector<WatchedFile> before = stamped(standard_inputs(work_tree, *git_dir, common));
        std::vector<fs::path> canonical_before;
        canonical_before.reserve(before.size());
        for (const WatchedFile& w : before)
            canonical_before.push_back(canonical_or(w.path));
        // The tracked paths are read beside the listing: both only read, and the index stamp
        // taken before them still tells whether the index changed meanwhile.
        std::future<Result<sys::Output>> by_git;
        std::future<std::optional<std::string>> from_index;
        if (ask_git)
            by_git = std::async(std::launch::async, [&work_tree] {
                return read(work_tree, {"ls-files", "-z"});
            });
        else
            from_index = std::async(std::launch::async,
                                    [&index_path] { return index_file_paths(index_path); });
        command::ConfigListing listing = TRY(command::read_config_listing(work_tree));
        std::set<fs::path> configs = TRY(config_files_of(work_tree, listing));
        std::optional<std::string> indexed = ask_git ? std::nullopt : from_index.get();
        std::string tracked;
        if (indexed && index_lists_for_git(common, listing, configs))
            tracked = std::move(*indexed);
        else
            tracked =
                TRY(tracked_by_git(ask_git ? by_git.get() : read(work_tree, {"ls-files", "-z"})));
        std::optional<fs::path> configured = configured_attributes_file(work_tree, listing);
        std::vector<WatchedFile> watched =
            watched_set(work_tree, *git_dir, common, configs, configured);
        std::optional<AttributeSources> sources =
            attribute_sources(*git_dir, common, listing, configured);
        auto [uses, attribute_files] =
            TRY(scan_filtered_files_with(work_tree, sources ? &*sources : nullptr, tracked));
        std::set<fs::path> known;
        for (const WatchedFile& w : watched)
            known.insert(w.path);
        for (WatchedFile& w : attribute_files)
            if (known.insert(w.path).second)
                watched.push_back(std::move(w));
        if (!still_as_stamped(before, canonical_before))
            continue;
        // A file the listing named that was not stamped before it ran (an include, say) could
        // have changed while it ran: a second listing that reads the same shows it did not.
        std::set<fs::path> stamped_before(canonical_before.begin(), canonical_before.end());
        bool all_stamped = std::all_of(configs.begin(), configs.end(), [&](const fs::path& file) {
            return stamped_before.contains(file);
        });
        if (!all_stamped) {
            command::ConfigListing again = TRY(command::read_config_listing(work_tree));
            if (again.entries != listing.entries)
                continue;
        }
        FilterUseCache entry{index_path, index_stamp, std::move(watched), {}, uses};
        if (!stamps_hold(entry))
            continue;
        if (latest)
            *latest = std::move(listing);
        entry.stored_at = std::chrono::steady_clock::now();
        std::lock_guard lock(cache.mutex);
        if (!cache.entries.contains(key) && cache.entries.size() >= FILTER_CACHE_LIMIT) {
            auto oldest = std::min_element(cache.entries.begin(), cache.entries.end(),
                                           [](const auto& a, const auto& b) {
                                               return a.second.stored_at < b.second.stored_at;
                                           });
            cache.entries.erase(oldest);
        }
        cache.entries[key] = std::move(entry);
        return uses;
    }
    // The inputs kept changing (a checkout in progress, say): assume filters, store nothing.
    return true;
}

// The configuration files git loads for a repository in this environment, in git's order;
// none when the environment changes which (or adds settings), or a name cannot be known here.
std::optional<std::vector<fs::path>> plain_config_files(const fs::path& common) {
    if (sys::env_var("GIT_CONFIG_NOSYSTEM"))
        return std::nullopt;
    std::vector<fs::path> files;
    if (auto system = sys::env_var("GIT_CONFIG_SYSTEM"))
        files.push_back(*system);
    else if (auto folder = system_folder_of_git_on_path())
        files.push_back(*folder / "gitconfig");
    else
        return std::nullopt;
    if (auto global = sys::env_var("GIT_CONFIG_GLOBAL")) {
        files.push_back(*global);
    } else {
        std::optional<std::string> home = sys::env_var("HOME");
        std::optional<std::string> xdg = sys::env_var("XDG_CONFIG_HOME");
        if (!home)
            return std::nullopt;
        files.push_back(xdg && !xdg->empty() ? fs::path(*xdg) / "git" / "config"
                                             : fs::path(*home) / ".config" / "git" / "config");
        files.push_back(fs::path(*home) / ".gitconfig");
    }
    files.push_back(common / "config");
    return files;
}

std::optional<EarlyStatus> start_early_status(const fs::path& work_tree) {
    if (environment_chooses_repository())
        return std::nullopt;
    {
        // A repository known to use filters gets no status.
        auto& cache = FILTER_USE_CACHE();
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(canonical_or(work_tree));
        if (it != cache.entries.end() && it->second.uses_filters)
            return std::nullopt;
    }
    std::optional<fs::path> git_dir = repository_git_dir(work_tree);
    if (!git_dir)
        return std::nullopt;
    fs::path common = common_git_dir(*git_dir);
    // Where an attribute file in sight sets a filter, the status would be withheld: a run
    // started for nothing.
    for (const fs::path& attributes : {work_tree / ".gitattributes", common / "info" / "attributes",
                                       *git_dir / "info" / "attributes"})
        if (filter_mention(attributes) != Mention::None)
            return std::nullopt;
    std::optional<std::vector<fs::path>> files = plain_config_files(common);
    if (!files)
        return std::nullopt;
    std::optional<command::ConfigListing> guess = command::quick_config_listing(*files);
    if (!guess)
        return std::nullopt;
    auto prepared = command::status_command(work_tree, *git_dir, common, &*guess);
    if (!prepared)
        return std::nullopt;
    sys::Command cmd = prepared->command;
    cmd.args_from(STATUS_ARGS);
    EarlyStatus early{std::move(*prepared), {}};
    early.output = std::async(std::launch::async, [cmd = std::move(cmd)]() mutable {
        return command::output_with_timeout(std::move(cmd));
    });
    return early;
}

} // namespace

Result<bool> has_filtered_files(const fs::path& work_tree) {
    return has_filtered_files_keeping(work_tree, nullptr);
}

void invalidate_status_cache(const fs::path& path) {
    const fs::path key = canonical_or(path);
    auto& cache = FILTER_USE_CACHE();
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.entries, [&](const auto& item) { return nested(item.first, key); });
}

std::size_t filter_cache_size() {
    auto& cache = FILTER_USE_CACHE();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

// --- repository records and queries ---------------------------------------------------------

std::vector<std::string> history_args(const std::string& path) {
    return {"log",         "--no-show-signature",
            "--no-color",  "--follow",
            "--name-only", "--format=%x1e%H%x1f%h%x1f%cr%x1f%an%x1f%s",
            "--",          path};
}

std::vector<HistoryEntry> parse_history(std::string_view output, const std::string& requested) {
    std::vector<HistoryEntry> entries;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t sep = output.find('\x1e', start);
        std::string_view record = output.substr(
            start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        std::vector<std::string_view> lines = split_lines(record, LineEnds::drop_cr_lf);
        if (!lines.empty()) {
            std::vector<std::string_view> fields;
            std::string_view header = lines.front();
            std::size_t at = 0;
            while (true) {
                std::size_t us = header.find('\x1f', at);
                fields.push_back(header.substr(at, us == std::string_view::npos ? us : us - at));
                if (us == std::string_view::npos)
                    break;
                at = us + 1;
            }
            if (fields.size() >= 5) {
                HistoryEntry entry{std::string(fields[0]), std::string(fields[1]),
                                   std::string(fields[2]), std::string(fields[3]),
                                   std::string(fields[4]), requested};
                for (std::size_t i = 1; i < lines.size(); ++i) {
                    std::string_view name = trim(lines[i]);
                    if (!name.empty()) {
                        entry.path = std::string(name);
                        break;
                    }
                }
                entries.push_back(std::move(entry));
            }
        }
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    return entries;
}

std::pair<std::uint32_t, std::uint32_t> parse_ahead_behind(std::string_view output) {
    std::vector<std::string_view> words;
    std::size_t p = 0;
    while (words.size() < 2 && p < output.size()) {
        while (p < output.size() && std::isspace(static_cast<unsigned char>(output[p])))
            ++p;
        std::size_t start = p;
        while (p < output.size() && !std::isspace(static_cast<unsigned char>(output[p])))
            ++p;
        if (p > start)
            words.push_back(output.substr(start, p - start));
    }
    if (words.size() < 2)
        return {0, 0};
    auto number = [](std::string_view w) -> std::optional<std::uint32_t> {
        if (w.starts_with('+'))
            w.remove_prefix(1);
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
        if (w.empty() || error != std::errc() || end != w.data() + w.size())
            return std::nullopt;
        return value;
    };
    auto behind = number(words[0]), ahead = number(words[1]);
    if (!behind || !ahead)
        return {0, 0};
    return {*behind, *ahead};
}

Result<RepoInfo> repo_info(const fs::path& dir) {
    std::optional<fs::path> root = toplevel(dir);
    if (!root)
        return fail("not a git repository");
    RepoInfo info;
    info.root = *root;
    auto trimmed = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
        auto out = run_read(info.root, args);
        if (!out)
            return std::nullopt;
        return std::string(trim(*out));
    };
    info.head = trimmed({"rev-parse", "--short", "HEAD"}).value_or("");
    info.branch = trimmed({"symbolic-ref", "--short", "-q", "HEAD"});
    if (info.branch && info.branch->empty())
        info.branch.reset();
    info.detached = !info.branch;
    if (auto counts =
            run_read(info.root, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"}))
        std::tie(info.behind, info.ahead) = parse_ahead_behind(*counts);
    if (auto raw = run_status(info.root); raw && *raw) {
        if (auto entries = parse_status(**raw)) {
            info.changes = std::move(*entries);
            info.status_known = true;
        }
    }
    info.worktrees = worktrees(info.root);
    if (auto origin = trimmed({"remote", "get-url", "origin"}))
        info.origin = remote::redacted_url(*origin);
    return info;
}

std::optional<fs::path> toplevel(const fs::path& dir) {
    auto out = run_read(dir, {"rev-parse", "--show-toplevel"});
    if (!out)
        return std::nullopt;
    std::string_view text = trim(*out);
    if (text.empty())
        return std::nullopt;
    return canonical_or(fs::path(text));
}

namespace {

std::optional<std::string> output_or_none(const fs::path& dir,
                                          const std::vector<std::string>& args) {
    auto out = run(dir, args);
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

std::optional<std::string> symbolic_head(const fs::path& dir) {
    return output_or_none(dir, {"symbolic-ref", "--quiet", "HEAD"});
}

// The queries of `locate` one by one, from the top level: for what one rev-parse cannot answer.
Location locate_one_by_one(const fs::path& dir) {
    Location out;
    out.toplevel = toplevel(dir);
    const fs::path cwd = out.toplevel.value_or(dir);
    if (auto git_dir = run(cwd, {"rev-parse", "--absolute-git-dir"}))
        out.git_dir = fs::path(std::string(trim(*git_dir)));
    std::tie(out.head, out.branch) = read_head(cwd);
    return out;
}

} // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> read_head(const fs::path& dir) {
    auto branch = std::async(std::launch::async, [&] { return symbolic_head(dir); });
    std::optional<std::string> head = output_or_none(dir, {"rev-parse", "--verify", "HEAD"});
    return {std::move(head), branch.get()};
}

namespace {

// One rev-parse for the top level, the git directory and HEAD: none when git's answer is not the
// three (or, for an unborn or missing HEAD, two) lines it gives inside a work tree, or a path
// holds a line feed.
std::optional<Location> rev_parse_location(const fs::path& dir) {
    auto out =
        read(dir, {"rev-parse", "--show-toplevel", "--absolute-git-dir", "--verify", "-q", "HEAD"});
    // Exit 1 is an unborn or missing HEAD; anything else (outside a work tree, say) and a path
    // with a line feed in it are left to the queries one by one.
    const int code = out && out->status.signal == 0 ? out->status.code : -1;
    if (code != 0 && code != 1)
        return std::nullopt;
    std::vector<std::string_view> lines;
    const std::string text = text::utf8::sanitize(out->stdout_bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (lines.size() != (code == 0 ? 3u : 2u) || trim(lines[0]).empty())
        return std::nullopt;
    Location found;
    found.toplevel = canonical_or(fs::path(std::string(trim(lines[0]))));
    found.git_dir = fs::path(std::string(trim(lines[1])));
    if (code == 0)
        found.head = std::string(lines[2]) + "\n";
    return found;
}

} // namespace

Location locate(const fs::path& dir) {
    // HEAD names the same ref from anywhere in the work tree: the branch is read meanwhile.
    auto branch = std::async(std::launch::async, [&] { return symbolic_head(dir); });
    std::optional<Location> found = rev_parse_location(dir);
    if (!found) {
        branch.wait();
        return locate_one_by_one(dir);
    }
    found->branch = branch.get();
    return std::move(*found);
}

std::optional<Location> confirm_location(const fs::path& dir, const fs::path& git_dir,
                                         const HeadFiles& head) {
    std::optional<Location> found = rev_parse_location(dir);
    if (!found || found->head != head.head ||
        canonical_or(*found->git_dir) != canonical_or(git_dir))
        return std::nullopt;
    found->branch = head.branch;
    return found;
}

std::optional<std::string> show_head(const fs::path& repo, const fs::path& path) {
    auto out = run_read(repo, {"show", "--no-ext-diff", "--no-textconv",
                               "HEAD:" + text::utf8::sanitize(path.string())});
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

std::optional<std::string> show_rev(const fs::path& repo, std::string_view revision,
                                    const fs::path& path) {
    // "rev:path" beginning with "-" would be read as an option of git show.
    if (revision.empty() || revision.starts_with('-'))
        return std::nullopt;
    auto out =
        run(repo, {"show", std::string(revision) + ":" + text::utf8::sanitize(path.string())});
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

namespace {

// One object of a "cat-file --batch" answer: "<id> <type> <size>" then the bytes and a line feed,
// or "<name> missing" (or "ambiguous") alone. Advances `at` past it; none for no blob.
std::optional<std::string> next_batch_object(std::string_view out, std::size_t& at, bool& broken) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string_view::npos) {
        broken = true;
        return std::nullopt;
    }
    const std::string_view header = out.substr(at, end - at);
    at = end + 1;
    const std::size_t last = header.rfind(' ');
    const std::size_t middle = last == std::string_view::npos || last == 0
                                   ? std::string_view::npos
                                   : header.rfind(' ', last - 1);
    std::size_t size = 0;
    const std::string_view digits =
        last == std::string_view::npos ? std::string_view() : header.substr(last + 1);
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // A name's own spaces never end in a size: a line that does not parse is an answer without
    // bytes.
    if (middle == std::string_view::npos || digits.empty() || ec != std::errc() ||
        ptr != digits.data() + digits.size() || header.find(' ') != middle)
        return std::nullopt;
    if (size > out.size() - at || out.size() - at - size < 1 || out[at + size] != '\n') {
        broken = true;
        return std::nullopt;
    }
    std::string bytes(out.substr(at, size));
    at += size + 1;
    if (header.substr(middle + 1, last - middle - 1) != "blob")
        return std::nullopt;
    return bytes;
}

std::optional<std::string> read_blob_alone(const fs::path& repo, const std::string& name) {
    sys::Command cmd = command::command(repo);
    cmd.arg("cat-file").arg("blob").arg("--end-of-options").arg(name);
    auto out = sys::run(cmd, sys::capped_read());
    if (!out || out->stdout_truncated || !out->status.success())
        return std::nullopt;
    return std::move(out->stdout_bytes);
}

} // namespace

std::vector<std::optional<std::string>> read_blobs(const fs::path& repo,
                                                   std::span<const std::string> names) {
    std::vector<std::optional<std::string>> blobs(names.size());
    std::vector<std::size_t> batched;
    std::string input;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The batch reads a line per name, a carriage return before its end dropped.
        if (names[i].find_first_of("\r\n") != std::string::npos)
            blobs[i] = read_blob_alone(repo, names[i]);
        else {
            batched.push_back(i);
            input += names[i];
            input += '\n';
        }
    }
    if (batched.empty())
        return blobs;
    sys::Command cmd = command::command(repo);
    cmd.arg("cat-file").arg("--batch").arg("--buffer");
    cmd.stdin_mode = sys::Stdio::Pipe;
    // Past the cap the objects read whole are kept and the rest stay unknown.
    sys::RunOptions options = sys::capped_read();
    options.input = std::move(input);
    auto out = sys::run(cmd, options);
    if (!out || (!out->stdout_truncated && !out->status.success()))
        return blobs;
    std::size_t at = 0;
    bool broken = false;
    for (std::size_t i : batched) {
        blobs[i] = next_batch_object(out->stdout_bytes, at, broken);
        if (broken) {
            blobs[i].reset();
            break;
        }
    }
    return blobs;
}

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
            current->is_main = list.empty();
        } else if (current && line.starts_with("HEAD ")) {
            current->head = std::string(line.substr(5));
        } else if (current && line.starts_with("branch ")) {
            std::string_view branch = line.substr(7);
            while (branch.starts_with("refs/heads/"))
                branch.remove_prefix(11);
            current->branch = std::string(branch);
        }
    }
    if (current)
        list.push_back(std::move(*current));
    return list;
}

Status checkout(const fs::path& repo, const std::string& branch) {
    TRY(check_branch_name(branch));
    WorktreeOperation guard = TRY(WorktreeOperation::acquire(repo));
    IndexTurn turn(repo);
    if (branch.size() >= 7 && branch.starts_with("origin/")) {
        std::string local = branch.substr(7);
        TRY(check_branch_name(local));
        if (!run(repo, {"rev-parse", "--verify", "-q", "refs/heads/" + local})) {
            TRY(run(repo, {"checkout", "--track", branch}));
        } else {
            TRY(run(repo, {"checkout", local}));
        }
        return ok();
    }
    TRY(run(repo, {"checkout", branch}));
    return ok();
}

Status create_branch(const fs::path& repo, const std::string& branch) {
    TRY(check_branch_name(branch));
    WorktreeOperation guard = TRY(WorktreeOperation::acquire(repo));
    IndexTurn turn(repo);
    TRY(run(repo, {"checkout", "-b", branch}));
    return ok();
}

Status add_worktree(const fs::path& repo, const std::string& branch, const fs::path& dir) {
    TRY(check_branch_name(branch));
    std::string target = text::utf8::sanitize(dir.string());
    if (target.empty() || target.front() == '-')
        return fail("\"" + target + "\" is not a valid worktree directory");
    if (run(repo, {"rev-parse", "--verify", "-q", "refs/heads/" + branch}))
        TRY(run(repo, {"worktree", "add", target, branch}));
    else
        TRY(run(repo, {"worktree", "add", "-b", branch, target}));
    return ok();
}

namespace {

struct ActiveWorktrees {
    std::mutex mutex; // guards `dirs`; held only for one insertion or removal
    std::set<fs::path> dirs;
};

ActiveWorktrees& ACTIVE_WORKTREES() {
    static ActiveWorktrees registry;
    return registry;
}

} // namespace

namespace {

// The folder holding the worktree's ".git" at or above `repo` (the path itself when none does):
// one index per worktree.
fs::path worktree_of(const fs::path& repo) {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(fs::absolute(repo, ec), ec);
    for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
        if (fs::exists(at / ".git", ec))
            return at;
        if (at == at.parent_path())
            break;
    }
    return dir;
}

} // namespace

IndexTurn::IndexTurn(const fs::path& repo) {
    static std::mutex registry_mutex;
    static std::map<fs::path, std::weak_ptr<std::mutex>> registry;
    const fs::path key = worktree_of(repo);
    {
        std::lock_guard lock(registry_mutex);
        std::weak_ptr<std::mutex>& slot = registry[key];
        mutex_ = slot.lock();
        if (!mutex_) {
            mutex_ = std::make_shared<std::mutex>();
            slot = mutex_;
        }
    }
    mutex_->lock();
}

IndexTurn::~IndexTurn() {
    mutex_->unlock();
}

Result<WorktreeOperation> WorktreeOperation::acquire(const fs::path& repo) {
    std::string out = TRY(run(repo, {"rev-parse", "--absolute-git-dir"}));
    std::string_view text = trim(out);
    if (text.find('\0') != std::string_view::npos)
        return fail("file name contained an unexpected NUL byte");
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(text), ec);
    if (ec)
        return fail(Error::os(ec.value()));
    auto& registry = ACTIVE_WORKTREES();
    std::lock_guard lock(registry.mutex);
    if (!registry.dirs.insert(dir).second)
        return fail(std::string(WORKTREE_BUSY));
    return WorktreeOperation(std::move(dir));
}

WorktreeOperation::WorktreeOperation(WorktreeOperation&& other) noexcept
    : git_dir_(std::move(other.git_dir_)) {
    other.git_dir_.clear();
}

WorktreeOperation::~WorktreeOperation() {
    if (git_dir_.empty())
        return;
    auto& registry = ACTIVE_WORKTREES();
    std::lock_guard lock(registry.mutex);
    registry.dirs.erase(git_dir_);
}

// --- review baseline ------------------------------------------------------------------------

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
    auto out =
        run(repo, {"log", "-1", "--no-show-signature", "--format=%cr", std::string(BASELINE_REF)});
    if (!out)
        return std::nullopt;
    return std::string(trim(*out));
}

Result<std::string> worktree_tree(const fs::path& repo) {
    std::string git_dir_text = TRY(run(repo, {"rev-parse", "--git-dir"}));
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
    Result<std::string> tree = run_env(repo, {"add", "-A", "--", "."}, env);
    if (tree)
        tree = run_env(repo, {"write-tree"}, env);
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
