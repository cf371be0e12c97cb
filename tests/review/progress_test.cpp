#include "review/progress.h"

#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace kiv::review::progress;
using kiv::git::diff::DiffLine;
using kiv::git::diff::FileDiff;
using kiv::git::diff::LineKind;
using kiv::git::diff::parse_unified;
namespace fs = std::filesystem;

DiffLine line(LineKind kind, std::string text, bool crlf = false, bool no_newline = false) {
    DiffLine out;
    out.kind = kind;
    out.text = std::move(text);
    out.crlf = crlf;
    out.no_newline = no_newline;
    return out;
}

TEST(ReviewKeys, HunkKeyHashesLengthPrefixedFieldsInOrder) {
    std::vector<DiffLine> lines = {line(LineKind::Context, "one"),
                                   line(LineKind::Removed, "two", true),
                                   line(LineKind::Added, "zwei", false, true)};
    // Computed independently from the byte layout: u64 LE lengths, flag bytes, kind character.
    EXPECT_EQ(hunk_key_at("a.txt", lines, 3),
              "2e7c6cac96d78d6ac99f99abffdab48c5a36a8d5c069d9a04399bcac8513d4a1");
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ReviewKeys, PathPlaceAndLineEndsAllChangeTheKey) {
    std::vector<DiffLine> plain = {line(LineKind::Added, "x")};
    std::vector<DiffLine> crlf = {line(LineKind::Added, "x", true)};
    std::vector<DiffLine> no_newline = {line(LineKind::Added, "x", false, true)};
    const std::string key = hunk_key_at("a", plain, 1);
    EXPECT_NE(key, hunk_key_at("b", plain, 1));
    EXPECT_NE(key, hunk_key_at("a", plain, 3));
    EXPECT_NE(key, hunk_key_at("a", crlf, 1));
    EXPECT_NE(key, hunk_key_at("a", no_newline, 1));
    EXPECT_EQ(key, hunk_key_at("a", plain, 1));
    // Field boundaries are length-prefixed: moving a byte from path to text is another key.
    EXPECT_NE(hunk_key_at("ab", {{line(LineKind::Added, "c")}}, 1),
              hunk_key_at("a", {{line(LineKind::Added, "bc")}}, 1));
}

TEST(ProgressFile, ReadsTheFormatsAndNamesWhatIsWrong) {
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {R"({"hunks":["h"],"files":{"a":"k"}})", std::nullopt},
        {R"({"files":{},"hunks":[],"index_tree":null,"later":1})", std::nullopt},
        {R"([["h"],{"a":"k"},"tree"])", std::nullopt},
        {R"({"hunks":[]})", "missing field `files`"},
        {R"({"hunks":[],"files":{},"hunks":[]})", "key \"hunks\" is given twice"},
        {R"({"hunks":[],"files":{"a":"k","a":"j"}})", "key \"a\" is given twice"},
        {R"({"hunks":[1],"files":{}})", "\"hunks\" must be an array of strings"},
        {R"({"hunks":[],"files":{},"index_tree":3})", "\"index_tree\" must be a string or null"},
        {R"("text")", "the progress file must hold a JSON object"},
    };
    for (const Case& c : cases) {
        auto parsed = parse(c.text);
        if (c.error) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error().message(), *c.error);
        } else {
            EXPECT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        }
    }
    EXPECT_FALSE(parse("{\"hunks\":[").has_value());
    auto array = parse(R"([["h"],{"a":"k"},"tree"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->index_tree, std::optional<std::string>("tree"));
    EXPECT_EQ(parse(R"({"hunks":[],"files":{}})")->index_tree, std::nullopt);
}

