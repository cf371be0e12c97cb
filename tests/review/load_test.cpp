/*
 * Checks that load turns each kind of source (local changes, the index, a baseline, a snapshot, a
 * request) into the right files, keys, revision and progress store. Most tests build a scratch
 * repository, commit, change it and compare the result with git's own output or with a slower
 * one-pass computation. Hunk and file keys get the closest attention, because saved review marks
 * are found again through them. The last tests cover the first screen, where some hunks are
 * highlighted at once and the rest are deferred and settled later.
 */
#include "review/load.h"

#include "base/strings.h"
#include "git/baseline.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

namespace {

using namespace kiv::review::diff_view;
using kiv::git::diff::FileDiff;
using kiv::git::diff::LineKind;
using kiv::review::progress::file_path;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::write_file;
namespace fs = std::filesystem;

// Gives each test a new repository of its own, so commits, branches and progress files never carry
// over from one test to another.
struct Repo : ::testing::Test {
    kiv::test::Scratch scratch;
    // Must stay below scratch: members are initialized in order of declaration, and this one uses
    // the scratch path.
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");

    // Records a failed load as a test failure but does not stop the test; the caller goes on with
    // an empty Loaded. Callers that index into files therefore assert the size first.
    Loaded must_load(const DiffSource& source, const LoadContext& context = {}) {
        auto loaded = load(repo, source, context);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
        return loaded ? std::move(*loaded) : Loaded{};
    }
    // Files of every shape a diff shows: line ends, a last line without one, a rename, binary
    // content and a mode; change_shapes changes each of them.
    void write_shapes() {
        write_file(repo / "crlf.txt", "one\r\ntwo\r\n");
        // The last line has no newline, and change_shapes keeps it that way, so both sides of the
        // diff carry the mark.
        write_file(repo / "tail.txt", "a\nb");
        write_file(repo / "moved.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
        write_file(repo / "bin.dat", std::string("\0\1\2", 3));
        write_file(repo / "tool.sh", "echo\n");
    }
    // Expects the files of write_shapes to be committed already. The move is made through git and
    // leaves the content alone, which gives a rename without hunks; tool.sh changes only its mode.
    void change_shapes() {
        write_file(repo / "crlf.txt", "one\r\nTWO\r\n");
        write_file(repo / "tail.txt", "a\nB");
        git(repo, {"mv", "moved.txt", "renamed.txt"});
        write_file(repo / "bin.dat", std::string("\0\1\3", 3));
        ::chmod((repo / "tool.sh").c_str(), 0755);
    }
    // The pointer leads into loaded.files, so it is valid only while that object lives and its
    // list is not changed. Null means the path is not in the diff.
    const FileDiff* find(const Loaded& loaded, std::string_view path) {
        for (const auto& file : loaded.files)
            if (file_path(file) == path)
                return &file;
        return nullptr;
    }
};

TEST_F(Repo, LocalChangesCarryKeysAndTheRealShapesOfFiles) {
    write_shapes();
    commit_all(repo, "first");
    change_shapes();

    Loaded loaded = must_load(LocalSource{});
    // The git output keeps its final newline. The revision is stored without it, while
    // checkout.head and the text digested for the store's file name include it.
    const std::string head = git(repo, {"rev-parse", "--verify", "HEAD"});
    EXPECT_EQ(loaded.revision + "\n", head);
    EXPECT_EQ(loaded.checkout.head, std::optional<std::string>(head));
    ASSERT_TRUE(loaded.store);
    EXPECT_EQ(loaded.store->path.filename().string(),
              kiv::review::progress::digest("local\n" + head) + ".json");
    // The rename counts as one file, not as a deletion and an addition.
    EXPECT_EQ(loaded.files.size(), 5u);

    const FileDiff* crlf = find(loaded, "crlf.txt");
    ASSERT_TRUE(crlf);
    // The hunk is "one", then the removed "two", then the added "TWO", so index 1 is the removed
    // line. Its carriage return is kept as a flag.
    EXPECT_TRUE(crlf->hunks.at(0).lines.at(1).crlf);
    const FileDiff* tail = find(loaded, "tail.txt");
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->hunks.at(0).lines.back().no_newline);
    const FileDiff* renamed = find(loaded, "renamed.txt");
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(renamed->rename);
    // Code that walks hunks must cope with a changed file that has none.
    EXPECT_TRUE(renamed->hunks.empty());
    const FileDiff* binary = find(loaded, "bin.dat");
    ASSERT_TRUE(binary);
    EXPECT_TRUE(binary->binary);
    const FileDiff* mode = find(loaded, "tool.sh");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->mode_note(), std::optional<std::string>("mode changed from 100644 to 100755"));

