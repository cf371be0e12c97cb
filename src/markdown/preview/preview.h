// The Markdown preview: a tab that shows the rendered document of a source editor, re-parsed in
// the background after every change, following the editor's caret and keeping its reading place,
// with links, references, selection and copy.
#pragma once

#include "editor/editor.h"
#include "markdown/highlight.h"
#include "markdown/model.h"
#include "markdown/preview/anchors.h"
#include "markdown/preview/edits.h"
#include "markdown/preview/inline.h"
#include "markdown/preview/style.h"
#include "requests/records/forge.h"

#include <gui/app.h>
#include <gui/element.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv::markdown::preview {

namespace test {
class PreviewDriver;
}

namespace fs = std::filesystem;

// The paths for which the user allowed git to run, as the window keeps them: a root, whether
// trust is still required (nothing is covered) and whether only the root itself is.
struct TrustScope {
    std::optional<fs::path> root;
    bool required = false;
    bool exact = false;
    friend bool operator==(const TrustScope&, const TrustScope&);
};
// Whether git may run for `path` under `scope`: only for the root itself (or below it when not
// exact), never while trust is required.
bool covers(const TrustScope& scope, const fs::path& path);

// What the preview asks of its window.
struct PreviewEvent {
    enum class Kind : std::uint8_t { OpenPath, OpenAt, OpenRequest, Refused };
    Kind kind = Kind::OpenPath;
    fs::path path;
    std::uint64_t line = 0;
    // OpenRequest.
    std::uint64_t number = 0;
    bool merge_request = false;
    std::optional<requests::forge::Kind> forge;
    std::optional<std::string> remote, host, project;
    std::optional<fs::path> repo_root;
    // Refused: what the window tells the user.
    std::string message;
};

// The selection in the rendered document: offsets into the selection content's text.
struct PreviewSelection {
    std::shared_ptr<const std::string> text;
    std::size_t anchor = 0, head = 0, origin = 0;
    bool dragging = false;
};

// Where the top of the preview goes once the new Doc's block was laid out.
struct PendingScrollRestoration {
    RebasedScrollAnchor anchor;
    std::uint64_t generation = 0;
    std::size_t item = 0;
    float offset = 0;
    // Kept even while the preview follows the editor: the parse of the preview's own edit.
    bool held = false;
};

// The references of a Doc, each once in text order, with the key the request times use.
struct DocTaskRefs {
    std::shared_ptr<const render::Doc> doc;
    std::vector<std::pair<TaskRef, std::string>> refs;
    // What the next version of the document reuses: every reference in text order, and per
    // top-level block the number of them once it is added.
    std::vector<TaskRef> found;
    std::vector<std::size_t> block_ends;
};
std::shared_ptr<const DocTaskRefs> unique_task_refs(std::shared_ptr<const render::Doc> doc);
// unique_task_refs of `doc`, with the references of the leading and trailing top-level blocks it
// shares with `old.doc` taken from `old`.
std::shared_ptr<const DocTaskRefs> carry_task_refs(const DocTaskRefs& old,
                                                   std::shared_ptr<const render::Doc> doc);

class MarkdownPreview {
public:
    // A preview of `source`'s text; `project_root` and `trust` are the window's.
    static MarkdownPreview create(gui::Entity<editor::Editor> source,
                                  std::optional<fs::path> project_root, TrustScope trust,
                                  gui::Window& window, gui::Context<MarkdownPreview>& cx);

    std::string title(const gui::App& app) const;
    void schedule_parse(gui::Context<MarkdownPreview>& cx);
    void relocate_source(const fs::path& old_path, const std::optional<fs::path>& new_path,
                         gui::Context<MarkdownPreview>& cx);

    // Links and references.
    void open_link(const std::string& address, gui::Context<MarkdownPreview>& cx);
    void open_request(const TaskRef& ref, const std::optional<std::string>& href,
                      gui::Context<MarkdownPreview>& cx);
    // Emits OpenAt for a linked code header.
    void open_at(const fs::path& path, std::uint64_t line, gui::Context<MarkdownPreview>& cx);
    // Toggles the task box of the item on `line` in the source editor.
    void toggle_task(std::uint64_t line, gui::Context<MarkdownPreview>& cx);

    // References.
    void resolve_tasks(bool force, gui::Context<MarkdownPreview>& cx);
    void merge_tasks(const TaskStates& results, gui::Context<MarkdownPreview>& cx);

    // Selection and copy.
    void begin_selection(std::shared_ptr<const std::string> text, std::size_t start,
                         std::size_t end, std::size_t index, int clicks, bool extend,
                         gui::Context<MarkdownPreview>& cx);
    void drag_selection_to(std::size_t head, gui::Context<MarkdownPreview>& cx);
    void select_all(gui::Context<MarkdownPreview>& cx);
    // Whether the selection is empty, placed by a click at `offset` of the selection content.
    bool clicked_caret_at(std::size_t offset) const;
    void copy(gui::App& app) const;
    void rebuild_selection_content();

    // Repository and trust.
    void set_trust(TrustScope scope, gui::Context<MarkdownPreview>& cx);
    void trust_changed(bool was, gui::Context<MarkdownPreview>& cx);
    void repository_changed(gui::Context<MarkdownPreview>& cx);
    bool trusted() const;

    // Scrolling.
    void sync_to_editor(gui::Context<MarkdownPreview>& cx);
    // Follows a wheel scroll of the editor: the block of its first visible line goes to the top.
    void sync_to_editor_scroll(gui::Context<MarkdownPreview>& cx);
    void finish_scroll_restoration(gui::Context<MarkdownPreview>& cx);
    // The source editor's caret line, and the block that shows a source line.
    std::optional<std::size_t> caret_line(const gui::App& app) const;
    std::size_t block_of_line(std::size_t line) const;