TEST(ProgressFile, WritesCompactlyInFieldOrderAndReadsBack) {
    Progress p;
    p.hunks = {"b", "a"};
    p.files = {{"dir/x.txt", "k1"}};
    p.index_tree = "t";
    EXPECT_EQ(serialize(p), "{\"hunks\":[\"a\",\"b\"],\"files\":{\"dir/x.txt\":\"k1\"},"
                            "\"index_tree\":\"t\"}\n");
    EXPECT_EQ(*parse(serialize(p)), p);
    EXPECT_EQ(serialize(Progress{}), "{\"hunks\":[],\"files\":{},\"index_tree\":null}\n");
}

const char* const TWO_HUNKS = "diff --git a/f.txt b/f.txt\n"
                              "--- a/f.txt\n"
                              "+++ b/f.txt\n"
                              "@@ -1,2 +1,2 @@\n"
                              "-a\n"
                              "+A\n"
                              " b\n"
                              "@@ -10,2 +10,2 @@\n"
                              " j\n"
                              "-k\n"
                              "+K\n";

TEST(ProgressMarks, UnmarkingAFileClearsHunksMarkedOneByOne) {
    FileDiff file = parse_unified(TWO_HUNKS).front();
    Progress p;
    p.hunks.insert(hunk_key_at("f.txt", file.hunks[1].lines, 10));
    p.toggle_file(file, std::string("fk"));
    EXPECT_EQ(p.hunks.size(), 2u);
    EXPECT_EQ(p.files.at("f.txt"), "fk");
    p.toggle_file(file, std::string("fk"));
    EXPECT_TRUE(p.hunks.empty());
    EXPECT_TRUE(p.files.empty());
    // Without a file key only the hunks are marked.
    p.toggle_file(file, std::nullopt);
    EXPECT_EQ(p.hunks.size(), 2u);
    EXPECT_TRUE(p.files.empty());
}

TEST(ProgressMarks, ReconcileDropsChangedFilesButKeepsUnchangedHunks) {
    FileDiff file = parse_unified(TWO_HUNKS).front();
    Progress p;
    p.toggle_file(file, std::string("old-key"));
    p.hunks.insert("gone");
    // The first hunk changed; the second kept its text and place.
    std::string changed = TWO_HUNKS;
    changed.replace(changed.find("+A"), 2, "+B");
    std::vector<FileDiff> now = parse_unified(changed);
    p.reconcile(now, {{"f.txt", "new-key"}});
    EXPECT_TRUE(p.files.empty());
    EXPECT_EQ(p.hunks,
              std::unordered_set<std::string>{hunk_key_at("f.txt", file.hunks[1].lines, 10)});
}

TEST(ProgressMarks, IndexMovesFollowLinesShiftedAboveAndDropOverlaps) {
    // Current unstaged hunks, against the current index: at old lines 20 and 5 and a new file.
    std::vector<FileDiff> files = parse_unified("diff --git a/f b/f\n--- a/f\n+++ b/f\n"
                                                "@@ -20 +20 @@\n-x\n+X\n"
                                                "@@ -5 +5 @@\n-y\n+Y\n"
                                                "diff --git a/n b/n\nnew file mode 100644\n"
                                                "--- /dev/null\n+++ b/n\n@@ -0,0 +1 @@\n+n\n");
    // Current index -> older index: two lines above line 20 were not in the older index, and
    // line 5 itself changed. File n is among the changes too.
    std::vector<FileDiff> changes = parse_unified("diff --git a/f b/f\n--- a/f\n+++ b/f\n"
                                                  "@@ -5 +5 @@\n-p\n+q\n"
                                                  "@@ -10,2 +9,0 @@\n-s\n-t\n"
                                                  "diff --git a/n b/n\n--- a/n\n+++ b/n\n"
                                                  "@@ -1 +1 @@\n-a\n+b\n");
    auto moves = index_key_moves(files, changes);
    const auto& moved = files[0].hunks[0];
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves.at(hunk_key_at("f", moved.lines, 18)), hunk_key_at("f", moved.lines, 20));
    // Without the file among the changes a key maps to itself.
    auto same = index_key_moves(files, {});
    EXPECT_EQ(same.size(), 3u);
    Progress p;
    p.hunks = {hunk_key_at("f", moved.lines, 18), hunk_key_at("n", files[1].hunks[0].lines, 0)};
    p.remap(moves);
    EXPECT_EQ(p.hunks, std::unordered_set<std::string>{hunk_key_at("f", moved.lines, 20)});
}

