/*
 * Loads the staged, unstaged and untracked changes of a repository as one patch per file.
 * `Snapshot::load` reads the identity, runs the diffs and reads the identity again, failing if the
 * two differ; `check` later compares the kept identity with a fresh one. For tracked files a
 * single diff is cut up by `split_combined`, which pairs each raw record with its patch section
 * and hands both to `File::parse`. Patches stay as the raw bytes git printed, and the offsets
 * stored beside them index those bytes, not the sanitized text.
 */
#include "git/staging.h"

#include "base/hash.h"
#include "base/utf8.h"
#include "git/command.h"
#include "git/locks.h"
#include "git/run.h"
#include "sys/files.h"

namespace kiv::git::staging {

namespace {

// Start offsets of the lines (LF kept) that begin with `prefix` and are at least `min` bytes.
std::vector<std::size_t> line_offsets(std::string_view text, std::string_view prefix,
                                      std::size_t min) {
    // A last line without a line feed counts too. For "a\n@@ x\n" and the prefix "@@ " the result
    // is {2}.
    std::vector<std::size_t> offsets;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string_view line = text.substr(start, end - start);
        if (line.size() >= min && line.starts_with(prefix))
            offsets.push_back(start);
        start = end;
    }
    return offsets;
}

std::string changes_moved() {
    return "Changes moved while loading. Refresh and try again";
}

std::optional<std::string> run_or_none(const fs::path& repo, const std::vector<std::string>& args) {
    auto out = git::run(repo, args);
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

// Without optional locks: a diff's refresh of the index's file times would otherwise hold the
// index lock, and a write-tree or staging of this program's meeting it fails.
sys::Command plain(const fs::path& repo, std::initializer_list<std::string_view> args) {
    sys::Command cmd = command::command(repo);
    cmd.arg("--no-optional-locks");
    for (std::string_view a : args)
        cmd.arg(std::string(a));
    return cmd;
}

} // namespace

Result<std::vector<File>> split_combined(std::string_view out) {
    std::vector<File> files;
    if (out.empty())
        return files;
    // The last path's own NUL and the separator before the patches form the first double NUL. In
    // ":... M\0a.txt\0\0diff --git ..." the records therefore end right after "a.txt", with no
    // trailing empty field.
    std::size_t pair = out.find(std::string_view("\0\0", 2));
    if (out.size() == 1 || pair == std::string_view::npos)
        return fail("Git returned an unreadable combined diff");
    std::string_view raw = out.substr(0, pair);
    std::string_view patch = out.substr(pair + 2);
    std::vector<std::size_t> bounds = line_offsets(patch, "diff --git ", 11);
    // The end of the patch closes the last section: n sections give n + 1 bounds, and section i
    // runs from bounds[i] to bounds[i + 1].
    bounds.push_back(patch.size());
    std::vector<std::string_view> fields;
    if (!raw.empty())
        fields = split_fields(raw, '\0', EmptyFields::keep);
    // The status is the record's last word and may carry a score, as in "R100", which is why
    // `moves` tests only the first letter.
    auto status_of = [](std::string_view record) {
        std::size_t blank = record.rfind(' ');
        return blank == std::string_view::npos ? record : record.substr(blank + 1);
    };
    // Each record is followed by its path; a rename or a copy by the old path, then the new one.
    auto moves = [](std::string_view status) {
        return status.starts_with('R') || status.starts_with('C');
    };
    // A dry walk over the records proves that the loop below can read fields[i + 1] and fields[i +
    // 2] without a check. A rename record followed by one path gives 2 fields but walks 3, and
    // fails here.
    std::size_t walked = 0;
    while (walked < fields.size())
        walked += moves(status_of(fields[walked])) ? 3 : 2;
    if (walked != fields.size())
        return fail("Git returned an unreadable file list");
    std::size_t section = 0;
    for (std::size_t i = 0; i < fields.size();) {
        std::string_view record = fields[i];
        std::string_view status = status_of(record);
        const bool moved = moves(status);
        std::optional<std::string_view> from;
        if (moved)
            from = fields[i + 1];
        std::string_view path = fields[i + (moved ? 2 : 1)];
        i += moved ? 3 : 2;
        // A type change is printed as a deletion and an addition: two sections.
        std::size_t span = status == "T" ? 2 : 1;
        // Keeps bounds[section + span] in range. With two sections there are three bounds, so a
        // type change starting at section 1 would need bounds[3] and is refused.
        if (section + span >= bounds.size())
            return fail(changes_moved());
        // The five words are the old mode, new mode, old object, new object and status.
        std::vector<std::string_view> parts = split_fields(record, ' ', EmptyFields::drop);
        if (parts.size() != 5)
            return fail("Git returned an unreadable raw diff record");
        // Mode 160000 marks a submodule entry, and the first mode still carries the record's
        // colon. The entry counts as unchanged when both sides are submodules at the same commit.
        bool submodule = parts[0] == ":160000" || parts[1] == "160000";
        bool unchanged = parts[0] == ":160000" && parts[1] == "160000" && parts[2] == parts[3];
        std::string section_patch(
            patch.substr(bounds[section], bounds[section + span] - bounds[section]));
        files.push_back(
            TRY(File::parse(path, std::move(section_patch), submodule, unchanged, from)));
        section += span;
    }
    // Sections left over mean that the records and patches do not describe the same set of files.
    if (section + 1 != bounds.size())
        return fail(changes_moved());
    return files;
}

Result<File> File::parse(std::string_view path, std::string patch, bool submodule,
                         bool submodule_unchanged, std::optional<std::string_view> from) {
    // The sanitized copy serves the parser and the marker scan only; sanitizing can change
    // lengths, so offsets are taken from `patch` itself further down.
    std::string text = text::utf8::sanitize(patch);
    std::vector<diff::FileDiff> parsed = diff::parse_unified(text);
    if (parsed.empty())
        return fail("Git returned an unreadable patch");
    File file;
    file.diff = std::move(parsed.front());
    // A type change arrives as two sections. The first gives the diff its base and the hunks of
    // the others are appended to it.
    bool several = parsed.size() > 1;
    for (std::size_t i = 1; i < parsed.size(); ++i)
        for (diff::Hunk& hunk : parsed[i].hunks)
            file.diff.hunks.push_back(std::move(hunk));
    bool added = false, deleted = false, binary = file.diff.binary;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string::npos ? text.size() : lf;
        std::string_view line = std::string_view(text).substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // File contents cannot imitate these markers, since a hunk puts a blank, plus or minus
        // before each content line.
        added = added || line.starts_with("new file mode ");
        deleted = deleted || line.starts_with("deleted file mode ");
        binary = binary || line == "GIT binary patch";
        start = end + 1;
    }
    // A type change contains both a deletion and an addition, so it is marked as neither and keeps
    // both paths.
    file.diff.added = !several && added;
    file.diff.deleted = !several && deleted;
    file.diff.binary = binary;
    // The names come from the caller's record rather than the patch headers, where git quotes
    // unusual names.
    std::string name = text::utf8::sanitize(path);
    file.diff.old_path = file.diff.added ? std::nullopt : std::optional<std::string>(name);
    file.diff.new_path = file.diff.deleted ? std::nullopt : std::optional<std::string>(name);
    if (from && !several) {
        file.diff.old_path = text::utf8::sanitize(*from);
        file.diff.new_path = std::move(name);
    }