    gui::ElementPtr render(gui::Window& window, gui::Context<MarkdownPreview>& cx);
    // The state the window's debug dump shows.
    nlohmann::json debug_state(const gui::App& app) const;

    // The editor whose text this previews.
    const gui::Entity<editor::Editor>& source() const { return source_; }
    gui::FocusHandle focus_handle() const { return focus_handle_; }
    // The rendered document shown.
    const std::shared_ptr<const render::Doc>& doc() const { return doc_; }
    // Whether it shows only the text's first part, the whole text's parse still to come.
    bool shows_first_part() const { return shows_first_part_; }
    // How many parses were installed (tests and benchmarks wait on it).
    std::uint64_t installs() const { return installs_; }
    // A reading view stands for its editor's file in the tab instead of beside it.
    bool reading_view() const { return reading_view_; }
    void show_as_reading_view() { reading_view_ = true; }
    // The text came from outside (release notes): only web links are followed from now on,
    // nothing local and nothing of a repository.
    void treat_as_outside_text() { outside_text_ = true; }
    // Scrolls the rendered document by `dy` pixels (down when positive).
    void scroll_by(float dy, gui::Context<MarkdownPreview>& cx);

private:
    friend class test::PreviewDriver;

    gui::Entity<editor::Editor> source_;
    std::optional<std::size_t> synced_line_;
    std::optional<PendingScrollRestoration> pending_restoration_;
    // The parse generation of the preview's own edit (a ticked task box): its install keeps
    // the reader's place instead of jumping to the caret.
    std::optional<std::uint64_t> hold_scroll_generation_;
    std::vector<fs::path> roots_;
    std::vector<gui::Subscription> subscriptions_;
    std::optional<fs::path> base_dir_;
    std::optional<fs::path> repo_root_;
    TrustScope trust_;
    gui::FocusHandle focus_handle_;
    std::optional<PreviewSelection> selection_;
    std::shared_ptr<const render::Doc> doc_ = std::make_shared<const render::Doc>();
    // The part of the source `doc_` shows (all of it unless it is past the conversion's limit or
    // only the first part is shown), and the length of the whole source.
    std::shared_ptr<const std::string> source_text_ = std::make_shared<const std::string>();
    std::size_t source_bytes_ = 0;
    // The search roots `doc_` was converted with, and whether it is only the text's first part.
    std::vector<std::string> parsed_roots_;
    bool shows_first_part_ = false;
    gui::VariableListState list_state_{0, gui::ListAlign::Top, 800};
    std::shared_ptr<render::HighlightCache> highlight_cache_ =
        std::make_shared<render::HighlightCache>();
    std::shared_ptr<const TaskStates> task_states_ = std::make_shared<const TaskStates>();
    // The references of `doc_`, found with it in the background.
    std::shared_ptr<const DocTaskRefs> doc_refs_;
    std::map<std::string, gui::Instant> requested_at_;
    // The forge's pace: requests sent in the window that started at `request_window_start_`.
    // Requests past a run's batch are sent by a later run, which a timer starts once the window
    // is over (`task_follow_up_` while it waits).
    gui::Instant request_window_start_{};
    std::size_t requests_in_window_ = 0;
    bool task_follow_up_ = false;
    std::shared_ptr<TextAnchorLayouts> text_anchor_layouts_ = std::make_shared<TextAnchorLayouts>();
    std::shared_ptr<VisualAnchorLayouts> visual_anchor_layouts_ =
        std::make_shared<VisualAnchorLayouts>();
    std::shared_ptr<const SelectionContent> selection_content_ =
        std::make_shared<const SelectionContent>();
    // The reference states `selection_content_` was built with, held so that its record of them
    // can never name other states made at the same address.
    std::shared_ptr<const TaskStates> selection_states_;
    // Local images of the current Doc already checked, by source.
    std::shared_ptr<std::map<std::string, std::optional<fs::path>>> images_ =
        std::make_shared<std::map<std::string, std::optional<fs::path>>>();
    std::uint64_t parse_generation_ = 0;
    std::uint64_t repo_generation_ = 0;
    float content_width_ = 0;
    bool repo_lookup_requested_ = true;
    bool follow_editor_ = true;
    bool reading_view_ = false;
    bool outside_text_ = false;
    std::uint64_t installs_ = 0;

    struct ParseInput;
    struct ParseResult;
    static ParseResult parse_text(const ParseInput& in, std::stop_token stop);
    std::shared_ptr<gui::BackgroundTask<ParseResult>>
    start_parse(bool first_part, gui::Context<MarkdownPreview>& cx);
    void install(ParseResult result, std::uint64_t generation, gui::Context<MarkdownPreview>& cx);
    void find_repo(gui::Context<MarkdownPreview>& cx);
    void withdraw(gui::Context<MarkdownPreview>& cx);
    bool roots_equal(const std::vector<fs::path>& other) const;
    gui::Task<void> parse_task;
    gui::BackgroundTask<void> release_task;
};

// The child blocks of a quote, callout or footnote; none for other kinds.
const render::Blocks* nested_blocks(const render::Block& block);
// The source of every diagram block, nested ones included, in document order.
void mermaid_sources(const render::Blocks& blocks, std::vector<std::string>& out);
// The references of the blocks in text order.
void collect_task_refs(const render::Blocks& blocks, std::vector<TaskRef>& out);
// The source lines as far as `line` exists, and the byte where it starts; none past the end.
std::optional<std::size_t> line_start(std::string_view text, std::size_t line);
// The line with its task box ticked or cleared: the one-byte edit, none when the line is no task.
std::optional<std::pair<std::size_t, char>> task_box_edit(std::string_view line);

} // namespace kiv::markdown::preview
