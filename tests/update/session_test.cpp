// The update session: its file kept byte for byte, the refusals of a restore, and the whole
// update on the test platform: a signed release from the loopback channel is found, prepared,
// swapped into a test installation, the windows with their unsaved buffers are saved, and a new
// application restores them from the session file.
#include "install_fixture.h"

#include "app/update_session.h"
#include "config/actions.h"
#include "gui/test_app.h"
#include "markdown/preview/preview.h"
#include "update/build_settings.h"
#include "update/updater.h"

#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace kiv::updater;
using namespace kiv::updater::session;
using namespace kiv::update_session;
using kiv::markdown::preview::MarkdownPreview;
using kiv::test::slurp;
using kiv::test::spill;
using kiv::workspace::Workspace;

TEST(SessionFile, RoundTripsEveryPathByteForByte) {
    SavedSession s;
    SavedWindow w;
    // A lone 0xE9 byte is "é" in Latin-1 but not valid UTF-8. Linux allows such a name, while a
    // JSON string could not hold it unchanged.
    w.root = fs::path("/work/caf\xe9");
    w.files = {fs::path("/work/caf\xe9/a.txt"), fs::path("/work/b.txt")};
    kiv::recovery::Snapshot snap;
    snap.key = "k1";
    snap.owner = "o1";
    snap.path = fs::path("/work/b.txt");
    snap.text = "unsaved";
    snap.base = "saved";
    w.snapshots = {snap};
    w.git_trust_required = true;
    w.clean_buffers = {{"k2", "o2"}};
    s.windows = {w};
    s.release_notes = ReleaseNotes{"0.13", "# New"};
    auto json = to_json(s);
    ASSERT_TRUE(json) << json.error().alternate();
    // Shows how such a path survives: it is written as an object with its bytes and not as a
    // string.
    EXPECT_TRUE(json->starts_with(R"({"windows":[{"root":{"bytes":)")) << *json;
    auto back = parse(*json);
    ASSERT_TRUE(back) << back.error().alternate();
    // Compares the whole session at once. A field added to these types is covered here only if it
    // is given a value other than its default above; otherwise one that is never written would
    // still compare equal.
    EXPECT_EQ(*back, s);
}

TEST(SessionFile, ReadsWhatItMayAndRefusesTheRest) {
    // Blanks around the document and unknown keys such as `extra` are accepted, and a missing root
    // or missing release notes read as none. The lists of files and snapshots are given even when
    // empty: the first refusal below is for a missing `files`.
    auto minimal = parse(R"( {"windows": [{"files": [], "snapshots": [], "extra": 1}]} )");
    ASSERT_TRUE(minimal) << minimal.error().alternate();
    EXPECT_FALSE(minimal->release_notes);
    EXPECT_FALSE(minimal->windows[0].root);
    // Each message is looked for within the longer alternate text, so these need to be just the
    // telling part of it.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"windows": [{"snapshots": []}]})", "missing field `files`"},
        {R"({"windows": [], "windows": []})", "given twice"},
        {R"({"windows": []} x)", "parse error"},
        {R"({"windows": [], "release_notes": {"version": "0.13"}})", "missing field `markdown`"},
    };
    for (const auto& [text, message] : bad) {
        auto got = parse(text);
        ASSERT_FALSE(got) << text;
        EXPECT_NE(got.error().alternate().find(message), std::string::npos)
            << got.error().alternate();
    }
    // Besides the separators and the two dot names, this covers the colon and control characters:
    // a tab is 0x09 and the last one is DEL, 0x7f. A restore holds draft keys to this rule, so a
    // key cannot name something in another folder.
    for (const char* name : {"", ".", "..", "a/b", "a:b", "a\\b", "a\tb", "a\x7f"})
        EXPECT_FALSE(is_file_name(name)) << name;
    EXPECT_TRUE(is_file_name("untitled-3"));
}

