// Names git writes with a trailing TAB or in C quotes, empty files, symlinks and modes, checked
// against git's own records and round-tripped through git apply.
#include "git/diff.h"
#include "git/undo.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

namespace kiv::git::diff {
namespace {

namespace fs = std::filesystem;
using test::commit_all;
using test::git;
using test::init_repo;
using test::Scratch;
using test::write_file;

std::vector<std::string> split_z(std::string_view bytes) {
    std::vector<std::string> fields;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t nul = bytes.find('\0', start);
        if (nul == std::string_view::npos)
            nul = bytes.size();
        fields.emplace_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    return fields;
}

// One file as git's --raw and --numstat describe it.
struct Record {
    std::string old_mode, new_mode, old_blob, new_blob;
    char status = 0;
    std::string old_path, new_path;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counts; // added, removed; none: binary
};

std::vector<Record> git_records(const fs::path& repo, const std::string& renames) {
    std::vector<Record> records;
    auto raw = split_z(git(repo, {"diff", "--raw", "-z", "--no-abbrev", renames, "HEAD"}));
    for (std::size_t i = 0; i < raw.size();) {
        Record r;
        char status = 0;
        char modes[2][7], blobs[2][41];
        EXPECT_EQ(std::sscanf(raw[i].c_str(), ":%6s %6s %40s %40s %c", modes[0], modes[1], blobs[0],
                              blobs[1], &status),
                  5)
            << raw[i];
        r.old_mode = modes[0], r.new_mode = modes[1], r.old_blob = blobs[0], r.new_blob = blobs[1];
        r.status = status;
        r.old_path = r.new_path = raw[i + 1];
        if (status == 'R')
            r.new_path = raw[i + 2];
        i += status == 'R' ? 3 : 2;
        records.push_back(r);
    }
    auto numstat = split_z(git(repo, {"diff", "--numstat", "-z", renames, "HEAD"}));
    std::size_t at = 0;
    for (Record& r : records) {
        if (at >= numstat.size())
            break;
        std::string_view line = numstat[at];
        std::size_t tab = line.find('\t');
        std::string added(line.substr(0, tab));
        std::string removed(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
        if (added != "-")
            r.counts = {std::stoull(added), std::stoull(removed)};
        // A rename's record ends in a TAB, and its two names follow as fields of their own.
        at += line.back() == '\t' ? 3 : 1;
    }
    EXPECT_EQ(at, numstat.size());
    return records;
}

// Path to (mode, blob) of the work tree as `git add -A` records it.
std::map<std::string, std::pair<std::string, std::string>> tree_of(const fs::path& repo,
                                                                   const std::string& tree) {
    std::map<std::string, std::pair<std::string, std::string>> entries;
    for (const std::string& entry : split_z(git(repo, {"ls-tree", "-r", "-z", tree}))) {
        // "{mode} blob {id}\t{path}"
        std::size_t tab = entry.find('\t');
        entries[entry.substr(tab + 1)] = {entry.substr(0, 6), entry.substr(tab - 40, 40)};
    }
    return entries;
}

std::string write_tree(const fs::path& repo) {
    git(repo, {"add", "-A"});
    std::string id = git(repo, {"write-tree"});
    return id.substr(0, id.find('\n'));
}

std::string path_of(const FileDiff& file) {
    return file.new_path ? *file.new_path : file.old_path.value_or("");
}

// Reverts every hunk, expecting each file's old text (under its new name and mode), then applies
// every hunk forward, expecting the exact new tree. Hunks go last to first so that each applies
// at the line numbers it was made for.
void round_trip(const fs::path& repo, const std::vector<FileDiff>& files,
                const std::vector<Record>& records, const std::string& new_tree) {
    auto apply_all = [&](bool reverse) {
        for (const FileDiff& file : files)
            for (auto hunk = file.hunks.rbegin(); hunk != file.hunks.rend(); ++hunk) {
                std::string patch = hunk_patch(file, *hunk);
                Status applied = undo::apply(repo, patch, reverse, false);
                EXPECT_TRUE(applied.has_value())
                    << (applied ? "" : applied.error().message()) << "\n"
                    << patch;
            }
    };
    auto expected = tree_of(repo, new_tree);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Record& r = records[i];
        if (files[i].hunks.empty())
            continue;
        if (r.status == 'A')
            expected.erase(r.new_path);
        else
            expected[path_of(files[i])] = {r.status == 'D' ? r.old_mode : r.new_mode, r.old_blob};
    }
    apply_all(true);
    EXPECT_EQ(tree_of(repo, write_tree(repo)), expected);
    apply_all(false);
    EXPECT_EQ(write_tree(repo), new_tree);
}

TEST(DiffNames, records_match_git_and_every_hunk_round_trips_through_git_apply) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    std::string lines;
    for (int i = 1; i <= 12; ++i)
        lines += "line " + std::to_string(i) + "\n";
    write_file(repo / "sp ace.txt", lines);
    write_file(repo / "tab\tname.txt", "t\n");
    write_file(repo / "new\nline.txt", "gone with the newline\n");
    write_file(repo / "del me.txt", "gone\n");
    write_file(repo / "quo\"te.txt", "x\ny\nz\n");
    write_file(repo / "old name.txt", "a\nb\nc\nd\n");
    write_file(repo / "dir b/x", "x in dir\n");
    write_file(repo / "dir b/y", "1\n2\n3\n4\n");
    write_file(repo / "empty gone", "");
    write_file(repo / "crlf.txt", "one\r\ntwo\r\nthree");
    write_file(repo / "run me.sh", "#!/bin/sh\necho one\n");
    fs::permissions(repo / "run me.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("sp ace.txt", repo / "link");
    write_file(repo / "blob.bin", std::string("\0\1\2\3", 4));
    commit_all(repo, "first");

    std::string changed = lines;
    changed.replace(changed.find("line 2\n"), 7, "LINE 2\n");
    changed.replace(changed.find("line 11\n"), 8, "LINE 11\n");
    write_file(repo / "sp ace.txt", changed);
    write_file(repo / "tab\tname.txt", "T\n");
    fs::remove(repo / "new\nline.txt");
    fs::remove(repo / "del me.txt");
    fs::rename(repo / "quo\"te.txt", repo / "quo\"te moved.txt");
    write_file(repo / "quo\"te moved.txt", "x\ny\nz\nw\n");
    fs::rename(repo / "old name.txt", repo / "new name.txt");
    write_file(repo / "new name.txt", "a\nb\nc\nD\n");
    write_file(repo / "dir b/x", "x in dir b\n");
    fs::rename(repo / "dir b/y", repo / "dir b/z");
    write_file(repo / "dir b/z", "1\n2\n3\n4\n5\n");
    fs::remove(repo / "empty gone");
    write_file(repo / "empty new", "");
    write_file(repo / "crlf.txt", "one\r\n2\r\nthree");
    write_file(repo / "run me.sh", "#!/bin/sh\necho two\n");
    fs::remove(repo / "link");
    fs::create_symlink("\xC3\xA9.txt", repo / "link");
    write_file(repo / "blob.bin", std::string("\0\1\2\4", 4));
    write_file(repo / "add me.txt", "added\n");
    write_file(repo / "\xC3\xA9.txt", "accent\n");
    fs::create_symlink("dir b/x", repo / "new link");
    write_file(repo / "new tool", "#!/bin/sh\n");
    fs::permissions(repo / "new tool", fs::perms::owner_exec, fs::perm_options::add);
    const std::string new_tree = write_tree(repo);

    struct Case {
        std::string renames;
        std::function<std::string()> diff;
    } cases[] = {
        {"--find-renames",
         [&] {
             auto text = run(repo, "HEAD", std::nullopt, 3);
             EXPECT_TRUE(text.has_value()) << text.error().message();
             return text.value_or("");
         }},
        // Without renames the empty files stay an addition and a deletion of their own.
        {"--no-renames",
         [&] {
             return git(repo, {"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-U3",
                               "--no-renames", "HEAD"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renames);
        std::vector<FileDiff> files = parse_unified(c.diff());
        std::vector<Record> records = git_records(repo, c.renames);
        ASSERT_EQ(files.size(), records.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const FileDiff& f = files[i];
            const Record& r = records[i];
            SCOPED_TRACE(r.new_path);
            EXPECT_EQ(f.added, r.status == 'A');
            EXPECT_EQ(f.deleted, r.status == 'D');
            EXPECT_EQ(f.rename, r.status == 'R');
            EXPECT_EQ(f.old_path, r.status == 'A' ? std::nullopt : std::optional(r.old_path));
            EXPECT_EQ(f.new_path, r.status == 'D' ? std::nullopt : std::optional(r.new_path));
            bool mode_lines = r.status == 'A' || r.status == 'D' || r.old_mode != r.new_mode;
            EXPECT_EQ(f.old_mode,
                      mode_lines && r.status != 'A' ? std::optional(r.old_mode) : std::nullopt);
            EXPECT_EQ(f.new_mode,
                      mode_lines && r.status != 'D' ? std::optional(r.new_mode) : std::nullopt);
            EXPECT_EQ(f.binary, !r.counts);
            std::uint64_t added = 0, removed = 0;
            for (const Hunk& hunk : f.hunks)
                for (const DiffLine& line : hunk.lines) {
                    added += line.kind == LineKind::Added;
                    removed += line.kind == LineKind::Removed;
                }
            if (r.counts) {
                EXPECT_EQ(added, r.counts->first);
                EXPECT_EQ(removed, r.counts->second);
            }
        }
        EXPECT_TRUE(counts_match(files));
        round_trip(repo, files, records, new_tree);
    }
}

} // namespace
} // namespace kiv::git::diff
