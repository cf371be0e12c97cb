// The update record on the test platform with a stand-in channel: when checks start, what each
// outcome shows, the button's action in every state, and the hand-over to the install step.
#include "update/staged.h"
#include "update/updater.h"

#include "config/actions.h"
#include "gui/test_app.h"
#include "support/outside_messages.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace kiv::updater;
using Kind = UpdateState::Kind;
using release::Release;
using release::Version;

// The script and the counters behind the hooks. A test queues answers in the order its checks will
// take them, then reads how often each hook ran. The hooks hold it through a shared_ptr, so a test
// can still add answers or switch the failure on after the updater has started.
struct Channel {
    std::vector<kiv::Result<std::optional<Release>>> answers;
    // Counts the checks and is also the index of the next answer. It grows even when no answer is
    // left, so an answer pushed late is used only if each earlier check had one of its own.
    std::size_t asked = 0;
    std::size_t prepared = 0;
    std::size_t installs = 0;
    // Read at each prepare call, so a test can let one download succeed and make the next one
    // fail.
    bool prepare_fails = false;
};

// Dereferences the parse result unchecked, so the text must be a valid version such as "0.13". The
// other fields are filler, as the prepare hook here reads only the version.
Release release_of(const char* version) {
    return Release{*Version::parse(version), "https://x/a.tar.gz", std::string(64, 'a'), 1,
                   "notes"};
}

// Nothing runs until a test calls start(), so the answer for the launch check, and prepare_fails
// where that check should hit it, must be set before.
struct UpdaterTest : ::testing::Test {
    gui::TestApp t;
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    std::vector<std::string> opened_about;

    // Installs the hooks, starts the updater and runs the app until it is idle. When it returns,
    // the launch check and a download that follows from it have settled, and the test can read the
    // final state at once.
    void start(kiv::Result<Installation> installation) {
        Hooks h;
        h.open_about = [this](gui::App&) { opened_about.push_back("about"); };
        auto c = channel;
        // Installs nothing: it counts the call and moves the global to Installing, the state in
        // which another press must have no effect.
        h.install = [c](gui::App& app) {
            ++c->installs;
            app.modify_global<Updater>([](Updater& u, gui::App&) {
                u.state = {Kind::Installing, {}};
            });
        };
        h.fetch_latest = [c](const Version&) -> kiv::Result<std::optional<Release>> {
            std::size_t i = c->asked++;
            // Running out of answers means "nothing newer" and not an error, so a test that queues
            // none ends up to date.
            return i < c->answers.size() ? c->answers[i] : std::optional<Release>();
        };
        h.prepare =
            [c](Release r,
                std::filesystem::path target) -> kiv::Result<std::shared_ptr<install::Staged>> {
            // Counted before the failure branch, so failed attempts count too and the number in
            // the folder name is never reused within a test.
            ++c->prepared;
            if (c->prepare_fails)
                return kiv::fail("Update checksum does not match");
            auto staged = std::make_shared<install::Staged>();
            // The count separates several staged updates of one test and the process id separates
            // test programs running side by side. The first folder of process 42 is
            // ".kiv-update-test1-42".
            const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                                 (".kiv-update-test" + std::to_string(c->prepared) +
                                                  "-" + std::to_string(::getpid()));
            std::filesystem::create_directories(folder / "kiv");
            // The TempDir owns the folder from here on, so dropping the staged update removes it
            // from disk.
            staged->dir = install::TempDir(folder);
            staged->version = r.version;
            staged->target = target;
            return staged;
        };
        // Gives the same result at each call, so a failed detection fails again when it is
        // retried.
        h.detect = [installation] { return installation; };
        // Qualified in full because the fixture's own start() would otherwise hide this function.
        kiv::updater::start(t.app(), std::move(h));
        t.run_until_parked();
    }
    // Needs start() first, as the app has no Updater global before it.
    const Updater& u() { return t.app().global<Updater>(); }
    Presentation shown() { return presentation(t.app()); }
};

// start() is left out on purpose: the presentation has to cope with an app that never set up an
// updater.
TEST_F(UpdaterTest, WithoutTheGlobalTheButtonReadsAsACheck) {
    auto p = presentation(t.app());
    EXPECT_EQ(p.detail, "");
    EXPECT_EQ(p.label, "Check for updates");
    EXPECT_FALSE(p.prominent);
}

// No answer is queued, so the only fetch finds no release. An Unsupported installation is still
// checked, even though it could not install what was found.
TEST_F(UpdaterTest, ALaunchCheckFindsNothingNewer) {
    start(Installation{Installation::Kind::Unsupported, {}});
    EXPECT_EQ(channel->asked, 1u);
    EXPECT_EQ(u().state.kind, Kind::UpToDate);
    EXPECT_EQ(shown().detail, "Kiv is up to date.");
    EXPECT_TRUE(u().last_check);
    // The next ticks within 24 hours start nothing.
    t.advance_time(std::chrono::minutes(5));
    t.run_until_parked();
    EXPECT_EQ(channel->asked, 1u);
}