// A test application with workspace windows, an isolated recovery store and the opener a
// restore uses.
struct Desk {
    // Each Desk has an application of its own. The tests that span a restart let one Desk go out
    // of scope as the old process and make a second one as the new.
    gui::TestApp t;
    OpenWindow opener() {
        return [](std::optional<fs::path> root, std::vector<fs::path> files,
                  kiv::workspace::GitTrustScope trust, PendingChooser choose,
                  gui::App& app) -> kiv::Result<gui::AnyWindowRef> {
            // The nested builders capture this call's parameters by reference, so they must have
            // run by the time open_window returns.
            auto w = app.open_window<Workspace>(
                gui::WindowOptions{}, [&](gui::Window& win, gui::App& a) {
                    return a.make<Workspace>([&](gui::Context<Workspace>& cx) {
                        Workspace ws = Workspace::with_recovery_scope(root, trust, win, cx);
                        ws.documents().replace_opens(files);
                        // The chooser is handed the drafts that the workspace found for itself,
                        // and what it returns takes their place. With a null chooser, as when a
                        // test opens a window directly, the found drafts stay as they are.
                        if (choose)
                            ws.documents().replace_recovery(choose(ws.documents().take_recovery()));
                        return ws;
                    });
                });
            if (!w)
                return kiv::fail(w.error().message);
            // The window's type is dropped here to fit the opener's signature; workspaces() gets
            // it back with a downcast.
            return gui::AnyWindowRef(*w);
        };
    }
    // Keeps the application's own order of windows. The tests rely on it when they take index 0
    // for the window opened first.
    std::vector<gui::WindowRef<Workspace>> workspaces() {
        std::vector<gui::WindowRef<Workspace>> out;
        for (const auto& w : t.app().windows())
            if (auto ws = w.downcast<Workspace>(t.app()))
                out.push_back(*ws);
        return out;
    }
    // Goes through panes and then tabs in order and skips a tab that is not an editor, so a
    // preview adds no text to the result.
    std::vector<std::string> texts(const gui::WindowRef<Workspace>& w) {
        std::vector<std::string> out;
        (void)w.update(t.app(), [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            for (const auto& pane : ws.root().panes())
                for (const auto& tab : pane.read(cx.app()).items)
                    if (auto e = tab.item.as<kiv::editor::Editor>())
                        out.push_back(e->read(cx.app()).text());
        });
        return out;
    }
};

struct Restore : ::testing::Test {
    kiv::testing::TempDir dir;
    kiv::testing::ScopedEnv env;
    // Built from `dir`, which therefore has to be declared before it.
    fs::path recovery = dir.path() / "recovery";
    // Runs before the test body, so the folder exists and both variables are set by the time a
    // Desk starts an application. Drafts and settings then stay inside the temporary folder.
    Restore() {
        fs::create_directories(recovery);
        env.set("KIV_RECOVERY_DIR", recovery.string());
        env.set("KIV_CONFIG_DIR", (dir.path() / "config").string());
    }
};

