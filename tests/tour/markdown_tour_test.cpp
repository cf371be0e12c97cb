// The Markdown preview's tour: the preview beside its editor and the reading view, over
// documents of every block kind and every diagram kind, empty, still laying out, with errors,
// in a narrow pane, with a diagram wider than the pane scrolled sideways, in both themes.
#include "tour.h"

#include <tuple>

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::Tour;
using testing::write_text;

// The preview counts 13 blocks here: front matter, heading, four callouts, the plain quote, the
// task list, the numbered list, the footnote's paragraph, its body, the rule and the last line.
// Adding or removing one means changing the number given to until_blocks. The text starts right
// after the opening parenthesis because front matter has to begin on the document's first line.
constexpr std::string_view BLOCKS = R"(---
title: Release plan
owner: docs team
tags: [preview, tour]
---

# Release plan

> [!NOTE]
> The plan is read in the preview beside its editor.

> [!WARNING]
> Keep the reading place when the file changes.

> [!TIP] Ship it
> A callout with its own title and a list:
> - first point
> - second point

> [!DONE]

> A plain quote with **strong** text and `code`.

- [x] Parse in the background
- [ ] Keep the reading position
  - [ ] a nested task

1. First
2. Second

A footnote reference[^1].

[^1]: The footnote's body.

---

The end.
)";

// Three blocks: heading, table and closing paragraph. The columns are aligned left, centre and
// right, and the last row has a cell much longer than the others, so the widths are put to the
// test in the narrow pane.
constexpr std::string_view TABLE = R"(# A table

| Step | Owner | State |
|:-----|:-----:|------:|
| Parse | core | done |
| Render | ui | in progress |
| Review a much longer cell that takes more room | docs | waiting |

After it.
)";

constexpr std::string_view CODE = R"(# Code

```cpp
int main() {
    return 0; // a comment
}
```

```
plain code with no language, and a line long enough to run past the right edge of a narrow pane
```

```cpp file=src/lib.cpp L2-3
```

```cpp file=src/lib.cpp L1-2
this is not what the file says
```

```python file=src/gone.py L1-4
print("gone")
```

![The logo](logo.png)

![A missing picture](nowhere.png)
)";

constexpr std::string_view LIB = "// lib\nint answer() {\n    return 42;\n}\n";

// Each fence fails for a different reason: a diagram kind that is not among KINDS, a subgraph
// without its `end`, and no source at all. With the heading that makes four blocks.
constexpr std::string_view ERRORS = R"(# Errors

```mermaid
classDiagram
  class Reader
```

```mermaid
graph TD
subgraph a
A
```

```mermaid
```
)";

// `source` must end in a newline, or the closing fence would be glued to its last line and the
// block would never close.
std::string fenced(std::string_view source) {
    return "```mermaid\n" + std::string(source) + "```\n";
}

// Every diagram kind the engine draws, with what tends to spill: labels on edges, groups,
// self messages and notes on the outer participants, frames.
struct Kind {
    const char* name;
    const char* source;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a Kind
// would be shown as raw bytes, which are only its two pointers.
void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}
constexpr Kind KINDS[] = {
    {"flowchart", "graph TD\n"
                  "  A[Open the file] --> B{Markdown?}\n"
                  "  B -->|yes| C[Render the preview]\n"
                  "  B -->|no| D[Show the editor]\n"
                  "  subgraph Preview\n"
                  "    C --> E((Diagrams))\n"
                  "    C --> F[(Cache)]\n"
                  "  end\n"
                  "  D -.-> G>Done]\n"},
    {"state", "stateDiagram-v2\n"
              "  [*] --> Idle\n"
              "  Idle --> Loading : open\n"
              "  Loading --> Ready : parsed\n"
              "  Loading --> Failed : error\n"
              "  state Ready {\n"
              "    [*] --> Shown\n"
              "    Shown --> Scrolled : wheel\n"
              "  }\n"
              "  Failed --> [*]\n"},
    {"sequence", "sequenceDiagram\n"
                 "  actor User\n"
                 "  participant Editor\n"
                 "  participant Preview\n"
                 "  User->>Editor: types a line\n"
                 "  loop every change\n"
                 "    User->>User: thinks about the next line\n"
                 "    Editor->>Preview: a new document\n"
                 "    Preview->>Preview: lays out its diagrams\n"
                 "  end\n"
                 "  Note left of User: on the left edge\n"
                 "  Note right of Preview: a note on the right edge\n"
                 "  alt it fails\n"
                 "    Preview-->>User: an error box\n"
                 "  else it works\n"
                 "    Preview-->>User: the rendering\n"
                 "  end\n"},
    {"pie", "pie title Time spent\n"
            "  \"Parsing\" : 30\n"
            "  \"Layout\" : 45\n"
            "  \"Painting\" : 25\n"},
};

