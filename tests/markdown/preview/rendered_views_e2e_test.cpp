// Rendered Markdown in every view that draws it, in the real program offscreen: each run ends
// with a layout check that lists the texts the frame drew, so a view that shows its content is
// told from one that draws nothing, and a view that crashes ends its run without the check.
#include "base/strings.h"
#include "support/git_repo.h"
#include "testing/autotest_fixture.h"

#include <algorithm>
#include <atomic>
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
// text that only its rendered form draws as a run of its own (an editor or a diff line draws the
// source in other runs: within a longer line, with an entity undecoded, a tab as blanks), so a
// view that drew the source instead fails the cell. Empty: it draws no text of its own, as an
// image or an empty document, and the cell checks that the view drew with it.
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
    nested += "deep&amp;quote\n";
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
        // Code keeps its tab where the source's editor shows blanks.
        {"c09-wide-code.md",
         "```rust\n// wide\tcode\nlet wide_code = \"" + std::string(400, 'w') + "\";\n```\n",
         "// wide\tcode"},
        {"c10-image.md", "![a pixel](pixel.png)\n", ""},
        {"c11-missing-image.md", "![gone](missing.png)\n", "gone \u2014 missing.png"},
        {"c12-callout.md", "> [!warning]\n> Callout body\n", "Warning"},
        {"c13-footnote.md", "Text with a note[^n].\n\n[^n]: The footnote body.\n", "[n]"},
        {"c14-task-list.md", "- [x] done task\n- [ ] open task\n", "open task"},
        {"c15-front-matter.md", "---\ntitle: Front doc\n---\n\nBody after front.\n",
         "title: Front doc"},
        {"c16-raw-html.md", "<div>raw html &amp; block</div>\n", "raw html & block"},
        {"c17-nested.md", nested, "deep&quote"},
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

