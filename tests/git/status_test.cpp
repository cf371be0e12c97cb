/*
 * Tests reading a repository's status through a git directory private to the program, holding its
 * own HEAD and a reduced configuration, and the filter check that decides whether the status is
 * read at all. run_status gives an error, an empty optional when tracked files use a filter, or
 * raw bytes for parse_status. Many tests answer a question twice, by the quick way and by asking
 * git, and require the same result. Filter answers and private directories are kept between calls,
 * so tests that need a fresh start first call invalidate_status_cache or drop_private_dirs. Some
 * tests write to the files named by HOME and GIT_CONFIG_GLOBAL, so both must be set.
 */
#include "git/command.h"
#include "git/config_files.h"
#include "git/directories.h"
#include "git/filters.h"
#include "git/private_dir.h"
#include "git/status.h"
#include "support/git_repo.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace kiv::git {
namespace {

namespace fs = std::filesystem;
using test::commit_all;
using test::git;
using test::init_repo;
using test::read_file;
using test::Scratch;
using test::write_file;

// The filter answer, or none when the check failed.
std::optional<bool> filtered(const fs::path& repo) {
    auto answer = has_filtered_files(repo);
    // None equals neither true nor false, so a failed check fails a comparison in the tests
    // without an assertion of its own.
    if (!answer)
        return std::nullopt;
    return *answer;
}

// Ends each piece with a NUL, the last one too, as git status does with -z: "R  renamed.txt" and
// "old.txt" become two terminated fields, the second being the rename's source.
std::string nul_join(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view p : pieces) {
        out += p;
        out += '\0';
    }
    return out;
}

TEST(ParseStatus, codes_paths_and_renames) {
    // Two status letters become one code. The work tree letter wins unless it is blank, so "AM"
    // gives M while "A " gives A. A rename takes the following field as its source and does not
    // report it, so these seven fields make six entries.
    auto entries = parse_status(nul_join({"?? new.txt", " M mod.txt", "MM both.txt", "A  added.txt",
                                          "AM added-mod.txt", "R  renamed.txt", "old.txt"}));
    ASSERT_TRUE(entries.has_value());
    std::vector<StatusEntry> expected = {{'?', "new.txt"},       {'M', "mod.txt"},
                                         {'M', "both.txt"},      {'A', "added.txt"},
                                         {'M', "added-mod.txt"}, {'R', "renamed.txt"}};
    EXPECT_EQ(*entries, expected);
}

TEST(ParseStatus, errors) {
    // In order: a rename at the end of the input with no source after it, an entry too short for
    // two letters, a space and a path, and one whose third byte is not a space.
    struct Case {
        std::string bytes;
        std::string message;
    } cases[] = {
        {nul_join({"R  renamed.txt"}), "missing Git rename source path"},
        {nul_join({"M"}), "unexpected git status output"},
        {nul_join({"MMXpath"}), "unexpected git status output"},
    };
    for (const auto& c : cases) {
        auto entries = parse_status(c.bytes);
        ASSERT_FALSE(entries.has_value());
        EXPECT_EQ(entries.error().message(), c.message);
    }
    // No output means no changes, which is a success with an empty list and not an error.
    auto empty = parse_status("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(IsolatedConfig, carries_over_only_normalised_core_settings) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    // Values arrive in the spellings git accepts and must leave in one form: Yes and 2 both mean
    // true, off means false, and words are lowered. The empty second eol does not displace the LF
    // before it.
    write_file(repo / ".git/config", "[core]\n"
                                     "\trepositoryformatversion = 0\n"
                                     "\tfilemode = Yes\n"
                                     "\tfilemode = 2\n"
                                     "\tbare = false\n"
                                     "\tautocrlf = Input\n"
                                     "\teol = LF\n"
                                     "\teol =\n"
                                     "\tignorecase = off\n"
                                     "\tcheckroundtripencoding = SHIFT-JIS,UTF-16\n"
                                     "\tsafecrlf = WARN\n");
    auto text = command::isolated_config(repo, "sha1");
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "[core]\n"
                     "\trepositoryformatversion = 0\n"
                     "\tbare = false\n"
                     "\tfilemode = true\n"
                     "\tautocrlf = input\n"
                     "\teol = lf\n"
                     "\tignorecase = false\n"
                     "\tcheckroundtripencoding = shift-jis,utf-16\n"
                     "\tsafecrlf = warn\n");
    // Same file, other object format. Git accepts the objectformat extension only in repositories
    // of format version 1, so the version has to rise together with it.
    auto sha256 = command::isolated_config(repo, "sha256");
    ASSERT_TRUE(sha256.has_value());
    EXPECT_TRUE(sha256->starts_with("[core]\n\trepositoryformatversion = 1\n"));
    EXPECT_TRUE(sha256->ends_with("[extensions]\n\tobjectformat = sha256\n"));
}

