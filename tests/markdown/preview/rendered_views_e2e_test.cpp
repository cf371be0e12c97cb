// Rendered Markdown in every view that draws it, in the real program offscreen: each run ends
// with a layout check that lists the texts the frame drew, so a view that shows its content is
// told from one that draws nothing, and a view that crashes ends its run without the check.
#include "support/git_repo.h"
#include "testing/autotest_fixture.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::Autotest;
using testing::Command;
using testing::write_text;

// A table of three lines: header, delimiter and one body row, which is built only once it is
// placed on screen.
constexpr const char* SMALL_TABLE = "| Alpha | Beta |\n|---|---|\n| one cell | two cell |\n";

// The folder "proj" the program is started in, a repository with nothing committed yet.
fs::path new_project(const fs::path& scratch) {
    fs::path project = scratch / "work" / "proj";
    fs::create_directories(project);
    test::init_repo(project);
    return project;
}

class RenderedViews : public Autotest {
protected:
    // Runs the steps, then a layout check and quit; the texts the check found drawn.
    std::vector<std::string> drawn(const std::vector<std::string>& args, const std::string& steps) {
        const fs::path check = scratch / "check.json";
        auto outcome = run(args, steps + "; layout:" + check.string() + "; quit");
        EXPECT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(fs::exists(check)) << "no layout check: the view did not draw\n" << outcome.err;
        return fs::exists(check) ? texts_in(check) : std::vector<std::string>{};
    }
    // The texts a layout check found drawn.
    std::vector<std::string> texts_in(const fs::path& check) {
        const nlohmann::json layout = dump(check);
        std::vector<std::string> texts;
        for (const auto& t : layout["texts"])
            texts.push_back(t.get<std::string>());
        return texts;
    }
    static bool has(const std::vector<std::string>& texts, std::string_view text) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(text) != std::string::npos; });
    }
};

// A project whose README.md gains the small table after its first commit.
fs::path table_project(const fs::path& scratch) {
    const fs::path project = new_project(scratch);
    test::write_file(project / "README.md", "# Doc\n\nText.\n");
    test::commit_all(project, "first");
    test::write_file(project / "README.md", std::string("# Doc\n\nText.\n\n") + SMALL_TABLE);
    return project;
}