    // Every file has a key, every hunk a key equal to the one computed from its content.
    EXPECT_EQ(loaded.file_keys.size(), 5u);
    // Keys are kept in lists parallel to files and hunks, so both sizes are asserted before
    // anything is indexed.
    ASSERT_EQ(loaded.hunk_keys.size(), loaded.files.size());
    for (std::size_t i = 0; i < loaded.files.size(); ++i) {
        ASSERT_EQ(loaded.hunk_keys[i].size(), loaded.files[i].hunks.size());
        for (std::size_t j = 0; j < loaded.files[i].hunks.size(); ++j)
            EXPECT_EQ(loaded.hunk_keys[i][j],
                      kiv::review::progress::hunk_key_at(file_path(loaded.files[i]),
                                                         loaded.files[i].hunks[j].lines,
                                                         loaded.files[i].hunks[j].old_start));
    }
    EXPECT_FALSE(loaded.baseline_age);
    EXPECT_TRUE(loaded.partially_staged.empty());
}

TEST_F(Repo, FileKeysFollowEachFilesOwnChunk) {
    // Two files with one replaced line each, built by hand so that the exact bytes of each file's
    // chunk are known.
    const std::string text = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"
                             "diff --git a/y b/y\n--- a/y\n+++ b/y\n@@ -1 +1 @@\n-c\n+d\n";
    auto keys = file_keys_of(text);
    ASSERT_EQ(keys.size(), 2u);
    // The search starts at 1 to skip the header at position 0 and finds the start of y's chunk.
    // The key of x is thus the digest of its bytes from its own header up to the next one.
    EXPECT_EQ(keys.at("x"), kiv::review::progress::digest(text.substr(0, text.find("diff", 1))));
    // A change in y leaves x's key alone.
    std::string other = text;
    // The last "+d" is the added line of y, so the chunk of x stays the same byte for byte.
    other.replace(other.rfind("+d"), 2, "+e");
    auto changed = file_keys_of(other);
    EXPECT_EQ(changed.at("x"), keys.at("x"));
    EXPECT_NE(changed.at("y"), keys.at("y"));
}

// The diff is parsed file by file on several threads: the result is the one-pass parse's.
TEST_F(Repo, ParsingFileByFileGivesTheFilesAndKeysOfTheWholeText) {
    write_shapes();
    write_file(repo / "gone.txt", "x\n");
    for (int i = 0; i < 80; ++i)
        write_file(repo / ("f" + std::to_string(i) + ".rs"), "fn a() {}\nfn b() {}\n");
    commit_all(repo, "first");
    change_shapes();
    fs::remove(repo / "gone.txt");
    write_file(repo / "new.rs", "fn c() {}\n");
    // A diff against HEAD leaves untracked files out, so the new file has to be in the index to
    // appear.
    git(repo, {"add", "new.rs"});
    // The second line looks like a file header once it is content. Splitting the text by file must
    // not take it for the start of a new one.
    for (int i = 0; i < 80; ++i)
        write_file(repo / ("f" + std::to_string(i) + ".rs"),
                   "fn a() {}\n--- a/x\nfn b() { " + std::to_string(i) + " }\n");
    // Three lines of context, as in the other comparison with a local load below.
    const std::string git_text = *kiv::git::diff::run(repo, "HEAD", std::nullopt, 3);

    // Text before the first file, and a path that comes twice (the later key wins).
    const std::string first_file = git_text.substr(0, git_text.find("diff --git", 1));
    // The inputs are git's text alone, the same text with junk in front and its first file
    // repeated at the end, text without files, and nothing. The split parse must agree with the
    // one-pass parse on each.
    for (const std::string& text : {git_text, "junk\n--- a/q\n" + git_text + first_file,
                                    std::string("no files at all\n"), std::string()}) {
        ParsedDiff parsed = parse_diff(text);
        EXPECT_EQ(parsed.files, kiv::git::diff::parse_unified(text));
        EXPECT_EQ(parsed.file_keys, file_keys_of(text));
        // The keys made beside the parse are the ones made from the parsed files.
        Loaded loaded;
        // Only the files are copied over; fill_hunk_facts then works out the hunk keys from them,
        // independently of those made during the parse.
        loaded.files = parsed.files;
        fill_hunk_facts(loaded);
        EXPECT_EQ(parsed.hunk_keys, loaded.hunk_keys);
    }
    // Five shapes, one deleted file, one new file and the 80 numbered ones make 87.
    EXPECT_EQ(parse_diff(git_text).files.size(), 87u);
}