    // With "@@ " at 80 and 140 in a patch of 200 bytes, the header is 80 bytes long and the ranges
    // are {80, 140} and {140, 200}. Without hunks, as for a pure rename, the whole patch is
    // header.
    std::vector<std::size_t> offsets = line_offsets(patch, "@@ ", 3);
    file.header_len = offsets.empty() ? patch.size() : offsets.front();
    offsets.push_back(patch.size());
    // The joined hunks of a type change lie under separate headers, so `hunk_ranges` stays empty
    // and does not match `diff.hunks` there.
    if (!several)
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
            file.hunk_ranges.push_back({offsets[i], offsets[i + 1]});
    file.patch = std::move(patch);
    file.submodule = submodule;
    file.submodule_unchanged = submodule_unchanged;
    return file;
}

std::string File::review_key() const {
    return sha256_hex(patch);
}

sys::Command diff_command(const fs::path& repo) {
    // These options override user configuration that would alter the text parsed here, such as
    // colours, other prefixes or an external diff. Full object names and binary data keep the
    // patch complete, and files added with intent to add show as new in the unstaged diff.
    return plain(repo, {"diff", "--no-ext-diff", "--no-textconv", "--find-renames", "--no-color",
                        "--src-prefix=a/", "--dst-prefix=b/", "--binary", "--full-index",
                        "--submodule=short", "-U3", "--ita-invisible-in-index"});
}

