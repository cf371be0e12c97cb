// How git processes are described and run: plain runs, automatic reads with a deadline, and the
// isolated status command.
#pragma once

#include "base/result.h"
#include "base/strings.h"
#include "git/private_dir.h"
#include "sys/files.h"
#include "sys/process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::git::command {

// Automatic reads are killed when they have not finished by then.
inline constexpr std::chrono::seconds READ_TIMEOUT{5};
// Directories added to the child's PATH when missing, in this order.
inline constexpr std::string_view EXTRA_PATH_DIRS[] = {"/opt/homebrew/bin", "/usr/local/bin",
                                                       "/opt/local/bin"};

// A process description for a plain git run in `repo`: no prompts, a completed PATH.
sys::Command command(const std::filesystem::path& repo);
// A process description for an automatic read: hooks, fsmonitor, maintenance, lazy fetch and
// every transport switched off.
sys::Command read_command(const std::filesystem::path& repo);
// The null device path.
std::string_view null_device();
// Runs an automatic read with the 5-second deadline, optionally feeding `input`; a read that
// writes more than sys::READ_OUTPUT_LIMIT is stopped and fails.
Result<sys::Output> output_with_timeout(sys::Command command,
                                        std::optional<std::string> input = std::nullopt);

// Runs `command` with `args` appended, killed after `timeout`; fails with git's message, or with
// "git {args}: no answer after {ms} ms" when the deadline passed.
Status run_with_deadline(sys::Command command, std::span<const std::string> args,
                         std::chrono::milliseconds timeout);

// One entry of git's configuration listing: where it came from ("file:..." or "command line:"),
// its key as git prints it (section and name lower-cased) and its raw value (none for a bare key).
struct ConfigEntry {
    std::string origin;
    std::string key;
    std::optional<std::string> value;
    friend bool operator==(const ConfigEntry&, const ConfigEntry&) = default;
};

// Every configuration entry git loads for a work tree, includes followed, in git's order: one
// process answers what several single-key reads would.
struct ConfigListing {
    std::vector<ConfigEntry> entries;

    // The last entry of `key` (the one a "--get" read reports), none when it is not set.
    const ConfigEntry* last(std::string_view key) const;
    // Whether any entry has `key`.
    bool has(std::string_view key) const { return last(key) != nullptr; }
};

// The listing of "config --show-origin --null --path --list" output; an odd number of pieces is
// "unexpected Git config origin output".
Result<ConfigListing> parse_config_listing(std::string_view bytes);
// Reads the listing of `work_tree`; an unsuccessful exit is "could not inspect Git config
// origins: " and git's trimmed standard error.
Result<ConfigListing> read_config_listing(const std::filesystem::path& work_tree);
// The "core" and "extensions" entries of one configuration file's text, as git's listing would
// give them; none when the text holds anything this reader does not follow exactly (includes,
// quoting or escapes in those sections, continued lines, a key on a section line) or that git
// would reject.
std::optional<std::vector<ConfigEntry>> plain_config_entries(std::string_view text);
// The entries of `files` (read in this order, missing ones skipped) for what the status
// preparation reads, without running git; none when a file cannot be read, one is not plain
// (see plain_config_entries), the environment adds configuration or a path setting needs git's
// interpolation. It is only a guess to start early: what git lists decides.
std::optional<ConfigListing> quick_config_listing(std::span<const std::filesystem::path> files);

// Whether git would rewrite this value of a path setting when read with "--path" ("~/...",
// "%(prefix)/..."), so that only git itself can say what it names.
bool needs_path_interpolation(std::string_view value);

// Whether a ref name under "refs/heads/" names its loose file plainly: ordinary path components
// only, none hidden, locked or climbing out.
bool plain_branch_ref(std::string_view name);

// What the isolated status writes for HEAD (the object name of a born branch or detached HEAD,
// "ref: refs/heads/unborn" for an unborn branch), read from the ref files of a plain repository;
// none when only git can say (another ref store, a symbolic chain, anything unusual).
std::optional<std::string> head_from_files(const std::filesystem::path& git_dir,
                                           const ConfigListing& listing);

// The prepared isolated status read and the private git directory it uses (removed with it
// unless the repository keeps it).
struct StatusCommand {
    sys::Command command;
    PrivateDir dir;
    // What the private directory's HEAD and config files hold.
    std::string head;
    std::string config;
};

// Whether two prepared reads run the same status: the same arguments, environment and private
// files, their private directories' names aside.
bool same_status(const StatusCommand& a, const StatusCommand& b);

// Whether a prepared status makes a private directory of its own or shares the one the
// repository keeps (see git::shared_private_dir).
enum class PrivateDirs { own, kept };

// Prepares the isolated status read of `work_tree` (see git::run_status). The configuration it
// carries over comes from `listing` when given (a fresh one of the same work tree), else from
// one listing it reads itself; single-key reads remain for what the listing cannot answer.
Result<StatusCommand> status_command(const std::filesystem::path& work_tree,
                                     const std::filesystem::path& git_dir,
                                     const std::filesystem::path& common_dir,
                                     const ConfigListing* listing = nullptr,
                                     PrivateDirs dirs = PrivateDirs::own);
// The private configuration text: core settings carried over from the user's configuration.
Result<std::string> isolated_config(const std::filesystem::path& work_tree,
                                    std::string_view object_format);
// `isolated_config` from a listing of the same work tree, without running git.
Result<std::string> isolated_config_from(const ConfigListing& listing,
                                         std::string_view object_format);
// Adds "-c core.attributesFile=..." and "-c core.excludesFile=..." when the user set them.
Status append_configured_paths(const std::filesystem::path& work_tree, sys::Command& command);
// `append_configured_paths` answering from `listing`; git is asked only about a value that
// needs its path interpolation or has no value at all.
Status append_configured_paths_from(const std::filesystem::path& work_tree,
                                    const ConfigListing& listing, sys::Command& command);

// The error text of a failed git command: "git {args}: {trimmed stderr}".
Error failure(std::span<const std::string> args, std::string_view stderr_bytes);
// The line a view's error state shows for an error text. A failed git run (`failure`'s text)
// shows git's own first error line ("fatal: ..." or "error: ..."), without the command line in
// front and the hints and usage lines around it; any other text is shown as it is.
std::string shown_message(std::string_view message);

} // namespace kiv::git::command