TEST_F(Repo, TheStagingViewShowsEachSideAndWhatIsPartlyStaged) {
    write_file(repo / "a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    write_file(repo / "b.txt", "b\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    git(repo, {"add", "a.txt"});
    write_file(repo / "a.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n");
    write_file(repo / "b.txt", "B\n");
    write_file(repo / "new.txt", "new\n");

    Loaded unstaged = must_load(IndexSource{false});
    std::vector<std::string> paths;
    for (const auto& file : unstaged.files)
        paths.push_back(file_path(file));
    // Sorted because the test is about which files are listed, not about their order.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt", "new.txt"}));
    // b.txt and new.txt are missing here because nothing of them is staged.
    EXPECT_EQ(unstaged.partially_staged, std::set<std::string>{"a.txt"});
    ASSERT_TRUE(unstaged.snapshot);
    // The unstaged side is compared with the index, so its revision is the id of the tree the
    // index would write. The staged side below is compared with HEAD and carries the commit id.
    EXPECT_EQ(unstaged.revision, std::string(kiv::trim(git(repo, {"write-tree"}))));
    EXPECT_EQ(unstaged.file_keys.size(), 3u);

    Loaded staged = must_load(IndexSource{true});
    ASSERT_EQ(staged.files.size(), 1u);
    EXPECT_EQ(file_path(staged.files[0]), "a.txt");
    EXPECT_EQ(staged.revision + "\n", git(repo, {"rev-parse", "--verify", "HEAD"}));
    // The two sides keep their progress in separate files, so marks on one do not overwrite those
    // on the other.
    EXPECT_NE(staged.store->path, unstaged.store->path);
}

// One file with a staged change that adds two lines at the top and an unstaged one further
// down, and another file changed only in the working tree.
struct Sides : Repo {
    Sides() {
        std::string text;
        for (int i = 1; i <= 30; ++i)
            text += "line " + std::to_string(i) + "\n";
        write_file(repo / "a.txt", text);
        write_file(repo / "b.txt", "b\n");
        commit_all(repo, "first");
        write_file(repo / "a.txt", "new 1\nnew 2\n" + text);
        git(repo, {"add", "a.txt"});
        std::string both = "new 1\nnew 2\n" + text;
        // The search includes the newline but only the seven characters before it are replaced, so
        // the line end stays.
        both.replace(both.find("line 20\n"), 7, "LINE 20");
        write_file(repo / "a.txt", both);
        write_file(repo / "b.txt", "B\n");
    }
    // Returns a copy, empty when the path is not in the diff, so a missing file fails the size
    // check in the test instead of reading out of range.
    static std::vector<std::string> keys_of(const Loaded& loaded, std::string_view path) {
        for (std::size_t f = 0; f < loaded.files.size(); ++f)
            if (file_path(loaded.files[f]) == path)
                return loaded.hunk_keys[f];
        return {};
    }
};

// Each side keys the same change alike: the unstaged hunk below a staged change, the staged
// hunk, and a file nothing of which is staged; a file whose change differs by side does not.
TEST_F(Sides, TheSameChangeHasOneKeyOnEverySide) {
    Loaded unstaged = must_load(IndexSource{false});
    Loaded staged = must_load(IndexSource{true});
    Loaded all = must_load(LocalSource{});
    const auto u = keys_of(unstaged, "a.txt"), s = keys_of(staged, "a.txt"),
               a = keys_of(all, "a.txt");
    ASSERT_EQ(u.size(), 1u);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(u[0], a[1]) << "the unstaged hunk, two lines lower in the index than in HEAD";
    EXPECT_EQ(s[0], a[0]);
    EXPECT_NE(u[0], s[0]);
    // Nothing of b.txt is staged, so its change is the same against the index and against HEAD.
    // The change of a.txt as a whole differs by side, and so must its key.
    EXPECT_EQ(unstaged.file_keys.at("b.txt"), all.file_keys.at("b.txt"));
    EXPECT_NE(unstaged.file_keys.at("a.txt"), all.file_keys.at("a.txt"));
    EXPECT_NE(staged.file_keys.at("a.txt"), all.file_keys.at("a.txt"));
}

// A progress file written under the earlier keys (the unstaged hunk at its line in the index,
// the file by the digest of its whole patch) keeps its marks on the keys of now.
TEST_F(Sides, MarksUnderTheEarlierKeysAreKept) {
    Loaded first = must_load(IndexSource{false});
    const FileDiff* a = find(first, "a.txt");
    ASSERT_TRUE(a);
    ASSERT_TRUE(first.snapshot);
    // The patch text is taken from the snapshot because the earlier file key was the digest of
    // exactly that text.
    std::string b_patch;
    for (const auto& entry : first.snapshot->unstaged)
        if (file_path(entry.diff) == "b.txt")
            b_patch = entry.patch;
    kiv::review::progress::Progress earlier;
    earlier.hunks = {
        kiv::review::progress::hunk_key_at("a.txt", a->hunks[0].lines, a->hunks[0].old_start)};
    earlier.files = {{"b.txt", kiv::review::progress::digest(b_patch)}};
    ASSERT_TRUE(first.store->save(earlier));

    // This load reads the saved progress back and also brings the pairs of earlier and current
    // keys in renamed.
    Loaded again = must_load(IndexSource{false});
    kiv::review::progress::Progress now = again.store->progress;
    std::unordered_set<std::string> current;
    for (const auto& keys : again.hunk_keys)
        current.insert(keys.begin(), keys.end());
    // Renaming comes before reconcile, so that reconcile meets marks that already use the current
    // keys. The other way round they would be compared under keys the current diff does not have.
    now.rename_keys(again.renamed.hunks, again.renamed.files, current);
    now.reconcile(again.files, again.file_keys, again.hunk_keys);
    EXPECT_EQ(now.hunks, std::unordered_set<std::string>{keys_of(again, "a.txt")[0]});
    EXPECT_EQ(now.files,
              (std::map<std::string, std::string>{{"b.txt", again.file_keys.at("b.txt")}}));
}

TEST_F(Repo, ConflictsSubmodulesAndTheBaselineLoadOrFailPlainly) {
    write_file(repo / "c.txt", "base\n");
    commit_all(repo, "first");
    EXPECT_EQ(load(repo, BaselineSource{}, {}).error().message(), "no review baseline");

    ASSERT_TRUE(kiv::git::mark_baseline(repo));
    write_file(repo / "d.txt", "untracked but in the baseline diff\n");
    Loaded baseline = must_load(BaselineSource{});
    ASSERT_EQ(baseline.files.size(), 1u);
    EXPECT_EQ(file_path(baseline.files[0]), "d.txt");
    EXPECT_TRUE(baseline.baseline_age);
    // Removed so that it takes no part in the commits and diffs that follow.
    fs::remove(repo / "d.txt");

    // A submodule's new commit is one file of the local diff.
    fs::path sub = kiv::test::init_repo(scratch.path() / "sub");
    write_file(sub / "s.txt", "s\n");
    commit_all(sub, "sub");
    // Git refuses to clone a submodule from a local path by default; the option allows it for this
    // one command.
    git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "sub"});
    commit_all(repo, "with sub");
    // The submodule is a clone with its own configuration, and a clone does not copy the source's
    // local settings. The commit below needs a name and an email.
    git(repo / "sub", {"config", "user.name", "Test User"});
    git(repo / "sub", {"config", "user.email", "test@example.invalid"});
    write_file(repo / "sub" / "s.txt", "s2\n");
    commit_all(repo / "sub", "sub moved");
    Loaded with_sub = must_load(LocalSource{});
    ASSERT_EQ(with_sub.files.size(), 1u);
    EXPECT_EQ(file_path(with_sub.files[0]), "sub");

    // A merge conflict: the staging view cannot read the index, the local view still loads.
    commit_all(repo, "sub recorded");
    git(repo, {"checkout", "-q", "-b", "other"});
    // Both branches replace the only line of c.txt, so the merge cannot settle it and leaves
    // unmerged entries in the index.
    write_file(repo / "c.txt", "other\n");
    commit_all(repo, "other");
    git(repo, {"checkout", "-q", "main"});
    write_file(repo / "c.txt", "mine\n");
    commit_all(repo, "mine");
    // Git exits with an error on the conflict, which is the state wanted here.
    kiv::test::git_output(repo, {"merge", "-q", "other"});
    auto conflicted = load(repo, IndexSource{false}, {});
    ASSERT_FALSE(conflicted);
    EXPECT_EQ(conflicted.error().message(),
              "Cannot read the index. Resolve any merge conflicts first");
    // The local view compares the working tree with HEAD, so it can show the conflicted file.
    Loaded local = must_load(LocalSource{});
    EXPECT_TRUE(find(local, "c.txt"));
}

