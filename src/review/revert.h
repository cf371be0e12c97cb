// Throwing a hunk of the working tree away and taking back the last change: the background steps
// of the view's revert and undo, each holding the worktree's operation entry while it runs.
#pragma once

#include "base/result.h"
#include "git/undo.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::review::diff_view {

namespace fs = std::filesystem;

inline constexpr std::string_view REVERT_FAILED = "Revert failed: ";
inline constexpr std::string_view CHANGE_UNDONE = "Change undone";
inline constexpr std::string_view UNDO_DOES_NOT_APPLY =
    "Undo could not be applied to the current contents. Your later edits are unchanged";

// Reverses `patch` (`hunks` hunks of `path`) in the working tree of `root`, provided HEAD and the
// branch are still those of `loaded_checkout`; the record that re-applies it.
Result<git::undo::Undo> revert_step(const fs::path& root, std::string patch, std::string_view path,
                                    const git::undo::Checkout& loaded_checkout,
                                    std::size_t hunks = 1);

// Takes back the change `record` describes, provided HEAD and the branch are those it was made on.
Status undo_step(const fs::path& root, const git::undo::Undo& record);

} // namespace kiv::review::diff_view