// A left-to-right chain far wider than any pane.
std::string wide_flowchart() {
    // All the nodes go on one line as a single chain: N0 --> N1 and so on to N15 --> End, 17 nodes
    // in a row. The scrolling test aims its wheel at the labels "Wide node 1" and "The far end",
    // so they must stay as they are.
    std::string s = "graph LR\n";
    for (int i = 0; i < 16; ++i)
        s += "N" + std::to_string(i) + "[Wide node " + std::to_string(i) + "] --> ";
    return s + "End[The far end]\n";
}

// A flowchart large enough that its layout is still running when the preview first paints.
std::string large_flowchart() {
    // Every step has one edge out, to (i * 7 + 3) % 140: step 0 goes to 3, step 1 to 10, and step
    // 20 wraps round to 3 again. The targets are thus just 20 of the nodes with seven edges into
    // each, and the many long, crossing edges give the layout work to do.
    std::string s = "graph TD\n";
    for (int i = 0; i < 140; ++i)
        s += "  L" + std::to_string(i) + "[Step " + std::to_string(i) + "] --> L" +
             std::to_string((i * 7 + 3) % 140) + "\n";
    return s;
}

class MarkdownTour : public Tour, public ::testing::WithParamInterface<const char*> {
protected:
    // The files that CODE links to are put in place before any test body runs. A missing
    // screenshot makes copy_file throw, so the test fails here and not later with an unexpected
    // picture.
    MarkdownTour() {
        project = scratch / "work" / "proj";
        fs::create_directories(project / "src");
        write_text(project / "src" / "lib.cpp", std::string(LIB));
        fs::copy_file(fs::path(KIV_FIXTURES_DIR) / "screenshots" / "file_finder.png",
                      project / "logo.png");
    }

    std::string theme() const { return GetParam(); }

    // Opens `file` with its preview beside it in the tour's window size and runs `steps`.
    void tour(const std::string& file, std::string_view text, const std::string& steps) {
        // Theme and document are both written before the window starts. `steps` has to end in "; "
        // because "quit" follows it directly.
        use_theme(theme());
        write_text(project / file, std::string(text));
        const std::string script =
            "activate; resize:1400x900; wait:400; keys:ctrl-shift-m; " + steps + "quit";
        auto outcome = run({"proj", "proj/" + file}, script);
        ASSERT_FALSE(outcome.timed_out) << outcome.err;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        // A run can end with status 0 and still have written an "autotest:" line to stderr, so
        // that is checked separately, with the whole of stderr shown on failure.
        EXPECT_EQ(read_text(scratch / "stderr").find("autotest:"), std::string::npos)
            << read_text(scratch / "stderr");
        expect_every_state_sane();
    }

    // Waits until the preview of `file` shows `blocks` blocks.
    static std::string until_blocks(const std::string& file, int blocks) {
        // Spells out the whole previews value, so it expects a single preview with no tasks and
        // this exact title. For table.md and 3 the condition is
        // previews=[{"blocks":3,"tasks":{},"title":"Preview: table.md"}].
        return "until:previews=[{\"blocks\":" + std::to_string(blocks) +
               ",\"tasks\":{},\"title\":\"Preview: " + file + "\"}]; ";
    }

    // The side preview, the same in a narrow pane, and the reading view.
    std::string side_narrow_reading(const std::string& name) {
        // The window is widened again before the reading view opens, so that its picture is not
        // taken at the narrow size. The steps end in "; " and can be followed by more.
        return state(theme() + "-" + name + "-side") + "resize:760x900; wait:300; " +
               state(theme() + "-" + name + "-narrow") +
               "resize:1400x900; keys:ctrl-alt-v; wait:500; " +
               state(theme() + "-" + name + "-reading");
    }

    fs::path project;
};

TEST_P(MarkdownTour, text_blocks_beside_the_editor_and_in_the_reading_view) {
    // The editor's caret at the end brings the preview to the last blocks.
    tour("blocks.md", BLOCKS,
         until_blocks("blocks.md", 13) + "keys:ctrl-end; wait:400; " +
             state(theme() + "-blocks-side-end") + "keys:ctrl-home; wait:400; " +
             side_narrow_reading("blocks"));
}

