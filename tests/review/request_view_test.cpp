// A request review on the test platform: a scripted host loads it, a stub gh takes the review.
// The description, the checks and a host thread are drawn; a submission with a draft reaches the
// stub with the expected arguments, and a failed one keeps what was not sent. Each comment and
// draft of a thread pans its wide diagram on its own.
#include "config/keymap.h"
#include "review/diff_view.h"

#include "requests/stub_tool.h"
#include "support/git_repo.h"
#include "support/layout_sanity.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace kiv::review::diff_view;
using kiv::requests::gh::PrDetail;
using kiv::requests::gh::ReviewComment;
using kiv::test::StubTool;
namespace fs = std::filesystem;

const std::string DIFF = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
                         "@@ -1,2 +1,2 @@\n a\n-b\n+B\n";

// A request whose parts agree, so the view loads it at the first attempt. Tests edit `detail` and
// `comments` through the shared pointer, and the view sees the edit after its next refresh.
struct Host : RequestHost {
    PrDetail detail;
    std::vector<ReviewComment> comments;
    Host() {
        detail.title = "Shout b";
        detail.body = "Why it shouts";
        detail.author.login = "ann";
        detail.headRefName = "shout";
        detail.baseRefName = "main";
        // The submission test looks for these forty letters in what the stub receives, to show
        // that the review is tied to the head commit that was loaded.
        detail.headRefOid = std::string(40, 'a');
        detail.baseRefOid = std::string(40, 'b');
        detail.url = "https://example.com/o/r/pull/7";
        detail.files = {{"a.txt", 1, 1}};
        detail.additions = 1;
        detail.deletions = 1;
        detail.changedFiles = 1;
        detail.reviewDecision = "REVIEW_REQUIRED";
        // Only the failing check gets a link, and the chip test clicks that one. The passing check
        // is shown merely as part of a count.
        kiv::requests::gh::StatusCheck pass, fail;
        pass.name = "build";
        pass.conclusion = "SUCCESS";
        fail.name = "lint";
        fail.conclusion = "FAILURE";
        fail.detailsUrl = "https://example.com/checks/1";
        detail.statusCheckRollup = {pass, fail};
        ReviewComment c;
        c.id = 41;
        c.path = "a.txt";
        c.line = 2;
        c.side = "RIGHT";
        c.body = "Shouting on purpose?";
        c.user.login = "bob";
        c.created_at = "2020-01-02T03:04:05Z";
        comments = {c};
    }
    std::optional<std::string> host() const override { return "github.com"; }
    std::optional<std::string> repository() const override { return "o/r"; }
    kiv::Result<std::string> project_path(const fs::path&) const override { return "o/r"; }
    kiv::Result<PrDetail> pr_detail(const fs::path&, std::uint64_t) const override {
        return detail;
    }
    kiv::Result<HostDiff> pr_diff(const fs::path&, std::uint64_t, const PrDetail&) const override {
        return HostDiff(DIFF);
    }
    kiv::Result<std::pair<std::string, std::string>> pr_refs(const fs::path&,
                                                             std::uint64_t) const override {
        // The same heads as in the detail, so the loader never sees the request move.
        return std::pair(detail.headRefOid, detail.baseRefOid);
    }
    kiv::Result<std::string> repo_name(const fs::path&) const override { return "o/r"; }
    kiv::Result<std::vector<ReviewComment>> review_comments(const fs::path&, const std::string&,
                                                            std::uint64_t) const override {
        return comments;
    }
};

// Members are built in the order they stand: the repository and the stub tool take their place
// from `scratch`, which therefore comes first. The constructor opens the view and waits for the
// first load, so each test starts with a drawn request.
struct RequestView : ::testing::Test {
    kiv::test::Scratch scratch;
    fs::path repo = kiv::test::init_repo(scratch.path() / "repo");
    StubTool gh{scratch.path(), "gh"};
    gui::TestApp t;
    gui::WindowRef<DiffView> w;
    // The review's own id, above the ids of everything it draws.
    gui::ElementId review_id() { return gui::ElementId("review", w.root(t.app())->id().key()); }
    // Notices the view emits as events while it is open. Tests look at the last one, since earlier
    // steps may have added their own.
    std::vector<Notice> notices;
    // Notices handed to the orphan callback instead, for an outcome that arrives once the view can
    // no longer show it.
    std::vector<Notice> orphaned;
    gui::Subscription subscription;
    // Has no state: subscribing needs an entity's context, and this type exists to provide one.
    struct Listener {};
    std::optional<gui::Entity<Listener>> listener;
    std::shared_ptr<Host> host = std::make_shared<Host>();

