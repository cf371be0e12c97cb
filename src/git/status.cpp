#include "git/status.h"

#include "base/strings.h"
#include "git/command.h"
#include "git/directories.h"
#include "git/filters.h"
#include "git/internal.h"
#include "sys/environment.h"

#include <future>

namespace kiv::git {

namespace {

const std::vector<std::string> STATUS_ARGS = {"status", "--porcelain", "-z",
                                              "--untracked-files=all", "--ignore-submodules=dirty"};

// A status started before git lists the configuration, prepared from a guess at it.
struct EarlyStatus {
    command::StatusCommand prepared;
    // Declared last, so that the run is waited for before its private directory goes.
    std::future<Result<sys::Output>> output;
};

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
    // A repository known to use filters gets no status.
    if (cached_as_filtered(work_tree))
        return std::nullopt;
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
    auto prepared =
        command::status_command(work_tree, *git_dir, common, &*guess, command::PrivateDirs::kept);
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
    command::StatusCommand prepared = TRY(command::status_command(
        work_tree, *git_dir, common, listing ? &*listing : nullptr, command::PrivateDirs::kept));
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

} // namespace kiv::git