std::string replaced(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string stem(const Content& c) {
    return fs::path(c.name).stem().string();
}

// The steps before a content's check in a view: they get the content and the run's folder.
using Steps = std::function<std::string(const Content&, const fs::path& root)>;

// A view, and how a program run shows each content in it: the steps before the first content,
// the steps that show one, and the steps after its check; `backwards` takes the contents from
// the last to the first. Several views may share a run: their cells are told apart by their
// check files.
struct View {
    std::string name;
    std::string before;
    Steps each;
    std::string after;
    bool backwards = false;
};

// One program run that shows every content in its views in turn, and its set-up. With `alone`,
// a program of its own shows each content, started with the arguments it gives.
struct ProgramRun {
    std::string name;
    std::vector<View> views;
    std::function<void(const fs::path& project, const fs::path& root)> prepare;
    std::function<std::vector<std::string>(const fs::path& root, const Content&)> alone;
};

// No steps: the view's walk itself brings the next content.
Steps nothing() {
    return [](const Content&, const fs::path&) { return std::string(); };
}

// A wait for a view to draw what it just got; the sanitizers' build draws several times slower.
std::string settle(int ms) {
#if defined(__SANITIZE_ADDRESS__)
    ms *= 2;
#endif
    return "wait:" + std::to_string(ms) + "; ";
}

// Opens the content's file from the file tree, then `then` (NAME stands for the file's name).
Steps open_file(std::string then) {
    return [then = std::move(then)](const Content& c, const fs::path&) {
        return "click:" + c.name + "; until:active=" + c.name + "; " +
               replaced(then, "NAME", c.name);
    };
}

// A review's wait for its load of `files`, and for the texts its rendered rows show.
std::string loaded(const std::vector<std::string>& files,
                   std::optional<std::pair<int, int>> staging = std::nullopt) {
    nlohmann::json want = {{"loading", false}, {"files", files}};
    if (staging)
        want["staging_counts"] = {staging->first, staging->second};
    return "until:view=" + want.dump() + "; " + settle(500);
}

std::vector<std::string> content_files() {
    std::vector<std::string> names;
    for (const Content& c : contents())
        names.push_back(c.name);
    return names;
}

const std::string OPEN_REVIEW = "keys:ctrl-alt-g; wait:100; ";
const std::string NEXT_FILE = "keys:}; " + settle(250);
const std::string PREVIOUS_FILE = "keys:{; " + settle(250);

// A window tall enough for the request list to show every request, and for a card saved on one
// of the last files (which the list cannot scroll to its top) to show whole below it.
const std::string TALL = "resize:1280x1500; wait:300; ";

// Where keys go while a note is written, and once it is saved.
const std::string COMPOSING = R"(["Workspace","Pane","DiffView","CommentEditor","Editor"])";
const std::string REVIEWING = R"(["Workspace","Pane","DiffView"])";

// The hunk of the active file gets a note holding the content (the run's note file), saved with
// Ctrl+Enter; an empty note is not saved, and Escape leaves its editor.
Steps write_note() {
    return [](const Content& c, const fs::path& root) {
        return "keys:]; wait:100; keys:c; until:key_contexts=" + COMPOSING +
               "; paste:" + (root / ("note-" + c.name)).string() +
               "; keys:ctrl-v; wait:100; keys:ctrl-enter; wait:100; " +
               (c.markdown.empty() ? "keys:escape; " : "") + "until:key_contexts=" + REVIEWING +
               "; " + settle(300);
    };
}

// A review's rendered rows walked file by file: split from the first file to the last, then
// unified back to the first.
std::vector<View> rendered_rows(const std::string& review, const std::string& opening) {
    return {{"rendered rows of " + review + ", split", opening, nothing(), NEXT_FILE},
            {"rendered rows of " + review + ", unified", "keys:t; wait:300; ", nothing(),
             PREVIOUS_FILE, true}};
}

// ---- a pull request's forge: gh is a stand-in that answers from files

const std::string REQUEST_URL = "https://github.com/owner/app/pull/";
constexpr int RENDERED_REQUEST = 1, COMMENTED_REQUEST = 2, DRAFTED_REQUEST = 3;
// The request whose description is content i is FIRST_DESCRIBED + i.
constexpr int FIRST_DESCRIBED = 10;

std::string request_title(int number) {
    if (number == RENDERED_REQUEST)
        return "Rendered contents";
    if (number == COMMENTED_REQUEST)
        return "Host comments";
    if (number == DRAFTED_REQUEST)
        return "Drafted comments";
    return "Description of " + stem(contents()[number - FIRST_DESCRIBED]);
}

// The project of every request: its base holds the placeholders and a text file per content,
// its head (checked out) the contents and each text file changed. gh lists the requests
// `listed`; #1 changes the contents, #2 and #3 the text files (#2 with a host comment holding
// each content on its file), and each request from #10 has a content as its description.
void request_forge(const fs::path& project, const fs::path& root, const std::vector<int>& listed) {
    const std::vector<Content> all = contents();
    for (const Content& c : all)
        test::write_file(project / (stem(c) + ".txt"), "one\n");
    test::git(project, {"add", "--", "*.txt"});
    test::git(project, {"commit", "-q", "-m", "texts"});
    const std::string base = std::string(trim(test::git(project, {"rev-parse", "HEAD"})));
    test::git(project, {"remote", "add", "origin", "https://github.com/owner/app.git"});
    test::git(project, {"checkout", "-q", "-b", "feature"});
    for (const Content& c : all)
        test::write_file(project / (stem(c) + ".txt"), "two\n");
    test::commit_all(project, "contents");
    const std::string head = std::string(trim(test::git(project, {"rev-parse", "HEAD"})));
    const fs::path answers = root / "gh-answers";
    fs::create_directories(answers);
    const std::string contents_diff = test::git(project, {"diff", base, head, "--", "*.md"});
    const std::string texts_diff = test::git(project, {"diff", base, head, "--", "*.txt"});
    write_text(answers / "refs.json",
               nlohmann::json{{"headRefOid", head}, {"baseRefOid", base}}.dump());
    nlohmann::json list = nlohmann::json::array();
    for (int n : listed) {
        const bool described = n >= FIRST_DESCRIBED;
        list.push_back({{"number", n}, {"title", request_title(n)}, {"state", "OPEN"}});
        nlohmann::json detail = {
            {"number", n},
            {"title", request_title(n)},
            {"body", described ? all[n - FIRST_DESCRIBED].markdown : "Contents."},
            {"author", {{"login", "dana"}}},
            {"headRefName", "feature"},
            {"baseRefName", "main"},
            {"headRefOid", head},
            {"baseRefOid", base},
            {"url", REQUEST_URL + std::to_string(n)},
            {"state", "OPEN"}};
        write_text(answers / ("detail-" + std::to_string(n) + ".json"), detail.dump());
        write_text(answers / ("diff-" + std::to_string(n)),
                   n == RENDERED_REQUEST ? contents_diff : texts_diff);
        nlohmann::json comments = nlohmann::json::array();
        if (n == COMMENTED_REQUEST)
            for (std::size_t i = 0; i < all.size(); ++i)
                comments.push_back({{"id", 100 + i},
                                    {"path", stem(all[i]) + ".txt"},
                                    {"line", 1},
                                    {"side", "RIGHT"},
                                    {"body", all[i].markdown},
                                    {"user", {{"login", "dana"}}},
                                    {"created_at", "2024-01-01T00:00:00Z"}});
        write_text(answers / ("comments-" + std::to_string(n) + ".json"),
                   nlohmann::json::array({comments}).dump());
    }
    write_text(answers / "list.json", list.dump());
    // The request's number is the first argument of digits; the comments' is in their API path.
    const std::string d = answers.string();
    test::write_script(root / "gh",
                       "d='" + d +
                           "'\nlast=; n=\nfor a; do last=$a; case $a in ''|*[!0-9]*) ;; *) "
                           "[ -z \"$n\" ] && n=$a ;; esac; done\n"
                           "case \"$1\" in api) n=${last#*pulls/}; n=${n%%/*}; cat "
                           "\"$d/comments-$n.json\"; exit ;; esac\n"
                           "case \"$1 $2\" in\n"
                           "  'pr list') cat \"$d/list.json\" ;;\n"
                           "  'pr view') if [ \"$last\" = headRefOid,baseRefOid ]; then cat "
                           "\"$d/refs.json\"; else cat \"$d/detail-$n.json\"; fi ;;\n"
                           "  'pr diff') cat \"$d/diff-$n\" ;;\n"
                           "  'repo view') echo owner/app ;;\n"
                           "  *) exit 1 ;;\nesac\n");
    write_text(root / "config" / "config.toml", "gh-path = \"" + (root / "gh").string() + "\"\n");
}

std::string open_request_list() {
    return "keys:ctrl-shift-r; until:requests=[{\"loading\":false}]; wait:300; ";
}

// Opens request `number` from the list and waits for its load.
std::string open_request(int number) {
    const nlohmann::json want = {{"loading", false},
                                 {"detail", {{"url", REQUEST_URL + std::to_string(number)}}}};
    return "click:" + request_title(number) + "; until:view=" + want.dump() + "; " + settle(500);
}

std::vector<int> described_requests() {
    std::vector<int> numbers;
    for (std::size_t i = 0; i < contents().size(); ++i)
        numbers.push_back(FIRST_DESCRIBED + int(i));
    return numbers;
}

// The file a restarted program reads its windows and the release notes from: one window on the
// project, and the content as the notes of `version`, the running one.
std::vector<std::string> restart_with_notes(const fs::path& root, const Content& c,
                                            const std::string& version) {
    const fs::path session = root / "recovery" / (".kiv-update-session-" + stem(c));
    const nlohmann::json window = {{"root", (root / "work" / "proj").string()},
                                   {"files", nlohmann::json::array()},
                                   {"snapshots", nlohmann::json::array()}};
    write_text(session,
               nlohmann::json{{"windows", {window}},
                              {"release_notes", {{"version", version}, {"markdown", c.markdown}}}}
                   .dump());
    return {"--restore-update-session", session.string()};
}

std::vector<ProgramRun> runs(const std::string& version) {
    const std::vector<std::string> files = content_files();
    const std::string notes_tab = "Preview: Kiv " + version + " release notes";
    // The runs of most cells first: they start first.
    return {
        // The files change by a line of plain text: only the card draws Markdown.
        {"notes",
         {{"the saved note's card", TALL + OPEN_REVIEW + loaded(files), write_note(), NEXT_FILE}},
         [](const fs::path& project, const fs::path& root) {
             for (const Content& c : contents()) {
                 test::write_file(project / c.name, "changed\n");
                 write_text(root / ("note-" + c.name), c.markdown);
             }
         }},
        {"request drafts",
         {{"a draft's card in a pull request",
           TALL + open_request_list() + open_request(DRAFTED_REQUEST), write_note(), NEXT_FILE}},
         [](const fs::path& project, const fs::path& root) {
             request_forge(project, root, {DRAFTED_REQUEST});
             for (const Content& c : contents())
                 write_text(root / ("note-" + c.name), c.markdown);
         }},
        // The request list shows every described request at once.
        {"request descriptions",
         {{"the description row of a pull request", TALL + open_request_list(),
           [](const Content& c, const fs::path&) {
               const auto all = contents();
               const auto at = std::find_if(all.begin(), all.end(),
                                            [&](const Content& a) { return a.name == c.name; });
               return open_request(FIRST_DESCRIBED + int(at - all.begin()));
           },
           "keys:ctrl-w; wait:300; "}},
         [](const fs::path& project, const fs::path& root) {
             request_forge(project, root, described_requests());
         }},
        {"history",
         {{"the file history", "",
           open_file("keys:ctrl-shift-h; until:view={\"entries\":[{\"subject\":\"contents\"},"
                     "{\"subject\":\"placeholders\"}]}; " +
                     settle(500)),
           "keys:ctrl-w; wait:200; "}},
         [](const fs::path& project, const fs::path&) { test::commit_all(project, "contents"); }},
        {"preview",
         {{"the side preview", "",
           open_file("keys:ctrl-shift-m; until:previews=[{\"title\":\"Preview: NAME\"}]; " +
                     settle(300)),
           "keys:ctrl-shift-m; wait:200; "}},
         {}},
        {"reading view",
         {{"the reading view", "",
           open_file("keys:ctrl-alt-v; until:previews=[{\"title\":\"Preview: NAME\"}]; " +
                     settle(300)),
           "keys:ctrl-alt-v; wait:200; "}},
         {}},
        // The review opens on the unstaged side of the index, which shows the source until "m".
        {"index",
         rendered_rows("the index's unstaged side",
                       OPEN_REVIEW + loaded(files) + "keys:m; wait:400; "),
         {}},
        {"local",
         rendered_rows("the local changes", OPEN_REVIEW + loaded(files) +
                                                "click:All changes; wait:200; " + loaded(files)),
         {}},
        {"commit",
         rendered_rows("the next commit", OPEN_REVIEW + loaded({}, std::pair(0, 18)) +
                                              "click:Next commit (18); wait:200; " + loaded(files) +
                                              "keys:m; wait:400; "),
         [](const fs::path& project, const fs::path&) {
             test::git(project, {"add", "-A"});
         }},
        // With a baseline the review opens on the changes since it.
        {"baseline", rendered_rows("the changes since the baseline", OPEN_REVIEW + loaded(files)),
         [](const fs::path& project, const fs::path&) {
             test::git(project, {"update-ref", "refs/kiv/baseline", "HEAD"});
         }},
        // A request's review opens on its description: "}" goes to its first file.
        {"request rendered rows",
         rendered_rows("a pull request",
                       open_request_list() + open_request(RENDERED_REQUEST) + NEXT_FILE),
         [](const fs::path& project, const fs::path& root) {
             request_forge(project, root, {RENDERED_REQUEST});
         }},
        {"request comments",
         {{"a host comment's card",
           open_request_list() + open_request(COMMENTED_REQUEST) + NEXT_FILE, nothing(),
           NEXT_FILE}},
         [](const fs::path& project, const fs::path& root) {
             request_forge(project, root, {COMMENTED_REQUEST});
         }},
        // Notes with nothing but blanks open no tab: that cell checks the window still draws.
        {"release notes",
         {{"the release notes", "",
           [notes_tab](const Content& c, const fs::path&) {
               return c.markdown.empty() ? settle(300)
                                         : "until:items=[\"" + notes_tab + "\"]; " + settle(300);
           },
           ""}},
         {},
         [version](const fs::path& root, const Content& c) {
             return restart_with_notes(root, c, version);
         }},
    };
}

// Every text a check found drawn, in full.
std::string drawn_texts(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts)
        out += (out.empty() ? "\"" : ", \"") + t + "\"";
    return "{" + out + "}";
}

