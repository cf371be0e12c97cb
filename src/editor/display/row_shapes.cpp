/*
 * Shapes editor rows through a store of two generations, keyed by the bytes that decide a row's
 * look: the text system's identity, the size, the runs and the text. Runs carry style ids, which
 * are indices into one table, so ids must be taken after begin_frame and not kept across it. A
 * caller may pass its coming rows to shape_ahead, which hands the unknown ones to the text system
 * together, and then fetch them one by one with shape.
 */
#include "editor/display/row_shapes.h"

#include <algorithm>
#include <bit>

namespace kiv::editor::display {

namespace {

template <class T> void append(std::string& key, T value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

void RowShapes::begin_frame() {
    // Kept rows have style ids inside their keys, so they go together with the table; otherwise a
    // reused id would find a row shaped in another style.
    if (styles_.size() > 256) {
        styles_.clear();
        current_.clear();
        previous_.clear();
    }
}

std::uint32_t RowShapes::style_id(const gui::TextRun& style) {
    gui::TextRun s = style;
    s.len = 0;
    auto it = std::find(styles_.begin(), styles_.end(), s);
    if (it != styles_.end())
        return static_cast<std::uint32_t>(it - styles_.begin());
    styles_.push_back(std::move(s));
    return static_cast<std::uint32_t>(styles_.size() - 1);
}

std::vector<gui::TextRun> RowShapes::runs(std::span<const StyledLength> runs) const {
    std::vector<gui::TextRun> out;
    out.reserve(runs.size());
    for (const StyledLength& r : runs) {
        out.push_back(styles_[r.style]);
        out.back().len = r.len;
    }
    return out;
}

void RowShapes::make_key(const gui::TextSystem& system, const std::string& text, float size,
                         std::span<const StyledLength> runs) {
    key_.clear();
    append(key_, system.identity());
    append(key_, std::bit_cast<std::uint32_t>(size));
    // The run count tells where the runs end and the text begins, so two different rows cannot
    // give the same bytes.
    append(key_, static_cast<std::uint64_t>(runs.size()));
    for (const StyledLength& r : runs) {
        append(key_, static_cast<std::uint64_t>(r.len));
        append(key_, r.style);
    }
    key_ += text;
}

void RowShapes::shape_ahead(gui::TextSystem& system, std::span<const std::string* const> texts,
                            float size, std::span<const std::vector<StyledLength>> runs) {
    std::vector<std::vector<gui::TextRun>> styled;
    std::vector<gui::TextSystem::Ahead> ahead;
    styled.reserve(texts.size());
    for (std::size_t k = 0; k < texts.size() && k < runs.size(); ++k) {
        make_key(system, *texts[k], size, runs[k]);
        if (current_.contains(key_) || previous_.contains(key_))
            continue;
        styled.push_back(this->runs(runs[k]));
        ahead.push_back({*texts[k], styled.back()});
    }
    if (!ahead.empty())
        system.shape_ahead(ahead, size);
}

gui::ShapedLine RowShapes::shape(gui::TextSystem& system, const std::string& text, float size,
                                 std::span<const StyledLength> runs) {
    make_key(system, text, size, runs);
    if (auto it = current_.find(key_); it != current_.end())
        return it->second;
    if (current_.size() >= GENERATION) {
        previous_ = std::move(current_);
        current_.clear();
    }
    if (auto it = previous_.find(key_); it != previous_.end()) {
        // Moving the node up, without copying it, saves the row from the next turn, which drops
        // what is left in previous_.
        auto node = previous_.extract(it);
        return current_.insert(std::move(node)).position->second;
    }
    std::vector<gui::TextRun> styled = this->runs(runs);
    gui::ShapedLine line = system.shape_line(gui::SharedText(text), size, styled);
    current_.emplace(key_, line);
    return line;
}

RowShapes& row_shapes() {
    thread_local RowShapes shapes;
    return shapes;
}

} // namespace kiv::editor::display