// A review of the working tree keys an unstaged hunk by its line in HEAD, seen through the
// file's staged changes: lines above a staged change keep their number, lines below it shift by
// what it added or removed, and lines a staged change lies on or between have no such line.
TEST(ReviewKeys, AnIndexLineStandsInHeadWhereNoStagedChangeTouchesIt) {
    // HEAD -> index: two lines added after line 2, line 10 removed, line 20 replaced.
    const FileDiff staged = parse_unified("diff --git a/f b/f\n--- a/f\n+++ b/f\n"
                                          "@@ -1,3 +1,5 @@\n 1\n 2\n+a\n+b\n 3\n"
                                          "@@ -9,3 +11,2 @@\n 9\n-10\n 11\n"
                                          "@@ -20 +21 @@\n-20\n+XX\n")
                                .front();
    struct Case {
        std::uint64_t start, count;
        std::optional<std::uint64_t> head;
    };
    const Case cases[] = {
        {1, 2, 1},             // above every change
        {5, 4, 3},             // below the two added lines
        {2, 3, std::nullopt},  // reaches an added line
        {11, 2, std::nullopt}, // the removed line lay between index lines 11 and 12
        {12, 3, 11},           // just after the removal
        {5, 6, 3},             // ends on index line 10, above the removal
        {21, 1, std::nullopt}, // the replaced line
        {22, 3, 21},           // below everything: +2 - 1
        {3, 0, std::nullopt},  // an empty range names no line
    };
    for (const Case& c : cases)
        EXPECT_EQ(head_line_of(staged, c.start, c.count), c.head) << c.start << "," << c.count;
}

TEST(ReviewKeys, AKeyInAnotherTextNeverEqualsAHeadKey) {
    std::vector<DiffLine> lines = {line(LineKind::Added, "x")};
    const std::string head = hunk_key_at("a", lines, 4);
    EXPECT_NE(hunk_key_in("index", "a", lines, 4), head);
    EXPECT_NE(hunk_key_in("index", "a", lines, 4), hunk_key_in("baseline", "a", lines, 4));
    EXPECT_EQ(hunk_key_in("index", "a", lines, 4), hunk_key_in("index", "a", lines, 4));
    EXPECT_NE(hunk_key_in("index", "a", lines, 4), hunk_key_in("index", "a", lines, 5));
}

// Git abbreviates the object ids of a plain diff and not of the staging diff: the key of a
// text file leaves them out, and keeps every other byte; a binary file shows no content, so its
// key keeps them.
TEST(ReviewKeys, AFileKeyIgnoresTheObjectIdsOfATextFileOnly) {
    const std::string head = "diff --git a/f b/f\n";
    const std::string body = "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n";
    const std::string key = worktree_file_key(head + "index 1234567..89abcde 100644\n" + body);
    EXPECT_EQ(key, worktree_file_key(head +
                                     "index 1234567aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.."
                                     "89abcdeffffffffffffffffffffffffffffffffff 100644\n" +
                                     body));
    EXPECT_NE(key, worktree_file_key(head + body));
    std::string other = body;
    other.replace(other.find("+b"), 2, "+c");
    EXPECT_NE(key, worktree_file_key(head + "index 1234567..89abcde 100644\n" + other));
    EXPECT_NE(key, worktree_file_key(head + "index 1234567..89abcde 100755\n" + body));
    const std::string binary = "Binary files a/f and b/f differ\n";
    EXPECT_NE(worktree_file_key(head + "index 1111111..2222222 100644\n" + binary),
              worktree_file_key(head + "index 1111111..3333333 100644\n" + binary));
}

