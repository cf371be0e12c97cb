// Start-up pieces on the test platform: window sizes, the path partition, the warm-up list,
// the menus, workspace windows, the quit procedure and the autotest script.
#include "app/app_actions.h"
#include "app/open_paths_windows.h"
#include "app/workspace_windows.h"
#include "assets/fonts.h"
#include "config/keymap.h"
#include "instrument/trace.h"
#include "settings/settings.h"
#include "startup.h"
#include "support/temp_env.h"
#include "testing/autotest.h"
#include "ui/key_caption.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>
#include <gui/test_app.h>

#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using workspace::Workspace;

TEST(WindowSize, reads_width_x_height_and_falls_back_to_the_default) {
    struct Case {
        std::optional<std::string> value;
        gui::Size size;
        // Set where both parts are numbers but make no usable size: infinite, NaN, zero or
        // negative. Text that does not parse falls back without a refusal.
        bool refused;
    };
    // The text is split at a lower-case x and both parts are read as floating-point numbers, so
    // "1e3x5e2" gives 1000 by 500. "1024X768" has no such separator and counts as malformed.
    const Case cases[] = {
        {std::nullopt, {1280, 820}, false}, {"1024x768", {1024, 768}, false},
        {" 900 x 600 ", {900, 600}, false}, {"1e3x5e2", {1000, 500}, false},
        {"100x100", {100, 100}, false}, // below the minimum size, asked for all the same
        {"1024X768", {1280, 820}, false},   {"1024", {1280, 820}, false},
        {"x", {1280, 820}, false},          {"axb", {1280, 820}, false},
        {"", {1280, 820}, false},           {"infx600", {1280, 820}, true},
        {"nanx600", {1280, 820}, true},     {"0x600", {1280, 820}, true},
        {"800x-1", {1280, 820}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        auto got = parse_window_size(c.value);
        EXPECT_EQ(got.size.width, c.size.width);
        EXPECT_EQ(got.size.height, c.size.height);
        EXPECT_EQ(got.refused.has_value(), c.refused);
    }
}

// Runs a test in a scratch working directory, put back afterwards.
class InDir : public ::testing::Test {
protected:
    // The working directory belongs to the whole process, so it has to be restored for the tests
    // that follow. The old path is read before the change, and the destructor body leaves the
    // folder before dir itself is destroyed.
    InDir() : previous(fs::current_path()) { fs::current_path(dir.path()); }
    ~InDir() override { fs::current_path(previous); }
    // Returns the canonical path, because partition_paths gives directories back in that form
    // while files stay as they were typed.
    fs::path make_dir(const std::string& name) {
        fs::create_directories(dir / name);
        return fs::canonical(dir / name);
    }
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // for the next line. It creates no folders: make_dir has to come first for a name such as
    // "b/x.rs".
    void make_file(const std::string& name) { std::ofstream(dir / name) << "x\n"; }

    TempDir dir;
    fs::path previous;
};

using Partition = InDir;

TEST_F(Partition, sorts_roots_files_and_missing_paths) {
    auto here = fs::canonical(dir.path());
    {
        auto p = startup::partition_paths({});
        EXPECT_FALSE(p.root);
        EXPECT_TRUE(p.beside().empty());
    }
    make_file("notes.md");
    {
        // With no directory given, the file's own folder becomes the root, here the working
        // directory. The file is then listed beside it under the relative name that was passed.
        auto p = startup::partition_paths({"notes.md"});
        EXPECT_EQ(p.root, here);
        EXPECT_TRUE(p.outside_files.empty());
        EXPECT_EQ(p.beside(), std::vector<fs::path>{"notes.md"});
    }
    auto proj = make_dir("proj");
    make_dir("elsewhere");
    make_file("elsewhere/out.txt");
    {
        auto p = startup::partition_paths({"proj", "elsewhere/out.txt"});
        EXPECT_EQ(p.root, proj);
        // A file outside the root is kept apart in outside_files and does not show up in beside().
        EXPECT_EQ(p.outside_files, std::vector<fs::path>{"elsewhere/out.txt"});
        EXPECT_TRUE(p.beside().empty());
    }
    auto a = make_dir("a");
    auto b = make_dir("b");
    make_file("b/x.rs");
    {
        // The first directory becomes the root and the second goes beside it. Unlike
        // elsewhere/out.txt above, b/x.rs lies in a folder that was itself given, and it follows
        // that folder in beside().
        auto p = startup::partition_paths({"a", "b", "b/x.rs"});
        EXPECT_EQ(p.root, a);
        EXPECT_EQ(p.beside(), (std::vector<fs::path>{b, "b/x.rs"}));
    }
    {
        // A bare missing name: its parent is empty, so it is routed beside the root.
        auto p = startup::partition_paths({"new.txt"});
        EXPECT_EQ(p.root, here);
        // The name stays relative, though the root was resolved to the working directory.
        EXPECT_EQ(p.missing, std::vector<fs::path>{"new.txt"});
    }
    {
        // A missing file directly in the root is dropped.
        auto p = startup::partition_paths({"proj", "proj/new.txt"});
        EXPECT_EQ(p.root, proj);
        EXPECT_TRUE(p.missing.empty());
        EXPECT_TRUE(p.beside().empty());
    }
}

TEST(Warmup, puts_the_requested_languages_before_the_common_eleven) {
    using syntax::LanguageId;
    auto none = startup::warmup_languages({});
    ASSERT_EQ(none.size(), 11u);
    EXPECT_EQ(none.front(), LanguageId::Markdown);
    EXPECT_EQ(none.back(), LanguageId::Yaml);
    auto md = startup::warmup_languages({"notes.md"});
    // Requested languages are put in front without being removed from the common list: one for
    // notes.md and the eleven make 12, with Markdown at both 0 and 1.
    ASSERT_EQ(md.size(), 12u);
    EXPECT_EQ(md[0], LanguageId::Markdown);
    EXPECT_EQ(md[1], LanguageId::Markdown);
}

TEST(Menus, the_menus_with_actions_separators_and_the_desktop_services) {
    auto menus = startup::application_menus();
    // The platform is picked by a constant, so one test body covers both layouts; the Linux bar
    // has no application menu and is one shorter.
    const bool mac = ui::native_key_platform == ui::KeyPlatform::Mac;
    ASSERT_EQ(menus.size(), mac ? 6u : 5u);
    EXPECT_EQ(menus[0].title, mac ? "Kiv" : "File");
    EXPECT_EQ(menus.back().title, "Help");
    bool services = false, save = false;
    for (const auto& m : menus)
        for (const auto& item : m.items) {
            // Or-ing keeps the flag set once a Services item has been met, whatever items follow.
            services |= item.kind == gui::MenuItem::Kind::Services;
            if (item.label == "Save") {
                // Checked before the dereference below, because items without an action, such as
                // separators, exist in the same list.
                ASSERT_TRUE(item.action);
                EXPECT_EQ(item.action->name(), "workspace::Save");
                save = true;
            }
        }
    EXPECT_EQ(services, ui::native_key_platform == ui::KeyPlatform::Mac);
    EXPECT_TRUE(save);
    EXPECT_EQ(menus[0].items.back().label, mac ? "Quit Kiv" : "Quit");
}

TEST(Menus, items_write_their_keys_as_the_hints_do) {
    gui::TestApp t;
    (void)keymap::install(keymap::UserKeys{}, t.app());
    // The key bindings are installed before the bar, whose items show them as key equivalents.
    startup::install_menu_bar(t.app());
    std::map<std::string, std::string> captions;
    for (const auto& m : t.app().menus())
        for (const auto& item : m.items)
            if (!item.key_equivalent.empty()) {
                // Both texts must come from the same formatting, or a menu and a hint could write
                // the same key differently.
                EXPECT_EQ(item.key_caption, ui::pretty_keys(item.key_equivalent)) << item.label;
                captions[item.label] = item.key_caption;
            }
    if (ui::native_key_platform == ui::KeyPlatform::Linux) {
        // A label missing from the map yields an empty caption, so a renamed item fails here
        // instead of crashing. The next line has a two-stroke binding, whose strokes are separated
        // by a blank.
        EXPECT_EQ(captions["Command Palette"], "Ctrl+Shift+P");
        EXPECT_EQ(captions["Theme…"], "Ctrl+K Ctrl+T");
        EXPECT_EQ(captions["Zoom Out"], "Ctrl+-");
    }
}

TEST(Fonts, both_faces_are_embedded_and_register) {
    auto faces = fonts::diagram_fonts();
    for (auto [face, file] : {std::pair{faces[0], "500Medium/Figtree_500Medium.ttf"},
                              std::pair{faces[1], "600SemiBold/Figtree_600SemiBold.ttf"}}) {
        auto path = fs::path(KIV_SOURCE_DIR) / "node_modules/@expo-google-fonts/figtree" / file;
        // Comparing sizes with the package's file catches an embedded copy that is out of step
        // with it. The npm packages must be installed for this test, as file_size throws when the
        // file is missing.
        EXPECT_EQ(face.size(), fs::file_size(path));
        // TrueType outlines begin with version 1.0.
        ASSERT_GE(face.size(), 4u);
        EXPECT_EQ(std::to_integer<int>(face[0]), 0);
        EXPECT_EQ(std::to_integer<int>(face[1]), 1);
    }
    gui::TestApp t;
    EXPECT_TRUE(fonts::register_diagram_fonts(t.app()));
}

TEST(Autotest, parses_steps_with_their_fallbacks) {
    using K = autotest::Step::Kind;
    // The script is split at semicolons and blank pieces are dropped, so the ";;" at the end adds
    // nothing and 13 steps remain. A faulty argument does not remove its step: it falls back to a
    // default or leaves a field unset.
    auto steps = autotest::parse_script(
        " activate ; wait: ; wait:abc; wait:+20 ;resize:800x600; resize:800 x600; resize:0x5;"
        "resize:800x; type: a b ; keys:ctrl-s  bad!key enter; dump: /tmp/d.json ;quit;frob;;");
    ASSERT_EQ(steps.size(), 13u);
    EXPECT_EQ(steps[0].kind, K::Activate);
    // A missing or unreadable number gives 500 ms, while "+20" is accepted as 20.
    EXPECT_EQ(steps[1].wait_ms, 500u);
    EXPECT_EQ(steps[2].wait_ms, 500u);
    EXPECT_EQ(steps[3].wait_ms, 20u);
    ASSERT_TRUE(steps[4].size);
    EXPECT_EQ(steps[4].size->width, 800);
    EXPECT_EQ(steps[4].size->height, 600);
    // The size is unset for a blank inside it, for a zero side and for a missing height. This is
    // stricter than parse_window_size, which takes " 900 x 600 ".
    EXPECT_FALSE(steps[5].size);
    EXPECT_FALSE(steps[6].size);
    EXPECT_FALSE(steps[7].size);
    EXPECT_EQ(steps[8].kind, K::Type);
    EXPECT_EQ(steps[8].text, " a b"); // the step is trimmed, the text after the colon is not
    // Keys are split at runs of blanks and not checked here, so "bad!key" passes through as
    // written.
    EXPECT_EQ(steps[9].keys, (std::vector<std::string>{"ctrl-s", "bad!key", "enter"}));
    // Unlike the text to type, a path loses the blank after its colon.
    EXPECT_EQ(steps[10].text, "/tmp/d.json");
    EXPECT_EQ(steps[11].kind, K::Quit);
    EXPECT_EQ(steps[12].kind, K::Unknown);
    // An unknown step is kept, with its name as the text, so that it is not lost silently.
    EXPECT_EQ(steps[12].text, "frob");
    EXPECT_TRUE(autotest::parse_script(" ; ;;  ").empty());
    auto layout = autotest::parse_script("layout: /tmp/l.json ");
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].kind, K::Layout);
    EXPECT_EQ(layout[0].text, "/tmp/l.json");
    auto shot = autotest::parse_script("shot: /tmp/s.png");
    ASSERT_EQ(shot.size(), 1u);
    EXPECT_EQ(shot[0].kind, K::Shot);
    EXPECT_EQ(shot[0].text, "/tmp/s.png");
    struct WheelCase {
        const char* step;
        // Unset when the first word, after an optional "shift", is not a pair of numbers. That
        // word is used up either way and the rest is the text: "1, 2 Wide" has "1," as its first
        // word, so no delta results and "2 Wide" remains.
        std::optional<gui::Point> delta;
        bool shift;
        const char* text;
    } wheels[] = {
        {"wheel:-300,0 Wide node 3", gui::Point{-300, 0}, false, "Wide node 3"},
        {"wheel: shift 0,-2.5  a b ", gui::Point{0, -2.5f}, true, "a b"},
        {"wheel:-300 Wide", std::nullopt, false, "Wide"},
        {"wheel:1,x Wide", std::nullopt, false, "Wide"},
        {"wheel:1, 2 Wide", std::nullopt, false, "2 Wide"},
    };
    for (const auto& c : wheels) {
        SCOPED_TRACE(c.step);
        auto wheel = autotest::parse_script(c.step);
        ASSERT_EQ(wheel.size(), 1u);
        EXPECT_EQ(wheel[0].kind, K::Wheel);
        EXPECT_EQ(wheel[0].delta.has_value(), c.delta.has_value());
        // A mismatch was already reported above; this keeps an empty optional from being
        // dereferenced.
        if (c.delta && wheel[0].delta) {
            EXPECT_EQ(wheel[0].delta->x, c.delta->x);
            EXPECT_EQ(wheel[0].delta->y, c.delta->y);
        }
        EXPECT_EQ(wheel[0].mods.shift, c.shift);
        EXPECT_EQ(wheel[0].text, c.text);
    }

    // Only the two windows a script can name move the steps elsewhere; any other is unknown.
    auto windows = autotest::parse_script("window:newest; window: first ; window:2; window:");
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_EQ(windows[0].kind, K::Window);
    EXPECT_EQ(windows[0].text, "newest");
    EXPECT_EQ(windows[1].kind, K::Window);
    EXPECT_EQ(windows[1].text, "first");
    EXPECT_EQ(windows[2].kind, K::Unknown);
    EXPECT_EQ(windows[3].kind, K::Unknown);

    auto keys = autotest::keystrokes_for_text("a bé");
    // Text is split by character and not by byte: "é" takes two bytes in UTF-8 but is one
    // keystroke.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[1].key, "space");
    // The space key has a name, so the character it types has to be carried separately.
    EXPECT_EQ(keys[1].typed_text, " ");
    EXPECT_EQ(keys[3].key, "é");
}