TEST_F(Restore, AcceptsOnlySessionFilesOfTheRecoveryFolder) {
    Desk desk;
    // A valid session in itself, so the refusals below are about where the file is and what it is
    // called, not about its contents.
    const std::string empty = R"({"windows": [], "release_notes": null})";
    spill(dir.path() / ".kiv-update-session-abcdef", empty);
    spill(recovery / "session.json", empty);
    // A link in the recovery folder to a session file elsewhere is not the program's own file.
    fs::create_symlink(dir.path() / ".kiv-update-session-abcdef",
                       recovery / ".kiv-update-session-link00");
    // In turn: the right name in the wrong folder, the wrong name in the right folder, a link with
    // the right name in the right folder, and a path that passes these checks but has no file
    // behind it, which fails with the system's own text.
    const std::pair<fs::path, std::string> cases[] = {
        {dir.path() / ".kiv-update-session-abcdef", "Invalid update session path"},
        {recovery / "session.json", "Invalid update session path"},
        {recovery / ".kiv-update-session-link00", "Invalid update session path"},
        {recovery / ".kiv-update-session-gone00", "No such file or directory"},
    };
    for (const auto& [path, message] : cases) {
        auto got = restore_path(path, false, desk.t.app(), desk.opener());
        ASSERT_FALSE(got) << path;
        EXPECT_NE(got.error().alternate().find(message), std::string::npos)
            << got.error().alternate();
    }
    EXPECT_TRUE(desk.workspaces().empty());
    // The path is acceptable this time and the JSON is well formed. What is refused is the slash
    // in the draft key "a/b", under the same rule as is_file_name.
    spill(
        recovery / ".kiv-update-session-badkey",
        R"({"windows": [{"files": [], "snapshots": [], "clean_buffers": [{"key": "a/b", "owner": "o"}]}]})");
    EXPECT_EQ(
        restore_path(recovery / ".kiv-update-session-badkey", false, desk.t.app(), desk.opener())
            .error()
            .message(),
        "Invalid update session: a draft key is not a file name");
    // Through a link to the recovery folder, an empty session opens one plain window.
    fs::create_directory_symlink(recovery, dir.path() / "link");
    // The file is a real one and just the folder is reached through a link, which is allowed. A
    // link in place of the session file itself was refused above.
    spill(recovery / ".kiv-update-session-empty0", empty);
    auto opened = restore_path(dir.path() / "link" / ".kiv-update-session-empty0", false,
                               desk.t.app(), desk.opener());
    ASSERT_TRUE(opened) << opened.error().alternate();
    // A count of one also shows that the session with the bad key opened nothing before it was
    // refused.
    EXPECT_EQ(desk.workspaces().size(), 1u);
    // A restore that succeeds uses up its session file, so the same windows are not restored from
    // it twice.
    EXPECT_FALSE(fs::exists(recovery / ".kiv-update-session-empty0"));
}

// The notes of the running version open in the first window, rendered from text that came from
// outside: web links only, nothing of the machine.
TEST_F(Restore, ShowsTheReleaseNotesOfTheRunningVersionOnly) {
    // Taken from the build and not written out, so the cases for the running version still hold
    // when that version changes.
    const std::string version(kiv::build::VERSION);
    const fs::path project = dir.path() / "project";
    spill(project / "a.txt", "kept\n");
    // Encoded as a JSON string, quotes included, because it is pasted as it is into the session
    // text below.
    const std::string files = nlohmann::json(fs::canonical(project / "a.txt").string()).dump();
    struct Case {
        std::string version, markdown;
        bool shown;
    };
    // Notes are shown only when both conditions hold: the version is the running one and the text
    // is more than white space. The second case fails the first condition, and the third fails the
    // second.
    const Case cases[] = {
        {version, "# New\n\nSee [the site](https://kiv.example/n).\n", true},
        {"0.1", "# Old\n", false},
        {version, " \n\t\n", false},
    };
    for (const auto& c : cases) {
        Desk desk;
        gui::App& app = desk.t.app();
        // Built as JSON so that the line breaks in the Markdown are escaped when it is dumped into
        // the session file.
        nlohmann::json notes = {{"version", c.version}, {"markdown", c.markdown}};
        spill(recovery / ".kiv-update-session-notes0",
              R"({"windows": [{"files": [)" + files + R"(], "snapshots": []}], "release_notes": )" +
                  notes.dump() + "}");
        auto restored =
            restore_path(recovery / ".kiv-update-session-notes0", false, app, desk.opener());
        ASSERT_TRUE(restored) << restored.error().alternate();
        // Moves the test clock on before letting the work settle, so that anything on a short
        // timer has also run when the windows are inspected.
        desk.t.advance_time(gui::Duration(100));
        desk.t.run_until_parked();
        auto windows = desk.workspaces();
        ASSERT_EQ(windows.size(), 1u);
        // Holds in all three cases: the saved file comes back whether or not the notes are shown,
        // and the notes do not appear as an editor of their own.
        EXPECT_EQ(desk.texts(windows[0]), std::vector<std::string>{"kept\n"}) << c.version;
        std::optional<gui::Entity<MarkdownPreview>> preview;
        (void)windows[0].update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            for (const auto& item : ws.previews(cx.app()))
                preview = item.as<MarkdownPreview>();
        });
        ASSERT_EQ(preview.has_value(), c.shown) << c.version << " " << c.markdown;
        if (!c.shown)
            continue;
        const MarkdownPreview& p = preview->read(app);
        EXPECT_EQ(p.title(app), "Preview: Kiv " + version + " release notes");
        // The notes sit in a buffer that takes no edits, so they cannot turn into unsaved work
        // that would have to be kept.
        EXPECT_TRUE(p.source().read(app).refuses_edits());
        EXPECT_FALSE(p.doc()->blocks.empty());
        // The notes themselves are never carried into the next update session.
        (void)windows[0].update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            SavedWindow saved = collect(ws, cx.app());
            EXPECT_TRUE(saved.snapshots.empty());
            // The one file is a.txt. The preview with the notes is open in this window, yet adds
            // neither a file nor a snapshot.
            EXPECT_EQ(saved.files.size(), 1u);
        });
        // One address for each way out of the page that is not the web: mail, a local file by URL,
        // a relative path, a wiki link and a script.
        const char* refused[] = {"mailto:a@kiv.example", "file:///etc/passwd", "a.txt", "wiki:a",
                                 "javascript:x"};
        for (const char* address : refused)
            preview->update(app, [&](MarkdownPreview& v, gui::Context<MarkdownPreview>& cx) {
                v.open_link(address, cx);
            });
        preview->update(app, [&](MarkdownPreview& v, gui::Context<MarkdownPreview>& cx) {
            v.open_link("https://kiv.example/n", cx);
        });
        desk.t.run_until_parked();
        // Comparing the whole list proves two things at once: the web link was opened, and none of
        // the five refused addresses was.
        EXPECT_EQ(desk.t.opened_urls(), std::vector<std::string>{"https://kiv.example/n"});
        (void)windows[0].update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>&) {
            // The refusals are silent and leave nothing behind: no message for the user, and no
            // file such as a.txt waiting to be opened.
            EXPECT_TRUE(ws.toasts().empty());
            EXPECT_TRUE(ws.documents().queued_opens().empty());
        });
    }
}