    RequestView() {
        (void)kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        w = t.open_window<DiffView>({1100, 800}, [&](gui::Window& win, gui::App& app) {
            LoadContext context;
            // Loading goes through the scripted host and submitting through the stub tool set
            // below. The stub's recorded calls are therefore submissions only, which lets tests
            // compare their number exactly.
            context.request_hosts = [host = host](const RequestSource&, const fs::path&) {
                return std::shared_ptr<const RequestHost>(host);
            };
            auto v = app.make<DiffView>([&](gui::Context<DiffView>& cx) {
                DiffView view = DiffView::with_trust(
                    repo, RequestSource{std::nullopt, std::nullopt, std::nullopt, 7, false}, true,
                    cx, std::move(context));
                view.set_forge_tools([tool = gh.tool()](gui::App&) {
                    kiv::requests::forge::Clis clis;
                    clis.gh = tool;
                    return clis;
                });
                view.set_orphan_notice([this](gui::App&, Notice n) { orphaned.push_back(n); });
                return view;
            });
            // Without focus on the view, the keystrokes sent by the tests would not reach its key
            // bindings.
            v.read(app).focus_handle().focus(win);
            return v;
        });
        listener = t.app().update([&](gui::App& app) {
            return app.make<Listener>([&](gui::Context<Listener>& cx) {
                subscription = cx.template subscribe<DiffViewEvent>(
                    *w.root(app), [this](Listener&, const gui::Entity<DiffView>&,
                                         const DiffViewEvent& e, gui::Context<Listener>&) {
                        // The view sends other kinds of event through the same type; these are
                        // passed over.
                        if (const auto* n = std::get_if<Notice>(&e))
                            notices.push_back(*n);
                    });
                return Listener{};
            });
        });
        // A failed wait ends settle() but not the constructor, so a test that depends on the load
        // checks the view's error itself.
        settle();
    }
    const DiffView& view() { return w.root(t.app())->read(t.app()); }
    // Waits until neither a load nor a submission is running, for at most 20 seconds, then lets
    // the remaining work finish so that searches for text see the final frame. Call it after
    // anything that starts a refresh or a submission.
    void settle() {
        ASSERT_TRUE(t.run_until(
            [&] {
                // After a failed load there may be nothing loaded, so enrichment is awaited only
                // when there is. Otherwise an error would show up as a timeout.
                return !view().loading() && !view().state().comments().submitting() &&
                       (!view().loaded() || view().loaded()->enriched);
            },
            std::chrono::seconds(20)));
        t.run_until_parked();
    }
    bool shows(std::string_view text) { return !t.find_text(w, text).empty(); }
    // Runs `f` inside one update of the view and then lets all queued work finish. Tests that need
    // two steps without a frame between them must put both in one call or use the window's update
    // directly.
    template <class F> void act(F&& f) {
        (void)w.update(t.app(), [&](DiffView& v, gui::Window& win, gui::Context<DiffView>& cx) {
            f(v, win, cx);
        });
        t.run_until_parked();
    }
    // Opens the composer on the "+B" row, the first whose right line is 2. The row has to be
    // active before add_comment, which takes its place from the active row.
    void compose_on_the_changed_line() {
        act([](DiffView& v, gui::Window& win, gui::Context<DiffView>& cx) {
            for (std::size_t i = 0; i < v.rows().size(); ++i)
                if (const auto* line = v.rows()[i].as<Row::Line>(); line && line->right == 2u) {
                    v.state().row_model().set_active(i);
                    break;
                }
            v.add_comment(win, cx);
        });
    }
    // A draft on the changed line, each of `lines` typed and ended with Enter but the last.
    void draft_on_the_changed_line(const std::vector<std::string>& lines = {"Keep it quiet"}) {
        compose_on_the_changed_line();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                t.keystrokes(w, "enter");
            // Enter goes between lines only, so the draft's body has no line feed at its end:
            // {"a", "b"} becomes "a\nb".
            t.type(w, lines[i]);
        }
        // In the composer this key saves the comment as a pending draft; nothing is sent to the
        // host yet.
        t.keystrokes(w, "ctrl-enter");
        t.run_until_parked();
    }
};

