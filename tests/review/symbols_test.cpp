/*
 * Checks how a hunk is tied to the definitions around its first change, how navigation moves
 * between those symbols, and where the texts behind them come from. `compute_symbols` runs
 * directly on parsed diffs and returns symbols keyed by file and hunk index, and old and new texts
 * keyed by file index. A view state installs such a result only for the load and generation it was
 * computed for. For a request the head commit may have to be fetched first, which needs full
 * object ids and an origin that is still the expected one.
 */
#include "review/checkout.h"
#include "review/symbols.h"
#include "review/view_state.h"

#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace kiv::review::diff_view;
using kiv::test::commit_all;
using kiv::test::git;
using kiv::test::write_file;
namespace fs = std::filesystem;

std::string trimmed(std::string text) {
    // Git ends its output with a line break, which would otherwise become part of an id passed on
    // as an argument. Empty text is returned as it is.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

struct SymbolRepo : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");

    std::vector<kiv::git::diff::FileDiff> files_of(const std::vector<std::string>& args) {
        // Both options override the user's git configuration: colour codes would get in the
        // parser's way, and a detected rename would join a removed and an added file into one
        // entry.
        std::vector<std::string> all = {"diff", "--no-color", "--no-renames"};
        all.insert(all.end(), args.begin(), args.end());
        return kiv::git::diff::parse_unified(git(repo, all));
    }
};

// The sums in `push` and `pop` each occur once, so searching for either finds exactly the line a
// test wants to change.
const std::string RUST_OLD =
    "struct Stack {\n    n: u8,\n}\n\nimpl Stack {\n    fn push(&mut self) "
    "{\n        self.n += 1;\n    }\n\n    fn pop(&mut self) {\n        "
    "self.n -= 1;\n    }\n}\n";

TEST_F(SymbolRepo, HunksGetTheDefinitionsAroundTheirFirstChangeInEachLanguage) {
    write_file(repo / "stack.rs", RUST_OLD);
    write_file(repo / "parser.py", "class Parser:\n    def parse(self):\n        return 1\n\n\n"
                                   "def helper():\n    return 2\n");
    write_file(repo / "gone.py", "class Old:\n    def run(self):\n        return 0\n");
    write_file(repo / "notes.txt", "plain\n");
    commit_all(repo, "first");
    std::string rust = RUST_OLD;
    // The replaced text is 11 characters long and its replacement too, so no other line moves.
    rust.replace(rust.find("self.n -= 1"), 11, "self.n -= 2");
    write_file(repo / "stack.rs", rust);
    // CRLF lines: the texts are handed on with LF only.
    write_file(repo / "parser.py",
               "class Parser:\r\n    def parse(self):\r\n        return 3\r\n\r\n"
               "\r\ndef helper():\r\n    return 2\r\n");
    fs::remove(repo / "gone.py");
    write_file(repo / "notes.txt", "prose\n");
    const std::string head = trimmed(git(repo, {"rev-parse", "HEAD"}));
    auto files = files_of({"HEAD"});
    ASSERT_EQ(files.size(), 4u);

    // The base is passed with its line break, as `rev-parse` prints it, so the call has to cope
    // with an untrimmed id.
    SymbolResult got = compute_symbols(repo, LocalSource{}, files, std::nullopt, head + "\n");
    std::map<std::string, std::size_t> index;
    // Results are keyed by position in the diff. Looking positions up by path keeps the checks
    // independent of the order in which git lists the files.
    for (std::size_t i = 0; i < files.size(); ++i)
        index[kiv::review::progress::file_path(files[i])] = i;
    EXPECT_EQ(got.symbols[(HunkIndex{index["stack.rs"], 0})], "impl Stack \u203A fn pop");
    // The deleted file is parsed in its old text, at the hunk's first removed line.
    EXPECT_EQ(got.symbols[(HunkIndex{index["gone.py"], 0})], "class Old");
    EXPECT_TRUE(got.symbols.count((HunkIndex{index["parser.py"], 0})));
    EXPECT_FALSE(got.symbols.count((HunkIndex{index["notes.txt"], 0}))) << "no grammar, no symbol";
    ASSERT_TRUE(got.texts.count(index["notes.txt"])) << "texts come without a grammar too";
    const auto& [old_py, new_py] = got.texts.at(index["parser.py"]);
    ASSERT_TRUE(new_py);
    EXPECT_EQ(new_py->find('\r'), std::string::npos);
    // A deleted file has an old text but no new one.
    EXPECT_FALSE(got.texts.at(index["gone.py"]).second);
}