TEST(StatusCommand, private_directory_for_unborn_and_committed_heads) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    fs::path git_dir = *repository_git_dir(repo);
    {
        auto prepared = command::status_command(repo, git_dir, common_git_dir(git_dir));
        ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
        // A copy of the path, because the assignment at the end of the block destroys the object
        // that owns the directory.
        fs::path dir = prepared->dir.path();
        EXPECT_TRUE(dir.filename().string().starts_with("kiv-git-status-"));
        EXPECT_EQ(dir.filename().string().size(), std::string("kiv-git-status-").size() + 6);
        // The private refs folder holds no such branch, so git sees an unborn branch whatever the
        // real one is called.
        EXPECT_EQ(read_file(dir / "HEAD"), "ref: refs/heads/unborn\n");
        EXPECT_TRUE(fs::is_directory(dir / "objects"));
        EXPECT_TRUE(fs::is_directory(dir / "refs"));
        EXPECT_TRUE(fs::is_symlink(dir / "info/exclude"));
        EXPECT_EQ(prepared->command.child_env("GIT_DIR"), dir.string());
        // Only the git directory is private; the index is the repository's own. Global
        // configuration is switched off, and an unset GIT_CONFIG_COUNT means no settings come in
        // through the environment either.
        EXPECT_EQ(prepared->command.child_env("GIT_INDEX_FILE"), (git_dir / "index").string());
        EXPECT_EQ(prepared->command.child_env("GIT_CONFIG_GLOBAL"), "/dev/null");
        EXPECT_EQ(prepared->command.child_env("GIT_CONFIG_COUNT"), std::nullopt);
        // The directory goes away with the command.
        prepared = fail("dropped");
        EXPECT_FALSE(fs::exists(dir));
    }
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    fs::remove(git_dir / "info/exclude");
    auto prepared = command::status_command(repo, git_dir, common_git_dir(git_dir));
    ASSERT_TRUE(prepared.has_value());
    std::string head = read_file(prepared->dir.path() / "HEAD");
    // Forty hex digits and a newline.
    EXPECT_EQ(head.size(), 41u);
    EXPECT_EQ(head, git(repo, {"rev-parse", "HEAD"}));
    // The exclude file was removed above, and without it no info folder is made.
    EXPECT_FALSE(fs::exists(prepared->dir.path() / "info"));
}

TEST(RunStatus, reports_changes_of_a_real_repository) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "keep.txt", "keep\n");
    write_file(repo / "old.txt", "rename me\n");
    write_file(repo / "mod.txt", "one\n");
    commit_all(repo, "first");
    write_file(repo / "mod.txt", "two\n");
    write_file(repo / "dir/new.txt", "new\n");
    // git mv stages the rename at once, and the unchanged content lets git pair the two names. The
    // other two changes stay unstaged, so the three entries come about in different ways.
    git(repo, {"mv", "old.txt", "renamed.txt"});
    auto raw = run_status(repo);
    ASSERT_TRUE(raw.has_value()) << raw.error().message();
    // The outer value says that the read succeeded, the inner one that no filter stood in its way.
    ASSERT_TRUE(raw->has_value());
    auto entries = parse_status(**raw);
    ASSERT_TRUE(entries.has_value());
    // Tracked changes come first, and then the untracked file, although "dir" sorts before "mod".
    // It is named in full and not as its folder, and keep.txt is absent because nothing in it
    // changed.
    std::vector<StatusEntry> expected = {
        {'M', "mod.txt"}, {'R', "renamed.txt"}, {'?', "dir/new.txt"}};
    EXPECT_EQ(*entries, expected);
    // The rename counts once, not once for each name.
    EXPECT_EQ(changed_count(repo), std::optional<std::size_t>(3));
}

TEST(RunStatus, unborn_branch_shows_index_entries_as_added) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    git(repo, {"add", "a.txt"});
    auto raw = run_status(repo);
    ASSERT_TRUE(raw.has_value() && raw->has_value());
    // With no commit to compare against, an index entry can only be an addition.
    EXPECT_EQ(*parse_status(**raw), (std::vector<StatusEntry>{{'A', "a.txt"}}));
}

TEST(RunStatus, sha256_repository) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r", {"--object-format=sha256"});
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    fs::path git_dir = *repository_git_dir(repo);
    // In a main work tree the git directory is also the common one, so the same path serves for
    // both.
    auto prepared = command::status_command(repo, git_dir, git_dir);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
    // A SHA-256 id has 64 hex digits, and the newline makes 65.
    EXPECT_EQ(read_file(prepared->dir.path() / "HEAD").size(), 65u);
    EXPECT_TRUE(read_file(prepared->dir.path() / "config").ends_with("objectformat = sha256\n"));
    EXPECT_EQ(changed_count(repo), std::optional<std::size_t>(1));
}

TEST(RunStatus, linked_worktree_uses_its_own_index_and_the_common_objects) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    git(repo, {"worktree", "add", "-q", "-b", "side", (scratch.path() / "wt").string()});
    fs::path wt = fs::canonical(scratch.path() / "wt");
    fs::path git_dir = *repository_git_dir(wt);
    // A linked worktree's .git is a file that points here. This folder has the worktree's own HEAD
    // and index, while objects and branches stay in the common directory, which is why the two
    // lookups give different paths.
    EXPECT_EQ(git_dir, fs::canonical(repo / ".git/worktrees/wt"));
    EXPECT_EQ(common_git_dir(git_dir), fs::canonical(repo / ".git"));
    auto prepared = command::status_command(wt, git_dir, common_git_dir(git_dir));
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->command.child_env("GIT_INDEX_FILE"), (git_dir / "index").string());
    EXPECT_EQ(prepared->command.child_env("GIT_OBJECT_DIRECTORY"),
              (fs::canonical(repo / ".git") / "objects").string());
    write_file(wt / "b.txt", "b\n");
    // The new file lies in the linked worktree only, so a count that used the other work tree or
    // its index would differ.
    EXPECT_EQ(changed_count(wt), std::optional<std::size_t>(1));
    EXPECT_EQ(changed_count(repo), std::optional<std::size_t>(0));
}

TEST(RunStatus, excludes_file_with_a_tilde_is_expanded) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(fs::path(std::getenv("HOME")) / "kiv-ignore", "*.tmp\n");
    git(repo, {"config", "core.excludesFile", "~/kiv-ignore"});
    write_file(repo / "x.tmp", "x\n");
    write_file(repo / "y.txt", "y\n");
    sys::Command cmd = command::read_command(repo);
    ASSERT_TRUE(command::append_configured_paths(repo, cmd).has_value());
    // The tilde has to be gone from the argument: git gets the full path under HOME. The status
    // below then leaves out x.tmp, which shows that the file was found.
    std::string expanded =
        "core.excludesFile=" + (fs::path(std::getenv("HOME")) / "kiv-ignore").string();
    EXPECT_NE(std::find(cmd.args.begin(), cmd.args.end(), expanded), cmd.args.end());
    auto raw = run_status(repo);
    ASSERT_TRUE(raw.has_value() && raw->has_value());
    EXPECT_EQ(*parse_status(**raw), (std::vector<StatusEntry>{{'?', "y.txt"}}));
}

