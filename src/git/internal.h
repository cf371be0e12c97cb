// What the files of src/git share among themselves; not for callers outside it.
#pragma once

#include "base/result.h"
#include "git/command.h"
#include "sys/process.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kiv::git {

namespace fs = std::filesystem;

// --- paths and files ---------------------------------------------------------------------------

// `path` made canonical, or `path` itself when it cannot be.
fs::path canonical_or(const fs::path& path);
// A file's bytes; none when it cannot be read.
std::optional<std::string> read_text(const fs::path& path);
// Whether one path lies at or below the other, by whole components.
bool nested(const fs::path& a, const fs::path& b);

// --- running git -------------------------------------------------------------------------------

// A run's error output, made valid UTF-8 and trimmed, for a message.
std::string trimmed_stderr(const sys::Output& out);
// An automatic read (command::read_command) with its whole output: the exit status is the
// caller's to judge.
Result<sys::Output> read(const fs::path& work_tree, std::vector<std::string> args,
                         std::optional<std::string> input = std::nullopt);
// Branch names that begin with "-" would be read by git as options.
Status check_branch_name(const std::string& name);

// --- configuration and filters, for the isolated status ----------------------------------------

// The configuration files of a listing: every file origin, and every include target. The
// listing holds the include entries in the order and with the origins of git's include listing;
// only a value git would interpolate ("~/...") needs that listing itself.
Result<std::set<fs::path>> config_files_of(const fs::path& work_tree,
                                           const command::ConfigListing& listing);

enum class Mention { None, Filter, Unknown };

// Whether an attribute file could set a filter: every line that does names "filter" (also a
// macro that sets it), so a file without that word cannot. A file that is missing says nothing;
// one that cannot be read could say anything.
Mention filter_mention(const fs::path& path);
// The folder of the system files of the git on PATH: "etc" under its prefix, which for a git in
// /usr/bin is "/etc".
std::optional<fs::path> system_folder_of_git_on_path();
// The files git reads configuration and attributes from by default for a repository, and its
// HEAD, which conditional includes may depend on.
std::set<fs::path> configuration_inputs(const fs::path& work_tree, const fs::path& git_dir,
                                        const fs::path& common);
// The environment variables that add configuration or choose its files, as they are now.
std::vector<std::optional<std::string>> configuration_environment_now();
// Whether the environment names the repository, work tree or index, which only git resolves.
bool environment_chooses_repository();
// `has_filtered_files`; a computed answer leaves in `latest` the configuration listing it read
// last, which the status preparation that follows can use instead of reading its own.
Result<bool> has_filtered_files_keeping(const fs::path& work_tree,
                                        std::optional<command::ConfigListing>* latest);
// Whether the filter cache holds that the repository of `work_tree` uses filters.
bool cached_as_filtered(const fs::path& work_tree);

} // namespace kiv::git
