// The request source through its seam: a scripted code host in place of the request layer.
#include "review/load.h"
#include "review/view_state.h"

#include "support/git_repo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

using namespace kiv::review::diff_view;
using kiv::requests::gh::PrDetail;
using kiv::requests::gh::ReviewComment;
namespace fs = std::filesystem;

// One hunk with one removed and two added lines. The default detail below repeats these numbers
// (a.txt 2/1, one changed file, totals 2 and 1), so changing the text means changing the detail
// with it, or loads are refused as incomplete.
const std::string DIFF = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                         "@@ -1 +1,2 @@\n-a\n+b\n+c\n";

// Tests keep a shared pointer to this host and change its fields between loads; each answer is
// built from the fields as they stand at the call. Untouched, the detail, diff and refs agree with
// each other, so a load succeeds unless a test breaks one of them.
struct ScriptedHost : RequestHost {
    bool gitlab = false;
    std::optional<std::string> host_name = "github.com";
    std::optional<std::string> repo = "o/r";
    // The head the refs report on each attempt; past the end, the detail's own head.
    std::vector<std::string> moving_heads;
    std::vector<ReviewComment> comments;
    bool comments_fail = false;
    bool comments_throw = false;
    // While the count of detail calls is at or below this number, the GitLab diff answers
    // HostChanged. It has no effect unless `gitlab` is set too.
    int gitlab_changed = 0;
    PrDetail detail;
    // Doubles as the attempt number for the diff and the refs, so a test has to set it back to 0
    // before it counts a second load. It is mutable because the interface's methods are const.
    mutable std::atomic<int> detail_calls{0};

    ScriptedHost() {
        detail.title = "Add c";
        detail.body = "Why";
        detail.headRefOid = "h1";
        detail.baseRefOid = "b1";
        detail.files = {{"a.txt", 2, 1}};
        detail.additions = 2;
        detail.deletions = 1;
        detail.changedFiles = 1;
    }
    std::optional<std::string> host() const override { return host_name; }
    std::optional<std::string> repository() const override { return repo; }
    kiv::Result<std::string> project_path(const fs::path&) const override { return "o/r"; }
    kiv::Result<PrDetail> pr_detail(const fs::path&, std::uint64_t) const override {
        ++detail_calls;
        return detail;
    }
    kiv::Result<HostDiff> pr_diff(const fs::path&, std::uint64_t, const PrDetail&) const override {
        if (gitlab && detail_calls <= gitlab_changed)
            return HostDiff(HostChanged{});
        return HostDiff(DIFF);
    }
    kiv::Result<std::pair<std::string, std::string>> pr_refs(const fs::path&,
                                                             std::uint64_t) const override {
        // The detail call has already raised the count, so the first attempt reads index 0. With
        // heads {"x", "y"} the attempts see x, y and then the detail's own h1, and only the third
        // agrees with the detail.
        std::size_t attempt = static_cast<std::size_t>(detail_calls) - 1;
        std::string head =
            attempt < moving_heads.size() ? moving_heads[attempt] : detail.headRefOid;
        return std::pair(head, detail.baseRefOid);
    }
    kiv::Result<std::string> repo_name(const fs::path&) const override { return "o/r"; }
    kiv::Result<std::vector<ReviewComment>> review_comments(const fs::path&, const std::string&,
                                                            std::uint64_t) const override {
        // Checked before comments_fail, so a test may leave that flag set and still get the
        // exception.
        if (comments_throw)
            throw std::runtime_error("boom");
        if (comments_fail)
            return kiv::fail("HTTP 502");
        return comments;
    }
};

struct RequestLoad : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();

    kiv::Result<Loaded> run(std::uint64_t number = 7) {
        LoadContext context;
        // The lambda holds its own reference to the host, so the loader and the test look at the
        // same object.
        context.request_hosts = [h = host](const RequestSource&, const fs::path&) {
            return std::static_pointer_cast<const RequestHost>(h);
        };
        return load(repo,
                    RequestSource{"git@github.com:o/r.git", std::nullopt, std::nullopt, number,
                                  host->gitlab},
                    context);
    }
};

TEST_F(RequestLoad, LoadsDetailDiffAndCommentsUnderTheRequestKey) {
    auto loaded = run();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->files.size(), 1u);
    EXPECT_EQ(loaded->detail->title, "Add c");
    EXPECT_EQ(loaded->repo, std::optional<std::string>("o/r"));
    EXPECT_EQ(loaded->host, std::optional<std::string>("github.com"));
    // The revision is the base commit, and the store's file name is a digest over number, host,
    // repository and that base. The head h1 is not part of it, which lets marks outlive a push.
    EXPECT_EQ(loaded->revision, "b1");
    EXPECT_EQ(loaded->store->path.filename().string(),
              kiv::review::progress::digest("pr:7@github.com/o/r\nb1") + ".json");
}

TEST_F(RequestLoad, ARequestThatKeepsMovingIsFetchedAtMostThreeTimes) {
    host->moving_heads = {"x", "y"};
    ASSERT_TRUE(run());
    EXPECT_EQ(host->detail_calls, 3);
    host->detail_calls = 0;
    // Four heads that all differ from h1: the third attempt still disagrees, the load gives up,
    // and "w" is never asked for.
    host->moving_heads = {"x", "y", "z", "w"};
    auto moving = run();
    ASSERT_FALSE(moving);
    EXPECT_EQ(moving.error().message(), PR_KEEPS_CHANGING);
    EXPECT_EQ(host->detail_calls, 3);

    host->gitlab = true;
    host->detail_calls = 0;
    // The first two attempts answer HostChanged and a third would get the diff. The count of 2
    // shows that a merge request is given up one attempt earlier than a pull request.
    host->gitlab_changed = 2;
    auto merge = run();
    ASSERT_FALSE(merge);
    EXPECT_EQ(merge.error().message(), MR_KEEPS_CHANGING);
    EXPECT_EQ(host->detail_calls, 2);
}