TEST(RunStatus, hooks_and_fsmonitor_of_the_repository_never_run) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    // Both scripts touch the same marker, so one check at the end covers them both.
    fs::path marker = scratch.path() / "ran";
    test::write_script(scratch.path() / "hook", "touch '" + marker.string() + "'\n");
    // Git runs a path set here as a program when it looks for changed files, and it runs
    // post-index-change after writing the index. A status can cause either.
    git(repo, {"config", "core.fsmonitor", (scratch.path() / "hook").string()});
    test::write_script(repo / ".git/hooks/post-index-change", "touch '" + marker.string() + "'\n");
    write_file(repo / "a.txt", "changed\n");
    EXPECT_EQ(changed_count(repo), std::optional<std::size_t>(1));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(PrivateDir, a_repository_keeps_one_until_its_contents_change_or_it_is_touched) {
    Scratch scratch;
    // The store of kept directories is shared by the whole process, and the counts below are
    // exact, so it has to start empty.
    drop_private_dirs();
    PrivateDirContents contents{scratch.path(), "ref: refs/heads/unborn\n", "[core]\n", false,
                                false};
    const fs::path git_dir = scratch.path() / "git";
    auto first = shared_private_dir(git_dir, contents);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const fs::path kept = first->path();
    EXPECT_EQ(read_file(kept / "HEAD"), contents.head);
    EXPECT_EQ(shared_private_dir(git_dir, contents)->path(), kept) << "the same contents";
    // The contents are the same, but the git directory differs, so nothing is shared. The
    // temporary result is gone after this line, yet the count of two shows that the store still
    // holds its directory.
    EXPECT_NE(shared_private_dir(scratch.path() / "other", contents)->path(), kept);
    EXPECT_EQ(kept_private_dirs(), 2u);

    // New contents get a new directory; the old one goes once its last run lets it go.
    contents.head = std::string(40, 'a') + "\n";
    // The store now keeps the new directory under this git directory and has let go of the old
    // one, so first is the last owner of the old path.
    auto moved = shared_private_dir(git_dir, contents);
    ASSERT_TRUE(moved.has_value());
    EXPECT_NE(moved->path(), kept);
    EXPECT_TRUE(fs::exists(kept)) << "still in use";
    // Assigning an error destroys the held value, and with the last owner the directory disappears
    // from the disk.
    first = fail("dropped");
    EXPECT_FALSE(fs::exists(kept));

    // A directory whose files were rewritten from outside is not used again.
    write_file(moved->path() / "config", "[core]\n\tfsmonitor = /bin/false\n");
    // The handle in moved still keeps the old directory alive, so the new one cannot happen to get
    // the same name.
    EXPECT_NE(shared_private_dir(git_dir, contents)->path(), moved->path());
    drop_private_dirs();
    // The count is of what the store keeps: moved still owns its directory here and is not
    // counted.
    EXPECT_EQ(kept_private_dirs(), 0u);
}

TEST(RunStatus, statuses_of_an_unchanged_repository_share_one_private_directory) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    // The count of kept directories below covers the whole process, so whatever earlier tests left
    // must go first.
    drop_private_dirs();
    const fs::path temporary = scratch.path() / "tmp";
    fs::create_directories(temporary);
    // Private directories are made under TMPDIR. Pointing it at an empty folder lets made count
    // them by counting the folder's entries.
    test::ScopedEnv tmpdir("TMPDIR", temporary.string());
    auto made = [&] {
        return std::distance(fs::directory_iterator(temporary), fs::directory_iterator());
    };
    write_file(repo / "a.txt", "changed\n");
    EXPECT_EQ(changed_count(repo), std::optional<std::size_t>(1));
    EXPECT_EQ(changed_count(repo), std::optional<std::size_t>(1));
    EXPECT_EQ(made(), 1) << "two statuses share one directory";
    // A commit moves HEAD: the next status runs in a directory of its own, and the old one goes.
    commit_all(repo, "second");
    // The commit leaves nothing changed, and its new id makes the kept HEAD out of date. One entry
    // afterwards, not two, shows that the old directory was removed when the new one took its
    // place.
    EXPECT_EQ(changed_count(repo), std::optional<std::size_t>(0));
    EXPECT_EQ(made(), 1);
    EXPECT_EQ(kept_private_dirs(), 1u);
    drop_private_dirs();
    EXPECT_EQ(made(), 0);
}

TEST(FilteredFiles, answers_by_filter_attribute) {
    // A bare "filter" sets the attribute without naming a filter and still counts as use, while
    // "-filter" unsets it. The pattern must also match a tracked path: the *.png line reaches
    // nothing here, as data.bin is the only data file.
    struct Case {
        std::string attributes;
        bool uses;
    } cases[] = {
        {"", false},
        {"*.bin filter=lfs\n", true},
        {"*.bin filter\n", true},
        {"*.bin -filter\n", false},
        {"*.png filter=lfs\n", false},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        fs::path repo = init_repo(scratch.path() / "r");
        write_file(repo / "data.bin", "x\n");
        if (!c.attributes.empty())
            write_file(repo / ".gitattributes", c.attributes);
        commit_all(repo, "first");
        auto uses = has_filtered_files(repo);
        ASSERT_TRUE(uses.has_value()) << uses.error().message();
        EXPECT_EQ(*uses, c.uses) << c.attributes;
        auto raw = run_status(repo);
        ASSERT_TRUE(raw.has_value());
        // Filters make run_status decline, which is an empty inner value and not an error, so
        // callers have to test both levels.
        EXPECT_EQ(raw->has_value(), !c.uses) << c.attributes;
    }
}