// A Markdown file shown as a reading view is saved through its editor, with or without unsaved
// changes, and comes back; a side preview adds nothing of its own.
TEST_F(Restore, AReadingViewIsSavedThroughItsEditorAndRestored) {
    // The collected paths are compared with these further down, so links in the temporary folder's
    // path are resolved first.
    const fs::path project = fs::canonical(fs::path(dir.path()));
    spill(project / "clean.md", "# Clean\n");
    spill(project / "edited.md", "# Edited\n");
    spill(project / "side.md", "# Side\n");
    // Declared outside the block because the path is all that passes from the first application to
    // the second.
    fs::path session_path;
    {
        Desk desk;
        gui::App& app = desk.t.app();
        auto opened = desk.opener()(
            project, {project / "clean.md", project / "edited.md", project / "side.md"},
            kiv::workspace::GitTrustScope{}, nullptr, app);
        ASSERT_TRUE(opened);
        desk.t.run_until_parked();
        auto window = desk.workspaces().at(0);
        (void)window.update(app, [&](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            // The editors are picked up while all three files are still plain editor tabs. Two of
            // them turn into reading views below, and would then be harder to find in the pane.
            std::map<std::string, gui::Entity<kiv::editor::Editor>> editors;
            for (const auto& tab : ws.active_pane().read(cx.app()).items)
                if (auto e = tab.item.as<kiv::editor::Editor>())
                    editors.emplace(e->read(cx.app()).buffer().path->filename().string(), *e);
            ASSERT_EQ(editors.size(), 3u);
            editors.at("edited.md")
                .update(cx.app(), [](kiv::editor::Editor& ed,
                                     gui::Context<kiv::editor::Editor>& c) { ed.insert("x", c); });
            ws.enter_reading_view(editors.at("clean.md"), win, cx);
            ws.enter_reading_view(editors.at("edited.md"), win, cx);
            ws.open_preview_for(editors.at("side.md"), win, cx);
        });
        desk.t.run_until_parked();
        (void)window.update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            SavedWindow saved = collect(ws, cx.app());
            // All three files are listed once, in the order they were opened. Neither the reading
            // views nor the side preview adds an entry or hides one.
            EXPECT_EQ(saved.files,
                      (std::vector<fs::path>{project / "clean.md", project / "edited.md",
                                             project / "side.md"}));
            // The three editors split into one with unsaved changes, which needs its text saved,
            // and two clean ones, which are just noted. The "x" went in at the start of the file,
            // hence "x# Edited".
            ASSERT_EQ(saved.snapshots.size(), 1u);
            EXPECT_EQ(saved.snapshots[0].text, "x# Edited\n");
            EXPECT_EQ(saved.clean_buffers.size(), 2u);
        });
        auto file = save(app);
        ASSERT_TRUE(file) << file.error().alternate();
        // The session file has to outlast this block and its application, so it is kept and its
        // path carried out.
        session_path = file->keep();
    }
    Desk after;
    auto restored = restore_path(session_path, false, after.t.app(), after.opener());
    ASSERT_TRUE(restored) << restored.error().alternate();
    after.t.run_until_parked();
    auto texts = after.texts(after.workspaces().at(0));
    // Sorted because this test is about which texts come back, not about the order of the tabs.
    // "#" sorts before "x", so the edited file comes last.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"# Clean\n", "# Side\n", "x# Edited\n"}));
}