// Passes the time to check_due by hand, so each rule is tried without waiting or moving the app's
// clock.
TEST_F(UpdaterTest, ChecksAreDueDailyAndWhenTheClockWentBack) {
    Updater up;
    up.installation = Installation{};
    const auto now = std::chrono::system_clock::now();
    // No check has run yet, so one is due at once, unless the second argument turns checks off.
    EXPECT_TRUE(check_due(up, true, now));
    EXPECT_FALSE(check_due(up, false, now));
    up.last_check = now;
    EXPECT_FALSE(check_due(up, true, now + std::chrono::hours(23)));
    // The limit is inclusive: 23 hours are too few, exactly 24 are enough.
    EXPECT_TRUE(check_due(up, true, now + std::chrono::hours(24)));
    // Here the last check lies one second in the future. Counting that as due keeps a clock that
    // was set back from silencing checks until it has caught up.
    EXPECT_TRUE(check_due(up, true, now - std::chrono::seconds(1)));
    // A check under way blocks another one, even when 48 hours have passed.
    up.pending = std::pair(std::uint64_t{1}, Intent::Check);
    EXPECT_FALSE(check_due(up, true, now + std::chrono::hours(48)));
    // Cleared so that the installation kind alone can be the reason for the refusal below.
    up.pending.reset();
    up.installation = Installation{Installation::Kind::Development, {}};
    EXPECT_FALSE(check_due(up, true, now + std::chrono::hours(48)));
}

// For a package manager's installation the state stops at Available instead of going on to Ready,
// and the button opens a page in place of a download.
TEST_F(UpdaterTest, AReleaseThisInstallationCannotTakeIsOfferedForDownload) {
    channel->answers.push_back(std::optional(release_of("0.13")));
    start(Installation{Installation::Kind::PackageManager, {}});
    EXPECT_EQ(u().state, (UpdateState{Kind::Available, "0.13"}));
    EXPECT_EQ(shown().detail, "Kiv 0.13 is available. Update Kiv with your package manager.");
    EXPECT_EQ(shown().label, "View download options");
    EXPECT_TRUE(shown().prominent);
    activate(t.app());
    ASSERT_EQ(t.opened_urls().size(), 1u);
    EXPECT_TRUE(t.opened_urls()[0].starts_with("https://"));
}

// The launch check takes the first answer and stages 0.13. The second answer is for the check made
// by the restart, so asked goes from 1 to 2 and installs from 0 to 1.
TEST_F(UpdaterTest, ABundleDownloadsThenRestartsThroughTheInstallStep) {
    channel->answers.push_back(std::optional(release_of("0.13")));
    channel->answers.push_back(std::optional<Release>());
    start(Installation{Installation::Kind::Bundle, "/opt/kiv"});
    EXPECT_EQ(u().state, (UpdateState{Kind::Ready, "0.13"}));
    EXPECT_EQ(shown().detail, "Kiv 0.13 is ready. Your workspaces will reopen after the update.");
    EXPECT_EQ(shown().label, "Restart to update");
    ASSERT_TRUE(u().staged);
    // Restarting checks once more; the install step follows even when nothing newer is found.
    t.app().dispatch_app_action(kiv::actions::app::RestartToUpdate{});
    t.run_until_parked();
    EXPECT_EQ(channel->asked, 2u);
    EXPECT_EQ(channel->installs, 1u);
    EXPECT_EQ(u().state.kind, Kind::Installing);
    // Pressing it again while installing does nothing.
    t.app().dispatch_app_action(kiv::actions::app::RestartToUpdate{});
    t.run_until_parked();
    EXPECT_EQ(channel->asked, 2u);
}

// Four checks take four answers in turn: refused, 0.13, timed out, 0.14. Only the first failure is
// shown, because nothing is staged at that point.
TEST_F(UpdaterTest, AFailedCheckCanBeRetriedAndAStagedUpdateStaysShown) {
    channel->answers.push_back(kiv::fail("connection refused"));
    start(Installation{Installation::Kind::Bundle, "/opt/kiv"});
    EXPECT_EQ(u().state,
              (UpdateState{Kind::Failed,
                           "Could not check for updates. Try again later. (connection refused)"}));
    EXPECT_EQ(shown().label, "Retry update check");
    channel->answers.push_back(std::optional(release_of("0.13")));
    // The button acts on the current state, so after a failure it starts a new check.
    activate(t.app());
    t.run_until_parked();
    EXPECT_EQ(u().state, (UpdateState{Kind::Ready, "0.13"}));
    // With 0.13 staged, a failing check keeps showing it, and a silent check compares with it.
    channel->answers.push_back(kiv::fail("timed out"));
    check_with_intent(t.app(), Intent::Check);
    t.run_until_parked();
    EXPECT_EQ(u().state, (UpdateState{Kind::Ready, "0.13"}));
    // A failed download of a newer release keeps the staged one too.
    channel->answers.push_back(std::optional(release_of("0.14")));
    // Set only now, since 0.13 had to be prepared successfully before a later failure could leave
    // it in place.
    channel->prepare_fails = true;
    check_with_intent(t.app(), Intent::Check);
    t.run_until_parked();
    EXPECT_EQ(u().state, (UpdateState{Kind::Ready, "0.13"}));
}