TEST(Autotest, an_until_step_waits_for_a_dump_key_and_optionally_its_text) {
    auto steps = autotest::parse_script("until:modal_query; until: branch=main ; until:panes=2");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].kind, autotest::Step::Kind::Until);
    EXPECT_EQ(steps[0].text, "modal_query");
    // Without "=" there is no value to compare, and the step asks just for the key to be present
    // and not null.
    EXPECT_FALSE(steps[0].value);
    EXPECT_EQ(steps[1].text, "branch");
    EXPECT_EQ(steps[1].value, std::optional<std::string>("main"));
    // Holds an empty string, which still counts as present, a null, which does not, and a number,
    // which "panes=2" must match although the step is text.
    const std::string dump = R"({"modal_query": "", "branch": "main", "panes": 2, "x": null,
                                 "previews": [{"blocks": 3, "title": "Preview: a.md", "n": 1}]})";
    // An array must have the same length as the one in the dump, and its objects need the named
    // fields with equal values. [{"blocks":3}] matches although title and n are not named; [] and
    // [{},{}] fail because the dump has one entry.
    const struct {
        const char* step;
        bool met;
    } cases[] = {
        {"until:modal_query", true},
        {"until:branch=main", true},
        {"until:branch=dev", false},
        {"until:panes=2", true},
        {"until:panes=3", false},
        {"until:x", false},
        {"until:missing", false},
        // Structured values: the fields named, whatever else the dump holds.
        {R"(until:previews=[{"blocks":3}])", true},
        {R"(until:previews=[{"blocks":3,"title":"Preview: a.md"}])", true},
        {R"(until:previews=[{"blocks":4}])", false},
        {R"(until:previews=[{"blocks":3,"gone":1}])", false},
        {R"(until:previews=[])", false},
        {R"(until:previews=[{},{}])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autotest::until_met(dump, autotest::parse_script(c.step).front()), c.met)
            << c.step;
    // An unreadable dump counts as not met yet, so a waiting step can go on to the next one.
    EXPECT_FALSE(autotest::until_met("not json", steps[0]));
}

// A test app with isolated configuration and recovery folders and the settings global.
class Windows : public ::testing::Test {
protected:
    // The last two variables are cleared so that values from the surrounding shell cannot change
    // window sizes or activation. The config folder is created, but the recovery folder is just
    // named: the quit test puts a file in its place.
    Windows() {
        fs::create_directories(dir / "config");
        env.set("KIV_CONFIG_DIR", (dir / "config").string())
            .set("KIV_RECOVERY_DIR", (dir / "recovery").string())
            .unset("KIV_WINDOW_SIZE")
            .unset("KIV_AUTOTEST");
        t.app().set_global(settings::Settings(Config{}, std::nullopt, true));
    }
    ~Windows() override {}

    // Reading gives a const workspace; the cast lets a test call something like take_opens without
    // an update. The window must still be open, as the root is dereferenced unchecked.
    Workspace& ws(const WorkspaceWindow& w) {
        return const_cast<Workspace&>(w.root(t.app())->read(t.app()));
    }

    // The order matters on destruction: the app goes first, while the variables and the folder it
    // works with still exist.
    TempDir dir;
    ScopedEnv env;
    gui::TestApp t;
};

TEST_F(Windows, opens_at_the_asked_size_with_the_trust_scope_and_files_queued) {
    env.set("KIV_WINDOW_SIZE", "1024x768");
    fs::create_directories(dir / "p");
    // The trailing "." tells two paths apart: the project root keeps it as given, while the trust
    // scope holds the canonical folder.
    auto w = open_workspace_window(dir / "p" / ".", {}, t.app());
    ASSERT_TRUE(w);
    t.run_until_parked();
    auto& win = t.window(*w);
    EXPECT_EQ(win.content_size().width, 1024);
    EXPECT_EQ(win.content_size().height, 768);
    EXPECT_EQ(ws(*w).trust_scope().root, fs::canonical(dir / "p"));
    EXPECT_FALSE(ws(*w).trust_scope().required);
    EXPECT_EQ(t.platform().activations_, 1);

    // A new window copies the project and trust of the active workspace.
    t.set_active(*w, true);
    auto second = open_new_window(t.app());
    ASSERT_TRUE(second);
    EXPECT_EQ(ws(*second).project_root(), dir / "p" / ".");
    EXPECT_EQ(ws(*second).trust_scope().root, fs::canonical(dir / "p"));
}

TEST_F(Windows, an_autotest_never_activates_the_application) {
    env.set("KIV_AUTOTEST", "");
    // The window must still open; it is the activation alone that is held back.
    ASSERT_TRUE(open_workspace_window(std::nullopt, {}, t.app()));
    EXPECT_EQ(t.platform().activations_, 0);
}

TEST_F(Windows, quit_refuses_while_recovery_data_cannot_be_written) {
    auto a = open_workspace_window(std::nullopt, {}, t.app());
    auto b = open_workspace_window(std::nullopt, {}, t.app());
    ASSERT_TRUE(a && b);
    // Window a holds unsaved text; the recovery store is a file, so its snapshot cannot be written.
    (void)a->update(t.app(), [](Workspace& w, gui::Window& win, gui::Context<Workspace>& cx) {
        w.new_file(win, cx);
        // The cast is dereferenced unchecked, which relies on new_file having made an editor the
        // active item.
        auto editor = *w.active_pane().read(cx.app()).active_item()->item.as<editor::Editor>();
        editor.update(cx.app(), [](editor::Editor& e, gui::Context<editor::Editor>& ecx) {
            e.insert("draft", ecx);
        });
    });
    t.run_until_parked();
    // A file where the folder belongs makes writing fail for any user, whereas permission bits
    // would not stop root.
    testing::write_text(dir / "recovery", "not a folder");
    EXPECT_FALSE(app_actions::quit_procedure(t.app()));
    t.run_until_parked();
    EXPECT_FALSE(t.app().is_quitting());
    // Asserted, since the next line takes a reference to the first toast.
    ASSERT_EQ(ws(*a).toasts().size(), 1u);
    const std::string& toast = ws(*a).toasts()[0].text;
    // Only the two ends are fixed; what stands between them is the reason for the failure.
    EXPECT_TRUE(toast.starts_with("Could not save recovery data: ")) << toast;
    EXPECT_TRUE(toast.ends_with(". Save your changes before quitting.")) << toast;
    // Window b has no unsaved text, so the failure is reported in window a alone.
    EXPECT_TRUE(ws(*b).toasts().empty());

    fs::remove(dir / "recovery");
    // The same call succeeds once the path is free, which shows that a refusal leaves nothing
    // behind that blocks a later quit.
    EXPECT_TRUE(app_actions::quit_procedure(t.app()));
    EXPECT_TRUE(t.app().is_quitting());
}

TEST_F(Windows, closing_the_last_window_quits) {
    // The hook is not part of the fixture, so closing windows in the other tests does not go
    // through it.
    app_actions::install_last_window_hook(t.app());
    auto a = open_workspace_window(std::nullopt, {}, t.app());
    auto b = open_workspace_window(std::nullopt, {}, t.app());
    t.run_until_parked();
    t.window(*a).close();
    // Pending work has to run before the check, or a quit wrongly set off by the first closing
    // could go unnoticed.
    t.run_until_parked();
    EXPECT_FALSE(t.app().is_quitting());
    t.window(*b).close();
    t.run_until_parked();
    EXPECT_TRUE(t.app().is_quitting());
}

TEST_F(Windows, a_config_error_shows_in_every_window_and_a_fix_reloads) {
    auto a = open_workspace_window(std::nullopt, {}, t.app());
    auto b = open_workspace_window(std::nullopt, {}, t.app());
    std::ofstream(dir / "config" / "config.toml") << "font-size = \"big\"\n";
    for (auto& w : {*a, *b})
        (void)w.update(t.app(), [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
            reload_workspace_settings(ws, false, win, cx);
        });
    for (auto& w : {*a, *b}) {
        // The reload ran once from each window, yet neither window shows the same error twice.
        ASSERT_EQ(ws(w).toasts().size(), 1u);
        EXPECT_TRUE(ws(w).toasts()[0].text.starts_with("Config error: ")) << ws(w).toasts()[0].text;
        EXPECT_TRUE(ws(w).toasts()[0].error);
    }
    // The rejected value leaves the font size at its default.
    EXPECT_EQ(settings::Settings::get(t.app()).config.font_size, Config{}.font_size);

    std::ofstream(dir / "config" / "config.toml", std::ios::trunc) << "font-size = 17\n";
    (void)a->update(t.app(), [](Workspace& ws, gui::Window& win, gui::Context<Workspace>& cx) {
        reload_workspace_settings(ws, false, win, cx);
    });
    // The settings are one global of the app, so a reload from window a alone is enough to change
    // them.
    EXPECT_EQ(settings::Settings::get(t.app()).config.font_size, 17);
    EXPECT_FALSE(settings::Settings::get(t.app()).load_error);
    EXPECT_EQ(ws(*a).toasts().size(), 1u); // a clean reload without theme changes says nothing
}

TEST_F(Windows, a_config_rejected_at_launch_is_shown_in_the_first_window_with_its_place) {
    std::ofstream(dir / "config" / "config.toml") << "tab-size = 2\nfont-size = \"big\"\n";
    auto w = open_workspace_window(std::nullopt, {}, t.app());
    ASSERT_TRUE(w);
    show_settings_error(*w, t.app());
    ASSERT_EQ(ws(*w).toasts().size(), 1u);
    const std::string& toast = ws(*w).toasts()[0].text;
    EXPECT_TRUE(toast.starts_with("Config error: " + (dir / "config" / "config.toml").string() +
                                  ": TOML parse error at line 2, column 13"))
        << toast;
    EXPECT_TRUE(ws(*w).toasts()[0].error);
    // A bad value costs only its own key: the one set correctly is in force.
    EXPECT_EQ(settings::Settings::get(t.app()).config.tab_size, 2u);
    EXPECT_EQ(settings::Settings::get(t.app()).config.font_size, Config{}.font_size);

    // A clean configuration says nothing.
    std::ofstream(dir / "config" / "config.toml", std::ios::trunc) << "tab-size = 2\n";
    auto clean = open_workspace_window(std::nullopt, {}, t.app());
    ASSERT_TRUE(clean);
    show_settings_error(*clean, t.app());
    // The first window keeps its toast from before; a window opened after the correction must not
    // inherit it.
    EXPECT_TRUE(ws(*clean).toasts().empty());
}

TEST_F(Windows, a_delivered_keystroke_is_traced_as_input_dispatch_while_tracing) {
    namespace trace = instrument::trace;
    // Trace state is shared by the process, so it is cleared before the test and again after it to
    // keep events from leaking between tests.
    trace::testing::reset();
    auto w = open_workspace_window(std::nullopt, {}, t.app());
    ASSERT_TRUE(w);
    auto key = gui::Keystroke::parse("a");
    ASSERT_TRUE(key);
    ASSERT_TRUE(deliver_keystroke(t.app(), w->id(), *key)); // tracing off: nothing recorded
    // Recording starts here, so the delivery above must not appear in the report.
    trace::install({}, trace::Clock::now());
    ASSERT_TRUE(deliver_keystroke(t.app(), w->id(), *key));
    // No window has this id: delivery reports failure and must leave no event.
    EXPECT_FALSE(deliver_keystroke(t.app(), w->id() + 1000, *key));
    auto report = trace::finish();
    trace::testing::reset();
    size_t dispatches = 0;
    for (const auto& event : report.events)
        dispatches += event.stage == "input.dispatch";
    // Of three deliveries, the first came before tracing and the last had no window, which leaves
    // one.
    EXPECT_EQ(dispatches, 1u);
}

TEST_F(Windows, paths_go_to_the_window_whose_project_holds_them_best) {
    fs::create_directories(dir / "p" / "sub");
    std::ofstream(dir / "p" / "sub" / "x.txt") << "x\n";
    std::ofstream(dir / "p" / "y.txt") << "y\n";
    auto p = fs::canonical(dir / "p");
    auto outer = open_workspace_window(p, {}, t.app());
    auto inner = open_workspace_window(p / "sub", {}, t.app());
    ASSERT_TRUE(outer && inner);
    // Rendering would hand the queued opens to the file opener: keep them to look at.
    (void)ws(*outer).documents().take_opens();
    // Both projects contain x.txt and the deeper root, p/sub, wins; y.txt lies in p alone. The
    // test does not run the app's pending work before looking, which keeps the queues as
    // open_beside left them.
    open_paths::open_beside(p, {p / "sub" / "x.txt", p / "y.txt"}, true, t.app());
    EXPECT_EQ(ws(*inner).documents().queued_opens(), std::vector<fs::path>{p / "sub" / "x.txt"});
    EXPECT_EQ(ws(*outer).documents().queued_opens(), std::vector<fs::path>{p / "y.txt"});

    // A folder no window shows gets a window of its own, trusted when the opening grants it.
    fs::create_directories(dir / "q");
    // Counted as a difference, because the two windows from above are still open.
    auto before = t.app().windows().size();
    // Trust is not granted in this call, so the new workspace has to ask for it.
    open_paths::open_beside(std::nullopt, {dir / "q"}, false, t.app());
    ASSERT_EQ(t.app().windows().size(), before + 1);
    // The window just opened is expected at the end of the list.
    auto made = t.app().windows().back().downcast<Workspace>(t.app());
    ASSERT_TRUE(made);
    EXPECT_EQ(ws(*made).project_root(), fs::canonical(dir / "q"));
    EXPECT_TRUE(ws(*made).trust_scope().required);
    // The folder now has a window, so no second one is opened; the granted trust is applied to the
    // one that is there.
    open_paths::open_beside(std::nullopt, {dir / "q"}, true, t.app());
    EXPECT_EQ(t.app().windows().size(), before + 1);
    EXPECT_FALSE(ws(*made).trust_scope().required);
    EXPECT_EQ(ws(*made).trust_scope().root, fs::canonical(dir / "q"));
}

TEST_F(Windows, the_watcher_reloads_every_window_once_a_toml_file_changes) {
    startup::start_config_watcher(t.app());
    auto a = open_workspace_window(std::nullopt, {}, t.app());
    auto b = open_workspace_window(std::nullopt, {}, t.app());
    t.run_until_parked();
    // Waits for both windows, since a toast in one does not prove that the other was reloaded.
    auto both_told = [&] { return !ws(*a).toasts().empty() && !ws(*b).toasts().empty(); };
    // The watcher's thread reports in real time; the task looks every 400 ms of app time.
    auto settle = [&] {
        for (int i = 0; i < 100 && !both_told(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            t.advance_time(gui::Duration(400));
        }
    };
    // A file that is not TOML must cause no reload. There is no event to wait for, so a fixed ten
    // rounds give the watcher about 200 ms to report it wrongly.
    std::ofstream(dir / "config" / "notes.txt") << "not a setting\n";
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        t.advance_time(gui::Duration(400));
    }
    EXPECT_TRUE(ws(*a).toasts().empty());

    // The themes folder is created after the watcher started, so a change inside a new subfolder
    // has to be noticed too.
    fs::create_directories(dir / "config" / "themes");
    std::ofstream(dir / "config" / "themes" / "mine.toml") << "name = \"Mine\"\n";
    settle();
    // Ends the test if the wait ran out, because the next line reads the last toast.
    ASSERT_TRUE(both_told());
    EXPECT_TRUE(ws(*a).toasts().back().text.starts_with("Theme reloaded: "))
        << ws(*a).toasts().back().text;
    // Creating the folder and writing the file must together lead to a single message.
    EXPECT_EQ(ws(*b).toasts().size(), 1u);
}

} // namespace
} // namespace kiv
