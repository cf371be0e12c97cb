// Loading what a review diff view shows: the parsed files of its source with everything derived
// from them that costs git calls or CPU time. Blocking; runs on a background thread.
#pragma once

#include "base/result.h"
#include "git/diff.h"
#include "git/staging.h"
#include "git/undo.h"
#include "review/highlight.h"
#include "review/progress.h"
#include "review/source.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::review::diff_view {

namespace fs = std::filesystem;

// A (file index, hunk index) pair into a load's files.
struct HunkIndex {
    std::size_t file = 0;
    std::size_t hunk = 0;
    friend auto operator<=>(const HunkIndex&, const HunkIndex&) = default;
};

// The result of one load; published behind a shared handle and never changed afterwards.
struct Loaded {
    std::string revision;
    std::vector<git::diff::FileDiff> files;
    std::vector<requests::gh::ReviewComment> comments;
    std::optional<std::string> host;
    std::optional<std::string> project;
    git::undo::Checkout checkout;
    std::optional<progress::Store> store;
    std::optional<std::string> progress_error;
    // A review of the working tree: the progress files of the other reviews of it (unstaged,
    // staged, all changes, since the baseline) and the hunks and files marked there. Every side
    // keys a hunk by its path, its lines and its line in HEAD's text where it has one, and a file
    // by its diff without the object ids, so a change marked on one side counts on the others.
    struct SharedMarks {
        std::vector<fs::path> stores;
        std::unordered_set<std::string> hunks;
        // (path, file key) of each file marked on another side.
        std::set<std::pair<std::string, std::string>> files;
    };
    SharedMarks shared;
    // Keys that an older progress file may hold for this load's hunks and files, each to the
    // key that stands for the same hunk or file now; filled only when the store holds marks.
    struct KeyRenames {
        std::unordered_map<std::string, std::string> hunks;
        std::map<std::string, std::string> files;
    };
    KeyRenames renamed;
    std::optional<git::staging::Snapshot> snapshot;
    std::optional<requests::gh::PrDetail> detail;
    std::optional<std::string> repo;
    std::optional<std::string> baseline_age;
    std::map<std::string, std::string> file_keys;
    // One key per hunk: hunk_keys[file][hunk].
    std::vector<std::vector<std::string>> hunk_keys;
    // The kind of every line of every hunk, packed in file and hunk order, and where each hunk's
    // kinds start (kind_starts[file][hunk]): row building walks these instead of the lines.
    std::vector<git::diff::LineKind> line_kinds;
    std::vector<std::vector<std::size_t>> kind_starts;
    std::set<std::string> partially_staged;
    std::map<HunkIndex, HunkHighlights> highlights;
    // Hunks left out of `highlights` for the first frame's sake, in file and hunk order:
    // `with_deferred_highlights` fills them in a copy. Empty once settled.
    std::vector<HunkIndex> deferred_highlights;
    std::map<HunkIndex, std::string> symbols;
    std::map<std::size_t, std::pair<std::optional<std::string>, std::optional<std::string>>> texts;
    bool enriched = false;

    // The review key of a hunk; none for indices outside this load.
    const std::string* hunk_key(std::size_t file, std::size_t hunk) const;
    // The packed kinds of a hunk's lines; empty when they were not filled.
    std::span<const git::diff::LineKind> hunk_kinds(std::size_t file, std::size_t hunk) const;
};

// What a code host answers when asked for a merge request's diff.
struct HostChanged {};
using HostDiff = std::variant<std::string, HostChanged>;

// The code host behind a request source: the calls loading makes, one provider pinned to the
// request's remote, host and project. Implemented by the pull and merge request layer (and by
// tests); every call blocks and may run on either of loading's two threads at once.
class RequestHost {
public:
    virtual ~RequestHost() = default;
    // The host and repository (owner/name) the provider knows.
    virtual std::optional<std::string> host() const = 0;
    virtual std::optional<std::string> repository() const = 0;
    // The request repository's project path.
    virtual Result<std::string> project_path(const fs::path& root) const = 0;
    virtual Result<requests::gh::PrDetail> pr_detail(const fs::path& root,
                                                     std::uint64_t number) const = 0;
    // GitHub: the text; GitLab: the text, or HostChanged when the ids no longer match.
    virtual Result<HostDiff> pr_diff(const fs::path& root, std::uint64_t number,
                                     const requests::gh::PrDetail& detail) const = 0;
    // GitHub only: (head, base) commit ids as read after the diff.
    virtual Result<std::pair<std::string, std::string>> pr_refs(const fs::path& root,
                                                                std::uint64_t number) const = 0;
    virtual Result<std::string> repo_name(const fs::path& root) const = 0;
    virtual Result<std::vector<requests::gh::ReviewComment>>
    review_comments(const fs::path& root, const std::string& repo, std::uint64_t number) const = 0;
    // Checks the request's branch out in the working tree of `root` with the host's tool.
    // Hosts without one refuse with NO_REQUEST_LAYER.
    virtual Status checkout_pr(const fs::path& root, std::uint64_t number) const;
};

// Makes the host of a request; none while no request layer is installed.
using RequestHosts =
    std::function<std::shared_ptr<const RequestHost>(const RequestSource&, const fs::path& root)>;