TEST(FilteredFiles, repository_without_tracked_files_has_none) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    auto scan = scan_filtered_files(repo);
    ASSERT_TRUE(scan.has_value());
    EXPECT_FALSE(scan->first);
    // The second part of the scan lists the files the answer depends on. The root .gitattributes
    // is in it although it does not exist, so that its later appearance can be noticed.
    ASSERT_EQ(scan->second.size(), 1u);
    EXPECT_EQ(scan->second[0].path, repo / ".gitattributes");
}

TEST(FilteredFiles, new_attributes_file_and_global_config_change_are_noticed) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "sub/a.txt", "a\n");
    commit_all(repo, "first");
    // Puts an answer into the cache. The changes that follow are made without invalidating it, so
    // the cached entry itself has to notice them.
    ASSERT_EQ(filtered(repo), std::optional<bool>(false));
    // The stamp of sub/.gitattributes goes from absent to present.
    write_file(repo / "sub/.gitattributes", "*.txt filter=crypt\n");
    EXPECT_EQ(filtered(repo), std::optional<bool>(true));
    fs::remove(repo / "sub/.gitattributes");
    EXPECT_EQ(filtered(repo), std::optional<bool>(false));
    // An attributes file named by the global configuration.
    fs::path attrs = scratch.path() / "global-attributes";
    write_file(attrs, "*.txt filter=crypt\n");
    std::string global = std::getenv("GIT_CONFIG_GLOBAL");
    // Other tests use the same global file, so its text is saved here and written back below. The
    // checks in between do not return on failure, so the restoring line is reached.
    std::string before = read_file(global);
    write_file(global, "[core]\n\tattributesFile = " + attrs.string() + "\n");
    EXPECT_EQ(filtered(repo), std::optional<bool>(true));
    write_file(global, before);
    EXPECT_EQ(filtered(repo), std::optional<bool>(false));
}

TEST(FilteredFiles, cache_holds_at_most_32_repositories_and_invalidates_by_path) {
    Scratch scratch;
    // The root covers all cached paths, so answers from earlier tests cannot disturb the counts.
    invalidate_status_cache("/");
    std::vector<fs::path> repos;
    // One repository more than the limit: the 32nd brings the size to 32, and the 33rd must push
    // one out, so the size stays there.
    for (int i = 0; i < 33; ++i) {
        fs::path repo = init_repo(scratch.path() / "group" / ("r" + std::to_string(i)));
        repos.push_back(repo);
        ASSERT_EQ(filtered(repo), std::optional<bool>(false));
        EXPECT_EQ(filter_cache_size(), std::min<std::size_t>(i + 1, 32));
    }
    // Rechecking a cached repository never removes another.
    ASSERT_EQ(filtered(repos.back()), std::optional<bool>(false));
    EXPECT_EQ(filter_cache_size(), 32u);
    // A path inside a repository drops that repository, even though this folder was never created:
    // 32 becomes 31. A path above repositories drops those below it, so the next call goes from 31
    // to 0.
    invalidate_status_cache(repos.back() / "sub" / "dir");
    EXPECT_EQ(filter_cache_size(), 31u);
    invalidate_status_cache(scratch.path() / "group");
    EXPECT_EQ(filter_cache_size(), 0u);
}

TEST(GitDirLookup, gitdir_files_and_commondir) {
    Scratch scratch;
    fs::path real = scratch.path() / "store" / "repo.git";
    fs::create_directories(real);
    fs::path work = scratch.path() / "work";
    // A relative target counts from the folder that holds the .git file, so this is
    // work/../store/repo.git, whatever the current directory is.
    write_file(work / ".git", "gitdir: ../store/repo.git\n");
    EXPECT_EQ(repository_git_dir(work), fs::canonical(real));
    write_file(work / ".git", "worktree: ../store/repo.git\n");
    EXPECT_EQ(repository_git_dir(work), std::nullopt);
    // Without a commondir file the directory is its own common one and comes back as given. With
    // the file, "../" is taken from the git directory itself and its newline is dropped, which
    // leads to store.
    EXPECT_EQ(common_git_dir(real), real);
    write_file(real / "commondir", "../\n");
    EXPECT_EQ(common_git_dir(real), fs::canonical(scratch.path() / "store"));
}

TEST(GitDirLookup, includes_resolve_against_the_including_file) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    fs::path included = scratch.path() / "conf" / "inc.gitconfig";
    write_file(included, "[core]\n\tautocrlf = false\n");
    // The name is relative and lies beside this file, not beside the repository's own config, so
    // it is found only when resolved against the file that contains it.
    write_file(scratch.path() / "conf" / "main.gitconfig", "[include]\n\tpath = inc.gitconfig\n");
    git(repo, {"config", "include.path", (scratch.path() / "conf" / "main.gitconfig").string()});
    auto files = loaded_git_config_files(repo);
    ASSERT_TRUE(files.has_value()) << files.error().message();
    EXPECT_TRUE(files->contains(fs::canonical(included)));
    EXPECT_TRUE(files->contains(fs::canonical(repo / ".git/config")));
}