TEST_F(Repo, SnapshotsDiffTwoTextsInTheProcess) {
    struct Case {
        // No value means that the file does not exist on that side, which is not the same as an
        // empty text: it decides whether the file counts as added or deleted.
        std::optional<std::string> old_text, new_text;
        bool added, deleted;
    };
    const Case cases[] = {
        {std::nullopt, "a\nb\n", true, false},
        {"a\nb\n", std::nullopt, false, true},
        {"-- x\nkeep\n", "keep\n++ y\n", false, false},
    };
    for (const Case& c : cases) {
        Loaded loaded = must_load(SnapshotSource{"f.txt", "History", c.old_text, c.new_text});
        ASSERT_EQ(loaded.files.size(), 1u);
        const FileDiff& file = loaded.files[0];
        EXPECT_EQ(file.added, c.added);
        EXPECT_EQ(file.deleted, c.deleted);
        ASSERT_EQ(file.hunks.size(), 1u);
        EXPECT_TRUE(kiv::git::diff::counts_match(loaded.files));
        // A snapshot has no commit, so the digest of the old text is its revision; a missing old
        // text counts as empty.
        EXPECT_EQ(loaded.revision, kiv::review::progress::digest(c.old_text.value_or("")));
    }
    // Lines that look like headers stay in their hunk.
    Loaded tricky = must_load(SnapshotSource{"f.txt", "History", "-- x\nkeep\n", "keep\n++ y\n"});
    // In unified form the removed line reads "--- x" and the added one "+++ y", just like file
    // headers. They must stay lines of the hunk, with "keep" between them.
    const auto& lines = tricky.files[0].hunks[0].lines;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].kind, LineKind::Removed);
    EXPECT_EQ(lines[0].text, "-- x");
    EXPECT_EQ(lines[2].kind, LineKind::Added);
    EXPECT_EQ(lines[2].text, "++ y");

    // Far-apart changes make two hunks with three lines of context; a missing final newline
    // is marked.
    std::string before, after;
    for (int i = 1; i <= 20; ++i) {
        before += std::to_string(i) + "\n";
        after += (i == 2 || i == 18 ? "x" : std::to_string(i)) + (i == 20 ? "" : "\n");
    }
    Loaded two = must_load(SnapshotSource{"n.txt", "t", before, after});
    ASSERT_EQ(two.files[0].hunks.size(), 2u);
    EXPECT_EQ(two.files[0].hunks[0].old_start, 1u);
    EXPECT_EQ(two.files[0].hunks[1].old_start, 15u);
    EXPECT_TRUE(two.files[0].hunks[1].lines.back().no_newline);
    EXPECT_TRUE(kiv::git::diff::counts_match(two.files));
}

