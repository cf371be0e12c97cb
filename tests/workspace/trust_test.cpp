/*
 * Checks how a window decides whether git may run in a repository without asking, and the prompt
 * that asks. A scope starts from saved parts or from the opened folder, reconcile_trust then
 * compares it with the repository's top level, and covers answers for a single path. A mismatch
 * turns the scope into one that requires asking, and trusted_by_user builds the scope for a root
 * the user accepted. The scope and label tests work on plain values; the prompt test opens a
 * window in a test app and drives it by keys.
 */
#include "workspace/services/trust.h"

#include "config/keymap.h"
#include "support/git_repo.h"
#include "workspace/services/normalize.h"

#include "gui/test_app.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv::workspace;
namespace fs = std::filesystem;

// One create_directories call makes all three levels. repo is normalised first and the others
// derive from it, because the tests compare roots for equality.
struct Dirs {
    kiv::test::Scratch scratch;
    fs::path repo, inner, nested;
    Dirs() {
        repo = normalize(scratch.path() / "repo");
        inner = repo / "inner";
        nested = inner / "nested";
        fs::create_directories(nested);
    }
};

TEST(GitTrustScope, CoversOnlyItsRootAndNothingWhileRequired) {
    Dirs d;
    // The fields are root, required and exact, in that order. The two scopes differ only in exact,
    // and the paths tried on both give the same answers.
    GitTrustScope folder{d.inner, false, false};
    GitTrustScope pinned{d.inner, false, true};
    struct Case {
        const GitTrustScope* scope;
        fs::path path;
        bool covered;
    } cases[] = {
        {&folder, d.inner, true},
        {&folder, d.inner / "", true},                   // trailing separator
        {&folder, d.inner / "." / ".." / "inner", true}, // normalised
        {&folder, d.repo, false},                        // an enclosing repository: ask first
        {&folder, d.nested, false},                      // a repository below: its own config
        {&pinned, d.inner, true},
        {&pinned, d.repo, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(covers(*c.scope, c.path), c.covered) << c.path << " exact " << c.scope->exact;
    // required wins even when the path is the root itself.
    EXPECT_FALSE(covers(GitTrustScope{d.inner, true, false}, d.inner));
    EXPECT_FALSE(covers(GitTrustScope{}, d.inner));
}

TEST(GitTrustScope, FromPartsAndNewWindows) {
    Dirs d;
    // Once trust is required, the saved root and its exact flag are both dropped.
    auto required = scope_from_parts(d.repo, true, d.inner, true);
    EXPECT_TRUE(required.required);
    EXPECT_FALSE(required.root);
    EXPECT_FALSE(required.exact);
    // A saved root takes precedence over the project folder: inner is kept, not repo.
    auto saved = scope_from_parts(d.repo, false, d.inner, false);
    EXPECT_EQ(saved.root, d.inner);
    EXPECT_FALSE(saved.exact);
    auto project = scope_from_parts(d.repo, false, std::nullopt, true);
    EXPECT_EQ(project.root, d.repo);
    EXPECT_FALSE(project.exact) << "without a saved root the project root is never exact";
    EXPECT_EQ(scope_for_new_window(d.repo).root, d.repo);
    EXPECT_FALSE(scope_for_new_window(std::nullopt).root);
}

TEST(GitTrustScope, OpeningFilesNeverGrantsTrust) {
    Dirs d;
    GitTrustScope untrusted{std::nullopt, true, false};
    auto after = scope_after_opening_files(untrusted);
    EXPECT_TRUE(after.required);
    EXPECT_FALSE(covers(after, d.inner));
}

TEST(GitTrustScope, ReconcilePinsTheFolderRepositoryAndAsksForAnyOther) {
    Dirs d;
    GitTrustScope folder = scope_for_new_window(d.repo);
    // The top level equals the opened folder, so the root stays and exact becomes true.
    auto pinned = reconcile_trust(folder, d.repo);
    EXPECT_EQ(pinned.root, d.repo);
    EXPECT_TRUE(pinned.exact);
    EXPECT_FALSE(pinned.required);

    // A top level above the opened folder is not trusted silently.
    auto above = reconcile_trust(scope_for_new_window(d.inner), d.repo);
    // The opened folder is inner but the top level is repo, so the root is cleared and the user
    // has to be asked.
    EXPECT_TRUE(above.required);
    EXPECT_FALSE(above.root);

    // A pinned window whose folder became a repository of its own asks again.
    auto moved = reconcile_trust(pinned, d.nested);
    EXPECT_TRUE(moved.required);

    // Outside a repository, or already required: unchanged.
    EXPECT_EQ(reconcile_trust(folder, std::nullopt).root, d.repo);
    // A required scope stays required whatever top level is found; reconciling does not lift it.
    EXPECT_TRUE(reconcile_trust(above, d.repo).required);

    auto user = trusted_by_user(d.inner);
    EXPECT_TRUE(covers(user, d.inner));
    EXPECT_TRUE(user.exact);
}

TEST(GitTrustScope, PromptLabels) {
    // The flag picks the wording: true gives "pull requests" and false gives "merge requests".
    EXPECT_EQ(trust_label(PendingGitAction::OpenRequest, true), "Trust and open pull requests");
    EXPECT_EQ(trust_label(PendingGitAction::ToggleReviewPanel, false),
              "Trust and open merge requests");
    EXPECT_EQ(trust_label(PendingGitAction::ClearBaseline, true),
              "Trust and clear review baseline");
}

// Gives the prompt a root view that fills the window, so that it can be laid out, measured and
// sent keys.
struct PromptHost {
    gui::Entity<Picker> picker;
    gui::ElementPtr render(gui::Window&, gui::Context<PromptHost>&) {
        gui::Div root;
        root.size_full().child(gui::view(picker));
        return root;
    }
};

TEST(TrustPrompt, ConfirmingHandsBackTheRootAndEscapeDropsIt) {
    Dirs d;
    for (bool confirm : {true, false}) {
        gui::TestApp t;
        kiv::keymap::install(kiv::keymap::UserKeys{}, t.app());
        std::vector<fs::path> trusted;
        // Assigned while the window is being built and kept out here, so the test can read the
        // picker afterwards.
        gui::Entity<Picker> picker;
        auto w = t.open_window<PromptHost>({800, 600}, [&](gui::Window& win, gui::App& a) {
            picker = trust_prompt(
                a, win, d.repo, PendingGitAction::Pull, true,
                [&](const fs::path& root, gui::Window&, gui::App&) { trusted.push_back(root); });
            return a.make<PromptHost>(
                [&](gui::Context<PromptHost>&) { return PromptHost{picker}; });
        });
        // Keystrokes go to the focused element, so the picker takes focus first; the run that
        // follows lets pending work settle before anything is measured.
        picker.read(t.app()).focus_handle(t.app()).focus(t.window(w));
        t.run_until_parked();
        // Trusting is the single row, 36 px high. There is no row for refusing, which is done with
        // Escape.
        EXPECT_EQ(picker.read(t.app()).max_visible_rows(), 1u);
        auto list = t.bounds_of(w, {"picker-items"});
        ASSERT_TRUE(list);
        EXPECT_EQ(list->size.height, 36.0f);
        EXPECT_FALSE(t.find_text(w, "Trust and pull").empty());
        EXPECT_EQ(picker.read(t.app()).title(), std::optional<std::string>(TRUST_PROMPT_MESSAGE));
        t.keystrokes(w, confirm ? "enter" : "escape");
        t.run_until_parked();
        // Enter must run the callback exactly once with the root given to the prompt; Escape must
        // not run it at all.
        if (confirm) {
            ASSERT_EQ(trusted.size(), 1u);
            EXPECT_EQ(trusted[0], d.repo);
        } else {
            EXPECT_TRUE(trusted.empty());
        }
    }
}

} // namespace
