// Review notes as one Markdown document: every draft grouped by file, ordered by line, with the
// code line it refers to while that line is still in the diff.
#pragma once

#include "review/load.h"
#include "review/source.h"

#include <span>
#include <string>
#include <string_view>

namespace kiv::review::diff_view {

// The document title for a source ("uncommitted changes", "pull request #7", ...).
std::string notes_title(const DiffSource& source);
// The whole document.
std::string notes_markdown(std::string_view title,
                           std::span<const requests::gh::DraftComment> drafts,
                           const Loaded* loaded);
// `code` as inline code: fenced by a backtick run longer than any inside it.
std::string inline_code(std::string_view code);

inline constexpr std::string_view NO_NOTES = "No notes yet; c adds one on the current line";

} // namespace kiv::review::diff_view