// What the include listing of git itself names, as the configuration files were found before
// one listing answered for all reads.
std::set<fs::path> config_files_by_two_reads(const fs::path& repo) {
    std::set<fs::path> files;
    // An include may name a file that does not exist, for which canonical fails; its path is then
    // kept as written.
    auto canonical_or = [](const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::canonical(p, ec);
        return ec ? p : c;
    };
    // Gives fields in pairs, an origin and then "key\nvalue". Files that were really loaded appear
    // as origins; the second read below adds those that are only named, such as an include whose
    // condition does not hold.
    std::string listing = git(repo, {"config", "--show-origin", "--null", "--path", "--list"});
    auto pieces = split_fields(listing, '\0', EmptyFields::drop);
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2)
        if (auto file = config_origin_path(repo, pieces[i]))
            files.insert(*file);
    // Git exits with a failure when no key matches. That is an ordinary case here, so the status
    // is not checked and the output is just empty.
    sys::Output includes =
        test::git_output(repo, {"config", "--show-origin", "--null", "--path", "--get-regexp",
                                "^(include\\.path|includeif\\..*\\.path)$"});
    pieces = split_fields(includes.stdout_bytes, '\0', EmptyFields::drop);
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        std::string_view entry = pieces[i + 1];
        // "include.path\n/nowhere/x.gitconfig" gives the part after the newline. An absolute value
        // stands as it is, and a relative one counts from the folder of the file that named it.
        std::string_view value = entry.substr(entry.find('\n') + 1);
        auto origin = config_origin_path(repo, pieces[i]);
        files.insert(canonical_or(value.starts_with('/') ? fs::path(value)
                                  : origin               ? origin->parent_path() / value
                                                         : repo / value));
    }
    return files;
}

// The arguments appended by one of the two ways, or the error message.
std::string appended(const fs::path& repo, bool from_listing) {
    // Both ways start from the same bare command, so a difference in the result comes from what
    // they appended.
    sys::Command cmd("git");
    Status done = ok();
    if (from_listing) {
        auto listing = command::read_config_listing(repo);
        // Only this way reads a listing of its own. The separate prefix keeps such a failure from
        // being equal to an error of the other way.
        if (!listing)
            return "listing: " + listing.error().message();
        done = command::append_configured_paths_from(repo, *listing, cmd);
    } else {
        done = command::append_configured_paths(repo, cmd);
    }
    // The error text is part of the answer, so in a case that fails, both ways must fail with the
    // same message.
    if (!done)
        return "error: " + done.error().message();
    std::string out;
    // The separator keeps the argument boundaries visible: "a b" and "a", "b" give different
    // strings.
    for (const auto& a : cmd.args)
        out += a + "|";
    return out;
}

