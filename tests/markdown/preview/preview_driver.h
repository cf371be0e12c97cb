// What the preview tests set up or inspect inside a preview and no program code needs: its
// parse, scroll, selection and repository state.
#pragma once

#include "markdown/preview/preview.h"

namespace kiv::markdown::preview::test {

class PreviewDriver {
public:
    using Preview = MarkdownPreview;

    // The text the shown document was parsed from, and the length of the whole source.
    static const std::shared_ptr<const std::string>& source_text(const Preview& v) {
        return v.source_text_;
    }
    static std::size_t source_bytes(const Preview& v) { return v.source_bytes_; }
    static std::uint64_t parse_generation(const Preview& v) { return v.parse_generation_; }
    static const std::shared_ptr<const SelectionContent>& selection_content(const Preview& v) {
        return v.selection_content_;
    }
    static const std::shared_ptr<const DocTaskRefs>& doc_refs(const Preview& v) {
        return v.doc_refs_;
    }
    static const std::shared_ptr<TextAnchorLayouts>& text_anchor_layouts(const Preview& v) {
        return v.text_anchor_layouts_;
    }
    static const std::shared_ptr<VisualAnchorLayouts>& visual_anchor_layouts(const Preview& v) {
        return v.visual_anchor_layouts_;
    }
    static float content_width(const Preview& v) { return v.content_width_; }
    static const std::optional<PreviewSelection>& selection(const Preview& v) {
        return v.selection_;
    }

    // Scrolling and following the editor.
    static const gui::VariableListState& list_state(const Preview& v) { return v.list_state_; }
    static gui::VariableListState& list_state(Preview& v) { return v.list_state_; }
    static const std::optional<std::size_t>& synced_line(const Preview& v) {
        return v.synced_line_;
    }
    static void set_follow_editor(Preview& v, bool follow) { v.follow_editor_ = follow; }
    static const std::optional<PendingScrollRestoration>& pending_restoration(const Preview& v) {
        return v.pending_restoration_;
    }
    static void set_pending_restoration(Preview& v, PendingScrollRestoration p) {
        v.pending_restoration_ = std::move(p);
    }

    // Search roots, repository and trust.
    static const std::vector<fs::path>& roots(const Preview& v) { return v.roots_; }
    static const std::optional<fs::path>& base_dir(const Preview& v) { return v.base_dir_; }
    static const std::optional<fs::path>& repo_root(const Preview& v) { return v.repo_root_; }
    static std::uint64_t repo_generation(const Preview& v) { return v.repo_generation_; }
    static const std::shared_ptr<const TaskStates>& task_states(const Preview& v) {
        return v.task_states_;
    }
    // As though the repository lookup had found `root`, trusted by `scope`.
    static void place_in_repository(Preview& v, fs::path root, TrustScope scope) {
        v.repo_root_ = std::move(root);
        v.trust_ = std::move(scope);
    }
};

} // namespace kiv::markdown::preview::test