TEST_F(RequestLoad, ADiffThatDisagreesWithTheDetailIsRefused) {
    struct Case {
        std::vector<kiv::requests::gh::PrFile> files;
        std::uint64_t changed, additions, deletions;
        bool ok;
    };
    // Every row is checked against the same diff, a.txt with 2 added and 1 removed. Rows with a
    // changed count of 0 switch the totals off, so only the listed file can refuse them; the last
    // two rows keep the file right and break one total each.
    const Case cases[] = {
        {{{"a.txt", 2, 1}}, 1, 2, 1, true},
        {{{"a.txt", 2, 1}}, 0, 99, 99, true}, // no count: totals are not checked
        {{{"a.txt", 1, 1}}, 0, 0, 0, false},  // the listed file's counts differ
        {{{"b.txt", 1, 0}}, 0, 0, 0, false},  // a listed file is missing
        {{{"a.txt", 2, 1}}, 2, 2, 1, false},  // another file count
        {{{"a.txt", 2, 1}}, 1, 3, 1, false},  // other totals
    };
    for (const Case& c : cases) {
        host->detail.files = c.files;
        host->detail.changedFiles = c.changed;
        host->detail.additions = c.additions;
        host->detail.deletions = c.deletions;
        auto loaded = run();
        EXPECT_EQ(loaded.has_value(), c.ok) << c.changed << " " << c.additions;
        if (!loaded) {
            EXPECT_EQ(loaded.error().message(), INCOMPLETE_DIFF);
        }
    }
}

TEST_F(RequestLoad, CommentsAreMarkedOutdatedAndTheirFailuresWin) {
    ReviewComment current{1, "a.txt", 1, 1, std::nullopt, "RIGHT"};
    // The third field is empty where `current` has 1, and that alone makes the comment outdated.
    ReviewComment moved{2, "a.txt", std::nullopt, 4, std::nullopt, "RIGHT"};
    ReviewComment old_version{3, "a.txt", 1, 1, std::nullopt, "RIGHT"};
    // These refs name head h0 while the request stands at h1, so the comment counts as outdated
    // although it still has its line. The copy below differs only in its id and in head h1, and
    // stays current.
    old_version.diff_refs = kiv::requests::glab::DiffRefs{"b1", "", "h0"};
    ReviewComment same_version = old_version;
    same_version.id = 4;
    same_version.diff_refs->head = "h1";
    host->comments = {current, moved, old_version, same_version};
    auto loaded = run();
    ASSERT_TRUE(loaded);
    std::vector<bool> outdated;
    for (const auto& c : loaded->comments)
        outdated.push_back(c.outdated);
    EXPECT_EQ(outdated, (std::vector<bool>{false, true, true, false}));

    // The detail and the diff still load, yet the whole load fails instead of showing a review
    // without its comments. The host's own text is kept as the next link of the error chain.
    host->comments_fail = true;
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Could not load the review's comments");
    EXPECT_EQ(failed.error().chain()[1], "HTTP 502");

    // An exception from the host comes back as an ordinary error result and does not leave load().
    host->comments_throw = true;
    auto panicked = run();
    ASSERT_FALSE(panicked);
    EXPECT_EQ(panicked.error().message(), "code host call panicked");
}

TEST_F(RequestLoad, MarksSurviveAForcePushThatKeepsTheBaseAndTheHunks) {
    DiffViewState view(
        repo, RequestSource{"git@github.com:o/r.git", std::nullopt, std::nullopt, 7, false}, true,
        "split");
    LoadContext context;
    context.request_hosts = [h = host](const RequestSource&, const fs::path&) {
        return std::static_pointer_cast<const RequestHost>(h);
    };
    // An ASSERT inside a lambda returns from the lambda only, so the test goes on after a failed
    // reload. begin_refresh comes first because the generation handed to complete_refresh must be
    // that of the refresh just begun.
    auto reload = [&] {
        ASSERT_TRUE(view.begin_refresh());
        view.complete_refresh(run_refresh(repo, view.source(), context, view.loaded()),
                              view.generation());
        ASSERT_FALSE(view.error()) << *view.error();
    };
    reload();
    EXPECT_EQ(view.title(), "#7 Add c");
    EXPECT_EQ(view.request()->host, std::optional<std::string>("github.com"));
    view.toggle_file_reviewed("a.txt");
    ASSERT_EQ(view.row_model().reviewed_files().size(), 1u);
    // A rebase pushed a new head onto the same base with the same change.
    host->detail.headRefOid = "h2";
    // The new view has no marks of its own, so what it shows after the reload was read from the
    // store. The base is still b1, so it opens the same progress file, and the unchanged diff
    // gives the same keys. `reload` captures `view` by reference and so works on the replacement.
    DiffViewState later(repo, view.source(), true, "split");
    view = std::move(later);
    reload();
    EXPECT_EQ(view.row_model().reviewed_files(), std::set<std::string>{"a.txt"});
    EXPECT_EQ(view.row_model().progress().hunks.size(), 1u);
}

TEST_F(RequestLoad, WithoutARequestLayerTheLoadSaysSo) {
    // An empty context has no request_hosts function, so there is nobody to ask for the request.
    auto loaded = load(repo, RequestSource{}, LoadContext{});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), NO_REQUEST_LAYER);
}

} // namespace
