#include "git/config_files.h"

#include "base/strings.h"
#include "git/command.h"
#include "git/internal.h"

namespace kiv::git {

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

} // namespace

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

Result<std::set<fs::path>> loaded_git_config_files(const fs::path& work_tree) {
    command::ConfigListing listing = TRY(command::read_config_listing(work_tree));
    return config_files_of(work_tree, listing);
}

} // namespace kiv::git