TEST_F(RequestView, ShowsTheDescriptionChecksAndThreads) {
    ASSERT_FALSE(view().error()) << *view().error();
    EXPECT_TRUE(shows("#7 Shout b"));
    // The host's REVIEW_REQUIRED is shown in words. Of the checks, those that passed are summed up
    // as a number while a failed one is named, so that it can be clicked.
    EXPECT_TRUE(shows("Review required"));
    EXPECT_TRUE(shows("ann \u00b7 shout \u2192 main"));
    EXPECT_TRUE(shows("Why it shouts"));
    EXPECT_TRUE(shows("1 passed"));
    EXPECT_TRUE(shows("lint failed"));
    EXPECT_TRUE(shows("Shouting on purpose?"));
    EXPECT_TRUE(shows("bob"));
    EXPECT_FALSE(t.bounds_of(w, {review_id(), "unstaged-tab"}).has_value()) << "no staging strip";
    // A failed check with a link opens it; the request page opens with "o".
    auto chip = t.find_text(w, "lint failed");
    // Press and release are sent at the same point, because a click needs both on the chip. The
    // list compared at the end also fixes the order: the check's page first, then the request's.
    t.mouse_down(w, chip[0].bounds.center());
    t.mouse_up(w, chip[0].bounds.center());
    t.run_until_parked();
    t.keystrokes(w, "o");
    t.run_until_parked();
    EXPECT_EQ(t.opened_urls(), (std::vector<std::string>{"https://example.com/checks/1",
                                                         "https://example.com/o/r/pull/7"}));
}

TEST_F(RequestView, HostMarkdownIsRenderedWithoutLoadingOrOpeningAnything) {
    // The host is read only during a load, so both texts are changed before the refresh and looked
    // at after settle().
    host->detail.body = "## Why\n\n- it shouts\n";
    host->comments[0].body =
        "See [the guide](https://example.com/guide) or [that file](file:///etc/passwd)."
        "\n\n![screen capture](https://example.com/shot.png)\n";
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.refresh(cx); });
    settle();
    // The description: a heading above a list, not the Markdown source.
    EXPECT_FALSE(shows("## Why"));
    auto heading = t.find_text(w, "Why");
    auto item = t.find_text(w, "it shouts");
    ASSERT_FALSE(heading.empty());
    ASSERT_FALSE(item.empty());
    // The heading is taller than the list item and stands above it, which shows that the Markdown
    // was laid out and not just stripped of its signs.
    EXPECT_GT(heading[0].bounds.size.height, item[0].bounds.size.height);
    EXPECT_LT(heading[0].bounds.origin.y, item[0].bounds.origin.y);
    // The comment: links drawn as text, the image as its label; no image is fetched or drawn.
    EXPECT_FALSE(shows("[the guide]"));
    EXPECT_TRUE(shows("screen capture"));
    EXPECT_TRUE(t.scene(w).all<gui::ImagePrim>().empty());
    // Only the web link opens, and only on click.
    EXPECT_TRUE(t.opened_urls().empty());
    // The file link is clicked first and must leave the list of opened addresses empty. The web
    // link is then clicked in the same way, which shows that the click itself works and the scheme
    // makes the difference.
    auto file_link = t.find_text(w, "that file");
    ASSERT_FALSE(file_link.empty());
    t.click(w, file_link[0].bounds.center());
    t.run_until_parked();
    EXPECT_TRUE(t.opened_urls().empty());
    auto web_link = t.find_text(w, "the guide");
    ASSERT_FALSE(web_link.empty());
    t.click(w, web_link[0].bounds.center());
    t.run_until_parked();
    EXPECT_EQ(t.opened_urls(), (std::vector<std::string>{"https://example.com/guide"}));
}

