/*
 * Works on the snapshot taken when the view was loaded, so the index and branch may have moved on
 * since. That is why both repository steps first acquire the worktree operation and then check the
 * snapshot before they act. For staging, the path runs from a row to a hunk index, through
 * `staging_patch`, which cuts the matching bytes out of the stored patch, to `apply_index_step`,
 * which applies them and returns the same bytes as the undo record. The functions share no state
 * beyond their arguments, and failures come back as the message constants of the header.
 */
#include "review/staging_view.h"

#include "base/strings.h"
#include "git/command.h"
#include "git/locks.h"
#include "review/progress.h"

namespace kiv::review::diff_view {

std::optional<HunkIndex> active_hunk(std::span<const Row> rows, std::size_t active) {
    if (rows.empty())
        return std::nullopt;
    // An active row past the end is clamped to the last one: with 4 rows and active 9, the walk
    // visits 3, 2, 1, 0. The extra 1 is needed because `i--` lowers the index before the body
    // runs.
    for (std::size_t i = std::min(active, rows.size() - 1) + 1; i-- > 0;) {
        if (rows[i].as<Row::File>())
            return std::nullopt;
        if (std::optional<HunkIndex> at = rows[i].hunk())
            return at;
    }
    return std::nullopt;
}

std::optional<std::size_t> active_file(std::span<const Row> rows, std::size_t active) {
    if (active >= rows.size())
        return std::nullopt;
    return rows[active].file();
}

std::optional<std::size_t> rendered_file(std::span<const Row> rows, std::size_t active) {
    if (active >= rows.size())
        return std::nullopt;
    const auto* rendered = rows[active].as<Row::Rendered>();
    return rendered ? std::optional(rendered->file) : std::nullopt;
}

std::vector<std::string> file_hunk_keys(const Loaded& loaded, std::size_t f) {
    std::vector<std::string> keys;
    if (f >= loaded.files.size())
        return keys;
    const git::diff::FileDiff& file = loaded.files[f];
    const std::string& path = progress::file_path(file);
    for (std::size_t h = 0; h < file.hunks.size(); ++h) {
        // The key stored with the load wins; one is computed from path, lines and old start only
        // where none was stored, so the result has one key per hunk either way.
        const std::string* stored = loaded.hunk_key(f, h);
        keys.push_back(
            stored ? *stored
                   : progress::hunk_key_at(path, file.hunks[h].lines, file.hunks[h].old_start));
    }
    return keys;
}

Result<std::string> staging_patch(const git::staging::File& file, std::optional<std::size_t> hunk) {
    if (!hunk)
        return file.patch;
    if (file.diff.binary || file.submodule || file.hunk_ranges.empty())
        return fail(std::string(STAGE_WHOLE_FILE));
    // `EVERY_HUNK` is the largest `size_t`, so it has to be told apart before the bounds check,
    // which would otherwise answer that the hunk is gone.
    const bool every = *hunk == EVERY_HUNK;
    if (!every && *hunk >= file.hunk_ranges.size())
        return fail(std::string(HUNK_GONE));
    const std::string_view patch = file.patch;
    const std::string_view header = patch.substr(0, std::min(file.header_len, patch.size()));
    const bool moved = file.diff.rename || file.diff.copy;
    std::string out;
    for (std::size_t at = 0; at < header.size();) {
        std::size_t end = header.find('\n', at);
        end = end == std::string_view::npos ? header.size() : end + 1;
        std::string_view line = header.substr(at, end - at);
        if (moved && line.starts_with("+++ ")) {
            // A hunk of a renamed or copied file changes the new file alone: the rename itself
            // is neither staged nor taken back with one of its hunks.
            std::string_view name = line.substr(4);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.remove_suffix(1);
            // The old name is made from the new one by turning its `b/` prefix into `a/`, so `+++
            // b/new.txt` yields `--- a/new.txt`. A quoted name has its prefix one character later,
            // which is what `b` allows for.
            std::string old_name(name);
            const std::size_t b = old_name.starts_with('"') ? 1 : 0;
            if (old_name.compare(b, 2, "b/") == 0)
                old_name[b] = 'a';
            // Git ends a name containing spaces with a tab on the `---` and `+++` lines but not on
            // the `diff --git` line, so only the latter gets the bare names.
            std::string_view bare_old = old_name, bare_new = name;
            while (bare_old.ends_with('\t'))
                bare_old.remove_suffix(1);
            while (bare_new.ends_with('\t'))
                bare_new.remove_suffix(1);
            // Assigns instead of appending: the header lines gathered so far, among them the
            // rename or copy lines, are dropped and replaced by a plain change of the new file.
            out = "diff --git " + std::string(bare_old) + " " + std::string(bare_new) + "\n--- " +
                  old_name + "\n+++ " + std::string(name) + "\n";
        } else if (!line.starts_with("old mode ") && !line.starts_with("new mode ")) {
            out.append(line);
        }
        at = end;
    }
    const std::size_t first = every ? 0 : *hunk;
    const std::size_t end = every ? file.hunk_ranges.size() : *hunk + 1;
    for (std::size_t h = first; h < end; ++h) {
        const git::diff::ByteRange range = file.hunk_ranges[h];
        // Ranges are byte offsets into the whole patch, end exclusive. One that does not fit is
        // refused before `substr`, which would throw or silently cut the hunk short.
        if (range.start > range.end || range.end > patch.size())
            return fail(std::string(HUNK_GONE));
        out.append(patch.substr(range.start, range.end - range.start));
    }
    return out;
}

Result<git::undo::Undo> apply_index_step(const fs::path& root, const Loaded& loaded, bool staged,
                                         std::size_t index, std::optional<std::size_t> hunk) {
    // Held until the function returns, so the checks below and the apply belong to one operation.
    git::WorktreeOperation held = TRY(git::WorktreeOperation::acquire(root));
    if (!loaded.snapshot)
        return fail(std::string(FILE_GONE));
    const git::staging::Snapshot& snapshot = *loaded.snapshot;
    TRY(snapshot.check(root));
    const auto& list = staged ? snapshot.staged : snapshot.unstaged;
    if (index >= list.size())
        return fail(std::string(FILE_GONE));
    const git::staging::File& file = list[index];
    if (!staged) {
        if (file.submodule_unchanged)
            return fail(std::string(SUBMODULE_INNER));
        // The snapshot's patch shows the working file as it was at load time. The unstaged side is
        // therefore read again, and the step goes on only if the identity is equal and some entry
        // still has exactly this patch.
        git::staging::Snapshot fresh = TRY(git::staging::Snapshot::load(root));
        if (fresh.identity != snapshot.identity)
            return fail(std::string(IDENTITY_CHANGED));
        bool same = false;
        for (const auto& entry : fresh.unstaged)
            same = same || entry.patch == file.patch;
        if (!same)
            return fail(std::string(WORKING_FILE_CHANGED));
    }
    std::string patch = TRY(staging_patch(file, hunk));
    std::string what = hunk ? " hunk in " : " file ";
    if (hunk == EVERY_HUNK && file.hunk_ranges.size() > 1)
        what = " " + std::to_string(file.hunk_ranges.size()) + " hunks in ";
    const std::string message =
        std::string(staged ? "Unstaged" : "Staged") + what + progress::file_path(file.diff);
    // Captured before the patch is applied, so the undo record names the checkout that the change
    // started from.
    git::undo::Checkout checkout = git::undo::Checkout::capture(root);
    // The flag is `staged` here and `!staged` in the record, so undoing runs the same patch the
    // other way.
    TRY(git::undo::apply(root, patch, staged, true));
    return git::undo::Undo{std::move(patch), message, std::move(checkout), !staged, true};
}

Result<std::string> commit_step(const fs::path& root, const std::string& message,
                                const Loaded& loaded) {
    git::WorktreeOperation held = TRY(git::WorktreeOperation::acquire(root));
    if (trim(message).empty())
        return fail(std::string(ENTER_MESSAGE));
    if (!loaded.snapshot || loaded.snapshot->staged.empty())
        return fail(std::string(STAGE_FIRST));
    TRY(loaded.snapshot->check(root));
    sys::Command commit = git::command::command(root);
    // `--file=-` makes git read the message from standard input, where `input` sends it.
    commit.arg("commit").arg("--file=-");
    git::IndexTurn turn(root);
    return git::staging::input(std::move(commit), message);
}

std::string commit_notice(std::string_view output) {
    // Without a newline `find` gives `npos`, and `substr` then takes the whole output.
    std::string_view first = output.substr(0, output.find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    if (first.empty())
        return "Changes committed";
    return std::string(first);
}

} // namespace kiv::review::diff_view