TEST(SymbolLines, StartLinesOutsideTheTextStillLookUpALine) {
    // Hunks that add no line are looked up at their new start: 0 reads line 1, and a start past
    // the end reads the end of the text; neither fails on range.
    SnapshotSource two{"a.rs", "t", std::string("fn a() {\n    x();\n}\n"),
                       std::string("fn a() {\n    x();\n}\n")};
    kiv::git::diff::FileDiff file;
    file.old_path = file.new_path = "a.rs";
    kiv::git::diff::Hunk at_zero;
    at_zero.new_start = 0;
    // The only line is a removal with old number 2 and no new number, so the hunk offers no added
    // line to look up.
    at_zero.lines.push_back({std::uint64_t{2},
                             std::nullopt,
                             "gone",
                             {},
                             false,
                             false,
                             kiv::git::diff::LineKind::Removed});
    kiv::git::diff::Hunk past_end = at_zero;
    past_end.new_start = 99;
    file.hunks = {at_zero, past_end};
    std::vector<kiv::git::diff::FileDiff> files{file};
    // The source carries both texts itself, so the directory need not be a repository.
    SymbolResult got = compute_symbols(fs::temp_directory_path(), two, files, std::nullopt, "");
    EXPECT_EQ(got.symbols[(HunkIndex{0, 0})], "fn a");
    EXPECT_FALSE(got.symbols.count((HunkIndex{0, 1})));
    EXPECT_EQ(got.texts.size(), 1u);
}

// Rows of two files: header, then hunk headers with symbols S.
struct Navigation : ::testing::Test {
    Loaded loaded;
    std::vector<Row> rows;
    Navigation() {
        loaded.files.resize(2);
        loaded.files[0].new_path = "a.rs";
        loaded.files[0].hunks.resize(3);
        loaded.files[1].new_path = "b.rs";
        loaded.files[1].hunks.resize(1);
        loaded.symbols[{0, 0}] = "fn a";
        loaded.symbols[{0, 1}] = "fn a";
        loaded.symbols[{0, 2}] = "fn b";
        loaded.symbols[{1, 0}] = "fn c";
        // The tests use these row numbers: 0 is the first file, 1 its first hunk and 2 a line in
        // it, 3 and 4 its other hunks, 5 the second file and 6 that file's reviewed hunk.
        rows = {Row(Row::File{0}),           Row(Row::Hunk{0, 0}), Row(Row::Line{0, 0, 0, 0}),
                Row(Row::Hunk{0, 1}),        Row(Row::Hunk{0, 2}), Row(Row::File{1}),
                Row(Row::ReviewedHunk{1, 0})};
    }
};

TEST_F(Navigation, TheNextSymbolSkipsHunksOfTheSameSymbolAndNeverWraps) {
    EXPECT_EQ(symbol_at(rows, &loaded, 0), std::nullopt);
    EXPECT_EQ(symbol_at(rows, &loaded, 2), "fn a");
    // 99 is clamped to row 6. That hunk has the symbol `fn c` in the load, but being reviewed it
    // reports none.
    EXPECT_EQ(symbol_at(rows, &loaded, 99), std::nullopt) << "clamped to a file's reviewed hunk";
    EXPECT_EQ(symbol_row(rows, &loaded, 0, Direction::Forward), 1u) << "from a file header";
    EXPECT_EQ(symbol_row(rows, &loaded, 2, Direction::Forward), 4u) << "skips the second fn a";
    EXPECT_EQ(symbol_row(rows, &loaded, 4, Direction::Forward), std::nullopt)
        << "a reviewed hunk is no candidate";
    // Going backward stops at the nearest hunk with another symbol, row 3, and does not go on to
    // row 1, where `fn a` first appears.
    EXPECT_EQ(symbol_row(rows, &loaded, 4, Direction::Backward), 3u);
    EXPECT_EQ(symbol_row(rows, &loaded, 1, Direction::Backward), std::nullopt);
}