TEST_F(RequestView, ASubmissionWithADraftReachesTheHost) {
    draft_on_the_changed_line();
    ASSERT_EQ(view().drafts().size(), 1u);
    EXPECT_EQ(notices.back().message, "Comment saved as pending; submit your review to publish");
    // Opens the review panel with the input in its text field, so the words typed next become the
    // body of the review.
    t.keystrokes(w, "ctrl-shift-enter");
    t.run_until_parked();
    ASSERT_TRUE(view().state().comments().review_open());
    EXPECT_TRUE(shows("1 pending comment"));
    t.type(w, "Looks fine");
    t.run_until_parked();
    // The answer has to be in place before the click, since the click starts the tool.
    gh.answer("{}");
    auto approve = t.find_text(w, "Approve");
    ASSERT_FALSE(approve.empty());
    t.mouse_down(w, approve[0].bounds.center());
    t.mouse_up(w, approve[0].bounds.center());
    t.run_until_parked();
    settle();
    auto calls = gh.calls();
    // The verdict, the body and the draft travel in a single call. Sent separately, a failure
    // halfway could publish only a part of the review.
    ASSERT_EQ(calls.size(), 1u);
    const auto& args = calls[0].args;
    // The arguments are searched for and not compared as a list, so their order and any further
    // options are left open.
    EXPECT_NE(std::find(args.begin(), args.end(), "repos/o/r/pulls/7/reviews"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "POST"), args.end());
    EXPECT_NE(calls[0].input.find("\"event\":\"APPROVE\""), std::string::npos) << calls[0].input;
    EXPECT_NE(calls[0].input.find("\"body\":\"Looks fine\""), std::string::npos) << calls[0].input;
    EXPECT_NE(calls[0].input.find("Keep it quiet"), std::string::npos) << calls[0].input;
    EXPECT_NE(calls[0].input.find(std::string(40, 'a')), std::string::npos) << calls[0].input;
    // Only a submission that succeeded clears the drafts and closes the panel; the failing one
    // below keeps its draft.
    EXPECT_TRUE(view().drafts().empty());
    EXPECT_FALSE(view().state().comments().review_open());
    EXPECT_EQ(notices.back().message, "Review submitted (approve)");
}

TEST_F(RequestView, AFailedSubmissionKeepsTheDraftsAndTellsWhy) {
    draft_on_the_changed_line();
    // The tool ends with status 1 and this text, and the notice has to carry the text on to the
    // user.
    gh.answer("", 1, "HTTP 422: Unprocessable");
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        // Both calls are made in one update, so the first cannot have finished when the second
        // arrives. The second is dropped while a submission is running, and the stub records one
        // call.
        v.submit_review("REQUEST_CHANGES", cx);
        v.submit_review("REQUEST_CHANGES", cx); // a second press while the first runs
    });
    settle();
    EXPECT_EQ(gh.calls().size(), 1u);
    EXPECT_EQ(view().drafts().size(), 1u);
    EXPECT_TRUE(notices.back().error);
    EXPECT_NE(notices.back().message.find("HTTP 422"), std::string::npos) << notices.back().message;
}