TEST(ConfigListing, one_listing_answers_as_the_single_key_reads) {
    const std::string home = std::getenv("HOME");
    // Each text goes behind what init wrote, so [core] is opened a second time and repeated keys
    // test which value wins: attrs/a is followed by later/b. A key with no equals sign has no
    // value at all, while "excludesFile =" has an empty one, and the two must not be mixed up.
    // Paths beginning with ~/ or %(prefix)/ need expanding as git does it.
    struct Case {
        std::string name;
        std::string config;
    } cases[] = {
        {"carried settings, duplicates and a bare key",
         "[core]\n\tfilemode = Yes\n\tfilemode = 2\n\tautocrlf = Input\n\teol = LF\n\teol =\n"
         "\tsymlinks\n\tcheckroundtripencoding = SHIFT-JIS\n\tsafecrlf = WARN\n"},
        {"plain paths", "[core]\n\tattributesFile = attrs/a\n\texcludesFile = /abs/ignore\n"
                        "\tattributesFile = later/b\n"},
        {"interpolated paths",
         "[core]\n\texcludesFile = ~/ignore\n\tattributesFile = %(prefix)/share/attrs\n"},
        {"an empty path", "[core]\n\texcludesFile =\n"},
        {"a bare path key", "[core]\n\texcludesFile\n"},
        {"includes", "[include]\n\tpath = ../conf/rel.gitconfig\n\tpath = ~/home.gitconfig\n"
                     "[includeIf \"gitdir:/nowhere/\"]\n\tpath = /nowhere/x.gitconfig\n"},
        {"includes without interpolation",
         "[include]\n\tpath = ../conf/rel.gitconfig\n[includeIf \"gitdir:/nowhere/\"]\n"
         "\tpath = /nowhere/x.gitconfig\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path repo = init_repo(scratch.path() / "r");
        write_file(scratch.path() / "conf/rel.gitconfig",
                   "[core]\n\tignorecase = on\n[include]\n\tpath = nested.gitconfig\n");
        write_file(scratch.path() / "conf/nested.gitconfig", "[core]\n\teol = crlf\n");
        write_file(fs::path(home) / "home.gitconfig", "[core]\n\tautocrlf = true\n");
        std::string config = read_file(repo / ".git/config");
        write_file(repo / ".git/config", config + c.config);

        auto listing = command::read_config_listing(repo);
        ASSERT_TRUE(listing.has_value()) << listing.error().message();
        // The plain way asks git for single keys and serves as the measure; the other works only
        // from the listing read above. Comparing the whole text also compares the order and the
        // spelling of values.
        auto plain = command::isolated_config(repo, "sha1");
        auto fast = command::isolated_config_from(*listing, "sha1");
        ASSERT_TRUE(plain.has_value() && fast.has_value());
        EXPECT_EQ(*fast, *plain);
        EXPECT_EQ(appended(repo, true), appended(repo, false));
        auto files = loaded_git_config_files(repo);
        ASSERT_TRUE(files.has_value()) << files.error().message();
        EXPECT_EQ(*files, config_files_by_two_reads(repo));
    }
}

TEST(FilteredFiles, answer_without_check_attr_matches_asking_git) {
    // The attributes come from three places, and a filter in any of them counts if its pattern
    // reaches a tracked path. In the macro case, .gitattributes gives only the name "secret", and
    // what it means stands in info/attributes, so neither file is enough alone. The built-in
    // "binary" macro sets no filter.
    struct Case {
        std::string name;
        std::string attributes;      // the work tree's .gitattributes
        std::string info_attributes; // .git/info/attributes
        std::string global;          // $XDG_CONFIG_HOME/git/attributes
        bool uses;
    } cases[] = {
        {"nothing", "", "", "", false},
        {"the word in a comment only", "# no filter here\n*.txt text\n", "", "", false},
        {"the built-in binary macro", "*.txt binary\n", "", "", false},
        {"a macro defined in info/attributes", "*.txt secret\n", "[attr]secret filter=crypt\n", "",
         true},
        {"info/attributes", "", "sub/*.txt filter=crypt\n", "", true},
        {"the global attributes file", "", "", "*.txt filter=crypt\n", true},
        {"set for no tracked path", "*.png filter=lfs\n", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        // Git looks for the global attributes under this folder, so cases without a global text
        // find none, whatever the user running the tests has.
        test::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
        fs::path repo = init_repo(scratch.path() / "r");
        write_file(repo / "sub/a.txt", "a\n");
        write_file(repo / "top.txt", "t\n");
        if (!c.attributes.empty())
            write_file(repo / ".gitattributes", c.attributes);
        if (!c.info_attributes.empty())
            write_file(repo / ".git/info/attributes", c.info_attributes);
        if (!c.global.empty())
            write_file(scratch.path() / "xdg/git/attributes", c.global);
        commit_all(repo, "first");
        // Makes the last check of the round work out its answer anew instead of returning a cached
        // one.
        invalidate_status_cache(repo);
        auto scanned = scan_filtered_files(repo); // always asks check-attr
        ASSERT_TRUE(scanned.has_value()) << scanned.error().message();
        EXPECT_EQ(scanned->first, c.uses);
        EXPECT_EQ(filtered(repo), std::optional<bool>(c.uses));
    }
}

TEST(FilteredFiles, a_tracked_attributes_file_missing_from_the_work_tree_is_read_from_the_index) {
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "sub/a.txt", "a\n");
    write_file(repo / "sub/.gitattributes", "*.txt filter=crypt\n");
    commit_all(repo, "first");
    // Only the work tree copy goes. The index still has the attributes file, and git falls back to
    // that copy, so the filter still applies to sub/a.txt. An untracked attributes file that is
    // removed would leave nothing behind.
    fs::remove(repo / "sub/.gitattributes");
    invalidate_status_cache(repo);
    auto scanned = scan_filtered_files(repo);
    ASSERT_TRUE(scanned.has_value());
    EXPECT_TRUE(scanned->first);
    EXPECT_EQ(filtered(repo), std::optional<bool>(true));
}

// What the status preparation writes for HEAD when git is asked.
std::string head_by_git(const fs::path& repo) {
    // Succeeds only if HEAD leads to an object, be it through a branch or detached.
    sys::Output head = test::git_output(repo, {"rev-parse", "--verify", "HEAD"});
    if (head.status.success())
        return std::string(trim(head.stdout_bytes));
    // A HEAD that resolves to nothing must at least name a branch; this tells an unborn branch
    // from a broken HEAD. The result has no newline, as in the success case, and callers add it.
    EXPECT_TRUE(test::git_output(repo, {"symbolic-ref", "--quiet", "HEAD"}).status.success());
    return "ref: refs/heads/unborn";
}

// A repository with one commit.
fs::path committed_repo(const Scratch& scratch) {
    // The repository lies inside the caller's scratch directory, so that object must outlive the
    // returned path.
    fs::path repo = init_repo(scratch.path() / "r");
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    return repo;
}

// The status preparation writes the HEAD git resolves.
void expect_prepared_head_of_git(const fs::path& repo, const fs::path& git_dir,
                                 const fs::path& common) {
    auto prepared = command::status_command(repo, git_dir, common);
    // A fatal assertion leaves only this function, which is why it returns void; the calling test
    // goes on.
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
    EXPECT_EQ(read_file(prepared->dir.path() / "HEAD"), head_by_git(repo) + "\n");
}

TEST(StatusCommand, head_read_from_the_ref_files_is_what_git_resolves) {
    // In the case that moves the branch after packing, packed-refs still has the first commit
    // while the loose file has the second, and the loose one must win. The orphan branch has no
    // ref although the repository has commits, so its HEAD counts as unborn.
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> steps; // git commands after a first commit
        bool commit = true;
    } cases[] = {
        {"unborn", {}, false},
        {"a loose branch", {}},
        {"a packed branch", {{"pack-refs", "--all"}}},
        {"packed, then moved loose",
         {{"pack-refs", "--all"}, {"commit", "--allow-empty", "-qm", "2"}}},
        {"detached", {{"checkout", "-q", "--detach"}}},
        {"a new branch not yet born", {{"checkout", "-q", "--orphan", "fresh"}}},
        {"a nested branch name", {{"checkout", "-q", "-b", "topic/x-1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path repo = c.commit ? committed_repo(scratch) : init_repo(scratch.path() / "r");
        for (const auto& step : c.steps)
            git(repo, step);
        fs::path git_dir = *repository_git_dir(repo);
        // Read after the steps, so that it describes the repository as it is when HEAD is looked
        // up.
        auto listing = command::read_config_listing(repo);
        ASSERT_TRUE(listing.has_value());
        auto head = command::head_from_files(git_dir, *listing);
        // Leaving the question to git would also be a correct answer elsewhere, but these ordinary
        // states must be settled from the files alone.
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(*head, head_by_git(repo));
        expect_prepared_head_of_git(repo, git_dir, common_git_dir(git_dir));
    }
}

TEST(StatusCommand, unusual_heads_are_left_to_git) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    fs::path git_dir = *repository_git_dir(repo);
    auto listing = command::read_config_listing(repo);
    ASSERT_TRUE(listing.has_value());
    // A symbolic chain, and a name that would leave the ref folder.
    std::string branch(trim(git(repo, {"branch", "--show-current"})));
    // HEAD will name alias, which names the real branch: two steps before an id is reached.
    git(repo, {"symbolic-ref", "refs/heads/alias", "refs/heads/" + branch});
    for (std::string head :
         {"ref: refs/heads/alias\n", "ref: refs/heads/../../config\n", "ref: refs/heads/x\n\n"}) {
        write_file(git_dir / "HEAD", head);
        EXPECT_EQ(command::head_from_files(git_dir, *listing), std::nullopt) << head;
    }
    // The loop ends with a HEAD that has a doubled newline. Writing the alias back gives git one
    // it can follow, and the preparation must then arrive at the same commit by asking git.
    write_file(git_dir / "HEAD", "ref: refs/heads/alias\n");
    expect_prepared_head_of_git(repo, git_dir, git_dir);
}

TEST(StatusCommand, a_linked_worktree_reads_its_own_head_and_the_common_refs) {
    Scratch scratch;
    fs::path repo = committed_repo(scratch);
    fs::path wt = scratch.path() / "wt";
    git(repo, {"worktree", "add", "-q", "-b", "side", wt.string()});
    // Puts side one commit ahead of the main branch, so taking the main work tree's HEAD by
    // mistake gives a different id.
    git(wt, {"commit", "--allow-empty", "-qm", "side"});
    // Moves the branch into packed-refs in the common directory, so looking only in the worktree's
    // own git directory finds no ref.
    git(repo, {"pack-refs", "--all"});
    fs::path git_dir = *repository_git_dir(wt);
    auto listing = command::read_config_listing(wt);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(command::head_from_files(git_dir, *listing),
              std::optional<std::string>(head_by_git(wt)));
}

} // namespace
} // namespace kiv::git