TEST(SymbolInstall, AResultForAnOlderOrReplacedLoadIsDropped) {
    DiffViewState view(fs::path("/nowhere"), LocalSource{}, true, "split");
    auto record = std::make_shared<const Loaded>();
    view.show_load(record);
    ASSERT_TRUE(view.begin_refresh());
    // Read after the refresh has begun, so it is the current generation and one less belongs to an
    // older load.
    const std::uint64_t now = view.generation();
    SymbolResult result;
    result.symbols[{0, 0}] = "fn a";
    EXPECT_FALSE(view.install_symbols(result, now - 1, record)) << "a newer refresh started";
    // The generation is right and both records are equally empty, so what tells them apart is
    // which object they are.
    EXPECT_FALSE(view.install_symbols(result, now, std::make_shared<const Loaded>()));
    EXPECT_FALSE(view.loaded()->enriched);
    ASSERT_TRUE(view.install_symbols(result, now, record));
    EXPECT_TRUE(view.loaded()->enriched);
    EXPECT_NE(view.loaded(), record) << "the published record is copied, never changed";
    EXPECT_FALSE(record->enriched);
}

// --- requests: fetch, ids, origin --------------------------------------------------------------

struct RemoteRequest : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path remote = scratch.path() / "remote.git";
    fs::path work = kiv::test::init_repo(scratch.path() / "work");
    fs::path repo = scratch.path() / "clone";
    std::string base, head;

    // Sets up three repositories: `work` has both commits, the bare `remote` receives the second
    // only under a pull ref, and `repo` is a clone that has the base alone.
    RemoteRequest() {
        write_file(work / "lib.rs", RUST_OLD);
        commit_all(work, "base");
        base = trimmed(git(work, {"rev-parse", "HEAD"}));
        git(scratch.path(), {"clone", "-q", "--bare", work.string(), remote.string()});
        // Has to come before the second commit is pushed. The head then stays unknown to the clone
        // until something fetches it.
        git(scratch.path(), {"clone", "-q", remote.string(), repo.string()});
        std::string changed = RUST_OLD;
        changed.replace(changed.find("self.n += 1"), 11, "self.n += 5");
        write_file(work / "lib.rs", changed);
        commit_all(work, "request");
        head = trimmed(git(work, {"rev-parse", "HEAD"}));
        // Only the remote knows the request's head, under the host's pull ref.
        git(work, {"push", "-q", remote.string(), "HEAD:refs/pull/5/head"});
    }
    std::vector<kiv::git::diff::FileDiff> request_files() {
        // Taken from `work`, because the clone cannot diff against a commit it does not have.
        return kiv::git::diff::parse_unified(git(work, {"diff", "--no-color", base, head}));
    }
    RequestSource request() const {
        // The remote is the very path the clone was made from, so it matches the clone's origin,
        // and 5 is the number in the pushed pull ref.
        return RequestSource{remote.string(), std::nullopt, std::nullopt, 5, false};
    }
};

TEST_F(RemoteRequest, AMissingHeadIsFetchedFromTheOriginAndVerified) {
    // Guards the premise: `cat-file -e` fails for an object that is absent. If the head were
    // already there, the test would pass without a fetch.
    EXPECT_NE(kiv::test::git_output(repo, {"cat-file", "-e", head + "^{commit}"}).status.code, 0);
    SymbolResult got = compute_symbols(repo, request(), request_files(), head, base);
    EXPECT_EQ(got.symbols[(HunkIndex{0, 0})], "impl Stack \u203A fn push");
    ASSERT_EQ(got.texts.size(), 1u);
    EXPECT_NE(got.texts.at(0).second->find("+= 5"), std::string::npos);
}