// Marks an older version recorded under the hunk's place in its own side's text, or under the
// digest of the whole patch, take the keys that stand for the same hunk and file now.
TEST(ProgressMarks, MarksUnderEarlierKeysTakeTheirKeysOfNow) {
    Progress p;
    p.hunks = {"earlier", "shared", "kept"};
    p.files = {{"f", "earlier-file"}, {"g", "g-key"}};
    p.rename_keys({{"earlier", "now"}, {"shared", "other"}}, {{"earlier-file", "file-now"}},
                  {"shared"});
    EXPECT_EQ(p.hunks, (std::unordered_set<std::string>{"now", "shared", "kept"}))
        << "a key this load also makes is this load's own";
    EXPECT_EQ(p.files, (std::map<std::string, std::string>{{"f", "file-now"}, {"g", "g-key"}}));
}

struct StoreFixture : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
};

TEST_F(StoreFixture, SavesUnderTheGitDirAndReadsBack) {
    auto store = Store::load(repo, "local\nabc\n");
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(store->path, repo / ".git" / "kiv" / "reviews" / (digest("local\nabc\n") + ".json"));
    EXPECT_EQ(store->progress, Progress{});
    Progress p;
    p.hunks = {"h"};
    p.files = {{"a", "k"}};
    ASSERT_TRUE(store->save(p));
    EXPECT_EQ(Store::load(repo, "local\nabc\n")->progress, p);
    // A key without the final line feed is another file.
    EXPECT_EQ(Store::load(repo, "local\nabc")->progress, Progress{});
    // Nothing but the file itself is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(store->path.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(StoreFixture, ASaveOfWhatTheFileHoldsLeavesItAlone) {
    auto store = Store::load(repo, "k");
    ASSERT_TRUE(store);
    Progress p;
    p.hunks = {"h2", "h1"};
    p.files = {{"a", "k"}};
    ASSERT_TRUE(store->save(p));
    const std::string bytes = kiv::test::read_file(store->path);
    auto inode = [&] { return kiv::sys::link_status(store->path)->inode; };
    const auto first = inode();
    // The same marks: the file is the one written before, its bytes unchanged.
    ASSERT_TRUE(store->save(p));
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(kiv::test::read_file(store->path), bytes);
    // Other marks, the same text with other bytes, or a link in the file's place: written anew.
    const std::string same_but_spaced = bytes.substr(0, bytes.size() - 1) + " \n";
    for (const std::string& before :
         {std::string("{\"hunks\":[],\"files\":{},\"index_tree\":null}\n"), same_but_spaced,
          std::string("link")}) {
        SCOPED_TRACE(before);
        fs::remove(store->path);
        if (before == "link") {
            kiv::test::write_file(scratch.path() / "elsewhere", bytes);
            fs::create_symlink(scratch.path() / "elsewhere", store->path);
        } else {
            kiv::test::write_file(store->path, before);
        }
        ASSERT_TRUE(store->save(p));
        EXPECT_FALSE(fs::is_symlink(store->path));
        EXPECT_EQ(kiv::test::read_file(store->path), bytes);
    }
}

TEST_F(StoreFixture, RefusesOversizedBrokenAndMissingRepositories) {
    auto store = Store::load(repo, "k");
    ASSERT_TRUE(store);
    fs::create_directories(store->path.parent_path());
    kiv::test::write_file(store->path, std::string(MAX_FILE_BYTES + 1, ' '));
    auto big = Store::load(repo, "k");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "the review progress file is larger than 1 MiB");
    kiv::test::write_file(store->path, R"({"hunks":[]})");
    EXPECT_EQ(Store::load(repo, "k").error().message(), "missing field `files`");
    EXPECT_FALSE(Store::load(scratch.path() / "nowhere", "k"));
}