// A failed check may carry the server's whole answer: the About window shows one bounded line.
TEST_F(UpdaterTest, AFailedCheckWithAHugeAnswerShowsOneBoundedLine) {
    // All shapes run in one app. The first is met by the launch check and the later ones by
    // pressing retry, so each round pushes one answer and uses one.
    for (const auto& [shape, answer] : kiv::test::outside_messages("HTTP 502: ")) {
        SCOPED_TRACE(shape);
        channel->answers.push_back(kiv::fail(answer));
        if (!t.app().has_global<Updater>())
            start(Installation{Installation::Kind::Bundle, "/opt/kiv"});
        else
            activate(t.app());
        t.run_until_parked();
        ASSERT_EQ(u().state.kind, Kind::Failed);
        // Shortening must keep both our own sentence and the beginning of the server's message, so
        // the same line is checked for each.
        kiv::test::expect_one_bounded_line(shown().detail, "Could not check for updates");
        kiv::test::expect_one_bounded_line(shown().detail, "HTTP 502: ");
    }
}

TEST_F(UpdaterTest, QuittingDropsAStagedUpdateWithItsFolder) {
    channel->answers.push_back(std::optional(release_of("0.13")));
    start(Installation{Installation::Kind::Bundle, "/opt/kiv"});
    ASSERT_TRUE(u().staged);
    // Copied before quitting, because the staged update that holds the path is gone afterwards.
    const std::filesystem::path folder = u().staged->dir.path();
    ASSERT_TRUE(std::filesystem::exists(folder));
    t.app().quit();
    t.run_until_parked();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The prepare error becomes the state's text unchanged, whereas a failed fetch is wrapped in
// "Could not check for updates". Nothing was staged before, so the failure is shown.
TEST_F(UpdaterTest, ADownloadFailureShowsItsOwnSentence) {
    channel->answers.push_back(std::optional(release_of("0.13")));
    channel->prepare_fails = true;
    start(Installation{Installation::Kind::Bundle, "/opt/kiv"});
    EXPECT_EQ(u().state, (UpdateState{Kind::Failed, "Update checksum does not match"}));
}

// The fetch hook is never reached. Asking for a check by hand opens the About window and puts the
// reason there as a failure.
TEST_F(UpdaterTest, ADevelopmentBuildRefusesToCheck) {
    start(Installation{Installation::Kind::Development, {}});
    EXPECT_EQ(channel->asked, 0u);
    EXPECT_EQ(shown().detail, "Development builds do not check for updates.");
    t.app().dispatch_app_action(kiv::actions::app::CheckForUpdates{});
    t.run_until_parked();
    EXPECT_EQ(opened_about.size(), 1u);
    EXPECT_EQ(u().state.kind, Kind::Failed);
    EXPECT_TRUE(u().state.text.starts_with(
        "Development builds do not update automatically. Install a release from "));
    EXPECT_EQ(channel->asked, 0u);
}

// Without a known installation a plain check does nothing. Only the button runs the detection
// again, and here it gets the same error, so no fetch follows.
TEST_F(UpdaterTest, AFailedDetectionIsTriedAgainByTheButton) {
    start(kiv::fail("Cannot find the running executable"));
    EXPECT_EQ(u().state, (UpdateState{Kind::Failed, "Cannot find the running executable"}));
    EXPECT_EQ(shown().label, "Retry update check");
    check_with_intent(t.app(), Intent::Check); // no installation: nothing starts
    t.run_until_parked();
    EXPECT_EQ(channel->asked, 0u);
    activate(t.app());
    t.run_until_parked();
    EXPECT_EQ(channel->asked, 0u); // the detection fails again
    EXPECT_EQ(u().state.kind, Kind::Failed);
}

// The path decides the kind: system and Nix store locations belong to a package manager, and a
// path that matches nothing known is Unsupported.
TEST_F(UpdaterTest, InstallationsAreClassifiedByWhereTheyLie) {
    EXPECT_EQ(classify("/usr/bin/kiv").kind, Installation::Kind::PackageManager);
    EXPECT_EQ(classify("/nix/store/abc-kiv/bin/kiv").kind, Installation::Kind::PackageManager);
    EXPECT_EQ(classify("/tmp/no/such/bin/kiv").kind, Installation::Kind::Unsupported);
}

} // namespace