// What loading needs besides the source.
struct LoadContext {
    RequestHosts request_hosts;
    // The view's load before this one, if any: hunks it already highlighted are taken over.
    std::shared_ptr<const Loaded> previous;
    // Set: only the hunks the first frame can show are highlighted within the load, those from
    // the top and those from this place (a file's path and an old start line: the view's top
    // row); the others wait in `deferred_highlights`. Unset: every hunk is highlighted.
    struct Focus {
        std::string path;
        std::uint64_t old_start = 0;
    };
    std::optional<Focus> first_screen;
    // The view's progress saves: written before the marks of the other sides are read.
    std::shared_ptr<progress::SaveQueue> saves;
};

// Loads `source` for the repository at `root`.
Result<Loaded> load(const fs::path& root, const DiffSource& source, const LoadContext& context);

// The unified diff text of two texts of one file, as git would print it for them.
std::string snapshot_diff(const SnapshotSource& source);
// The review key of each file of a diff text: the digest of its own chunk, by path.
std::map<std::string, std::string> file_keys_of(std::string_view diff_text);
// The files of a diff text with their review keys, as `parse_unified` and `file_keys_of` give
// them; a large text is parsed on several threads.
struct ParsedDiff {
    std::vector<git::diff::FileDiff> files;
    std::map<std::string, std::string> file_keys;
    // The review key of each hunk of each file, as `fill_hunk_facts` makes them: made beside the
    // parse while each chunk is at hand.
    std::vector<std::vector<std::string>> hunk_keys;
};
// `worktree`: the text is a review of the working tree, whose files are keyed as its other
// sides key them (progress::worktree_file_key).
ParsedDiff parse_diff(std::string_view diff_text, bool worktree = false);
// Fills `loaded.hunk_keys` and `loaded.line_kinds` from its files.
void fill_hunk_facts(Loaded& loaded);
// The hunks a load highlights, in file and hunk order: those of files with a language, not
// binary.
std::vector<HunkIndex> highlightable_hunks(const std::vector<git::diff::FileDiff>& files);
// Hunk lines highlighted within a load from each place the first frame may start: more than the
// tallest window shows.
inline constexpr std::size_t FIRST_SCREEN_LINES = 256;
// The hunks of `files` the first frame can show: from the top, and from the hunk of `focus`
// on, FIRST_SCREEN_LINES hunk lines each; in file and hunk order.
std::vector<HunkIndex> first_screen_hunks(const std::vector<git::diff::FileDiff>& files,
                                          const std::optional<LoadContext::Focus>& focus);
// Fills `loaded.highlights`: both sides of every hunk of a file with a language, not binary.
void fill_highlights(Loaded& loaded);
// `record` with its deferred hunks highlighted, in a copy; `record` itself when none wait.
// Blocking; runs the highlighters.
std::shared_ptr<const Loaded> with_deferred_highlights(std::shared_ptr<const Loaded> record);
// The same on threads of its own, started at construction so that the rest of a load runs
// meanwhile; `files` must stay unchanged until `finish` returns or the job is dropped. A hunk
// whose lines and language equal those of a hunk `previous` highlighted takes that hunk's
// highlights instead of being highlighted again.
class HighlightJob {
public:
    // `only`: the hunks to highlight (in file and hunk order), else every highlightable one.
    // `first`: when given (sorted), hunks outside it are highlighted only when `previous` has
    // them; the others are handed back as deferred.
    explicit HighlightJob(const std::vector<git::diff::FileDiff>& files,
                          std::shared_ptr<const Loaded> previous = nullptr,
                          std::optional<std::span<const HunkIndex>> only = std::nullopt,
                          std::optional<std::span<const HunkIndex>> first = std::nullopt);
    // A job whose hunks arrive file by file (`add_file`) while it runs, as a diff is read.
    explicit HighlightJob(std::shared_ptr<const Loaded> previous);
    ~HighlightJob();
    HighlightJob(const HighlightJob&) = delete;
    HighlightJob& operator=(const HighlightJob&) = delete;
    struct Done {
        std::map<HunkIndex, HunkHighlights> highlights;
        std::vector<HunkIndex> deferred;
    };
    // Queues the highlightable hunks of `file`, the file `index` of the load; its hunks must stay
    // where they are (the file may move) until `finish` returns or the job is dropped. `first`:
    // one flag per hunk, set for those the first frame shows; the others are highlighted only
    // when `previous` has them. None: every hunk is highlighted. One caller thread at a time.
    void add_file(std::size_t index, const git::diff::FileDiff& file,
                  const std::vector<bool>* first = nullptr);
    // No file is added after this.
    void close();
    // Helps with what is left, waits for the threads and hands the highlights over.
    Done finish();

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
    std::vector<std::jthread> threads_;
    // Hunks queued by `add_file` that are to be highlighted.
    std::size_t working_ = 0;
};
// The progress key of a source: its scope, a line feed and its revision.
std::string progress_key(std::string_view scope, std::string_view revision);

// Messages of the request load.
inline constexpr std::string_view PR_KEEPS_CHANGING =
    "The pull request keeps changing. Try again in a moment";
inline constexpr std::string_view MR_KEEPS_CHANGING =
    "The merge request keeps changing. Try again in a moment";
inline constexpr std::string_view INCOMPLETE_DIFF =
    "The host did not return the whole diff of this request. Review it on the web";
inline constexpr std::string_view NO_REQUEST_LAYER =
    "Pull and merge requests cannot be loaded in this build";

} // namespace kiv::review::diff_view
