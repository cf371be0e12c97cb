// Icons by name and the file-type icon of a path.
#include "ui/views/icons.h"

#include "assets/assets.h"
#include "host_view.h"

#include <gtest/gtest.h>

using namespace kiv;

// The expected values are icon names, not file paths; icon_path turns a name into a path later.
// The extension is matched without regard to case, so "photo.PNG" and "app.EXS" find the same
// icons as their lower-case spellings would.
TEST(IconForPath, extensions_then_languages_decide) {
    // Several names lead to "lang-default" by different ways: "archive.xyz" has an extension
    // nobody knows, ".gitignore" starts with its only dot, "name." has nothing after its dot, and
    // "dir/.." ends in a part made of dots alone.
    const struct {
        const char* path;
        std::string_view icon;
    } cases[] = {
        {"photo.PNG", "image"},
        {"a/b/logo.svg", "image"},
        {"main.rs", "lang-rs"},
        {"build.kts", "lang-kt"},
        {"app.EXS", "lang-ex"},
        {"Info.plist", "lang-xml"},
        {"README.txt", "lang-txt"},
        {"server.log", "lang-txt"},
        {"notes.text", "lang-txt"},
        {"archive.xyz", "lang-default"},
        {".gitignore", "lang-default"},
        {"name.", "lang-default"},
        {"Makefile", "lang-sh"}, // the language table reads it as shell    {"src/lib.py",
                                 // "lang-py"},      {"index.tsx", "lang-tsx"},
        {"doc.md", "lang-md"},
        {"run.sh", "lang-sh"},
        {"x.hpp", "lang-cpp"},
        {"change.diff", "lang-diff"},
        {"Cargo.toml", "lang-toml"},
        {"dir/..", "lang-default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::icon_for_path(c.path), c.icon) << c.path;
}

TEST(IconForPath, an_extension_that_is_not_utf8_counts_as_none) {
    // The bytes 0xff and 0xfe never occur in valid UTF-8, but a file name on Linux may hold them,
    // so the lookup has to fall back to the default icon.
    EXPECT_EQ(ui::icon_for_path(std::string("picture.\xff\xfe")), "lang-default");
}

// An alias such as "close" is swapped for its file's name, "x", while a name without an alias is
// used as it stands. No check is made that the file exists: "no-such-icon" still gets a path.
TEST(Icons, aliases_map_to_files_and_every_named_file_is_embedded) {
    EXPECT_EQ(ui::icon_path("close"), "icons/x.svg");
    EXPECT_EQ(ui::icon_path("chevron-right"), "icons/chevron-right.svg");
    EXPECT_EQ(ui::icon_path("image"), "icons/file-image.svg");
    EXPECT_EQ(ui::icon_path("no-such-icon"), "icons/no-such-icon.svg");
    // Since icon_path answers for unknown names too, only the asset lookup can show that a name
    // has no picture behind it.
    for (auto name :
         {"pr",       "close",       "dot",         "check",        "eye",        "minus",
          "tag",      "error",       "sun",         "split",        "file",       "image",
          "diff",     "shell",       "plus",        "regex",        "info",       "merge",
          "wrap",     "clock",       "code",        "folder",       "rust",       "keymap",
          "json",     "branch",      "text",        "search",       "zoom",       "commit",
          "case",     "filter",      "word",        "preview",      "user",       "warning",
          "tree",     "split-v",     "moon",        "sidebar",      "lock",       "comment",
          "external", "eye-off",     "settings",    "refresh",      "markdown",   "changes",
          "approved", "folder-open", "comment-add", "arrow-big-up", "chevron-up", "option",
          "command"})
        EXPECT_TRUE(Assets::get(ui::icon_path(name))) << name;
    // The whole chain runs here, from path to icon name to file to embedded asset; "a.unknown"
    // covers the default icon.
    for (auto path :
         {"a.png", "a.kt",    "a.cr",   "a.cs",   "a.ex",   "a.zig",    "a.nim",  "a.lua", "a.xml",
          "a.rs",  "a.go",    "a.rb",   "a.corv", "a.py",   "a.php",    "a.js",   "a.ts",  "a.tsx",
          "a.md",  "a.json",  "a.sql",  "a.toml", "a.yaml", "a.sh",     "a.html", "a.css", "a.c",
          "a.cpp", "a.swift", "a.java", "a.diff", "a.txt",  "a.unknown"})
        EXPECT_TRUE(Assets::get(ui::icon_path(ui::icon_for_path(path)))) << path;
}

TEST(Icons, icon_sized_draws_the_file_tinted_at_its_size_and_opacity) {
    kiv::testing::HostApp host;
    const gui::Color tint = gui::rgb(0x336699);
    // The view keeps this closure and calls it on render, so the captured tint has to outlive the
    // drawing.
    auto w = host.open({200, 100}, [&](gui::Window&, gui::App&) -> gui::ElementPtr {
        return gui::div()
            .flex_row()
            .child(ui::icon_sized("close", tint, 16))
            .child(ui::icon_sized("lang-rs", tint, 11))
            .child(ui::icon_sized("no-such-icon", tint, 12));
    });
    // Whole primitives are kept because the opacity sits on the primitive, while path, colour and
    // size sit on the sprite inside it.
    std::vector<const gui::Primitive*> sprites;
    for (const auto& p : host.t.scene(w).primitives())
        if (p.as<gui::MonoSprite>())
            sprites.push_back(&p);
    // This has to be an ASSERT, as the code below indexes both entries.
    ASSERT_EQ(sprites.size(), 2u); // nothing for a name without a file
    const auto* close = sprites[0]->as<gui::MonoSprite>();
    EXPECT_EQ(close->path, "icons/x.svg");
    EXPECT_EQ(close->color, tint);
    EXPECT_EQ(close->bounds.size, (gui::Size{16, 16}));
    EXPECT_FLOAT_EQ(sprites[0]->opacity, 1.0f);
    const auto* lang = sprites[1]->as<gui::MonoSprite>();
    EXPECT_EQ(lang->path, "icons/lang-rs.svg");
    EXPECT_EQ(lang->bounds.size, (gui::Size{11, 11}));
    // The two icons differ in name and in size, so these numbers alone do not tell which of the
    // two lowers the opacity.
    EXPECT_FLOAT_EQ(sprites[1]->opacity, 0.75f);
}