TEST_P(MarkdownTour, a_table_beside_the_editor_and_in_the_reading_view) {
    tour("table.md", TABLE, until_blocks("table.md", 3) + side_narrow_reading("table"));
}

TEST_P(MarkdownTour, code_linked_code_and_images) {
    tour("code.md", CODE, until_blocks("code.md", 8) + side_narrow_reading("code"));
}

TEST_P(MarkdownTour, an_empty_document_and_diagrams_that_fail) {
    // An empty document gains no blocks to wait for, so a fixed wait is used. Each call to tour is
    // a run of its own, and a timeout in the first leaves only that call, so the second still
    // runs.
    tour("empty.md", "", "wait:800; " + state(theme() + "-empty"));
    tour("errors.md", ERRORS,
         until_blocks("errors.md", 4) + state(theme() + "-errors-side") +
             "resize:760x900; wait:300; " + state(theme() + "-errors-narrow"));
}

TEST_P(MarkdownTour, a_large_diagram_while_it_is_laid_out_and_after) {
    const std::string doc = "# A large diagram\n\n" + fenced(large_flowchart()) + "\nAfter it.\n";
    // Waiting for 0 blocks catches the preview open but not yet filled, and the settle time of 50
    // ms keeps the picture inside the layout. Waiting for 3 then marks its end: heading, diagram
    // and paragraph.
    tour("large.md", doc,
         until_blocks("large.md", 0) + state(theme() + "-large-loading", 50) +
             until_blocks("large.md", 3) + state(theme() + "-large-ready"));
}

TEST_P(MarkdownTour, a_diagram_wider_than_the_pane_scrolls_sideways) {
    const std::string doc = "# A wide diagram\n\n" + fenced(wide_flowchart()) + "\nAfter it.\n";
    // Each wheel step names a label that the step before has left in view: -2000 brings the far
    // end in, so the wheel back by 4000 is aimed there, and the later ones start from node 1
    // again.
    tour("wide.md", doc,
         until_blocks("wide.md", 3) + state(theme() + "-wide-side") +
             // A tilt wheel over the diagram, then Shift with a plain wheel.
             "wheel:-2000,0 Wide node 1; " + state(theme() + "-wide-side-wheeled") +
             "wheel:4000,0 The far end; " + state(theme() + "-wide-side-back") +
             "wheel:shift 0,-300 Wide node 1; " + state(theme() + "-wide-side-shift-wheeled") +
             "keys:ctrl-alt-v; wait:500; " + state(theme() + "-wide-reading") +
             "wheel:-2000,0 Wide node 1; " + state(theme() + "-wide-reading-wheeled"));
}

INSTANTIATE_TEST_SUITE_P(Themes, MarkdownTour, ::testing::Values("one-dark", "one-light"));

// Derives from Tour directly, so it has none of MarkdownTour's linked files or helpers and makes
// its own project folder and script.
class DiagramKindTour : public Tour,
                        public ::testing::WithParamInterface<std::tuple<Kind, const char*>> {};

TEST_P(DiagramKindTour, each_kind_beside_the_editor_and_in_a_narrow_pane) {
    const auto& [kind, theme] = GetParam();
    use_theme(theme);
    const fs::path project = scratch / "work" / "proj";
    fs::create_directories(project);
    const std::string file = std::string(kind.name) + ".md";
    write_text(project / file, "# A " + std::string(kind.name) + " diagram\n\n" +
                                   fenced(kind.source) + "\nAfter it.\n");
    const std::string at = std::string(theme) + "-" + kind.name;
    // Three blocks for every kind: the heading, the diagram and the closing paragraph. The picture
    // waits for them, so it shows the finished diagram.
    const std::string script = "activate; resize:1400x900; wait:400; keys:ctrl-shift-m; "
                               "until:previews=[{\"blocks\":3,\"tasks\":{},\"title\":\"Preview: " +
                               file + "\"}]; " + state(at + "-side") +
                               "resize:760x900; wait:300; " + state(at + "-narrow") + "quit";
    auto outcome = run({"proj", "proj/" + file}, script);
    ASSERT_FALSE(outcome.timed_out) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expect_every_state_sane();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiagramKindTour,
                         ::testing::Combine(::testing::ValuesIn(KINDS),
                                            ::testing::Values("one-dark", "one-light")),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "one-dark" is shortened to "dark", as in flowchart_dark. Any other
                             // theme is named "light", so a third one would clash with it and
                             // needs its own case here.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    (std::string(std::get<1>(info.param)) == "one-dark" ? "dark"
                                                                                        : "light");
                         });

} // namespace
} // namespace kiv
