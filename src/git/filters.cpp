#include "git/filters.h"

#include "base/strings.h"
#include "git/command.h"
#include "git/directories.h"
#include "git/index_file.h"
#include "git/internal.h"
#include "sys/environment.h"
#include "sys/files.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace kiv::git {

std::vector<WatchedFile> stamped(const std::set<fs::path>& paths) {
    std::vector<WatchedFile> watched;
    watched.reserve(paths.size());
    for (const fs::path& path : paths)
        watched.push_back({path, metadata_stamp(path)});
    return watched;
}

bool stamps_hold(const std::vector<WatchedFile>& watched) {
    return std::all_of(watched.begin(), watched.end(),
                       [](const WatchedFile& w) { return metadata_stamp(w.path) == w.stamp; });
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

namespace {

// The attribute files outside the work tree's own ".gitattributes" files that git consults.
struct AttributeSources {
    std::vector<fs::path> files;
};

} // namespace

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

namespace {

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
    // The listing is sorted, so most paths share the directory of the one before.
    std::string_view previous_dir;
    for (std::string_view path : split_fields(tracked, '\0', EmptyFields::drop)) {
        if (is_attribute_file(path))
            tracked_attribute_files.push_back(path);
        std::size_t slash = path.rfind('/');
        if (slash != std::string_view::npos && !previous_dir.empty() &&
            path.substr(0, slash) == previous_dir)
            continue;
        previous_dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        // Every ancestor directory of a tracked path, from its own directory up.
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
    // The listing the answer was computed with and the environment it was read in: while the
    // watched files (every file it came from among them) hold, git would list the same.
    command::ConfigListing listing;
    std::vector<std::optional<std::string>> environment;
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

// The variables that add configuration or choose its files, as they are now.
std::vector<std::optional<std::string>> configuration_environment() {
    std::vector<std::optional<std::string>> values;
    for (const char* name :
         {"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
          "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG", "HOME", "XDG_CONFIG_HOME", "GIT_DIR",
          "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE", "GIT_CEILING_DIRECTORIES"})
        values.push_back(sys::env_var(name));
    std::size_t count = 0;
    if (values[1])
        for (char c : *values[1]) {
            if (c < '0' || c > '9' || count > 1000)
                break;
            count = count * 10 + static_cast<std::size_t>(c - '0');
        }
    for (std::size_t i = 0; i < count && i <= 1000; ++i)
        for (const char* part : {"GIT_CONFIG_KEY_", "GIT_CONFIG_VALUE_"})
            values.push_back(sys::env_var((std::string(part) + std::to_string(i)).c_str()));
    return values;
}

bool entry_holds(const FilterUseCache& entry) {
    return metadata_stamp(entry.index_path) == entry.index_stamp && stamps_hold(entry.watched);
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

} // namespace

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

namespace {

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

std::vector<WatchedFile> watched_set(const fs::path& work_tree, const fs::path& git_dir,
                                     const fs::path& common, const std::set<fs::path>& configs,
                                     const std::optional<fs::path>& configured_attributes) {
    std::set<fs::path> paths = standard_inputs(work_tree, git_dir, common);
    paths.insert(configs.begin(), configs.end());
    if (configured_attributes)
        paths.insert(*configured_attributes);
    return stamped(paths);
}

} // namespace

std::set<fs::path> configuration_inputs(const fs::path& work_tree, const fs::path& git_dir,
                                        const fs::path& common) {
    return standard_inputs(work_tree, git_dir, common);
}

std::vector<std::optional<std::string>> configuration_environment_now() {
    return configuration_environment();
}

bool environment_chooses_repository() {
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"})
        if (sys::env_var(name))
            return true;
    return false;
}

namespace {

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

} // namespace

Result<bool> has_filtered_files_keeping(const fs::path& work_tree,
                                        std::optional<command::ConfigListing>* latest) {
    const fs::path key = canonical_or(work_tree);
    auto& cache = FILTER_USE_CACHE();
    {
        std::lock_guard lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end() &&
            std::chrono::steady_clock::now() - it->second.stored_at < FILTER_CACHE_AGE &&
            entry_holds(it->second)) {
            if (latest && it->second.environment == configuration_environment())
                *latest = it->second.listing;
            return it->second.uses_filters;
        }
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
        FilterUseCache entry{index_path, index_stamp, std::move(watched),         {},
                             uses,       listing,     configuration_environment()};
        if (!entry_holds(entry))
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

bool cached_as_filtered(const fs::path& work_tree) {
    auto& cache = FILTER_USE_CACHE();
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(canonical_or(work_tree));
    return it != cache.entries.end() && it->second.uses_filters;
}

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

} // namespace kiv::git