Result<std::string> output(const sys::Command& cmd, bool allow_exit_one) {
    sys::Command run_cmd = cmd;
    run_cmd.stdin_mode = sys::Stdio::Null;
    // A change of any size is read into memory whole: past the cap git is stopped instead.
    sys::RunOptions options = sys::capped_read();
    sys::Output out = TRY(sys::run(run_cmd, options));
    if (out.stdout_truncated)
        return fail("The changes are larger than " + std::string(sys::READ_OUTPUT_LIMIT_TEXT) +
                    "; git was stopped");
    // Exit 1 passes only on request and only without a signal, so a killed git is never taken for
    // a diff that found differences.
    bool success =
        out.status.success() || (allow_exit_one && out.status.signal == 0 && out.status.code == 1);
    if (!success)
        return fail(std::string(trim(text::utf8::sanitize(out.stderr_bytes))));
    return std::move(out.stdout_bytes);
}

Result<std::string> input(sys::Command cmd, std::string_view bytes) {
    // Input is written on its own thread while both outputs are drained.
    cmd.stdin_mode = sys::Stdio::Pipe;
    cmd.stdout_mode = sys::Stdio::Pipe;
    cmd.stderr_mode = sys::Stdio::Pipe;
    sys::RunOptions options;
    options.input = std::string(bytes);
    sys::Output out = TRY(sys::run(cmd, options));
    // A failed write of the input matters only when git reports success; otherwise git's own
    // output explains the failure.
    if (out.status.success()) {
        if (out.input_error)
            return fail(*out.input_error);
        return std::string(trim(text::utf8::sanitize(out.stdout_bytes)));
    }
    return fail(text::utf8::sanitize(out.stdout_bytes) + text::utf8::sanitize(out.stderr_bytes));
}

Result<std::vector<File>> tracked(const fs::path& repo, bool staged) {
    sys::Command cmd = diff_command(repo);
    if (staged) {
        for (const char* a : {"--cached", "--patch-with-raw", "--no-abbrev", "-z", "--", "."})
            cmd.arg(a);
    } else {
        std::string modified = TRY(output(plain(repo, {"ls-files", "--modified", "-z"}), false));
        std::vector<std::string> excludes;
        for (std::string_view path : split_fields(modified, '\0', EmptyFields::drop)) {
            Result<sys::FileStatus> info = sys::link_status(repo / fs::path(path));
            // A path that cannot be looked up, such as a deleted file, stays in the diff so that
            // its deletion is shown.
            if (!info)
                continue;
            // The literal magic makes characters such as * or [ in a name match only themselves.
            if (info->type == sys::FileStatus::Type::Other)
                excludes.push_back(":(exclude,literal)" + std::string(path));
        }
        for (const char* a : {"--patch-with-raw", "--no-abbrev", "-z", "--", "."})
            cmd.arg(a);
        // Appended after "--", where git reads them as path patterns that subtract from ".".
        cmd.args_from(excludes);
    }
    std::string out = TRY(output(cmd, false));
    return split_combined(out);
}