TEST_F(Repo, ABranchSwitchDuringTheLoadFailsIt) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    // Both branches point at the same commit, so the switch keeps the changed file and leaves the
    // commit id alone. Only the branch name can give it away.
    git(repo, {"branch", "side"});
    write_file(repo / "a.txt", "b\n");
    // The store read is the step between the two checkout reads: a fake git directory makes it
    // switch branches.
    struct Switching : RequestHost {
        std::optional<std::string> host() const override { return std::nullopt; }
        std::optional<std::string> repository() const override { return std::nullopt; }
        kiv::Result<std::string> project_path(const fs::path&) const override { return "o/r"; }
        kiv::Result<kiv::requests::gh::PrDetail> pr_detail(const fs::path&,
                                                           std::uint64_t) const override {
            return kiv::requests::gh::PrDetail{};
        }
        kiv::Result<HostDiff> pr_diff(const fs::path& root, std::uint64_t,
                                      const kiv::requests::gh::PrDetail&) const override {
            // Runs in the middle of the load, after the checkout was first read. The empty diff
            // returned next gives the load no other reason to fail.
            git(root, {"checkout", "-q", "side"});
            return HostDiff(std::string());
        }
        kiv::Result<std::pair<std::string, std::string>> pr_refs(const fs::path&,
                                                                 std::uint64_t) const override {
            return std::pair<std::string, std::string>();
        }
        kiv::Result<std::string> repo_name(const fs::path&) const override { return "o/r"; }
        kiv::Result<std::vector<kiv::requests::gh::ReviewComment>>
        review_comments(const fs::path&, const std::string&, std::uint64_t) const override {
            return std::vector<kiv::requests::gh::ReviewComment>{};
        }
    };
    LoadContext context;
    // Puts the fake in place of the real host, so the load makes no request over the network.
    context.request_hosts = [](const RequestSource&, const fs::path&) {
        return std::make_shared<const Switching>();
    };
    auto loaded =
        load(repo, RequestSource{std::nullopt, std::nullopt, std::nullopt, 1, false}, context);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(),
              "The branch or commit changed. Refresh before changing this file");
}