// The whole update, from the check to the restored windows.
TEST_F(Restore, AnUpdateRestartsIntoTheNewVersionWithTheUnsavedBuffersOfEveryWindow) {
    kiv::test::ChannelServer server;
    const release::Channel channel = server.channel();
    const fs::path target = kiv::test::make_installation(dir.path());
    // The new executable records how the helper started it.
    const fs::path started = dir.path() / "started";
    // The script's text has a second use: it is compared with the installed file below to tell
    // whether the swap has taken place.
    const std::string program = "#!/bin/sh\necho \"$@\" > '" + started.string() + "'\n";
    const std::string archive =
        kiv::test::make_archive(kiv::test::release_entries("0.13", program));
    // The URL, checksum and size are taken from the channel and the archive just built, so the
    // release passes its checks and a change to the archive's contents needs no edit here.
    const std::string manifest =
        R"({"schema_version": 1, "version": "0.13", "notes": "# Kiv 0.13", "platforms": {"linux-x86_64": {"url": ")" +
        channel.archive_url(*release::Version::parse("0.13")) + R"(", "sha256": ")" +
        kiv::test::sha256_hex(archive) + R"(", "size": )" + std::to_string(archive.size()) + "}}}";
    server.serve("/latest.json", manifest);
    // Signs the same string that is served. Reformatting one without the other would break the
    // signature.
    server.serve("/releases/0.13/manifest.json.sig", kiv::test::Publisher::shared().sign(manifest));
    server.serve("/releases/0.13/kiv-0.13-linux-x86_64.tar.gz", archive);
    const fs::path project = dir.path() / "project";
    spill(project / "notes.txt", "saved text\n");

    fs::path session_path;
    {
        Desk desk;
        gui::App& app = desk.t.app();
        // The first window has the project as its root and the second has no root and no files, so
        // the session has to carry both kinds.
        auto first = desk.opener()(fs::canonical(project), {fs::canonical(project / "notes.txt")},
                                   kiv::workspace::GitTrustScope{}, nullptr, app);
        auto second =
            desk.opener()(std::nullopt, {}, kiv::workspace::GitTrustScope{}, nullptr, app);
        ASSERT_TRUE(first && second);
        desk.t.run_until_parked();
        auto windows = desk.workspaces();
        ASSERT_EQ(windows.size(), 2u);
        // An edit in the file of the first window, an untitled buffer in the second.
        (void)windows[0].update(app, [&](Workspace& ws, gui::Window&, gui::Context<Workspace>& cx) {
            auto e = ws.active_pane().read(cx.app()).active_item()->item.as<kiv::editor::Editor>();
            ASSERT_TRUE(e);
            e->update(cx.app(), [](kiv::editor::Editor& ed, gui::Context<kiv::editor::Editor>& c) {
                ed.insert("edited ", c);
            });
        });
        (void)windows[1].update(app, [&](Workspace& ws, gui::Window& win,
                                         gui::Context<Workspace>& cx) {
            // An untitled buffer has no file on disk to be read again, so its text can come back
            // only from what the session saved.
            ws.new_file(win, cx);
            auto e = ws.active_pane().read(cx.app()).active_item()->item.as<kiv::editor::Editor>();
            e->update(cx.app(), [](kiv::editor::Editor& ed, gui::Context<kiv::editor::Editor>& c) {
                ed.insert("draft", c);
            });
        });
        desk.t.run_until_parked();

        // The hooks point the updater at the test installation and the loopback channel, but the
        // work behind them is real: fetching, checking, staging and installing all run the
        // program's own functions.
        Hooks hooks;
        // `target` is captured by value, as the channel is below, so the hooks do not depend on
        // this block's variables once they are moved into the updater.
        hooks.detect = [target] {
            return kiv::Result<Installation>(Installation{Installation::Kind::Bundle, target});
        };
        hooks.fetch_latest = [channel](const release::Version& v) {
            return release::fetch_latest(channel, v);
        };
        hooks.prepare = [channel](release::Release r,
                                  fs::path t) -> kiv::Result<std::shared_ptr<install::Staged>> {
            return std::make_shared<install::Staged>(
                TRY(install::Staged::prepare(channel, std::move(r), t)));
        };
        hooks.install = [](gui::App& a) { install_and_restart(a); };
        start(app, std::move(hooks));
        // Waits for the check and the download to finish. On a timeout or a failed update, the
        // updater's own description of its state is printed.
        ASSERT_TRUE(desk.t.run_until(
            [&] { return app.global<Updater>().state.kind == UpdateState::Kind::Ready; },
            std::chrono::seconds(30)))
            << presentation(app).detail;
        // Ready means that the new version is prepared but not yet in place: the installed program
        // is still the old one until the user asks for the restart.
        EXPECT_EQ(slurp(target / "bin/kiv"), "old program");
        app.dispatch_app_action(kiv::actions::app::RestartToUpdate{});
        ASSERT_TRUE(desk.t.run_until([&] { return app.is_quitting(); }, std::chrono::seconds(30)))
            << presentation(app).detail;
        // By the time the application is quitting, the swap is done and the session is saved. That
        // is why the session file can be looked for while the old application still exists.
        EXPECT_EQ(slurp(target / "bin/kiv"), program);
        // The random part of the file's name is not known here, so the folder is searched for the
        // prefix.
        for (const auto& e : fs::directory_iterator(recovery))
            if (e.path().filename().string().starts_with(".kiv-update-session-"))
                session_path = e.path();
    }
    ASSERT_FALSE(session_path.empty());
    // Parsing the text just reads it and leaves the file where it is. The restore below needs it,
    // and removes it.
    auto saved = parse(slurp(session_path));
    ASSERT_TRUE(saved) << saved.error().alternate();
    ASSERT_EQ(saved->windows.size(), 2u);
    // The notes come from the manifest and travel in the session, so the new version can show them
    // without asking the channel again.
    EXPECT_EQ(saved->release_notes, (ReleaseNotes{"0.13", "# Kiv 0.13"}));

    // The new process restores both windows with their buffers.
    Desk after;
    auto restored = restore_path(session_path, false, after.t.app(), after.opener());
    ASSERT_TRUE(restored) << restored.error().alternate();
    after.t.run_until_parked();
    auto windows = after.workspaces();
    ASSERT_EQ(windows.size(), 2u);
    // The file on disk still says "saved text"; the word in front of it comes from the snapshot.
    // The windows also return in the order they were saved.
    EXPECT_EQ(after.texts(windows[0]), std::vector<std::string>{"edited saved text\n"});
    EXPECT_EQ(after.texts(windows[1]), std::vector<std::string>{"draft"});
    EXPECT_FALSE(fs::exists(session_path));
}

} // namespace