// The bad heads are an option, a ref name, a 12 digit abbreviation, an empty id, and one of full
// length that starts with g, which is no hex digit. The base stays valid throughout the loop, and
// is then replaced by an option while the head is good.
TEST_F(RemoteRequest, HostIdsThatAreNoObjectIdsNeverReachGit) {
    // Each would otherwise be read by git as an option or a ref name.
    for (const std::string& bad : std::vector<std::string>{
             "--output=/tmp/x", "HEAD", head.substr(0, 12), "", "g" + head.substr(1)})
        EXPECT_TRUE(compute_symbols(repo, request(), request_files(), bad, base).texts.empty())
            << bad;
    EXPECT_TRUE(compute_symbols(repo, request(), request_files(), head, "--all").texts.empty());
    EXPECT_TRUE(
        compute_symbols(repo, request(), request_files(), std::nullopt, base).texts.empty());
}

TEST_F(RemoteRequest, AnOriginThatChangedIsNotFetchedFrom) {
    RequestSource other = request();
    // Only the remote differs; the ids and the request number would work.
    other.remote = "git@example.invalid:o/r.git";
    EXPECT_FALSE(origin_still(repo, other.remote));
    EXPECT_TRUE(origin_still(repo, request().remote));
    EXPECT_TRUE(compute_symbols(repo, other, request_files(), head, base).texts.empty())
        << "the head stays unknown, so the merge base fails";
    // Empty texts alone could also follow a fetch that went wrong. The head still being absent
    // shows that none brought it in.
    EXPECT_NE(kiv::test::git_output(repo, {"cat-file", "-e", head + "^{commit}"}).status.code, 0);
}

TEST(OriginStill, AnswersByTheTrimmedUrlOrTheAbsenceOfARemote) {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "r");
    EXPECT_TRUE(origin_still(repo, std::nullopt)) << "no origin, and none expected";
    EXPECT_FALSE(origin_still(repo, std::string("x")));
    // Adding a remote only writes configuration, so no host is contacted.
    git(repo, {"remote", "add", "origin", "https://example.invalid/o/r.git"});
    EXPECT_TRUE(origin_still(repo, std::string("https://example.invalid/o/r.git")));
    // The comparison works both ways: once an origin exists, expecting none is a mismatch as well.
    EXPECT_FALSE(origin_still(repo, std::nullopt));
    EXPECT_FALSE(origin_still(repo, std::string("https://example.invalid/o/other.git")));
}

TEST(FetchDeadline, ANetworkFetchRunsInBatchModeAndIsKilledAtItsDeadline) {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "r");
    git(repo, {"remote", "add", "origin", "ssh://git@host.invalid/o/r.git"});
    // The script writes its arguments here before it sleeps, so they can be read even though it is
    // killed. Its `exec` puts the sleep in the script's own process and leaves no child behind.
    const fs::path seen = scratch.path() / "ssh-args";
    const fs::path ssh = scratch.path() / "slow-ssh";
    // Stands in for an ssh that would wait on a password prompt forever.
    kiv::test::write_script(ssh, "echo \"$@\" > '" + seen.string() + "'\nexec sleep 30\n");
    // Because the origin is an ssh URL, git runs this command in place of ssh. It has to be set
    // before the fetch starts.
    kiv::test::ScopedEnv env("GIT_SSH_COMMAND", ssh.string());
    const auto started = std::chrono::steady_clock::now();
    kiv::Status fetched =
        fetch_request_head(repo, RequestSource{std::nullopt, std::nullopt, std::nullopt, 9, true},
                           std::chrono::milliseconds(500));
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().message().find("no answer after 500 ms"), std::string::npos)
        << fetched.error().message();
    // The limit lies well above the deadline of half a second, to allow for a slow machine, and
    // below the 30 seconds the script sleeps, so waiting for the script to end would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    const std::string args = kiv::test::read_file(seen);
    // Batch mode makes ssh fail where it would ask for a password. That the script saw the option
    // also shows that it was added to the configured command without replacing it.
    EXPECT_NE(args.find("-o BatchMode=yes"), std::string::npos) << args;
    EXPECT_NE(args.find("git@host.invalid"), std::string::npos) << args;
}

} // namespace