namespace kiv::git {
namespace {

TEST(FilteredFiles, answer_from_the_index_file_matches_asking_git) {
    // The steps change how the index stores its entries. Version 4 shortens a path by what it
    // shares with the one before, a split index keeps entries in a second file, and a sparse index
    // can stand for a whole folder with one entry. An entry added with intent has a path but no
    // content yet. Reading the file directly must still agree with git.
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> steps; // after the commit
        bool uses;
        bool remove_index = false;
    } cases[] = {
        {"version 4", {{"update-index", "--index-version", "4"}}, true},
        {"split index", {{"update-index", "--split-index"}}, true},
        {"skip-worktree attributes",
         {{"update-index", "--skip-worktree", "sub/.gitattributes"}},
         true},
        // Outside the cone nothing is checked out, so no filter applies.
        {"sparse index",
         {{"sparse-checkout", "init", "--cone", "--sparse-index"},
          {"sparse-checkout", "set", "other"}},
         false},
        {"attributes only added with intent",
         {{"rm", "-q", "--cached", "sub/.gitattributes"}, {"add", "-N", "sub/.gitattributes"}},
         true},
        {"a missing index", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path repo = init_repo(scratch.path() / "r");
        write_file(repo / "sub/a.txt", "a\n");
        write_file(repo / "sub/.gitattributes", "*.txt filter=crypt\n");
        write_file(repo / "other/b.txt", "b\n");
        commit_all(repo, "first");
        for (const auto& step : c.steps)
            git(repo, step);
        // Without an index nothing is tracked, so no filter can apply although the attributes file
        // is still in the work tree.
        if (c.remove_index)
            fs::remove(repo / ".git/index");
        invalidate_status_cache(repo);
        auto scanned = scan_filtered_files(repo); // ls-files and check-attr
        ASSERT_TRUE(scanned.has_value()) << scanned.error().message();
        EXPECT_EQ(scanned->first, c.uses);
        EXPECT_EQ(filtered(repo), std::optional<bool>(c.uses));
    }
}

// A git first on PATH that runs `snippet` (shell) the first time it lists the configuration,
// before git starts the listing or after it was read: the configuration changes while the
// listing runs.
void run_once_with_first_listing(const fs::path& bin, const std::string& snippet, bool before) {
    fs::path marker = bin / "ran";
    // The marker limits the snippet to the first listing, and tests look for it afterwards to be
    // sure that the script was reached at all.
    std::string once = "if [ ! -e '" + marker.string() + "' ]; then touch '" + marker.string() +
                       "'; " + snippet + "; fi\n";
    // The spaces around the arguments make "--list" match only as a whole argument. Git is called
    // by its full path, or the script would call itself. The exit code is saved because a snippet
    // run after the listing would replace it. Other commands go straight to git.
    test::write_script(bin / "git", "case \" $* \" in *\" --list \"*)\n" + (before ? once : "") +
                                        "/usr/bin/git \"$@\"; rc=$?\n" + (before ? "" : once) +
                                        "exit $rc;;\nesac\n" + "exec /usr/bin/git \"$@\"\n");
}

void change_config_during_first_listing(const fs::path& bin, const fs::path& target,
                                        const std::string& text) {
    // The text lies in a file that the script copies, so its quotes and line breaks need no
    // escaping for the shell. The copy is made after git has read the old configuration, so the
    // listing no longer matches the file.
    write_file(bin / "new-config", text);
    run_once_with_first_listing(
        bin, "cp '" + (bin / "new-config").string() + "' '" + target.string() + "'", false);
}

TEST(FilteredFiles, configuration_changed_while_it_is_listed_is_noticed) {
    const fs::path global = std::getenv("GIT_CONFIG_GLOBAL");
    const std::string global_before = read_file(global);
    struct Case {
        std::string name;
        bool included; // the changed file is an include of the repository's configuration
    } cases[] = {{"the global configuration", false}, {"an included file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path repo = init_repo(scratch.path() / "r");
        write_file(repo / "a.txt", "a\n");
        commit_all(repo, "first");
        fs::path attrs = scratch.path() / "attributes";
        // Nothing names this file yet. It takes effect only when the changed configuration sets
        // core.attributesFile to it.
        write_file(attrs, "*.txt filter=crypt\n");
        fs::path target = global;
        if (c.included) {
            target = scratch.path() / "inc.gitconfig";
            write_file(target, "[core]\n\teol = lf\n");
            git(repo, {"config", "include.path", target.string()});
        }
        fs::path bin = scratch.path() / "bin";
        change_config_during_first_listing(bin, target,
                                           "[core]\n\tattributesFile = " + attrs.string() + "\n");
        invalidate_status_cache(repo);
        {
            // The old PATH is read while the new value is being built, so the script's folder
            // stands in front of it. The block ends the change before the files are restored.
            test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
            // The first listing has no attributesFile, so an answer resting on it would be false.
            // True means that the change was seen and the configuration was read again.
            EXPECT_EQ(filtered(repo), std::optional<bool>(true));
            auto raw = run_status(repo);
            ASSERT_TRUE(raw.has_value());
            EXPECT_FALSE(raw->has_value());
        }
        // Without this, the test could pass because the script never ran.
        EXPECT_TRUE(fs::exists(bin / "ran"));
        write_file(global, global_before);
    }
}

// What git itself lists of the "core" and "extensions" sections of one file (subsections
// aside), as entries.
std::optional<std::vector<command::ConfigEntry>> listed_by_git(const fs::path& file) {
    // With --file git reads this one file and follows no includes, which matches a reader that
    // sees only the text.
    sys::Output out = test::git_output(file.parent_path(),
                                       {"config", "--file", file.string(), "--null", "--list"});
    if (!out.status.success())
        return std::nullopt;
    std::vector<command::ConfigEntry> entries;
    for (std::string_view piece : split_fields(out.stdout_bytes, '\0', EmptyFields::drop)) {
        std::size_t lf = piece.find('\n');
        // The origin is left empty. A piece without a newline is a bare key: the whole piece is
        // the key and the value stays none, which differs from an empty value.
        command::ConfigEntry entry{"", std::string(piece.substr(0, lf)), std::nullopt};
        if (lf != std::string_view::npos)
            entry.value = std::string(piece.substr(lf + 1));
        // In "core.sub.filemode" the first and last dots are at 4 and 8, so there is a subsection;
        // in "core.eol" they are the same dot.
        bool subsection = entry.key.find('.') != entry.key.rfind('.');
        if (!subsection && (entry.key.starts_with("core.") || entry.key.starts_with("extensions.")))
            entries.push_back(std::move(entry));
    }
    return entries;
}

TEST(QuickConfig, plain_files_read_as_git_lists_them) {
    // The reader must decline where it could differ from git. Quotes are harmless in an alias but
    // not in a core value. In the continued line, the backslash makes "[core]" part of the alias,
    // so going line by line would invent core.eol = crlf out of a setting that git does not put
    // there.
    struct Case {
        std::string name;
        std::string text;
        bool plain; // read here rather than left to git
    } cases[] = {
        {"what init writes",
         "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n"
         "\tlogallrefupdates = true\n",
         true},
        {"a clone's sections with quotes",
         "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://x.invalid/a.git\n"
         "\tfetch = +refs/heads/*:refs/remotes/origin/*\n[branch \"main\"]\n\tremote = origin\n"
         "[alias]\n\tlg = \"log --graph # not a comment\"\n",
         true},
        {"case, comments, blanks and a bare key",
         "# top\n[Core]\n  FileMode=false ; why\n\tautocrlf = input # eol\n\tsymlinks\n"
         "\tignoreCase = on\t\n\n; end\n[extensions]\n\tobjectFormat = sha1\n",
         true},
        {"a value with inner spaces and CRLF lines",
         "[core]\r\n\texcludesFile = /a b/ignore  \r\n\teol = lf\r\n", true},
        {"an older subsection name", "[core.sub]\n\tfilemode = false\n[core]\n\teol = lf\n", true},
        {"an include", "[include]\n\tpath = other\n[core]\n\teol = lf\n", false},
        {"a quoted core value", "[core]\n\texcludesFile = \"/a;b\"\n", false},
        {"an escape", "[core]\n\teol = l\\f\n", false},
        {"a continued line", "[alias]\n\tx = a \\\n[core]\n\teol = crlf\n", false},
        {"a key on the section line", "[core] eol = lf\n", false},
        {"a key before any section", "eol = lf\n", false},
        {"a key git refuses", "[core]\n\t1eol = lf\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        fs::path file = scratch.path() / "config";
        write_file(file, c.text);
        auto quick = command::plain_config_entries(c.text);
        EXPECT_EQ(quick.has_value(), c.plain);
        // Declined texts are not compared, as git may read them or refuse them; for those, only
        // the declining counts.
        if (quick) {
            EXPECT_EQ(quick, listed_by_git(file));
        }
    }
}

TEST(RunStatus, an_early_status_prepared_otherwise_than_git_lists_is_not_used) {
    // The executable bit counts while core.fileMode is true; the configuration turns it off
    // just as git lists it, after the early status started with the old setting.
    Scratch scratch;
    fs::path repo = init_repo(scratch.path() / "r");
    git(repo, {"config", "core.fileMode", "true"});
    write_file(repo / "a.sh", "echo\n");
    commit_all(repo, "first");
    // The content stays the same, so the file counts as changed only through its mode, and the
    // setting alone decides between one and zero.
    fs::permissions(repo / "a.sh", fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_EQ(changed_count(repo), std::optional<std::size_t>(1));
    fs::path bin = scratch.path() / "bin";
    // The change is made before git starts the listing, so the listing already has the new value.
    // The snippet calls git by its full path and so does not pass through the script again.
    run_once_with_first_listing(
        bin, "/usr/bin/git -C '" + repo.string() + "' config core.fileMode false", true);
    invalidate_status_cache(repo);
    test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    // The early status ran with the old setting and would report one change. Zero shows that its
    // result was dropped once the listing disagreed with what it had been prepared from.
    EXPECT_EQ(changed_count(repo), std::optional<std::size_t>(0));
    EXPECT_TRUE(fs::exists(bin / "ran"));
}

} // namespace
} // namespace kiv::git