Result<Identity> identity(const fs::path& repo) {
    Identity id;
    // The tree's name depends on the staged content alone, so refreshed file times in the index do
    // not change the identity. Unmerged entries make write-tree fail.
    auto tree = git::run(repo, {"write-tree"});
    if (!tree)
        return fail(std::move(tree.error())
                        .context("Cannot read the index. Resolve any merge conflicts first"));
    id.index_tree = std::move(*tree);
    // A missing HEAD or branch is a valid state, not an error: HEAD is none before the first
    // commit, and the branch is none when HEAD is detached.
    id.head = run_or_none(repo, {"rev-parse", "--verify", "HEAD"});
    id.branch = run_or_none(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    return id;
}

Result<Snapshot> Snapshot::load(const fs::path& repo) {
    // In its turn: the program's own staging between the two identities would fail the load.
    IndexTurn turn(repo);
    Snapshot snapshot;
    // The qualifier is needed because the member `identity` hides the function of that name.
    Identity first = TRY(staging::identity(repo));
    snapshot.staged = TRY(tracked(repo, true));
    snapshot.unstaged = TRY(tracked(repo, false));

    std::string others =
        TRY(output(plain(repo, {"ls-files", "--others", "--exclude-standard", "-z"}), false));
    for (std::string_view path : split_fields(others, '\0', EmptyFields::drop)) {
        // Unlike in `tracked`, a failed lookup ends the load, for instance when an untracked file
        // vanishes after being listed.
        sys::FileStatus info = TRY(sys::link_status(repo / fs::path(path)));
        std::string patch;
        if (info.type == sys::FileStatus::Type::Regular) {
            // Comparing with the null device yields an addition. Git exits with 1 when the two
            // differ, hence the `true` below.
            sys::Command cmd = diff_command(repo);
            for (std::string_view a : {std::string_view("--no-index"), std::string_view("--"),
                                       command::null_device(), path})
                cmd.arg(std::string(a));
            patch = TRY(output(cmd, true));
        } else if (info.type == sys::FileStatus::Type::Symlink) {
            // Diff the link as git would stage it, through an index of its own.
            sys::TempDir temp = TRY(sys::TempDir::create("kiv-staging-"));
            // Each of the three commands below must get this index through its environment; one
            // without it would work on the repository's real index.
            std::string index = (temp.path() / "index").string();
            sys::Command empty = plain(repo, {"read-tree", "--empty"});
            empty.set_env("GIT_INDEX_FILE", index);
            TRY(output(empty, false));
            sys::Command add = plain(repo, {"add", "--", path});
            add.set_env("GIT_INDEX_FILE", index);
            add.set_env("GIT_LITERAL_PATHSPECS", "1");
            TRY(output(add, false));
            sys::Command cmd = diff_command(repo);
            // The private index holds this one link, so without the path limit every file of HEAD
            // would show as deleted.
            cmd.arg("--cached").arg("--").arg(std::string(path));
            cmd.set_env("GIT_INDEX_FILE", index);
            cmd.set_env("GIT_LITERAL_PATHSPECS", "1");
            patch = TRY(output(cmd, false));
        } else {
            continue;
        }
        snapshot.unstaged.push_back(TRY(File::parse(path, std::move(patch), false, false)));
    }

    Identity second = TRY(staging::identity(repo));
    // Only the index tree, HEAD and branch are compared; an edit to a work tree file during the
    // load does not fail it.
    if (second.index_tree != first.index_tree || second.head != first.head ||
        second.branch != first.branch)
        return fail("The index changed while loading. Refresh and try again");
    snapshot.branch_label = first.branch ? std::string(trim(*first.branch)) : "detached HEAD";
    snapshot.identity = std::move(first);
    return snapshot;
}

Status Snapshot::check(const fs::path& repo) const {
    IndexTurn turn(repo);
    Identity now = TRY(staging::identity(repo));
    if (now != identity)
        return fail("The index or branch changed. Refresh and try again");
    return ok();
}

} // namespace kiv::git::staging