// The running program's version, which release notes must name to be shown.
std::string program_version(const fs::path& scratch) {
    Command asked;
    asked.program = KIV_BINARY_DIR "/kiv";
    asked.args = {"--version"};
    asked.env = testing::isolated_env(scratch / "version");
    asked.out = scratch / "version.txt";
    const std::string out = testing::run_bounded(asked, std::chrono::seconds(30)).out;
    return std::string(trim(out.substr(std::min(out.find(' ') + 1, out.size()))));
}

// Each view of each run shows each content. The runs go side by side, each in folders of its
// own; the cells of each are checked once all have ended.
TEST_F(RenderedViews, every_view_draws_every_kind_of_content) {
    const std::vector<Content> all = contents();
    const std::vector<ProgramRun> every = runs(program_version(scratch.path()));
    auto check = [](const fs::path& root, const View& v, const Content& c) {
        return root / (replaced(replaced(v.name, " ", "-"), ",", "") + "." + c.name + ".json");
    };
    struct Program {
        Command command;
        testing::Outcome outcome;
    };
    std::vector<std::vector<Program>> programs(every.size());
    for (std::size_t r = 0; r < every.size(); ++r) {
        const ProgramRun& run = every[r];
        const fs::path root = scratch / ("run-" + std::to_string(r));
        Command command;
        command.program = KIV_BINARY_DIR "/kiv";
        command.args = {"proj"};
        command.env = testing::isolated_env(root);
        command.cwd = root / "work";
        const fs::path project = contents_project(root);
        if (run.prepare)
            run.prepare(project, root);
        auto cell = [&](const View& v, const Content& c) {
            return v.each(c, root) + "layout:" + check(root, v, c).string() + "; " + v.after;
        };
        if (run.alone) {
            for (const View& v : run.views)
                for (const Content& c : all) {
                    Program& p = programs[r].emplace_back(Program{command, {}});
                    p.command.args = run.alone(root, c);
                    p.command.err = root / ("stderr-" + c.name);
                    p.command.env["KIV_AUTOTEST"] = "activate; " + v.before + cell(v, c) + "quit";
                }
            continue;
        }
        std::string script = "activate; wait:1000; ";
        for (const View& v : run.views) {
            script += v.before;
            if (v.backwards)
                for (auto c = all.rbegin(); c != all.rend(); ++c)
                    script += cell(v, *c);
            else
                for (const Content& c : all)
                    script += cell(v, c);
        }
        command.err = root / "stderr";
        command.env["KIV_AUTOTEST"] = script + "quit";
        programs[r].push_back(Program{command, {}});
    }
    // A run shows some forty cells: it gets four minutes, not the fixture's one. Eight programs
    // run at a time, the runs of many cells first, then those that show one content each.
    std::vector<std::pair<std::size_t, std::size_t>> queue;
    for (bool alone : {false, true})
        for (std::size_t r = 0; r < every.size(); ++r)
            for (std::size_t i = 0; i < programs[r].size(); ++i)
                if (bool(every[r].alone) == alone)
                    queue.emplace_back(r, i);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int lane = 0; lane < 8; ++lane)
        threads.emplace_back([&] {
            for (std::size_t at; (at = next++) < queue.size();) {
                Program& p = programs[queue[at].first][queue[at].second];
                p.outcome = testing::run_bounded(p.command, std::chrono::seconds(240), {});
            }
        });
    for (auto& t : threads)
        t.join();
    for (std::size_t r = 0; r < every.size(); ++r) {
        SCOPED_TRACE(every[r].name);
        const fs::path root = scratch / ("run-" + std::to_string(r));
        for (const Program& p : programs[r]) {
            EXPECT_FALSE(p.outcome.timed_out) << p.outcome.err;
            EXPECT_EQ(p.outcome.status, 0) << p.outcome.err;
        }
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
                    EXPECT_TRUE(std::find(texts.begin(), texts.end(), c.draws) != texts.end())
                        << v.name << " × " << c.name << " draws \"" << c.draws << "\"; it drew "
                        << drawn_texts(texts);
                }
            }
    }
}

} // namespace
} // namespace kiv
