// A review handed to GitLab: drafts as published draft notes, the summary as a note, and the
// decision as an approval or requested changes, each checked against the reviewed commits.
#pragma once

#include "requests/glab.h"

#include <expected>
#include <map>

namespace kiv::requests::glab {

inline constexpr std::string_view MOVED =
    "The merge request changed since you opened it. Refresh and review again";

using Threads = std::map<std::uint64_t, std::string>;

std::expected<void, gh::Partial> submit_review(const tool::Tool& glab, const fs::path& dir,
                                               const Project& project,
                                               const gh::Submission& submission,
                                               const Threads& threads);
// The same, recording progress in `progress` as it goes.
Status submit_review_from(const tool::Tool& glab, const fs::path& dir, const Project& project,
                          const gh::Submission& submission, const Threads& threads,
                          gh::Partial& progress);
// The compact JSON body of one pending note.
Result<std::string> draft_note_body(const gh::DraftComment& draft, const DiffRefs& refs,
                                    const Threads& threads);

Status approve(const tool::Tool& glab, const fs::path& dir, const Project& project,
               std::uint64_t number, std::string_view head);
Status review_state(const tool::Tool& glab, const fs::path& dir, const Project& project,
                    std::uint64_t number, std::string_view mutation);
Status undo_request(const tool::Tool& glab, const fs::path& dir, const Project& project,
                    std::uint64_t number, std::string_view head);
Status undo_approval(const tool::Tool& glab, const fs::path& dir, const Project& project,
                     std::uint64_t number, std::string_view head);

} // namespace kiv::requests::glab