TEST_F(Repo, ALocalLoadKeepsTheCheckoutGitReportsWhereverItStarts) {
    write_file(repo / "sub" / "a.txt", "a\n");
    commit_all(repo, "first");
    // Moves the branch into the packed-refs file, so its commit can no longer be read from a file
    // named after the branch.
    git(repo, {"pack-refs", "--all"});
    const fs::path linked = scratch.path() / "linked";
    // In a linked worktree .git is a file that points elsewhere, and detached means that HEAD
    // holds a commit rather than a branch.
    git(repo, {"worktree", "add", "-q", "--detach", linked.string()});
    for (const fs::path& tree : {repo, linked})
        write_file(tree / "sub" / "a.txt", "b\n");
    struct Case {
        const char* name;
        fs::path root;
        fs::path top;
    } cases[] = {
        {"the top level", repo, repo},
        {"a folder below it, where no .git is", repo / "sub", repo},
        {"a linked worktree, detached", linked, linked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load(c.root, LocalSource{}, {});
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->checkout, kiv::git::undo::Checkout::capture(c.top));
        EXPECT_EQ(loaded->revision, kiv::trim(git(c.top, {"rev-parse", "HEAD"})));
        ASSERT_EQ(loaded->files.size(), 1u);
        // Paths count from the top level even when the load starts inside sub.
        EXPECT_EQ(file_path(loaded->files[0]), "sub/a.txt");
        // The progress file lies three levels below the git directory of its own worktree, so a
        // linked worktree does not share progress with the main one. The canonical form is needed
        // because the temporary folder may be reached through a symbolic link.
        EXPECT_EQ(loaded->store->path.parent_path().parent_path().parent_path(),
                  fs::canonical(fs::path(
                      std::string(kiv::trim(git(c.top, {"rev-parse", "--absolute-git-dir"}))))));
    }
}

TEST_F(Repo, AnUnreadableProgressFileDoesNotFailTheLoad) {
    write_file(repo / "a.txt", "a\n");
    commit_all(repo, "first");
    write_file(repo / "a.txt", "b\n");
    Loaded first = must_load(LocalSource{});
    // Nothing has been saved yet, so the folder for the progress file may not exist.
    fs::create_directories(first.store->path.parent_path());
    write_file(first.store->path, "not json");
    Loaded again = must_load(LocalSource{});
    // The caller gets the diff and an error text but no store, so code that saves marks has to
    // check for null.
    EXPECT_FALSE(again.store);
    ASSERT_TRUE(again.progress_error);
    EXPECT_FALSE(again.progress_error->empty());
    EXPECT_EQ(again.files.size(), 1u);
}

} // namespace

