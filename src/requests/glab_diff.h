// A GitLab merge request as a unified diff and its review comments: the diff version of the
// loaded commits, rebuilt into the text git would print, and the discussions as review comments.
#pragma once

#include "requests/glab.h"

#include <map>

namespace kiv::requests::glab {

inline constexpr std::string_view WHOLE_DIFF =
    "GitLab did not return the whole diff of this merge request. Review it on the web";

// What to write for a file whose entry has no hunks.
enum class EmptyKind { Unchanged, Binary, Empty };

// What GitLab says of a blob: its id and size.
struct BlobMeta {
    std::string id;
    std::uint64_t size = 0;
    friend bool operator==(const BlobMeta&, const BlobMeta&) = default;
};

// The rebuilt diff of the version pinned by `refs`; none when GitLab lists no such version.
Result<std::optional<std::string>> pr_diff(const tool::Tool& glab, const fs::path& dir,
                                           const Project& project, std::uint64_t number,
                                           const DiffRefs& refs);
// The merge request's current diff refs.
Result<DiffRefs> refs(const tool::Tool& glab, const fs::path& dir, const Project& project,
                      std::uint64_t number);
// The "diffs" array of a version answer, refused when GitLab cut anything short.
Result<const Json*> complete_diffs(const Json& version);
Result<BlobMeta> blob_meta(const tool::Tool& glab, const fs::path& dir, const Project& project,
                           std::string_view path, std::string_view commit);
// Reads a HEAD answer printed with -i: the status line and headers.
Result<BlobMeta> read_blob_meta(std::string_view answer, std::string_view path,
                                std::string_view commit);

// The text git's diff would print for these file entries.
Result<std::string> unified_patch(const Json& diffs, const std::map<std::size_t, EmptyKind>& kinds);
// A path as git's diff headers write it: quoted with C escapes when it holds anything unusual.
std::string quote_git_path(std::string_view path);

// The review comments of every discussion, in order.
Result<std::vector<gh::ReviewComment>> review_comments(const tool::Tool& glab, const fs::path& dir,
                                                       const Project& project,
                                                       std::uint64_t number);
// The kept notes of one discussion. Notes without a numeric id get ids from `next_local`, so
// they never share one (ids of GitLab's own stay far below).
std::vector<gh::ReviewComment> thread_comments(const Json& discussion,
                                               std::uint64_t* next_local = nullptr);
// Where ids for notes without one start.
inline constexpr std::uint64_t LOCAL_NOTE_IDS = std::uint64_t{1} << 63;

} // namespace kiv::requests::glab