// The review of local changes, its rendered rows asked for with "m".
TEST_F(RenderedViews, a_table_in_the_rendered_rows_of_a_local_review_is_drawn) {
    table_project(scratch.path());
    auto texts =
        drawn({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; keys:m; wait:800");
    EXPECT_TRUE(has(texts, "one cell")) << ::testing::PrintToString(texts);
}

// The file history renders the snapshot's source without a key.
TEST_F(RenderedViews, a_table_in_the_file_history_is_drawn) {
    test::commit_all(table_project(scratch.path()), "table");
    auto texts =
        drawn({"proj", "proj/README.md"}, "activate; wait:1500; keys:ctrl-shift-h; wait:2500");
    EXPECT_TRUE(has(texts, "one cell")) << ::testing::PrintToString(texts);
}

// A review note whose text is a table, saved with Ctrl+Enter: its card renders it.
TEST_F(RenderedViews, a_review_note_holding_a_table_is_drawn_once_saved) {
    const fs::path project = new_project(scratch.path());
    test::write_file(project / "notes.txt", "one\ntwo\n");
    test::commit_all(project, "first");
    test::write_file(project / "notes.txt", "one\nTWO\n");
    write_text(scratch / "note.md", SMALL_TABLE);
    auto texts = drawn({"proj"}, "activate; wait:1500; keys:ctrl-alt-g; wait:2500; keys:} ]; "
                                 "wait:200; keys:c; wait:300; paste:" +
                                     (scratch / "note.md").string() +
                                     "; keys:ctrl-v; wait:300; keys:ctrl-enter; wait:800");
    EXPECT_TRUE(has(texts, "one cell")) << ::testing::PrintToString(texts);
}

// ---- every view that renders Markdown, with every kind of content

// One kind of content: its file name (the review lists files in name order), its Markdown and a
// text it draws when rendered (empty: it draws no text of its own, as an image or an empty
// document, and the cell checks that the view drew with it).
struct Content {
    std::string name;
    std::string markdown;
    std::string draws;
};

// A PNG of one pixel.
constexpr unsigned char PIXEL_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::vector<Content> contents() {
    std::string wide = "|";
    std::string rule = "|";
    std::string cells = "|";
    for (int c = 0; c < 14; ++c) {
        wide += " Wide" + std::to_string(c) + " heading of a column |";
        rule += "---|";
        cells += " wide" + std::to_string(c) + " |";
    }
    std::string long_table = "| Row | Value |\n|---|---|\n";
    for (int r = 0; r < 1000; ++r)
        long_table += "| row " + std::to_string(r) + " | value " + std::to_string(r) + " |\n";
    std::string nested;
    for (int d = 0; d < 16; ++d)
        nested += "> ";
    nested += "deep quote\n";
    return {
        {"c01-small-table.md", SMALL_TABLE, "one cell"},
        {"c02-wide-table.md", wide + "\n" + rule + "\n" + cells + "\n", "wide0"},
        {"c03-long-table.md", long_table, "row 0"},
        {"c04-flowchart.md", "```mermaid\ngraph TD\nA[Flow start] --> B[Flow end]\n```\n",
         "Flow start"},
        {"c05-sequence.md", "```mermaid\nsequenceDiagram\nAlice->>Bob: Hello sequence\n```\n",
         "Hello sequence"},
        {"c06-state.md", "```mermaid\nstateDiagram-v2\n[*] --> Idle\nIdle --> Busy\n```\n", "Busy"},
        {"c07-pie.md", "```mermaid\npie title Pets\n\"Cats\" : 3\n\"Dogs\" : 5\n```\n", "Dogs"},
        {"c08-unknown-diagram.md", "```mermaid\ngantt\ntitle Plan\n```\n",
         "mermaid: unsupported diagram type: gantt"},
        {"c09-wide-code.md", "```rust\nlet wide_code = \"" + std::string(400, 'w') + "\";\n```\n",
         "wide_code"},
        {"c10-image.md", "![a pixel](pixel.png)\n", ""},
        {"c11-missing-image.md", "![gone](missing.png)\n", "missing.png"},
        {"c12-callout.md", "> [!warning]\n> Callout body\n", "Callout body"},
        {"c13-footnote.md", "Text with a note[^n].\n\n[^n]: The footnote body.\n", "[n]"},
        {"c14-task-list.md", "- [x] done task\n- [ ] open task\n", "open task"},
        {"c15-front-matter.md", "---\ntitle: Front doc\n---\n\nBody after front.\n",
         "Body after front."},
        {"c16-raw-html.md", "<div>raw html block</div>\n", "raw html block"},
        {"c17-nested.md", nested, "deep quote"},
        {"c18-empty.md", "", ""},
    };
}

// A repository whose every content file was committed as a placeholder and then written with
// its content, and the pixel the image content shows.
fs::path contents_project(const fs::path& scratch) {
    const fs::path project = new_project(scratch);
    std::ofstream(project / "pixel.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(PIXEL_PNG), sizeof PIXEL_PNG);
    for (const Content& c : contents())
        test::write_file(project / c.name, "placeholder\n");
    test::commit_all(project, "placeholders");
    for (const Content& c : contents())
        test::write_file(project / c.name, c.markdown);
    return project;
}

// A view, and how a program run shows each content in it: the steps before the first content,
// the steps that show one (the name stands for the file's), and the steps after it. Several
// views may share a run: their cells are told apart by their check files.
struct View {
    std::string name;
    std::string before;
    std::string each;
    std::string after;
};

// One program run that shows every content in its views in turn, and its set-up.
struct ProgramRun {
    std::string name;
    std::vector<View> views;
    std::function<void(const fs::path& project, const fs::path& scratch)> prepare;
};

std::string replaced(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const std::string OPEN_FILE = "keys:ctrl-p; wait:200; type:NAME; wait:300; keys:enter; wait:400; ";
const std::string OPEN_REVIEW = "keys:ctrl-alt-g; wait:3000; ";

// Back from the last file of the review to the first.
std::string to_first_file() {
    std::string keys;
    for (std::size_t i = 0; i < contents().size(); ++i)
        keys += "keys:{; wait:50; ";
    return keys + "wait:300; ";
}

std::vector<ProgramRun> runs() {
    return {
        {"preview",
         {{"the side preview", "", OPEN_FILE + "keys:ctrl-shift-m; wait:800; ",
           "keys:ctrl-shift-m; wait:300; "}},
         {}},
        {"reading view",
         {{"the reading view", "", OPEN_FILE + "keys:ctrl-alt-v; wait:800; ",
           "keys:ctrl-alt-v; wait:300; "}},
         {}},
        // Rendered rows, split then unified, each file reached with "}" in turn.
        {"local review",
         {{"rendered rows of the local review, split", OPEN_REVIEW + "keys:m; wait:800; ", "",
           "keys:}; wait:400; "},
          {"rendered rows of the local review, unified", "keys:t; wait:500; " + to_first_file(), "",
           "keys:}; wait:400; "}},
         {}},
        {"index review",
         {{"rendered rows of the review of the index",
           OPEN_REVIEW + "click:Next commit (" + std::to_string(contents().size()) +
               "); wait:2500; keys:m; wait:800; ",
           "", "keys:}; wait:400; "}},
         [](const fs::path& project, const fs::path&) {
             test::git(project, {"add", "-A"});
         }},
        {"history",
         {{"the file history", "", OPEN_FILE + "keys:ctrl-shift-h; wait:2000; ",
           "keys:ctrl-w; wait:300; "}},
         [](const fs::path& project, const fs::path&) { test::commit_all(project, "contents"); }},
        // Each file's hunk gets a note holding the content, saved with Ctrl+Enter.
        {"notes",
         {{"the saved note's card", OPEN_REVIEW,
           "keys:]; wait:200; keys:c; wait:300; paste:NOTE; keys:ctrl-v; wait:300; "
           "keys:ctrl-enter; wait:800; ",
           "keys:}; wait:300; "}},
         [](const fs::path&, const fs::path& scratch) {
             for (const Content& c : contents())
                 write_text(scratch / ("note-" + c.name), c.markdown);
         }},
    };
}

// Each view of each run shows each content. The runs go side by side, each in folders of its
// own; the cells of each are checked once all have ended.
TEST_F(RenderedViews, every_view_draws_every_kind_of_content) {
    const std::vector<Content> all = contents();
    const std::vector<ProgramRun> every = runs();
    auto check = [](const fs::path& root, const View& v, const Content& c) {
        return root / (replaced(replaced(v.name, " ", "-"), ",", "") + "." + c.name + ".json");
    };
    std::vector<testing::Outcome> outcomes(every.size());
    std::vector<std::thread> programs;
    for (std::size_t r = 0; r < every.size(); ++r) {
        const ProgramRun& run = every[r];
        const fs::path root = scratch / ("run-" + std::to_string(r));
        Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = {"proj"};
        command.env = testing::isolated_env(root);
        command.cwd = root / "work";
        command.err = root / "stderr";
        const fs::path project = contents_project(root);
        if (run.prepare)
            run.prepare(project, root);
        std::string script = "activate; wait:1500; ";
        for (const View& v : run.views) {
            script += v.before;
            for (const Content& c : all)
                script += replaced(replaced(v.each, "NAME", c.name), "NOTE",
                                   (root / ("note-" + c.name)).string()) +
                          "layout:" + check(root, v, c).string() + "; " + v.after;
        }
        command.env["KIV_AUTOTEST"] = script + "quit";
        // A run shows some twenty cells: it gets four minutes, not the fixture's one.
        programs.emplace_back([command, &outcome = outcomes[r]] {
            outcome = testing::run_bounded(command, std::chrono::seconds(240), {});
        });
    }
    for (auto& p : programs)
        p.join();
    for (std::size_t r = 0; r < every.size(); ++r) {
        SCOPED_TRACE(every[r].name);
        const fs::path root = scratch / ("run-" + std::to_string(r));
        EXPECT_FALSE(outcomes[r].timed_out) << outcomes[r].err;
        EXPECT_EQ(outcomes[r].status, 0) << outcomes[r].err;
        for (const View& v : every[r].views)
            for (const Content& c : all) {
                const fs::path file = check(root, v, c);
                if (!fs::exists(file)) {
                    ADD_FAILURE() << v.name << " × " << c.name
                                  << ": not reached, the run ended before it";
                    continue;
                }
                const std::vector<std::string> texts = texts_in(file);
                if (!c.draws.empty()) {
                    EXPECT_TRUE(has(texts, c.draws))
                        << v.name << " × " << c.name << " draws \"" << c.draws << "\"; it drew "
                        << ::testing::PrintToString(texts);
                }
            }
    }
}

} // namespace
} // namespace kiv
