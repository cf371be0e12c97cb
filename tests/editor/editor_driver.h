// What a test sets up or inspects in an editor that no program code needs: state the commands
// would only reach through a file, a parse or a frame.
#pragma once

#include "editor/editor.h"

#include <utility>
#include <vector>

namespace kiv::editor {

class EditorDriver {
public:
    explicit EditorDriver(Editor& e) : e_(e) {}

    // The buffer itself, for a text, an undo history or a saved state a test arranges.
    text::Buffer& buffer() { return e_.doc_.buffer_; }
    syntax::highlighter::Highlighter& highlighter() { return e_.doc_.highlighter_; }
    // One step of highlighting; true when the tree is settled.
    bool update_highlights() { return e_.doc_.highlighter_.update(e_.doc_.buffer_); }
    void set_mirroring(bool on) { e_.doc_.mirroring_ = on; }
    void track_conflicts() { e_.doc_.has_conflicts_ = true; }
    void set_conflicts(std::vector<Conflict> conflicts) {
        e_.doc_.conflicts_ = std::move(conflicts);
    }
    void set_external_changes(std::vector<text::Range> marks) {
        e_.doc_.external_changes_ = std::move(marks);
    }

private:
    Editor& e_;
};

} // namespace kiv::editor
