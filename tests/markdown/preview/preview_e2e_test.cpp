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

} // namespace
} // namespace kiv
