// The preview in the real program offscreen, driven by an autotest script: opened beside its
// editor by its key, re-rendered as the editor is typed into, and turned into a reading view;
// its state read back from the debug dump.
#include "testing/autotest_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;
using testing::write_text;

TEST_F(Autotest, the_preview_follows_typing_and_becomes_a_reading_view) {
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    write_text(project / "doc.md", "# Doc\n\n- [ ] task\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    auto opened = scratch / "opened.json", typed = scratch / "typed.json",
         reading = scratch / "reading.json";
    auto outcome =
        run({"proj", "proj/doc.md"},
            "activate; wait:400; keys:ctrl-shift-m; wait:600; dump:" + opened.string() +
                "; keys:ctrl-end; type:\n\nMore text.; wait:600; dump:" + typed.string() +
                "; keys:ctrl-alt-v; wait:400; dump:" + reading.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(opened);
    ASSERT_EQ(d["previews"].size(), 1u) << d.dump();
    EXPECT_EQ(d["previews"][0]["title"], "Preview: doc.md");
    EXPECT_EQ(d["previews"][0]["blocks"], 3);
    EXPECT_EQ(d["previews"][0]["tasks"], nlohmann::json::object());
    EXPECT_EQ(d["panes"], 2);
    // The keyboard stays in the editor.
    ASSERT_TRUE(d["editor"].is_object()) << d.dump();
    EXPECT_EQ(d["editor"]["focused"], true);
    auto t = dump(typed);
    ASSERT_EQ(t["previews"].size(), 1u) << t.dump();
    EXPECT_EQ(t["previews"][0]["blocks"], 4) << t.dump();
    auto r = dump(reading);
    ASSERT_EQ(r["previews"].size(), 2u) << r.dump();
    // The reading view says it is a rendering, as the side preview does.
    EXPECT_EQ(r["previews"][0]["title"], "Preview: doc.md");
    EXPECT_EQ(r["previews"][1]["title"], "Preview: doc.md");
    EXPECT_EQ(r["active"], "Preview: doc.md") << r.dump();
    EXPECT_TRUE(r["editor"].is_null()) << r.dump();
}

std::string repeat(std::string_view unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += unit;
    return out;
}

// Files nested past what a grammar's scanner can save, or than the model nests: each is opened,
// highlighted and previewed, and the program exits normally.
TEST_F(Autotest, deeply_nested_files_open_and_preview) {
    struct Case {
        const char* name;
        std::string text;
        bool preview;
        std::size_t blocks;
    } cases[] = {
        // 512 bytes: 255 nested list items.
        {"items.md", repeat("* ", 255) + "a\n", true, 1},
        {"quotes.md", repeat("> ", 255) + "a\n", true, 1},
        // The same line in a Markdown fence, as a request description brings it.
        {"fence.md", "Steps:\n\n```markdown\n" + repeat("* ", 255) + "a\n```\n", true, 2},
        // 509 bytes: 254 nested sequences.
        {"seq.yaml", repeat("- ", 254) + "a\n", false, 0},
        // 28 KB of emphasis nested 8,000 deep: far past the model's nesting limit, and small
        // enough that the editor's highlighting of it stays quick under the sanitizers.
        {"emphasis.md", repeat("*a **a ", 4000) + "\n", true, 1},
    };
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(project / c.name, c.text);
        auto out = scratch / (std::string(c.name) + ".json");
        auto outcome = run({"proj", std::string("proj/") + c.name},
                           std::string("activate; wait:1000; ") +
                               (c.preview ? "keys:ctrl-shift-m; wait:3000; " : "") +
                               "dump:" + out.string() + "; quit");
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        auto d = dump(out);
        ASSERT_TRUE(d["editor"].is_object()) << d.dump().substr(0, 400);
        EXPECT_EQ(d["editor"]["text"], c.text);
        if (c.preview) {
            ASSERT_EQ(d["previews"].size(), 1u);
            EXPECT_EQ(d["previews"][0]["blocks"], c.blocks);
        }
    }
}

// A 55 MB table: the preview shows its first part with a note, and the window goes on taking
// keys: one typed after the preview opened reaches the editor and the preview's next parse. The
// waits leave room for the sanitizer builds, which load and parse the file several times slower
// and take 12 MB, still six times the limit, so that the run keeps within the machine's memory.
TEST_F(Autotest, a_fifty_five_megabyte_table_previews_its_first_part_and_typing_goes_on) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t MB = 12;
#else
    constexpr std::size_t MB = 55;
#endif
    auto project = scratch / "work" / "proj";
    fs::create_directories(project);
    std::string table = "| h | h | h | h | h | h | h | h |\n|---|---|---|---|---|---|---|---|\n";
    table.reserve(MB << 20);
    while (table.size() < MB << 20)
        table += "| cell | cell | cell | cell | cell | cell | cell | cell |\n";
    write_text(project / "table.md", table);
    auto out = scratch / "table.json";
    auto outcome = run({"proj", "proj/table.md"},
                       "activate; wait:3000; keys:ctrl-shift-m; wait:300; keys:ctrl-home; "
                       "type:Z; wait:15000; dump:" +
                           out.string() + "; quit");
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto d = dump(out);
    ASSERT_TRUE(d["editor"].is_object());
    EXPECT_EQ(d["editor"]["dirty"], true);
    EXPECT_EQ(d["editor"]["text"].get<std::string>().substr(0, 3), "Z| ");
    ASSERT_EQ(d["previews"].size(), 1u);
    const auto& preview = d["previews"][0];
    EXPECT_EQ(preview["source_bytes"], table.size() + 1);
    EXPECT_EQ(preview["size_note"], "Only the first 2.0 MB of this " + std::to_string(MB) +
                                        ".0 MB document are shown: it is too large to preview "
                                        "whole.");
}

} // namespace
} // namespace kiv