TEST_F(StoreFixture, AFailedSaveRemovesItsTemporaryFile) {
    auto store = Store::load(repo, "k");
    ASSERT_TRUE(store);
    // A folder where the file belongs: the rename fails after the temporary file was written.
    fs::create_directories(store->path / "inside");
    EXPECT_FALSE(store->save(Progress{}));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(store->path.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

} // namespace

namespace {

Progress marked(std::string hunk) {
    Progress p;
    p.hunks = {std::move(hunk)};
    return p;
}

// Unmarking on another side takes the hunk marks out and the file's mark only where it was made
// on the same file key.
TEST_F(StoreFixture, ForgettingTakesOutFileMarksOfTheSameKeyOnly) {
    const fs::path path = repo / ".git" / "kiv" / "reviews" / "side.json";
    Store store;
    store.path = path;
    Progress p;
    p.hunks = {"h1", "h2"};
    p.files = {{"a", "ka"}, {"b", "kb"}};
    ASSERT_TRUE(store.save(p));
    ASSERT_TRUE(forget_hunks(path, {"h1"}, {{"a", "ka"}, {"b", "other"}}));
    Progress left = Store::read_at(path)->progress;
    EXPECT_EQ(left.hunks, std::unordered_set<std::string>{"h2"});
    EXPECT_EQ(left.files, (std::map<std::string, std::string>{{"b", "kb"}}));
    SaveQueue queue;
    queue.forget(path, {}, {{"b", "kb"}});
    EXPECT_TRUE(queue.write_queued().empty());
    EXPECT_TRUE(Store::read_at(path)->progress.files.empty());
}

TEST_F(StoreFixture, QueuedSavesEndOnDiskAsTheLastStateOfEachFile) {
    const fs::path dir = repo / ".git" / "kiv" / "reviews";
    const fs::path a = dir / "a.json", b = dir / "b.json";
    SaveQueue queue;
    queue.put(a, marked("1"));
    queue.put(b, marked("b"));
    queue.put(a, marked("2"));
    queue.put(a, marked("3"));
    EXPECT_FALSE(fs::exists(a)) << "nothing is written by the one who queues";
    EXPECT_TRUE(queue.write_queued().empty());
    EXPECT_EQ(kiv::test::read_file(a), serialize(marked("3")));
    EXPECT_EQ(kiv::test::read_file(b), serialize(marked("b")));
    EXPECT_TRUE(queue.write_queued().empty()) << "written once";

    // Saves queued while another thread writes: the newest is the one left.
    std::atomic<bool> done = false;
    std::thread writer([&] {
        while (!done)
            (void)queue.write_queued();
    });
    for (int i = 0; i < 200; ++i)
        queue.put(a, marked(std::to_string(i)));
    done = true;
    writer.join();
    (void)queue.write_queued();
    EXPECT_EQ(kiv::test::read_file(a), serialize(marked("199")));
}

TEST_F(StoreFixture, AQueuedSaveThatFailsGivesTheStoresMessage) {
    const fs::path dir = repo / ".git" / "kiv" / "reviews";
    fs::create_directories(dir / "x.json" / "inside");
    Store store;
    store.path = dir / "x.json";
    const kiv::Status direct = store.save(marked("h"));
    ASSERT_FALSE(direct);
    SaveQueue queue;
    queue.put(store.path, marked("h"));
    queue.put(dir / "ok.json", marked("k"));
    EXPECT_EQ(queue.write_queued(), std::vector<std::string>{direct.error().message()});
    EXPECT_EQ(kiv::test::read_file(dir / "ok.json"), serialize(marked("k")))
        << "a failure does not stop the saves after it";
}

TEST_F(StoreFixture, TheProgramsEndWritesEveryLiveQueue) {
    const fs::path file = repo / ".git" / "kiv" / "reviews" / "end.json";
    auto queue = make_save_queue();
    queue->put(file, marked("end"));
    EXPECT_TRUE(write_all_queued().empty());
    EXPECT_EQ(kiv::test::read_file(file), serialize(marked("end")));
}

} // namespace