namespace {

// Rust files of `hunks` hunks of 9 lines each (3 context, 3 removed, 3 added).
std::vector<FileDiff> rust_files(std::size_t files, std::size_t hunks) {
    // Builds the text of a diff and parses it, which needs no repository. Path and hunk number are
    // part of each line, so no two hunks have the same lines.
    std::string text;
    for (std::size_t f = 0; f < files; ++f) {
        const std::string path = "f" + std::to_string(f) + ".rs";
        text +=
            "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
        for (std::size_t h = 0; h < hunks; ++h) {
            const std::string n = std::to_string(h);
            text += "@@ -" + std::to_string(1 + 20 * h) + ",6 +" + std::to_string(1 + 20 * h) +
                    ",6 @@\n";
            for (const char* kind : {" ", "-", "+"})
                for (int k = 0; k < 3; ++k)
                    text += std::string(kind) + "let v" + n + "_" + std::to_string(k) + " = \"" +
                            kind + "\"; // " + path + "\n";
        }
    }
    return kiv::git::diff::parse_unified(text);
}

} // namespace

TEST(FirstScreen, HunksFromTheTopAndFromTheFocusUpToABudgetEach) {
    // 9 lines a hunk: a budget of 256 lines takes 29 hunks from where it starts.
    const std::vector<FileDiff> files = rust_files(10, 10);
    // Rounds up: 28 hunks hold 252 lines, still under 256, so a 29th is taken and the budget is
    // passed by a few lines.
    const std::size_t per_budget = (FIRST_SCREEN_LINES + 8) / 9;
    struct Case {
        std::optional<LoadContext::Focus> focus;
        std::vector<HunkIndex> wanted;
        const char* what;
    };
    // Counts on from a hunk across files of ten: 29 hunks from {6, 2} end at {9, 0}. It does not
    // know where the diff ends, so the count must fit.
    auto run = [](HunkIndex from, std::size_t count) {
        std::vector<HunkIndex> out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back({from.file + (from.hunk + i) / 10, (from.hunk + i) % 10});
        return out;
    };
    // Sorts and drops repeats, because the two runs may overlap and the result is expected in diff
    // order without duplicates.
    auto joined = [](std::vector<HunkIndex> a, const std::vector<HunkIndex>& b) {
        a.insert(a.end(), b.begin(), b.end());
        std::sort(a.begin(), a.end());
        a.erase(std::unique(a.begin(), a.end()), a.end());
        return a;
    };
    const Case cases[] = {
        {std::nullopt, run({0, 0}, per_budget), "the top alone"},
        {LoadContext::Focus{"", 0}, run({0, 0}, per_budget), "no place"},
        {LoadContext::Focus{"f6.rs", 41}, joined(run({0, 0}, per_budget), run({6, 2}, per_budget)),
         "the hunk that starts at or before the place"},
        {LoadContext::Focus{"f6.rs", 0}, joined(run({0, 0}, per_budget), run({6, 0}, per_budget)),
         "before the first hunk"},
        {LoadContext::Focus{"f9.rs", 999}, joined(run({0, 0}, per_budget), run({9, 9}, 1)),
         "the last hunk ends the diff"},
        {LoadContext::Focus{"f1.rs", 0}, run({0, 0}, per_budget + 10), "overlapping the top"},
        {LoadContext::Focus{"gone.rs", 5}, run({0, 0}, per_budget), "a file no longer there"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_screen_hunks(files, c.focus), c.wanted) << c.what;
    EXPECT_TRUE(first_screen_hunks({}, LoadContext::Focus{"a", 1}).empty());
}

// The local load parses and highlights git's text while git writes it: its files, keys and
// highlights are those of the whole text parsed afterwards, and a first screen takes the hunks
// `first_screen_hunks` names.
TEST_F(Repo, LocalLoadReadWhileGitWritesGivesTheWholeTextsParse) {
    write_shapes();
    for (int i = 0; i < 120; ++i) {
        std::string text;
        for (int k = 0; k < 40; ++k)
            text += "fn f" + std::to_string(k) + "() { let v = " + std::to_string(i) + "; }\n";
        write_file(repo / ("f" + std::to_string(i) + ".rs"), text);
    }
    commit_all(repo, "first");
    change_shapes();
    for (int i = 0; i < 120; ++i) {
        std::string text;
        for (int k = 0; k < 40; ++k)
            text += "fn f" + std::to_string(k) +
                    "() { let v = " + std::to_string(k % 8 == 3 ? i + 1 : i) + "; }\n";
        write_file(repo / ("f" + std::to_string(i) + ".rs"), text);
    }
    const std::string text = *kiv::git::diff::run(repo, "HEAD", std::nullopt, 3);
    ParsedDiff whole = parse_diff(text, true);
    Loaded loaded = must_load(LocalSource{});
    EXPECT_EQ(loaded.files, whole.files);
    EXPECT_EQ(loaded.file_keys, whole.file_keys);
    EXPECT_EQ(loaded.hunk_keys, whole.hunk_keys);
    // The reference: the same files highlighted in one go, with nothing deferred.
    Loaded plain;
    plain.files = whole.files;
    fill_highlights(plain);
    EXPECT_TRUE(loaded.highlights == plain.highlights);
    EXPECT_TRUE(loaded.deferred_highlights.empty());

    for (const std::optional<LoadContext::Focus>& focus :
         {std::optional<LoadContext::Focus>(LoadContext::Focus{}),
          std::optional<LoadContext::Focus>(LoadContext::Focus{"f90.rs", 20})}) {
        LoadContext context;
        context.first_screen = focus;
        Loaded first = must_load(LocalSource{}, context);
        std::vector<HunkIndex> screen = first_screen_hunks(first.files, focus);
        // The text files have hunks but no language. They use up lines of the budget yet never get
        // highlights, so they are dropped from the expected list.
        std::erase_if(screen, [&](const HunkIndex& at) { return !plain.highlights.contains(at); });
        std::vector<HunkIndex> highlighted;
        for (const auto& [at, spans] : first.highlights) {
            highlighted.push_back(at);
            EXPECT_TRUE(spans == plain.highlights.at(at));
        }
        // Both lists are in order of file and hunk, so they can be compared directly.
        EXPECT_EQ(highlighted, screen);
        // Each hunk with a language is either highlighted or deferred; none is lost.
        EXPECT_EQ(highlighted.size() + first.deferred_highlights.size(), plain.highlights.size());
    }
}

TEST(FirstScreen, DeferredHighlightsSettleAsTheWholeLoadHighlights) {
    const std::vector<FileDiff> files = rust_files(12, 10);
    Loaded plain;
    plain.files = files;
    fill_highlights(plain);
    ASSERT_EQ(plain.highlights.size(), 120u);

    const LoadContext::Focus focus{"f8.rs", 60};
    const std::vector<HunkIndex> first = first_screen_hunks(files, focus);
    auto record = std::make_shared<Loaded>();
    record->files = files;
    HighlightJob::Done done = HighlightJob(files, nullptr, std::nullopt, first).finish();
    record->highlights = std::move(done.highlights);
    record->deferred_highlights = std::move(done.deferred);
    ASSERT_FALSE(record->deferred_highlights.empty());
    EXPECT_EQ(record->highlights.size() + record->deferred_highlights.size(), 120u);
    for (const HunkIndex& at : first)
        EXPECT_EQ(record->highlights.at(at), plain.highlights.at(at)) << at.file << ":" << at.hunk;

    // Builds a new record instead of filling in the old one, so whoever still holds the old record
    // sees no change.
    std::shared_ptr<const Loaded> settled = with_deferred_highlights(record);
    EXPECT_NE(settled, record) << "the record on screen stays as it was";
    EXPECT_EQ(record->highlights.size(), first.size());
    EXPECT_TRUE(settled->deferred_highlights.empty());
    EXPECT_EQ(settled->highlights, plain.highlights);
    // With nothing deferred the same pointer comes back, so a second call makes no copy.
    EXPECT_EQ(with_deferred_highlights(settled), settled);

    // Hunks a previous load highlighted are taken over at once, deferred or not.
    HighlightJob::Done again = HighlightJob(files, settled, std::nullopt, first).finish();
    EXPECT_TRUE(again.deferred.empty());
    // The earlier record has the same lines and language for each hunk, so the limit to the first
    // screen leaves nothing to put off.
    EXPECT_EQ(again.highlights, plain.highlights);
}
