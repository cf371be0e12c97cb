// What the staging view does to the repository, apart from the view: the targets that the active
// row names, the patch of one staging entry or hunk, and the background steps of staging,
// unstaging and committing. Each step holds the worktree's operation entry while its git work
// runs and returns a value for the view's completion; none touches the view.
#pragma once

#include "base/result.h"
#include "git/staging.h"
#include "git/undo.h"
#include "review/load.h"
#include "review/rows.h"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::review::diff_view {

// Messages of the index operations.
inline constexpr std::string_view NOT_TRUSTED_TO_WORK =
    "The repository is not trusted yet; grant trust to work in it";
inline constexpr std::string_view MOVE_ONTO_HUNK = "Move onto a hunk first (] and [)";
inline constexpr std::string_view FILE_GONE = "This file no longer exists";
inline constexpr std::string_view HUNK_GONE = "This hunk no longer exists";
inline constexpr std::string_view STAGE_WHOLE_FILE = "Stage this file as a whole";
inline constexpr std::string_view SUBMODULE_INNER =
    "Commit changes inside the submodule before staging it";
inline constexpr std::string_view IDENTITY_CHANGED =
    "The index or branch changed. Refresh and try again";
inline constexpr std::string_view WORKING_FILE_CHANGED =
    "The working file changed. Refresh and try again";
inline constexpr std::string_view ENTER_MESSAGE = "Enter a commit message";
inline constexpr std::string_view STAGE_FIRST = "Stage changes before committing";
inline constexpr std::string_view UNDO_AVAILABLE = ". Undo is available.";

// A hunk index that stands for every hunk of the file: a rendered Markdown file shows its hunks as
// one, and the keys of a hunk take them all there.
inline constexpr std::size_t EVERY_HUNK = std::numeric_limits<std::size_t>::max();

// The hunk that holds the active row: walks up from it past threads and editors, stopping at a
// file header, so that a file never borrows a hunk of the file above.
std::optional<HunkIndex> active_hunk(std::span<const Row> rows, std::size_t active);
// The file of the active row when that row belongs to one file (no clamping).
std::optional<std::size_t> active_file(std::span<const Row> rows, std::size_t active);
// The file of the active row when that row is a rendered Markdown file.
std::optional<std::size_t> rendered_file(std::span<const Row> rows, std::size_t active);

// The review key of each hunk of file `f` of `loaded`, in hunk order.
std::vector<std::string> file_hunk_keys(const Loaded& loaded, std::size_t f);

// The patch that stages or unstages `file` whole (no hunk), one of its hunks or `EVERY_HUNK`. A
// hunk's patch drops the mode lines of the header: staging a hunk never stages a mode change.
Result<std::string> staging_patch(const git::staging::File& file, std::optional<std::size_t> hunk);

// Stages (unstaged side) or unstages (`staged` side) entry `file` of the shown side of
// `loaded.snapshot`, whole or one hunk; the undo record of the change.
Result<git::undo::Undo> apply_index_step(const fs::path& root, const Loaded& loaded, bool staged,
                                         std::size_t file, std::optional<std::size_t> hunk);

// Commits the index with `message` (given to git untrimmed); git's trimmed output.
Result<std::string> commit_step(const fs::path& root, const std::string& message,
                                const Loaded& loaded);
// The notice of a commit: the first line of git's output, or "Changes committed".
std::string commit_notice(std::string_view output);

} // namespace kiv::review::diff_view