TEST_F(RequestView, AnOutcomeAfterTheTabClosedReachesTheWorkspace) {
    // Keeps the tool from answering at once, so that the window can be closed in the middle of the
    // submission.
    gh.hang(1);
    (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
        v.submit_review("APPROVE", cx);
    });
    // If the submission had already ended here, its notice would have gone to the open view and
    // the rest of the test would wait in vain.
    ASSERT_TRUE(view().state().comments().submitting());
    // Closed before the host answers.
    t.app().update([&](gui::App& app) { app.window(w.id())->close(); });
    // settle() cannot be used here because it reads the view through the closed window. The wait
    // is for the orphan callback, and only the presence of a message is checked, not which outcome
    // it tells.
    ASSERT_TRUE(t.run_until([&] { return !orphaned.empty(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(orphaned[0].message.empty());
}

} // namespace

namespace {

// The composer's requests die with it: a cancel that arrives in the frame its comment ended
// (saved, or discarded by a source switch) leaves the review panel open, and the editor goes.
TEST_F(RequestView, ACancelInTheFrameACommentEndsLeavesTheReviewPanelOpen) {
    using kiv::editor::Editor;
    // Runs `f` on the composer's editor, inside the view's update: no frame in between.
    auto in_composer = [this](auto f) {
        (void)w.update(t.app(), [&](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
            v.composer()->update(cx.app(), [&](Editor& e, gui::Context<Editor>& ec) { f(e, ec); });
        });
    };
    // The new source names the same request 7, yet setting it still discards the comment being
    // written. Like `in_composer` it skips `act`, which would let queued work run in between.
    auto switch_source = [this] {
        (void)w.update(t.app(), [](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) {
            v.set_source(RequestSource{std::nullopt, std::nullopt, std::nullopt, 7, false}, cx);
        });
    };
    // `drafts` is how many drafts remain: 1 where the comment was saved before the cancel, 0 where
    // it was discarded.
    struct Case {
        const char* name;
        std::function<void()> end_in_one_frame;
        std::size_t drafts;
    };
    const std::vector<Case> cases = {
        {"the editor asks to save, then to cancel",
         [&] {
             in_composer([](Editor& e, gui::Context<Editor>& ec) {
                 e.newline_below(ec); // the composer's submit
                 e.cancel(ec);
             });
         },
         1},
        {"the editor asks to cancel, then the source switches",
         [&] {
             // The cancel is only requested here. The switch takes the composer away before that
             // request is handled, so it arrives for a comment that no longer exists.
             in_composer([](Editor& e, gui::Context<Editor>& ec) { e.cancel(ec); });
             switch_source();
         },
         0},
        {"saved and cancelled by keys", [&] { t.keystrokes(w, "ctrl-enter escape"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings every case to the same start, with the panel open and no drafts. Index 0 is
        // removed repeatedly because each removal moves the others down.
        act([](DiffView& v, gui::Window& win, gui::Context<DiffView>& cx) {
            if (!v.state().comments().review_open())
                v.toggle_review_panel(win, cx);
            while (!v.drafts().empty())
                v.remove_draft(0, cx);
        });
        // Emptying the drafts or the source switch of the case before may have left work running;
        // composing needs the rows of a finished load.
        settle();
        ASSERT_TRUE(view().state().comments().review_open());
        compose_on_the_changed_line();
        ASSERT_TRUE(view().composer());
        // A weak handle, so that the test does not keep the editor alive itself. Once the comment
        // has ended, lock() must find nothing.
        gui::WeakEntity<kiv::editor::Editor> composer = view().composer()->weak();
        t.type(w, "Keep it quiet");
        c.end_in_one_frame();
        t.run_until_parked();
        settle();
        EXPECT_EQ(view().drafts().size(), c.drafts);
        // Escape with no composer open would close the panel. A cancel that outlived its comment
        // would be taken that way, and this check would fail.
        EXPECT_TRUE(view().state().comments().review_open());
        EXPECT_FALSE(view().state().composing());
        EXPECT_FALSE(view().composer());
        EXPECT_FALSE(composer.lock()) << "the ended comment's editor is released";
    }
}

TEST_F(RequestView, ACommentOnAHostThreadIsAReply) {
    act([](DiffView& v, gui::Window& win, gui::Context<DiffView>& cx) {
        for (std::size_t i = 0; i < v.rows().size(); ++i)
            if (v.rows()[i].as<Row::Thread>()) {
                // With a thread as the active row, add_comment writes a reply to it and not a new
                // comment on the line.
                v.state().row_model().set_active(i);
                break;
            }
        v.add_comment(win, cx);
    });
    ASSERT_TRUE(view().state().composing());
    EXPECT_EQ(view().state().composing()->reply_to, std::optional<std::uint64_t>(41));
    EXPECT_TRUE(shows("Reply\u2026"));
    t.type(w, "Yes, on purpose");
    t.keystrokes(w, "ctrl-enter");
    t.run_until_parked();
    ASSERT_EQ(view().drafts().size(), 1u);
    EXPECT_EQ(view().drafts()[0].reply_to, std::optional<std::uint64_t>(41));
    // The reply takes its side and line from the thread, here RIGHT and 2, so that it can be drawn
    // in the same place before it is sent.
    EXPECT_EQ(view().drafts()[0].side, "RIGHT");
    EXPECT_EQ(view().drafts()[0].line, 2u);
}

} // namespace

namespace {

// In a narrow pane the request's buttons leave the title its text, moving below it.
TEST_F(RequestView, ANarrowPaneKeepsTheTitle) {
    // The window opened 1100 wide. At 440 the title and the buttons no longer fit side by side, so
    // the header has to wrap.
    t.resize(w, {440, 800});
    t.run_until_parked();
    EXPECT_TRUE(shows("#7 Shout b"));
    EXPECT_TRUE(shows("Submit review"));
    EXPECT_TRUE(kiv::test::layout_is_sane(t, w));
}

} // namespace

namespace {

// A diagram too wide for a comment card: twenty nodes in a row, the first labelled
// "<name> node 0".
std::vector<std::string> wide_diagram(const std::string& name) {
    // Grows into one line, "N0[Alpha node 0] --> N1[Alpha node 1] --> ..." for the name Alpha.
    // Each step ends in an arrow, so the closing "End" gives the last one a target.
    std::string chain;
    for (int i = 0; i < 20; ++i)
        chain += "N" + std::to_string(i) + "[" + name + " node " + std::to_string(i) + "] --> ";
    // Returned line by line because a draft is typed that way, with Enter between the lines;
    // joined() turns the same lines into a host comment's body.
    return {"```mermaid", "graph LR", chain + "End", "```"};
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// The comments and drafts of one thread each keep their own sideways offset: a wide diagram on
// the same line of each pans alone.
TEST_F(RequestView, CardsOfOneThreadPanTheirDiagramsApart) {
    const std::vector<std::string> cards = {"Alpha", "Beta", "Drafted"};
    // A copy of the first comment with another id stays on the same path and line, so both belong
    // to one thread, and the draft on that line joins them.
    ReviewComment second = host->comments[0];
    second.id = 42;
    host->comments[0].body = joined(wide_diagram(cards[0]));
    second.body = joined(wide_diagram(cards[1]));
    host->comments.push_back(second);
    act([](DiffView& v, gui::Window&, gui::Context<DiffView>& cx) { v.refresh(cx); });
    settle();
    draft_on_the_changed_line(wide_diagram(cards[2]));
    ASSERT_EQ(view().drafts().size(), 1u);
    // Checks that the editor kept the typed lines exactly. An added indent or bracket could spoil
    // the fence or the graph, and the third card would then have no diagram to pan. The line feed
    // makes up for the one joined() puts after the last line.
    ASSERT_EQ(view().drafts()[0].body + "\n", joined(wide_diagram(cards[2])));
    t.run_until_parked();
    auto first_label = [&](const std::string& name) {
        // "node 0" is found in no other label of the card, as the tenth one reads "node 10". A
        // missing label is reported and gives an empty rectangle, so the test goes on instead of
        // reading past an empty list.
        auto hits = t.find_text(w, name + " node 0");
        EXPECT_EQ(hits.size(), 1u) << name;
        return hits.empty() ? gui::Rect{} : hits[0].bounds;
    };
    auto lefts = [&] {
        std::vector<float> out;
        for (const std::string& name : cards)
            out.push_back(first_label(name).left());
        return out;
    };
    const std::vector<float> start = lefts();
    for (std::size_t scrolled = 0; scrolled < cards.size(); ++scrolled) {
        SCOPED_TRACE(cards[scrolled]);
        // Over where the label starts unscrolled: still over its card once scrolled.
        const gui::Rect label = first_label(cards[scrolled]);
        // Three steps of 100 ask for 300 pixels in all, while the check below wants more than 100,
        // leaving room for a diagram that reaches its end sooner. The pointer stays where the
        // label was at first, although the label itself moves away.
        auto wheel = [&](float dx) {
            for (int i = 0; i < 3; ++i) {
                t.scroll(w, {label.left() + 5, label.center().y}, gui::PixelDelta{dx, 0});
                t.run_until_parked();
            }
        };
        wheel(-100);
        const std::vector<float> after = lefts();
        // Only the card under the pointer may have moved. An offset shared by the thread, or by
        // the diagram's line number, would move the others as well.
        for (std::size_t c = 0; c < cards.size(); ++c) {
            if (c == scrolled)
                EXPECT_LT(after[c], start[c] - 100) << cards[c] << " moved";
            else
                EXPECT_EQ(after[c], start[c]) << cards[c] << " stayed";
        }
        // Back to the start, so the next case starts from every card unscrolled.
        wheel(100);
        // Compared exactly, and fatal on a difference: an offset left over from this card would
        // make the next round's comparison with `start` meaningless.
        ASSERT_EQ(lefts(), start);
    }
}

} // namespace
